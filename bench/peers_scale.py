#!/usr/bin/python3
"""peers_scale.py: scales a 4000 x 3000 24-bit picture with vlmcore (through ctypes), OpenCV and
Pillow in the same run, on the same pixels, one thread, in both memory modes, and prints each
peer's time beside ours with the fastest peer's ratio (above 1 means vlmcore is faster).

    taskset -c 2 /usr/bin/python3 bench/peers_scale.py [build/native/bin]

Every side makes its result anew on each call (IMG_PageScale's new frame buffer, the peers' new
array or image), so the fresh mode times the first touch of the result on both sides; the copy of
the page that IMG_PageScale works on is made outside the timed part. The peers'
kernels are not ours (OpenCV's INTER_CUBIC and Pillow's BICUBIC are Catmull-Rom-like, ours the
cubic B-spline), but each does the same four-tap work per axis; area averaging and nearest
neighbour are the same sums."""
import ctypes
import sys
import time

import cv2
import numpy as np
from PIL import Image

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, use_memory_mode

W, H = 4000, 3000


def photo():
    """A smooth gradient with noise, as bench_scale.cpp paints its page."""
    y, x = np.mgrid[0:H, 0:W]
    noise = ((np.arange(W * H, dtype=np.uint64).reshape(H, W) * 2654435761) >> 27 & 31).astype(np.int32) - 16
    b = np.clip(x * 255 // (W - 1) + noise, 0, 255)
    g = np.clip(y * 255 // (H - 1) - noise, 0, 255)
    r = np.clip((x + y) * 127 // (W + H) + noise // 2 + 64, 0, 255)
    return np.ascontiguousarray(np.stack([b, g, r], axis=2).astype(np.uint8))


def main():
    cv2.setNumThreads(1)
    lib = load_vlmcore(sys.argv)
    vp = ctypes.c_void_p
    lib.IMG_PageCreateFromMemory.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p,
                                             ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint32, vp, ctypes.POINTER(vp)]
    lib.IMG_PageCreateNew.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.POINTER(vp)]
    lib.IMG_PageDestroy.argtypes = [vp]
    lib.IMG_PageScale.argtypes = [vp, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
    lib.IMG_PageClone.argtypes = [vp, ctypes.POINTER(vp), vp]
    lib.IMG_SetDefaultSwapParamsA.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
    # Pages stay in memory up to 1 GiB, as the peers' arrays do (the default sends a page of more
    # than 128 MiB, such as the doubled picture, to a swap file).
    lib.IMG_SetDefaultSwapParamsA(None, 0, 0, 2)

    bgr = photo()
    # vlmcore's rows are bottom-up in memory from a BMP-like block: hand them over flipped so
    # that the page holds the same picture top row first.
    stride = W * 3
    block = np.ascontiguousarray(bgr[::-1]).tobytes()
    page = vp()
    if lib.IMG_PageCreateFromMemory(W, H, 5, block, stride, len(block), 0, None, ctypes.byref(page)) != 0:
        raise RuntimeError("vlmcore: page from memory failed")
    rgb = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")

    def ours(w, h, method):
        """IMG_PageScale on a copy of the page, the copy made outside the timed part."""
        def run(runs=5):
            times = []
            for i in range(runs + 1):
                copy = vp()
                if lib.IMG_PageClone(page, ctypes.byref(copy), None) != 0:
                    raise RuntimeError("vlmcore: clone failed")
                t = time.perf_counter()
                r = lib.IMG_PageScale(copy, w, h, method)
                times.append(time.perf_counter() - t)
                lib.IMG_PageDestroy(copy)
                if r != 0:
                    raise RuntimeError("vlmcore scale failed: %#x" % (r & 0xFFFFFFFF))
            return min(times[1:]) * 1000
        return run

    cases = [
        ("area averaging to a quarter (1000 x 750)", ours(W // 4, H // 4, 1), {
            "cv2 INTER_AREA": lambda: cv2.resize(bgr, (W // 4, H // 4), interpolation=cv2.INTER_AREA),
            "PIL reduce(4)": lambda: rgb.reduce(4),
            "PIL BOX": lambda: rgb.resize((W // 4, H // 4), Image.BOX),
        }),
        ("B-spline to a quarter (1000 x 750)", ours(W // 4, H // 4, 2), {
            "cv2 INTER_CUBIC": lambda: cv2.resize(bgr, (W // 4, H // 4), interpolation=cv2.INTER_CUBIC),
            "PIL BICUBIC": lambda: rgb.resize((W // 4, H // 4), Image.BICUBIC),
        }),
        ("B-spline to double size (8000 x 6000)", ours(W * 2, H * 2, 2), {
            "cv2 INTER_CUBIC": lambda: cv2.resize(bgr, (W * 2, H * 2), interpolation=cv2.INTER_CUBIC),
            "PIL BICUBIC": lambda: rgb.resize((W * 2, H * 2), Image.BICUBIC),
        }),
        ("nearest to half size (2000 x 1500)", ours(W // 2, H // 2, 0), {
            "cv2 INTER_NEAREST": lambda: cv2.resize(bgr, (W // 2, H // 2), interpolation=cv2.INTER_NEAREST),
        }),
        ("nearest to double size (8000 x 6000)", ours(W * 2, H * 2, 0), {
            "cv2 INTER_NEAREST": lambda: cv2.resize(bgr, (W * 2, H * 2), interpolation=cv2.INTER_NEAREST),
        }),
    ]
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    for title, run, peers in cases:
        if only and only not in title:
            continue
        mine, theirs = {}, {name: {} for name in peers}
        for mode in MODES:
            use_memory_mode(mode)
            # Turn about, so that the machine's drift falls on both sides alike.
            mine[mode] = run()
            for name, fn in peers.items():
                theirs[name][mode] = best_ms(fn, runs=5)
        print_ratios(title, mine, theirs)
    lib.IMG_PageDestroy(page)


if __name__ == "__main__":
    main()
