"""Fuse exposure brackets with libtarvex.

    import tarvex
    result = tarvex.fuse(se, ae, le)           # H x W x 3 uint8 RGB arrays

Frames are given in the order short, auto, long exposure. RGB arrays are
converted to YUV and back by the tarvex tool's BT.601 full-range rules
(tarvex._convert), so the result equals `tarvex fuse` of the same pictures
byte for byte; sizes the library cannot take (not a multiple of 4, below
128) are padded by edge replication and the result cropped back, as the
tool does. Raw YUV frames are passed with layout= and size=.

The library is found through the TARVEX_LIBRARY environment variable, else
next to this package, else on the system. It keeps process-wide state, so
calls are serialised with one lock.
"""
import contextlib
import ctypes
import os
import sys
import threading

import numpy as np

from . import _convert, _library

__all__ = ["fuse", "TarvexError", "MODES", "LAYOUTS", "status_text"]

MODES = {"hdr": 3, "strong": 5, "light": 6, "medium": 7, "two-frame": 2, "fine": 8}
LAYOUTS = tuple(_convert.LAYOUTS)

_STATUS_WORDS = {
    0: "success",
    2: "out of memory",
    3: "unsupported or inconsistent parameters: layout pair, frame count or frame sizes",
    4: "a frame or output buffer is missing, or fusion had only one weight map",
    5: "registration: frame height below 1",
    6: "registration: frame width below 1",
    20: "registration: work buffer or frame missing",
    21: "fusion could not allocate its work records",
}

# Result layouts the library delivers for each frame layout (out-buffer
# processing), as the tool accepts them.
_OUTPUTS = {
    "yuyv": ("yuyv",),
    "uyvy": ("uyvy", "yuyv"),
    "nv16": ("nv16", "yuyv"),
    "nv61": ("nv61", "nv16"),
    "yu16": ("yu16", "yuyv"),
    "nv12": ("nv12",),
}

_lock = threading.Lock()
_lib = None


def status_text(status):
    """"status 3 (unsupported ...)", as the tool words it."""
    return "status %d (%s)" % (status, _STATUS_WORDS.get(status, "unknown library status"))


class TarvexError(RuntimeError):
    """A library call failed; .status holds its status code."""

    def __init__(self, call, status):
        super().__init__("%s failed: %s" % (call, status_text(status)))
        self.status = status


def _library_handle():
    global _lib
    if _lib is None:
        _lib, _ = _library.load()
    return _lib


@contextlib.contextmanager
def _library_stdout(verbose):
    """The library prints a statistics line or two on stdout during fusion;
    like the tool, send them to /dev/null (stderr when verbose) so a
    program's own output stays its own. fd 1 is the process's: output of
    other threads during the capture goes the same way."""
    libc = ctypes.CDLL(None)
    try:
        sys.stdout.flush()
    except (AttributeError, ValueError):
        pass
    libc.fflush(None)
    try:
        saved = os.dup(1)
    except OSError:  # no stdout at all: nothing to protect
        yield
        return
    sink = os.dup(2) if verbose else os.open(os.devnull, os.O_WRONLY)
    os.dup2(sink, 1)
    os.close(sink)
    try:
        yield
    finally:
        libc.fflush(None)
        os.dup2(saved, 1)
        os.close(saved)


def _mode_number(mode):
    if isinstance(mode, str):
        if mode not in MODES:
            raise ValueError("mode %r: use one of %s" % (mode, ", ".join(MODES)))
        return MODES[mode]
    if mode not in MODES.values():
        raise ValueError("mode %r: use one of %s" % (mode, ", ".join(MODES)))
    return int(mode)


def _accepted(side):
    m = _library.QX_DIMENSION_MULTIPLE
    return max(_library.QX_MIN_DIMENSION, (side + m - 1) // m * m)


def _run(frames, width, height, layout, out_layout, mode, registration, cores, tuning, verbose):
    """One capture of three packed frames; returns the result frame."""
    lib = _library_handle()
    code = _convert.LAYOUTS[layout][0]
    out_code = _convert.LAYOUTS[out_layout][0]
    nbytes = _convert.frame_bytes(layout, width, height)
    work = max(nbytes, 2 * width * height)
    # The library writes into the frames (and uses them as scratch): copies.
    buffers = []
    for f in frames:
        b = np.zeros(work, np.uint8)
        b[:nbytes] = f
        buffers.append(b)
    out = np.zeros(max(_convert.frame_bytes(out_layout, width, height), 2 * width * height), np.uint8)
    packed = layout in ("yuyv", "uyvy")
    records = [
        _library.ImageBuffer(width, height, 0, 2 * width if packed else width, code, b.ctypes.data)
        for b in buffers
    ]
    count = len(frames)
    pointers = (ctypes.POINTER(_library.ImageBuffer) * count)(*[ctypes.pointer(r) for r in records])
    out_record = _library.ImageBuffer(
        width, height, 0, 2 * width if out_layout in ("yuyv", "uyvy") else width, out_code, out.ctypes.data)
    params = _library.InitParams(height, width, 1 if registration else 0, mode, cores, out_code, None)
    handle = ctypes.c_void_p()
    status = lib.QX_Create(ctypes.byref(handle))
    if status != 0 or not handle:
        raise TarvexError("QX_Create", status)
    try:
        status = lib.QX_Init(handle, ctypes.byref(params), tuning.encode() if tuning else None)
        if status != 0:
            raise TarvexError("QX_Init", status)
        with _library_stdout(verbose):
            status = lib.QX_Run(handle, None, pointers, count, ctypes.byref(out_record), 0, None, 0)
    finally:
        lib.QX_Release(handle)
    if status == 4 and mode == MODES["two-frame"]:
        # Two-frame mode registers but builds no fused frame: the auto
        # exposure stands in for it, as in the tool.
        ae = np.asarray(frames[1], np.uint8)
        if layout == out_layout:
            return ae.copy()
        planes = _convert.unpack(ae, width, height, layout)
        return _convert.pack(*planes, out_layout)
    if status != 0:
        raise TarvexError("QX_Run", status)
    return out[: _convert.frame_bytes(out_layout, width, height)].copy()


def fuse(se, ae, le=None, mode="hdr", registration=True, cores=4, layout=None, size=None,
         out_layout=None, tuning=None, verbose=False):
    """Fuses one bracket (short, auto, long exposure) into one picture.
    In the fine mode a bracket may be two frames (le None), which the
    library orders itself.

    RGB: se, ae, le are H x W x 3 uint8 arrays of one size; the result is
    one too. Raw YUV: layout= names the frames' layout (yuyv, uyvy, nv16,
    nv61, yu16, nv12), size=(width, height) their size, and the arrays hold
    the tightly packed bytes; the result is a 1-D uint8 array in out_layout
    (default: layout). mode is hdr, strong, light, medium or two-frame (or
    its number); cores 2 or 4; tuning a tuning file's path; verbose sends
    the library's statistics lines to stderr (else they are dropped).

    Raises TarvexError (with .status) when the library fails, ValueError
    for arrays or arguments it could not take.
    """
    mode = _mode_number(mode)
    given = [f for f in (se, ae, le) if f is not None]
    if le is None and mode != MODES["fine"]:
        raise ValueError("two frames are a bracket only in the fine mode (mode='fine')")
    if len(given) != (2 if le is None else 3):
        raise ValueError("se and ae are needed")
    if cores not in (2, 4):
        raise ValueError("cores must be 2 or 4")
    if layout is None:
        if out_layout is not None or size is not None:
            raise ValueError("out_layout and size are for raw frames (layout=...)")
        frames = [np.asarray(f) for f in given]
        for name, f in zip(("se", "ae", "le"), frames):
            if f.dtype != np.uint8 or f.ndim != 3 or f.shape[2] != 3:
                raise ValueError("%s: expected an H x W x 3 uint8 array, got %s %s" % (name, f.dtype, f.shape))
            if f.shape != frames[0].shape:
                raise ValueError("mismatched sizes: se is %s but %s is %s" % (frames[0].shape, name, f.shape))
        h, w = frames[0].shape[:2]
        if w > _library.QX_MAX_DIMENSION or h > _library.QX_MAX_DIMENSION:
            raise ValueError("unsupported size %dx%d: the library takes at most %d pixels a side"
                             % (w, h, _library.QX_MAX_DIMENSION))
        pw, ph = _accepted(w), _accepted(h)
        if (pw, ph) != (w, h):
            frames = [np.pad(f, ((0, ph - h), (0, pw - w), (0, 0)), mode="edge") for f in frames]
        packed = [_convert.rgb_to_frame(f, "yuyv") for f in frames]
        with _lock:
            result = _run(packed, pw, ph, "yuyv", "yuyv", mode, registration, cores, tuning, verbose)
        return _convert.frame_to_rgb(result, pw, ph, "yuyv")[:h, :w].copy()

    if layout not in _convert.LAYOUTS:
        raise ValueError("layout %r: use one of %s" % (layout, ", ".join(LAYOUTS)))
    out_layout = out_layout or layout
    if out_layout not in _OUTPUTS[layout]:
        raise ValueError("out_layout %r is not available for %s frames (available: %s)"
                         % (out_layout, layout, ", ".join(_OUTPUTS[layout])))
    if size is None:
        raise ValueError("raw frames need size=(width, height)")
    w, h = (int(s) for s in size)
    want = _convert.frame_bytes(layout, w, h)
    frames = []
    for name, f in zip(("se", "ae", "le"), given):
        f = np.asarray(f)
        if f.dtype != np.uint8 or f.size != want:
            raise ValueError("%s: a %dx%d %s frame is %d uint8 bytes, got %s of %d"
                             % (name, w, h, layout, want, f.dtype, f.size))
        frames.append(f.reshape(-1))
    with _lock:
        return _run(frames, w, h, layout, out_layout, mode, registration, cores, tuning, verbose)
