# The tarvex Python module: numpy arrays in, numpy arrays out, through the
# C library (libtarvex.so) by ctypes. Builds offline with the system's
# setuptools: pip install --no-build-isolation ./python
from setuptools import setup

setup(
    name="tarvex",
    version="5.7.6",
    description="Fuse exposure brackets with libtarvex (numpy arrays, ctypes)",
    packages=["tarvex"],
    # A libtarvex.so copied next to the package is found first.
    package_data={"tarvex": ["libtarvex.so*"]},
    python_requires=">=3.7",
    install_requires=["numpy"],
)
