"""Finding and declaring libtarvex.so."""
import ctypes
import ctypes.util
import os

QX_MIN_DIMENSION = 128
QX_MAX_DIMENSION = 5472
QX_DIMENSION_MULTIPLE = 4


class ImageBuffer(ctypes.Structure):
    _fields_ = [
        ("si_width", ctypes.c_int32),
        ("si_height", ctypes.c_int32),
        ("si_reserved", ctypes.c_int32),
        ("si_stride", ctypes.c_int32),
        ("si_format", ctypes.c_int32),
        ("pub_data", ctypes.c_void_p),
    ]


class InitParams(ctypes.Structure):
    # Height before width, as in the C header.
    _fields_ = [
        ("si_height", ctypes.c_int32),
        ("si_width", ctypes.c_int32),
        ("ui_registration", ctypes.c_uint8),
        ("si_mode", ctypes.c_int32),
        ("si_corePreference", ctypes.c_int32),
        ("si_outFormat", ctypes.c_int32),
        ("pub_scrapMemory", ctypes.c_void_p),
    ]


def _candidates():
    env = os.environ.get("TARVEX_LIBRARY")
    if env:
        # An explicit choice is the only one: a wrong path is an error, not
        # a silent fall-back to another copy.
        yield env
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in sorted(os.listdir(here)):
        if name.startswith("libtarvex.so"):
            yield os.path.join(here, name)
    system = ctypes.util.find_library("tarvex")
    if system:
        yield system
    yield "libtarvex.so"


def load():
    errors = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            errors.append(str(e))
            continue
        _declare(lib)
        return lib, path
    raise OSError(
        "libtarvex.so not found (set TARVEX_LIBRARY to its path, copy it next "
        "to the tarvex package, or install the library): " + "; ".join(errors))


def _declare(lib):
    handle_pp = ctypes.POINTER(ctypes.c_void_p)
    lib.QX_Create.argtypes = [handle_pp]
    lib.QX_Create.restype = ctypes.c_int32
    lib.QX_Init.argtypes = [ctypes.c_void_p, ctypes.POINTER(InitParams), ctypes.c_char_p]
    lib.QX_Init.restype = ctypes.c_int32
    lib.QX_Release.argtypes = [ctypes.c_void_p]
    lib.QX_Release.restype = ctypes.c_int32
    lib.QX_Run.argtypes = [
        ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ImageBuffer)),
        ctypes.c_int32, ctypes.POINTER(ImageBuffer), ctypes.c_int32, ctypes.c_void_p,
        ctypes.c_int32,
    ]
    lib.QX_Run.restype = ctypes.c_int32
