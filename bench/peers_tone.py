#!/usr/bin/python3
"""peers_tone.py: tone adjustments, histograms and colour counts of a 4000 x 3000 24-bit picture
with vlmcore (through ctypes), OpenCV, Pillow and numpy in the same run, on the same pixels,
single-threaded, in both memory modes; prints each peer's time beside ours with the fastest
peer's over ours (above 1: vlmcore is faster). libvips' maplut is timed from C, in bench_tone.

    taskset -c 3 /usr/bin/python3 bench/peers_tone.py [build/native/bin] [--runs N]

Our adjustments change the page in place (the page is the result); the peers make a new array,
which is how they are called."""
import ctypes
import sys

import cv2
import numpy as np
from PIL import Image, ImageEnhance

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode
from peers_rotate import Vlm, picture


def main():
    args, runs = runner_args(sys.argv, 7)
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    vp, u8p, u32p, d = ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint32), ctypes.c_double
    lib = vlm.lib
    lib.IMG_PageFilterTable.argtypes = [vp, vp, u8p, u8p, u8p]
    lib.IMG_PageCorrection.argtypes = [vp] + [d] * 9 + [vp]
    lib.IMG_PageAdjustHLS.argtypes = [vp, vp, d, d, d]
    lib.IMG_PageGetHistogramm.argtypes = [vp, vp, u32p, u32p, u32p, u32p]
    lib.IMG_PageCountColors.argtypes = [vp, vp, u32p]

    bgr = picture()
    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")
    page = vlm.page(bgr)

    # One table per channel (blue, green, red), a permutation so that the page stays as busy.
    tables = [((np.arange(256) * (2 * k + 5) + 17 * k + 3) & 0xFF).astype(np.uint8) for k in range(3)]
    ct = [t.ctypes.data_as(u8p) for t in tables]
    cv_lut = np.stack(tables, axis=1).reshape(256, 1, 3)
    pil_lut = list(tables[2]) + list(tables[1]) + list(tables[0])  # Pillow's bands are R, G, B
    gamma = (255 * (np.arange(256) / 255.0) ** (1 / 1.5) + 0.5).astype(np.uint8)

    # Same answers as the peers' before anything is timed: the table, the histograms, the count.
    copy = ctypes.c_void_p()
    vlm.check(lib.IMG_PageClone(page, ctypes.byref(copy), None), "clone")
    vlm.check(lib.IMG_PageFilterTable(copy, None, *ct), "table")
    assert np.array_equal(vlm.pixels(copy), cv2.LUT(bgr, cv_lut)), "table differs"
    lib.IMG_PageDestroy(copy)
    bins = [(ctypes.c_uint32 * 256)() for _ in range(4)]
    vlm.check(lib.IMG_PageGetHistogramm(page, None, *[ctypes.cast(b, u32p) for b in bins]), "histogram")
    for k, channel in enumerate((2, 1, 0)):
        assert np.array_equal(np.array(bins[k]), cv2.calcHist([bgr], [channel], None, [256], [0, 256]).ravel()), "histogram differs"
    packed = (bgr[:, :, 2].astype(np.uint32) << 16) | (bgr[:, :, 1].astype(np.uint32) << 8) | bgr[:, :, 0]
    count = ctypes.c_uint32()
    vlm.check(lib.IMG_PageCountColors(page, None, ctypes.byref(count)), "count")
    assert count.value == len(np.unique(packed)), "count differs"

    def histograms(lum):
        return vlm.check(lib.IMG_PageGetHistogramm(page, None, *[ctypes.cast(b, u32p) for b in bins[:3]],
                                                   ctypes.cast(bins[3], u32p) if lum else None), "histogram")

    ours = {
        "lookup table (three tables)": lambda: vlm.check(lib.IMG_PageFilterTable(page, None, *ct), "table"),
        "lookup table beside memcpy of the page": lambda: vlm.check(lib.IMG_PageFilterTable(page, None, *ct), "table"),
        "brightness-contrast-gamma": lambda: vlm.check(lib.IMG_PageCorrection(page, 10, 10, 10, 1.2, 1.2, 1.2, 1.5, 1.5, 1.5, None), "correction"),
        "hue-lightness-saturation": lambda: vlm.check(lib.IMG_PageAdjustHLS(page, None, 30, 0.1, 0.2), "hls"),
        "histograms (R, G, B)": lambda: histograms(False),
        "histograms (R, G, B, luminance)": lambda: histograms(True),
        "colour count": lambda: vlm.check(lib.IMG_PageCountColors(page, None, ctypes.byref(count)), "count"),
    }
    peers = {
        "lookup table (three tables)": {
            "OpenCV LUT": lambda: cv2.LUT(bgr, cv_lut),
            "Pillow point": lambda: pil.point(pil_lut),
        },
        "lookup table beside memcpy of the page": {"numpy copy": lambda: bgr.copy()},
        "brightness-contrast-gamma": {
            "Pillow ImageEnhance chained": lambda: ImageEnhance.Brightness(ImageEnhance.Contrast(pil).enhance(1.2)).enhance(1.1).point(list(gamma) * 3),
            "OpenCV convertScaleAbs + LUT": lambda: cv2.LUT(cv2.convertScaleAbs(bgr, alpha=1.2, beta=10), gamma),
        },
        "hue-lightness-saturation": {
            "OpenCV cvtColor to HLS and back": lambda: cv2.cvtColor(cv2.cvtColor(bgr, cv2.COLOR_BGR2HLS), cv2.COLOR_HLS2BGR),
        },
        "histograms (R, G, B)": {
            "OpenCV calcHist x3": lambda: [cv2.calcHist([bgr], [c], None, [256], [0, 256]) for c in range(3)],
            "Pillow histogram": pil.histogram,
        },
        "histograms (R, G, B, luminance)": {
            "OpenCV calcHist x3": lambda: [cv2.calcHist([bgr], [c], None, [256], [0, 256]) for c in range(3)],
            "Pillow histogram": pil.histogram,
        },
        "colour count": {
            "Pillow getcolors(2**24)": lambda: pil.getcolors(2 ** 24),
            "numpy unique of packed pixels": lambda: len(np.unique(packed)),
        },
    }
    slow = {"colour count"}  # the peers take a tenth of a second and more: fewer runs
    results = {}
    for mode in MODES:
        use_memory_mode(mode)
        for what, call in ours.items():
            n = 3 if what in slow else runs
            entry = results.setdefault(what, ({}, {}))
            entry[0][mode] = best_ms(call, n)
            for name, peer in peers[what].items():
                entry[1].setdefault(name, {})[mode] = best_ms(peer, n)
    for what, (o, p) in results.items():
        print_ratios(what, o, p)
    lib.IMG_PageDestroy(page)


if __name__ == "__main__":
    main()
