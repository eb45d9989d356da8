#!/usr/bin/python3
"""peers_rank.py: the median (radii 1 to 4), despeckle and dust-and-scratch of a 4000 x 3000 24-bit
picture with vlmcore (through ctypes), OpenCV and Pillow in the same run, on the same pixels,
single-threaded, in both memory modes; prints each peer's time beside ours with the fastest peer's
over ours (above 1: vlmcore is faster), then our radii 1 to 8.

    taskset -c 3 /usr/bin/python3 bench/peers_rank.py [build/native/bin] [--runs N]

Our rank value is one below the middle (the 4th of 9 values); the peers' median filters take the
middle one, the same work. Before timing, our pixels are checked against Pillow's RankFilter with
that rank on a cut of the picture (Pillow repeats the borders as we do)."""
import ctypes
import sys

import cv2
import numpy as np
from PIL import Image, ImageFilter

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, use_memory_mode
from peers_rotate import Vlm, best_of_copies, picture


def photo():
    """A smooth picture with noise, so that ranks move as they do on photographs (the hashed
    bytes alone would make every window's histogram flat)."""
    base = picture().astype(np.int16)
    h, w = base.shape[:2]
    y, x = np.mgrid[0:h, 0:w]
    smooth = np.stack([(x * 255 // w), (y * 255 // h), ((x + y) * 127 // (w + h)) + 64], axis=2)
    return np.clip(smooth + (base >> 4) - 8, 0, 255).astype(np.uint8)


def main():
    args = [a for a in sys.argv if not a.startswith("--")]
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
    if "--runs" in sys.argv:
        args = [a for a in args if a != str(runs)]
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    vp, u32 = ctypes.c_void_p, ctypes.c_uint32
    vlm.lib.IMG_PageFilterMedian.argtypes = [vp, u32, u32]
    vlm.lib.IMG_PageFilterDespeckle.argtypes = [vp, u32]
    vlm.lib.IMG_PageFilterDustScratch.argtypes = [vp, u32, ctypes.c_uint8, u32]

    bgr = photo()
    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")
    page = vlm.page(bgr)

    # Same pixels as Pillow's rank filter of our rank, on a cut (Pillow's own rank filter is slow).
    cut = np.ascontiguousarray(bgr[:200, :300])
    cut_page = vlm.page(cut)
    for r in (1, 2, 3, 4, 5):
        copy = ctypes.c_void_p()
        vlm.check(vlm.lib.IMG_PageClone(cut_page, ctypes.byref(copy), None), "clone")
        vlm.check(vlm.lib.IMG_PageFilterMedian(copy, r, 0), "median")
        size, rank = 2 * r + 1, 2 * r * (r + 1) - 1
        want = np.asarray(Image.fromarray(cut[:, :, ::-1]).filter(ImageFilter.RankFilter(size, rank)))[:, :, ::-1]
        assert np.array_equal(vlm.pixels(copy), want), "radius %d differs from Pillow's rank filter" % r
        vlm.lib.IMG_PageDestroy(copy)
    vlm.lib.IMG_PageDestroy(cut_page)

    results = {}
    for mode in MODES:
        use_memory_mode(mode)
        for r in (1, 2, 3, 4):
            what = "median radius %d (%d x %d)" % (r, 2 * r + 1, 2 * r + 1)
            entry = results.setdefault(what, ({}, {}))
            entry[0][mode] = best_of_copies(vlm, page, lambda p, r=r: vlm.lib.IMG_PageFilterMedian(p, r, 0), runs)
            size = 2 * r + 1
            entry[1].setdefault("OpenCV medianBlur", {})[mode] = best_ms(lambda: cv2.medianBlur(bgr, size), runs)
            entry[1].setdefault("Pillow MedianFilter", {})[mode] = best_ms(
                lambda: pil.filter(ImageFilter.MedianFilter(size)), max(1, runs // 3))
    for what, (ours, peers) in results.items():
        print_ratios(what, ours, peers)

    # Despeckle and dust-and-scratch beside the median of the same radius; then radii 1 to 8.
    print("beside the median of the same radius (ms)")
    for mode in MODES:
        use_memory_mode(mode)
        median1 = best_of_copies(vlm, page, lambda p: vlm.lib.IMG_PageFilterMedian(p, 1, 0), runs)
        despeckle = best_of_copies(vlm, page, lambda p: vlm.lib.IMG_PageFilterDespeckle(p, 0), runs)
        median3 = best_of_copies(vlm, page, lambda p: vlm.lib.IMG_PageFilterMedian(p, 3, 0), runs)
        dust3 = best_of_copies(vlm, page, lambda p: vlm.lib.IMG_PageFilterDustScratch(p, 3, 16, 0), runs)
        print("  %-5s median r1 %8.2f  despeckle %8.2f  median r3 %8.2f  dust-and-scratch r3 t16 %8.2f"
              % (mode, median1, despeckle, median3, dust3))
    print("median by radius (ms; ms per window side)")
    for mode in MODES:
        use_memory_mode(mode)
        cells = []
        for r in range(1, 9):
            ms = best_of_copies(vlm, page, lambda p, r=r: vlm.lib.IMG_PageFilterMedian(p, r, 0), max(1, runs // 2))
            cells.append("r%d %.0f (%.1f)" % (r, ms, ms / (2 * r + 1)))
        print("  %-5s %s" % (mode, "  ".join(cells)))
    vlm.lib.IMG_PageDestroy(page)


if __name__ == "__main__":
    main()
