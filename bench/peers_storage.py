#!/usr/bin/python3
"""peers_storage.py: a new 4000 x 3000 page filled with one colour, 32-bit and 24-bit, made by
vlmcore (IMG_PageCreateNew through ctypes) and by numpy (np.full, and np.empty with a fill) with
the same bytes, in the warm and the fresh memory mode, and the ratio to the fastest peer (above 1:
vlmcore is faster).

    /usr/bin/python3 bench/peers_storage.py [build/native/bin] [--runs N]"""
import ctypes
import sys

import numpy as np

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode

W, H = 4000, 3000
BGR24, BGRA32 = 5, 6


def main():
    args, runs = runner_args(sys.argv, 9)
    lib = load_vlmcore(args)
    vp = ctypes.c_void_p
    lib.IMG_PageCreateNew.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.POINTER(vp)]
    lib.IMG_PageDestroy.argtypes = [vp]

    def ours(fmt, colour):
        page = vp()
        if lib.IMG_PageCreateNew(W, H, fmt, colour, ctypes.byref(page)) < 0:
            raise RuntimeError("vlmcore: page creation failed")
        lib.IMG_PageDestroy(page)

    # The colour as the page stores it: 0xAABBGGRR is the bytes B, G, R (and A).
    def full32():
        return np.full((H, W), 0x80996633, dtype=np.uint32)

    def fill32():
        a = np.empty((H, W), dtype=np.uint32)
        a.fill(0x80996633)
        return a

    def fill24():
        a = np.empty((H, W, 3), dtype=np.uint8)
        a[...] = (0x33, 0x66, 0x99)
        return a

    def full24():
        return np.full((H, W, 3), (0x33, 0x66, 0x99), dtype=np.uint8)

    cases = (
        ("create + fill 32-bit, 4000 x 3000", lambda: ours(BGRA32, 0x80336699),
         {"np.full": full32, "np.empty+fill": fill32}),
        ("create + fill 24-bit, 4000 x 3000", lambda: ours(BGR24, 0x00336699),
         {"np.full": full24, "np.empty+fill": fill24}),
    )
    for title, vlm, peers in cases:
        mine, theirs = {}, {name: {} for name in peers}
        for mode in MODES:
            use_memory_mode(mode)
            mine[mode] = best_ms(vlm, runs)
            for name, fn in peers.items():
                theirs[name][mode] = best_ms(fn, runs)
        print_ratios(title, mine, theirs)


if __name__ == "__main__":
    main()
