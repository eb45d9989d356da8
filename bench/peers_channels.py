#!/usr/bin/python3
"""peers_channels.py: channel operations on a 4000 x 3000 24-bit picture with vlmcore (through
ctypes), OpenCV, Pillow and numpy in the same run, on the same pixels, single-threaded, in both
memory modes; prints each peer's time beside ours with the fastest peer's over ours (above 1:
vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_channels.py [build/native/bin] [--runs N]

- swap: IMG_PageSwapChannels mode 2 (red and blue exchanged) in place, against OpenCV's
  cvtColor(BGR2RGB) into a new array and into the picture itself (dst=, the same work in place);
- split: IMG_PageSplit3 into the three YCbCr planes (three new gray pages, destroyed outside the
  timing), against OpenCV's cvtColor(BGR2YCrCb) and Pillow's convert("YCbCr"), which use other
  coefficients and fixed point for the same work;
- fill: IMG_PageFillChannel of green over the whole page, against numpy's strided assignment;
- copy: IMG_PageCopyChannel of one page's blue into another's red, against numpy's strided
  assignment between two arrays.
Before the timings it checks our pixels: the swap against OpenCV's, the YCbCr planes against the
formulas evaluated in numpy's double precision (the same operations in the same order), the fill
and the copy against numpy's."""
import ctypes
import sys
import time

import cv2
import numpy as np
from PIL import Image

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode
from peers_rotate import Bits, Vlm, picture


def planes_ycbcr(bgr):
    """The split's YCbCr planes in numpy's doubles: each formula left to right, truncated, 0..255."""
    b, g, r = (bgr[:, :, k].astype(np.float64) for k in range(3))
    y = 0.587 * g + 0.299 * r + 0.114 * b
    cb = (b - y) * 0.565 + 128.0
    cr = (r - y) * 0.713 + 128.0
    return [np.clip(np.trunc(p), 0, 255).astype(np.uint8) for p in (y, cb, cr)]


def gray_pixels(vlm, page):
    """The levels of a gray page, top row first."""
    w, h = ctypes.c_uint32(), ctypes.c_uint32()
    vlm.lib.IMG_PageGetSize(page, ctypes.byref(w), ctypes.byref(h))
    bits = Bits()
    vlm.check(vlm.lib.IMG_PageLockBlock(page, None, 1, ctypes.byref(bits)), "lock")
    rows = np.ctypeslib.as_array(ctypes.cast(bits.bits, ctypes.POINTER(ctypes.c_uint8)), (h.value * bits.pitch,))
    out = rows.reshape(h.value, bits.pitch)[:, : w.value].copy()
    vlm.lib.IMG_PageUnlockBlock(page, ctypes.byref(bits))
    return out


def main():
    args, runs = runner_args(sys.argv, 7)
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    vp = ctypes.c_void_p
    lib = vlm.lib
    lib.IMG_PageSwapChannels.argtypes = [vp, ctypes.c_uint32]
    lib.IMG_PageSplit3.argtypes = [vp, ctypes.POINTER(vp), ctypes.POINTER(vp), ctypes.POINTER(vp), ctypes.c_uint32]
    lib.IMG_PageFillChannel.argtypes = [vp, vp, ctypes.c_uint32, ctypes.c_uint8]
    lib.IMG_PageCopyChannel.argtypes = [vp, ctypes.c_uint32, vp, ctypes.c_uint32, vp, vp]

    bgr = picture()
    h, w = bgr.shape[:2]
    other = np.ascontiguousarray(bgr[::-1, ::-1])
    page, source = vlm.page(bgr), vlm.page(other)
    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")

    # Our pixels first.
    vlm.check(lib.IMG_PageSwapChannels(page, 2), "swap")
    assert np.array_equal(vlm.pixels(page), cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB)), "swap differs from OpenCV's"
    vlm.check(lib.IMG_PageSwapChannels(page, 2), "swap")
    out = [vp(), vp(), vp()]
    vlm.check(lib.IMG_PageSplit3(page, *(ctypes.byref(p) for p in out), 2), "split")
    for k, (got, want) in enumerate(zip(out, planes_ycbcr(bgr))):
        assert np.array_equal(gray_pixels(vlm, got), want), "YCbCr plane %d differs from the formulas in doubles" % (k + 1)
        lib.IMG_PageDestroy(got)
    filled, copied = bgr.copy(), bgr.copy()
    filled[:, :, 1] = 7
    copied[:, :, 2] = other[:, :, 0]
    vlm.check(lib.IMG_PageCopyChannel(page, 2, source, 0, None, None), "copy")
    assert np.array_equal(vlm.pixels(page), copied), "copy differs from numpy's"
    vlm.check(lib.IMG_PageFillChannel(page, None, 1, 7), "fill")
    assert np.array_equal(vlm.pixels(page)[:, :, 1], filled[:, :, 1]), "fill differs from numpy's"

    def split():
        planes = [vp(), vp(), vp()]
        t = time.perf_counter()
        vlm.check(lib.IMG_PageSplit3(page, *(ctypes.byref(p) for p in planes), 2), "split")
        t = time.perf_counter() - t
        for p in planes:
            lib.IMG_PageDestroy(p)
        return t

    def best_split():
        split()
        return min(split() for _ in range(runs)) * 1000

    array, peer_src = bgr.copy(), other.copy()

    def fill_np():
        array[:, :, 1] = 7

    def copy_np():
        array[:, :, 2] = peer_src[:, :, 0]

    def swap_in_place():
        cv2.cvtColor(array, cv2.COLOR_BGR2RGB, dst=array)

    results = {}
    for mode in MODES:
        use_memory_mode(mode)
        ours = {
            "swap channels (red and blue)": best_ms(lambda: vlm.check(lib.IMG_PageSwapChannels(page, 2), "swap"), runs),
            "split to YCbCr planes": best_split(),
            "fill a channel": best_ms(lambda: vlm.check(lib.IMG_PageFillChannel(page, None, 1, 7), "fill"), runs),
            "copy a channel": best_ms(lambda: vlm.check(lib.IMG_PageCopyChannel(page, 2, source, 0, None, None), "copy"), runs),
        }
        peers = {
            "swap channels (red and blue)": {"OpenCV cvtColor": lambda: cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB),
                                             "OpenCV cvtColor in place": swap_in_place},
            "split to YCbCr planes": {"OpenCV cvtColor YCrCb": lambda: cv2.cvtColor(bgr, cv2.COLOR_BGR2YCrCb),
                                      "Pillow convert YCbCr": lambda: pil.convert("YCbCr")},
            "fill a channel": {"numpy strided": fill_np},
            "copy a channel": {"numpy strided": copy_np},
        }
        for what, ms in ours.items():
            entry = results.setdefault(what, ({}, {}))
            entry[0][mode] = ms
            for name, call in peers[what].items():
                entry[1].setdefault(name, {})[mode] = best_ms(call, runs)
    for what, (ours, peers) in results.items():
        print_ratios(what, ours, peers)
    lib.IMG_PageDestroy(page)
    lib.IMG_PageDestroy(source)


if __name__ == "__main__":
    main()
