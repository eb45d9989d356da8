#!/usr/bin/python3
"""peers_tile.py: a 256 x 256 24-bit tile repeated over a 4000 x 3000 picture with vlmcore
(IMG_PageTile through ctypes, starting at tile pixel (37, 101)), numpy's tile and OpenCV's repeat,
in the same run, on the same pixels, single-threaded, in both memory modes; memcpy of the page's
bytes (numpy's copy) beside them as the streaming limit. Prints each peer's time beside ours with
the fastest peer's over ours (above 1: vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_tile.py [build/native/bin] [--runs N]

numpy and OpenCV make a new array of whole tiles (3072 x 4096) and the picture is its top-left
view; vlmcore writes an existing page. The first comparison tiles a page made before (warm: the
same page every run; fresh: a new page for every run, made outside the timing, as the C++
benchmarks do); the second times making the page as well, so both sides pay for new memory."""
import ctypes
import sys
import time

import cv2
import numpy as np

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode
from peers_rotate import H, W, Vlm

T = 256
OFFSET = (37, 101)


def hashed(shape):
    """Byte i is the top byte of h = i * 2654435761, h ^= h >> 15 (32-bit), as bench_tile.cpp has it."""
    n = int(np.prod(shape))
    h = (np.arange(n, dtype=np.uint64) * 2654435761) & 0xFFFFFFFF
    return (((h ^ (h >> 15)) >> 24) & 0xFF).astype(np.uint8).reshape(shape)


def main():
    args, runs = runner_args(sys.argv, 9)
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    vp = ctypes.c_void_p
    lib = vlm.lib
    lib.IMG_PageTile.argtypes = [vp, vp, vp, vp, ctypes.POINTER(ctypes.c_int32), ctypes.c_uint32]
    lib.IMG_PageCreateNew.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(vp)]

    tile = hashed((T, T, 3))
    # The peers start their tiling at the tile's corner: the same picture from a tile rolled by the offset.
    rolled = np.ascontiguousarray(np.roll(tile, (-OFFSET[1], -OFFSET[0]), axis=(0, 1)))
    reps = (-(-H // T), -(-W // T))
    tile_page = vlm.page(tile)
    offset = (ctypes.c_int32 * 2)(*OFFSET)
    page_bytes = hashed((H, W, 3))

    def new_page():
        page = vp()
        vlm.check(lib.IMG_PageCreateNew(W, H, 5, 0, ctypes.byref(page)), "create")
        return page

    def tile_onto(page):
        vlm.check(lib.IMG_PageTile(page, None, tile_page, None, offset, 0), "tile")

    def numpy_tile():
        return np.tile(rolled, (reps[0], reps[1], 1))[:H, :W]

    def opencv_repeat():
        return cv2.repeat(rolled, reps[0], reps[1])[:H, :W]

    # Same pixels as the peers' before anything is timed.
    page = new_page()
    tile_onto(page)
    assert np.array_equal(vlm.pixels(page), numpy_tile()), "tiling differs from numpy's"
    assert np.array_equal(opencv_repeat(), numpy_tile()), "OpenCV's repeat differs from numpy's tile"

    def ours_on_pages(mode):
        if mode == "warm":
            return best_ms(lambda: tile_onto(page), runs)
        times = []
        for _ in range(runs + 1):
            fresh = new_page()
            t = time.perf_counter()
            tile_onto(fresh)
            times.append(time.perf_counter() - t)
            lib.IMG_PageDestroy(fresh)
        return min(times[1:]) * 1000

    def create_and_tile():
        fresh = new_page()
        tile_onto(fresh)
        lib.IMG_PageDestroy(fresh)

    onto, made = ({}, {}), ({}, {})
    for mode in MODES:
        use_memory_mode(mode)
        onto[0][mode] = ours_on_pages(mode)
        made[0][mode] = best_ms(create_and_tile, runs)
        for name, call in (("numpy tile", numpy_tile), ("OpenCV repeat", opencv_repeat),
                           ("memcpy of the page", page_bytes.copy)):
            ms = best_ms(call, runs)
            onto[1].setdefault(name, {})[mode] = ms
            if name != "memcpy of the page":
                made[1].setdefault(name, {})[mode] = ms
    print_ratios("tile 256 x 256 over 4000 x 3000, 24-bit, onto a page made before (memcpy: the streaming limit)", *onto)
    print_ratios("the same with the page made in the timing", *made)
    lib.IMG_PageDestroy(page)
    lib.IMG_PageDestroy(tile_page)


if __name__ == "__main__":
    main()
