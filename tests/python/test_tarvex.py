"""The Python module against the tarvex tool: the same bracket through
tarvex.fuse and through `tarvex fuse` gives the same bytes (RGB and raw
layouts, any size), library failures arrive as TarvexError with the status
in words, concurrent calls are serialised, and the README example runs.

Environment (set by run.sh): TARVEX_LIBRARY, TARVEX_TOOL, TARVEX_README."""
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import tarvex
from pngio import read_png, write_png

TOOL = os.environ["TARVEX_TOOL"]


def tool(*args, cwd=None):
    subprocess.run([TOOL, *args], check=True, cwd=cwd, stdout=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def bracket(tmp_path_factory):
    d = tmp_path_factory.mktemp("bracket")
    tool("synth", str(d), "--size", "256x192", "--shift", "3,-2")
    return d, [read_png(str(d / (n + ".png"))) for n in ("se", "ae", "le")]


@pytest.mark.parametrize("mode", ["hdr", "strong", "medium"])
def test_rgb_equals_the_tool(bracket, tmp_path, mode):
    d, frames = bracket
    out = tmp_path / "out.png"
    tool("fuse", *(str(d / (n + ".png")) for n in ("se", "ae", "le")), "-o", str(out), "--mode", mode)
    got = tarvex.fuse(*frames, mode=mode)
    assert got.dtype == np.uint8 and got.shape == frames[0].shape
    np.testing.assert_array_equal(got, read_png(str(out)))


def test_any_size_is_padded_and_cropped_like_the_tool(bracket, tmp_path):
    _, frames = bracket
    odd = [f[:131, :203] for f in frames]  # 3 mod 4 and odd
    names = []
    for i, f in enumerate(odd):
        names.append(str(tmp_path / ("f%d.png" % i)))
        write_png(names[-1], f)
    tool("fuse", *names, "-o", str(tmp_path / "out.png"), "--no-registration")
    got = tarvex.fuse(*odd, registration=False)
    assert got.shape == (131, 203, 3)
    np.testing.assert_array_equal(got, read_png(str(tmp_path / "out.png")))


@pytest.mark.parametrize("layout,out_layout", [("nv16", "nv16"), ("nv16", "yuyv"), ("nv12", "nv12"),
                                               ("nv61", "nv16"), ("uyvy", "yuyv")])
def test_raw_layouts_equal_the_tool(bracket, tmp_path, layout, out_layout):
    _, frames = bracket
    h, w = frames[0].shape[:2]
    raw = [tarvex._convert.rgb_to_frame(f, layout) for f in frames]
    names = []
    for i, r in enumerate(raw):
        names.append(str(tmp_path / ("f%d.%s" % (i, layout))))
        r.tofile(names[-1])
    out = tmp_path / ("out." + out_layout)
    tool("fuse", *names, "--size", "%dx%d" % (w, h), "-o", str(out))
    got = tarvex.fuse(*raw, layout=layout, size=(w, h), out_layout=out_layout)
    np.testing.assert_array_equal(got, np.fromfile(str(out), np.uint8))


def test_conversion_round_trip_matches_the_readme_rules():
    # Known values of the README's formulas: grey stays grey, pure red's
    # chroma rounds half up.
    rgb = np.array([[[128, 128, 128], [128, 128, 128]], [[255, 0, 0], [255, 0, 0]]], np.uint8)
    y, u, v = tarvex._convert.rgb_to_planes(rgb, False)
    assert y.tolist() == [[128, 128], [76, 76]]
    assert u.tolist() == [[128], [85]] and v.tolist() == [[128], [255]]
    back = tarvex._convert.planes_to_rgb(y, u, v)
    assert back[0].tolist() == [[128, 128, 128]] * 2


def _has_fine_mode():
    header = os.path.join(os.path.dirname(os.environ["TARVEX_README"]), "include", "tarvex.h")
    with open(header) as f:
        return "QX_MODE_HDR_FINE" in f.read()


@pytest.mark.skipif(not _has_fine_mode(), reason="no fine mode in this tree")
@pytest.mark.parametrize("count", [2, 3])
def test_fine_mode_two_and_three_frames_equal_the_tool(bracket, tmp_path, count):
    d, frames = bracket
    names = [str(d / (n + ".png")) for n in ("se", "ae", "le")][:count]
    out = tmp_path / "out.png"
    tool("fuse", *names, "-o", str(out), "--mode", "fine")
    got = tarvex.fuse(*frames[:count], mode="fine")
    np.testing.assert_array_equal(got, read_png(str(out)))


def test_errors():
    grey = np.full((128, 128, 3), 100, np.uint8)
    with pytest.raises(ValueError, match="mismatched sizes"):
        tarvex.fuse(grey, grey, grey[:, :64])
    with pytest.raises(ValueError, match="H x W x 3 uint8"):
        tarvex.fuse(grey.astype(np.float32), grey, grey)
    with pytest.raises(ValueError, match="at most 5472 pixels a side"):
        big = np.zeros((8, 5473, 3), np.uint8)
        tarvex.fuse(big, big, big)
    with pytest.raises(ValueError, match="mode 'ultra'"):
        tarvex.fuse(grey, grey, grey, mode="ultra")
    with pytest.raises(ValueError, match="only in the fine mode"):
        tarvex.fuse(grey, grey)
    with pytest.raises(ValueError, match="not available for nv12"):
        f = np.zeros(128 * 128 * 3 // 2, np.uint8)
        tarvex.fuse(f, f, f, layout="nv12", size=(128, 128), out_layout="yuyv")
    with pytest.raises(ValueError, match="uint8 bytes"):
        f = np.zeros(100, np.uint8)
        tarvex.fuse(f, f, f, layout="yuyv", size=(128, 128))


def test_library_status_in_words():
    # A raw size the library refuses reaches it unpadded: status 3.
    f = np.zeros(2 * 130 * 128, np.uint8)
    with pytest.raises(tarvex.TarvexError) as e:
        tarvex.fuse(f, f, f, layout="yuyv", size=(130, 128))
    assert e.value.status == 3
    assert "QX_Init failed: status 3 (unsupported or inconsistent parameters" in str(e.value) or \
        "QX_Run failed: status 3 (unsupported or inconsistent parameters" in str(e.value)


def test_two_frame_mode_gives_the_auto_exposure(bracket):
    _, frames = bracket
    got = tarvex.fuse(*frames, mode="two-frame")
    ae = tarvex._convert.frame_to_rgb(tarvex._convert.rgb_to_frame(frames[1], "yuyv"), 256, 192, "yuyv")
    np.testing.assert_array_equal(got, ae)


def test_concurrent_calls_are_serialised(bracket):
    _, frames = bracket
    small = [f[:128, :192] for f in frames]
    want = {"hdr": tarvex.fuse(*frames), "strong": tarvex.fuse(*small, mode="strong")}
    results, errors = {}, []

    def work(key, i):
        try:
            results[(key, i)] = tarvex.fuse(*(frames if key == "hdr" else small), mode=key)
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k, i)) for i in range(3) for k in want]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for (key, _), got in results.items():
        np.testing.assert_array_equal(got, want[key])


def test_stdout_stays_the_programs(bracket, capfd):
    _, frames = bracket
    print("before", flush=True)
    tarvex.fuse(*frames)
    f = np.zeros(2 * 130 * 128, np.uint8)
    with pytest.raises(tarvex.TarvexError):
        tarvex.fuse(f, f, f, layout="yuyv", size=(130, 128))
    print("after", flush=True)
    out, err = capfd.readouterr()
    assert out == "before\nafter\n"
    tarvex.fuse(*frames, verbose=True)
    out, err = capfd.readouterr()
    assert out == "" and "***" in err


def test_library_lookup(monkeypatch, tmp_path):
    from tarvex import _library
    built = os.environ["TARVEX_LIBRARY"]
    # An explicit path is the only candidate: a wrong one is an error.
    monkeypatch.setenv("TARVEX_LIBRARY", str(tmp_path / "missing.so"))
    with pytest.raises(OSError, match="TARVEX_LIBRARY"):
        _library.load()
    # Without it, a copy next to the package comes first.
    monkeypatch.delenv("TARVEX_LIBRARY")
    os.symlink(built, str(tmp_path / "libtarvex.so.5"))
    monkeypatch.setattr(_library, "__file__", str(tmp_path / "_library.py"))
    _, path = _library.load()
    assert path == str(tmp_path / "libtarvex.so.5")


def test_readme_example(bracket, tmp_path):
    """The README's Python block, run as written in a directory holding
    se.png, ae.png and le.png (OpenCV's imread/imwrite stood in for when
    OpenCV is absent)."""
    with open(os.environ["TARVEX_README"]) as f:
        readme = f.read()
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    example = [b for b in blocks if "tarvex.fuse" in b]
    assert example, "no Python example calling tarvex.fuse in the README"
    d, _ = bracket
    for n in ("se", "ae", "le"):
        os.symlink(str(d / (n + ".png")), str(tmp_path / (n + ".png")))
    env = dict(os.environ)
    try:
        import cv2  # noqa: F401
    except ImportError:
        env["PYTHONPATH"] = os.path.join(os.path.dirname(__file__), "stub_cv2") + os.pathsep + env.get("PYTHONPATH", "")
    subprocess.run([sys.executable, "-c", example[0]], check=True, cwd=str(tmp_path), env=env)
    tool("fuse", "se.png", "ae.png", "le.png", "-o", "tool.png", cwd=str(tmp_path))
    np.testing.assert_array_equal(read_png(str(tmp_path / "fused.png")), read_png(str(tmp_path / "tool.png")))
