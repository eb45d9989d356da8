#!/usr/bin/python3
"""peers_fill.py: invert, fill, mosaic and noise of a 4000 x 3000 24-bit picture with vlmcore
(through ctypes), OpenCV, Pillow, numpy and memset in the same run, on the same pixels,
single-threaded, in both memory modes; prints each peer's time beside ours with the fastest
peer's over ours (above 1: vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_fill.py [build/native/bin] [--runs N]

Ours work in place on one page. The peers: OpenCV bitwise_not into a new array (the common
call), into an array made before, and in place; memset of the page's bytes for the fill (and
numpy's assignment of the 3-byte colour); Pillow's downscale and upscale with NEAREST for the
mosaic of 8 x 8 blocks; numpy's uniform integer noise of the same amount added in int16 and
clipped for the noise."""
import ctypes
import sys

import cv2
import numpy as np
from PIL import Image

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode
from peers_rotate import H, W, Vlm, picture

BLOCK = 8
AMOUNT = 64


def main():
    args, runs = runner_args(sys.argv, 7)
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    vp = ctypes.c_void_p
    lib = vlm.lib
    lib.IMG_PageInvert.argtypes = [vp, vp]
    lib.IMG_PageFill.argtypes = [vp, vp, ctypes.c_uint32, ctypes.c_uint32]
    lib.IMG_PageFilterMosaic.argtypes = [vp, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
    lib.IMG_PageFilterNoise.argtypes = [vp, vp, ctypes.c_uint32, ctypes.c_uint32]
    lib.IMG_SetDefaultSwapParamsA.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
    # Pages stay in memory, as the peers' arrays do.
    vlm.check(lib.IMG_SetDefaultSwapParamsA(None, 0, 0, 2), "swap rules")

    bgr = picture()
    page = vlm.page(bgr)
    # Same pixels out as the peers' before anything is timed.
    vlm.check(lib.IMG_PageInvert(page, None), "invert")
    assert np.array_equal(vlm.pixels(page), cv2.bitwise_not(bgr)), "invert differs"
    vlm.check(lib.IMG_PageInvert(page, None), "invert")
    vlm.check(lib.IMG_PageFill(page, None, 0x00336699, 0), "fill")
    assert (vlm.pixels(page) == np.array([0x33, 0x66, 0x99], np.uint8)).all(), "fill differs"
    lib.IMG_PageDestroy(page)
    page = vlm.page(bgr)
    mosaic_page = vlm.page(bgr)
    vlm.check(lib.IMG_PageFilterMosaic(mosaic_page, BLOCK, BLOCK, 0), "mosaic")
    # Our sample is each block's pixel (4, 4); upscaling a plain subsample of those gives ours.
    small = bgr[BLOCK // 2::BLOCK, BLOCK // 2::BLOCK]
    assert np.array_equal(vlm.pixels(mosaic_page), cv2.resize(small, (W, H), interpolation=cv2.INTER_NEAREST)), "mosaic differs"

    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")
    out = np.empty_like(bgr)
    inplace = bgr.copy()
    target = bgr.copy()
    rng = np.random.default_rng(1)
    half = AMOUNT // 2

    def np_noise_int():
        noisy = bgr.astype(np.int16) + rng.integers(-half, half + 1, bgr.shape, dtype=np.int16)
        return np.clip(noisy, 0, 255).astype(np.uint8)

    def np_noise_uniform():
        return np.clip(bgr + rng.uniform(-half, half, bgr.shape), 0, 255).astype(np.uint8)

    results = {}
    for mode in MODES:
        use_memory_mode(mode)
        ours = {
            "invert": best_ms(lambda: vlm.check(lib.IMG_PageInvert(page, None), "invert"), runs),
            "fill": best_ms(lambda: vlm.check(lib.IMG_PageFill(page, None, 0x00336699, 0), "fill"), runs),
            "mosaic 8 x 8": best_ms(lambda: vlm.check(lib.IMG_PageFilterMosaic(mosaic_page, BLOCK, BLOCK, 0), "mosaic"), runs),
            "noise %d" % AMOUNT: best_ms(lambda: vlm.check(lib.IMG_PageFilterNoise(page, None, AMOUNT, 0), "noise"), runs),
        }
        peers = {
            "invert": {"OpenCV bitwise_not": lambda: cv2.bitwise_not(bgr),
                       "OpenCV bitwise_not dst": lambda: cv2.bitwise_not(bgr, dst=out),
                       "OpenCV bitwise_not in place": lambda: cv2.bitwise_not(inplace, dst=inplace)},
            "fill": {"memset": lambda: ctypes.memset(target.ctypes.data, 0x66, target.nbytes),
                     "numpy assign": lambda: target.__setitem__(Ellipsis, (0x99, 0x66, 0x33))},
            "mosaic 8 x 8": {"Pillow NEAREST down and up": lambda: pil.resize((W // BLOCK, H // BLOCK), Image.NEAREST).resize(
                (W, H), Image.NEAREST)},
            "noise %d" % AMOUNT: {"numpy integers + clip": np_noise_int, "numpy uniform + clip": np_noise_uniform},
        }
        for what, ms in ours.items():
            entry = results.setdefault(what, ({}, {}))
            entry[0][mode] = ms
            for name, call in peers[what].items():
                entry[1].setdefault(name, {})[mode] = best_ms(call, runs)
        # A memcpy of the page's bytes, the streaming limit the goals are put against.
        results.setdefault("memcpy of the page (baseline)", ({}, {}))[0][mode] = best_ms(lambda: np.copyto(out, bgr), runs)
    for what, (ours, peers) in results.items():
        print_ratios(what, ours, peers)
    lib.IMG_PageDestroy(page)
    lib.IMG_PageDestroy(mosaic_page)


if __name__ == "__main__":
    main()
