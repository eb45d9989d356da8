#!/usr/bin/python3
"""peers_filter.py: convolution of a 4000 x 3000 24-bit picture with vlmcore (through ctypes),
OpenCV's filter2D and Pillow's ImageFilter in the same run, on the same pixels, single-threaded,
in both memory modes; prints each peer's time beside ours with the fastest peer's over ours
(above 1: vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_filter.py [build/native/bin] [--runs N]

Generic 3 x 3 and 5 x 5 matrices go against filter2D (and Pillow's Kernel, which takes both
sizes); the built-in box blur and sharpen kernels against filter2D with the same kernel, Pillow's
Kernel with the same kernel and Pillow's own SMOOTH and SHARPEN. Borders repeat the edge pixels
on every side (BORDER_REPLICATE). OpenCV rounds its float sums and Pillow rounds too, where
vlmcore truncates its integer quotients, so their bytes differ by one here and there; ours are
checked against the integer rule on a corner of the picture before anything is timed."""
import ctypes
import sys

import cv2
import numpy as np
from PIL import Image, ImageFilter

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode
from peers_rotate import Vlm, picture


class Matrix(ctypes.Structure):
    _pack_ = 4
    _fields_ = [("size", ctypes.c_uint32), ("divisor", ctypes.c_int32), ("bias", ctypes.c_int32),
                ("coefficients", ctypes.POINTER(ctypes.c_int32))]


# The same kernels as bench_filter.cpp: name, coefficients row by row, divisor, bias.
KERNELS = [
    ("generic 3x3", [1, -2, 3, -4, 20, -6, 7, -8, 9], 20, 0),
    ("generic 5x5", [1, 2, 3, 2, 1, 2, -3, 4, -3, 2, 3, 4, 9, 4, 3, 2, -3, 4, -3, 2, 1, 2, 3, 2, 1], 37, 0),
    ("box blur (kernel 0)", [1] * 9, 9, 0),
    ("sharpen (kernel 2)", [0, -2, 0, -2, 11, -2, 0, -2, 0], 3, 0),
]
PIL_OWN = {"box blur (kernel 0)": ("Pillow SMOOTH", ImageFilter.SMOOTH),
           "sharpen (kernel 2)": ("Pillow SHARPEN", ImageFilter.SHARPEN)}


def reference(bgr, coefficients, divisor, bias):
    """The integer rule on a picture: edge pixels repeated, quotients truncated toward zero."""
    n = int(round(len(coefficients) ** 0.5))
    half = (n + 1) // 2 - 1
    padded = np.pad(bgr.astype(np.int64), ((half, n - 1 - half), (half, n - 1 - half), (0, 0)), mode="edge")
    h, w = bgr.shape[:2]
    total = np.zeros(bgr.shape, np.int64)
    for r in range(n):
        for c in range(n):
            if coefficients[r * n + c]:
                total += coefficients[r * n + c] * padded[r:r + h, c:c + w]
    q = np.abs(total) // abs(divisor) * np.sign(total) * np.sign(divisor)
    return np.clip(q + bias, 0, 255).astype(np.uint8)


def main():
    args, runs = runner_args(sys.argv, 7)
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    vp = ctypes.c_void_p
    vlm.lib.IMG_PageFilterMatrix.argtypes = [vp, ctypes.POINTER(Matrix), ctypes.c_uint32]

    bgr = picture()
    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")
    page = vlm.page(bgr)
    corner = np.ascontiguousarray(bgr[:61, :77])
    results = {}
    for name, coefficients, divisor, bias in KERNELS:
        n = int(round(len(coefficients) ** 0.5))
        c_array = (ctypes.c_int32 * len(coefficients))(*coefficients)
        matrix = Matrix(n, divisor, bias, c_array)
        small = vlm.page(corner)
        vlm.check(vlm.lib.IMG_PageFilterMatrix(small, ctypes.byref(matrix), 0), "filter")
        assert np.array_equal(vlm.pixels(small), reference(corner, coefficients, divisor, bias)), name + " differs"
        vlm.lib.IMG_PageDestroy(small)
        kernel = (np.array(coefficients, np.float32) / divisor).reshape(n, n)
        pil_kernel = ImageFilter.Kernel((n, n), coefficients, scale=divisor, offset=bias)
        peers = {
            "OpenCV filter2D": lambda: cv2.filter2D(bgr, -1, kernel, borderType=cv2.BORDER_REPLICATE),
            "Pillow Kernel": lambda: pil.filter(pil_kernel),
        }
        if name in PIL_OWN:
            own_name, own = PIL_OWN[name]
            peers[own_name] = lambda own=own: pil.filter(own)
        for mode in MODES:
            use_memory_mode(mode)
            ours, theirs = results.setdefault(name, ({}, {}))
            ours[mode] = best_ms(lambda: vlm.check(vlm.lib.IMG_PageFilterMatrix(page, ctypes.byref(matrix), 0), "filter"), runs)
            for peer, call in peers.items():
                theirs.setdefault(peer, {})[mode] = best_ms(call, runs)
    for name, (ours, peers) in results.items():
        print_ratios(name, ours, peers)
    vlm.lib.IMG_PageDestroy(page)


if __name__ == "__main__":
    main()
