"""BT.601 full-range (JFIF) conversion between 8-bit RGB and the YUV layouts,
by the same rules as the tarvex tool, so both give the same bytes:
Y = 0.299 R + 0.587 G + 0.114 B, U = -0.168736 R - 0.331264 G + 0.5 B + 128,
V = 0.5 R - 0.418688 G - 0.081312 B + 128, chroma averaged over the two
pixels of a pair (and the two rows of 4:2:0) before rounding half up; the
inverse R = Y + 1.402 (V-128), G = Y - 0.344136 (U-128) - 0.714136 (V-128),
B = Y + 1.772 (U-128). The operations run in the tool's order in float64.
"""
import numpy as np

# name -> (QX_FMT code, 4:2:0)
LAYOUTS = {
    "yuyv": (1, False),
    "uyvy": (6, False),
    "nv16": (5, False),
    "nv61": (7, False),
    "yu16": (8, False),
    "nv12": (4, True),
}


def frame_bytes(layout, width, height):
    n = width * height
    return n * 3 // 2 if LAYOUTS[layout][1] else n * 2


def _to_byte(x):
    return np.clip(np.floor(x + 0.5), 0, 255).astype(np.uint8)


def rgb_to_planes(rgb, chroma420):
    """H x W x 3 uint8 -> (Y, U, V) planes; W even (and H for 4:2:0)."""
    p = rgb.astype(np.float64)
    r, g, b = p[..., 0], p[..., 1], p[..., 2]
    y = _to_byte(0.299 * r + 0.587 * g + 0.114 * b)
    cb = -0.168736 * r - 0.331264 * g + 0.5 * b
    cr = 0.5 * r - 0.418688 * g - 0.081312 * b
    cb = cb[:, 0::2] + cb[:, 1::2]
    cr = cr[:, 0::2] + cr[:, 1::2]
    if chroma420:
        cb = cb[0::2] + cb[1::2]
        cr = cr[0::2] + cr[1::2]
        n = 4.0
    else:
        n = 2.0
    return y, _to_byte(cb / n + 128.0), _to_byte(cr / n + 128.0)


def planes_to_rgb(y, u, v):
    h, w = y.shape
    if u.shape[0] != h:  # 4:2:0: each chroma row serves two rows
        u = np.repeat(u, 2, axis=0)
        v = np.repeat(v, 2, axis=0)
    uu = np.repeat(u, 2, axis=1).astype(np.float64) - 128.0
    vv = np.repeat(v, 2, axis=1).astype(np.float64) - 128.0
    yy = y.astype(np.float64)
    out = np.empty((h, w, 3), np.uint8)
    out[..., 0] = _to_byte(yy + 1.402 * vv)
    out[..., 1] = _to_byte(yy - 0.344136 * uu - 0.714136 * vv)
    out[..., 2] = _to_byte(yy + 1.772 * uu)
    return out


def pack(y, u, v, layout):
    """Planes -> one tightly packed frame (1-D uint8)."""
    h, w = y.shape
    if layout in ("yuyv", "uyvy"):
        f = np.empty((h, w // 2, 4), np.uint8)
        yo = 0 if layout == "yuyv" else 1
        f[..., yo] = y[:, 0::2]
        f[..., yo + 2] = y[:, 1::2]
        f[..., 1 - yo] = u
        f[..., 3 - yo] = v
        return f.reshape(-1)
    if layout == "yu16":
        return np.concatenate([y.reshape(-1), u.reshape(-1), v.reshape(-1)])
    pairs = np.empty(u.shape + (2,), np.uint8)
    first, second = (v, u) if layout == "nv61" else (u, v)
    pairs[..., 0] = first
    pairs[..., 1] = second
    return np.concatenate([y.reshape(-1), pairs.reshape(-1)])


def unpack(frame, width, height, layout):
    """One tightly packed frame -> (Y, U, V) planes."""
    frame = np.asarray(frame, np.uint8).reshape(-1)
    n, w2 = width * height, width // 2
    if layout in ("yuyv", "uyvy"):
        f = frame[: 2 * n].reshape(height, w2, 4)
        yo = 0 if layout == "yuyv" else 1
        y = np.empty((height, width), np.uint8)
        y[:, 0::2] = f[..., yo]
        y[:, 1::2] = f[..., yo + 2]
        return y, f[..., 1 - yo].copy(), f[..., 3 - yo].copy()
    y = frame[:n].reshape(height, width).copy()
    if layout == "yu16":
        return y, frame[n:n + n // 2].reshape(height, w2).copy(), frame[n + n // 2:2 * n].reshape(height, w2).copy()
    ch = height // 2 if LAYOUTS[layout][1] else height
    pairs = frame[n:n + 2 * w2 * ch].reshape(ch, w2, 2)
    if layout == "nv61":
        return y, pairs[..., 1].copy(), pairs[..., 0].copy()
    return y, pairs[..., 0].copy(), pairs[..., 1].copy()


def rgb_to_frame(rgb, layout):
    y, u, v = rgb_to_planes(rgb, LAYOUTS[layout][1])
    return pack(y, u, v, layout)


def frame_to_rgb(frame, width, height, layout):
    return planes_to_rgb(*unpack(frame, width, height, layout))
