"""Stand-in for OpenCV's imread/imwrite (PNG only, BGR order like OpenCV), so
the README example runs where OpenCV is not installed."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from pngio import read_png, write_png  # noqa: E402


def imread(path):
    return read_png(path)[:, :, ::-1]


def imwrite(path, image):
    write_png(path, image[:, :, ::-1])
    return True
