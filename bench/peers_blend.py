#!/usr/bin/python3
"""peers_blend.py: blending and alpha placing of 4000 x 3000 pictures with vlmcore (through
ctypes), Pillow, OpenCV and numpy in the same run, on the same pixels, single-threaded, in both
memory modes; prints each peer's time beside ours with the fastest peer's over ours (above 1:
vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_blend.py [build/native/bin] [--runs N]

Blend multiply, screen and overlay of two 24-bit pictures against Pillow's ImageChops, OpenCV's
multiply with scale 1/255 and numpy's forms of screen and overlay; placing with a constant
opacity of 24-bit onto 24-bit against Pillow's Image.blend and OpenCV's addWeighted; placing a
32-bit picture through its alpha onto a 24-bit one against Pillow's alpha_composite (which
composites two RGBA images). The peers round their own ways and make a new picture for their
result; vlmcore writes into the destination page. Our results are checked against numpy's exact
forms of our rules before anything is timed."""
import ctypes
import sys

import cv2
import numpy as np
from PIL import Image, ImageChops

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode
from peers_rotate import H, W, Bits, Vlm, picture

MULTIPLY, SCREEN, OVERLAY = 1, 2, 7
OPACITY = 96
USE_SOURCE = 4


class Rect(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32), ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


def page32(vlm, bgra):
    """A 32-bit page holding the B, G, R, A rows given (top row first)."""
    data = np.ascontiguousarray(bgra[::-1]).tobytes()
    page = ctypes.c_void_p()
    if vlm.lib.IMG_PageCreateFromMemory(W, H, 6, data, W * 4, len(data), 0, None, ctypes.byref(page)) != 0:
        raise RuntimeError("vlmcore: 32-bit page from memory failed")
    return page


def pixels32(vlm, page):
    bits = Bits()
    vlm.check(vlm.lib.IMG_PageLockBlock(page, None, 1, ctypes.byref(bits)), "lock")
    rows = np.ctypeslib.as_array(ctypes.cast(bits.bits, ctypes.POINTER(ctypes.c_uint8)), (H * bits.pitch,))
    out = rows.reshape(H, bits.pitch)[:, : W * 4].reshape(H, W, 4).copy()
    vlm.lib.IMG_PageUnlockBlock(page, ctypes.byref(bits))
    return out


def exact(mode, d, s):
    """numpy's form of our rules, exact, in 32-bit integers."""
    d, s = d.astype(np.int32), s.astype(np.int32)
    if mode == MULTIPLY:
        r = (d * s + 63) // 255
    elif mode == SCREEN:
        r = 255 - ((255 - d) * (255 - s) + 63) // 255
    else:
        r = np.where(d >= 128, 255 - (2 * (255 - s) * (255 - d)) // 255, (2 * d * s) // 255)
    return r.astype(np.uint8)


def numpy_screen(a, b):
    return 255 - ((255 - a.astype(np.uint16)) * (255 - b.astype(np.uint16)) + 63) // 255


def numpy_overlay(a, b):
    a16, b16 = a.astype(np.uint32), b.astype(np.uint32)
    return np.where(a16 >= 128, 255 - (2 * (255 - b16) * (255 - a16)) // 255, (2 * a16 * b16) // 255).astype(np.uint8)


def main():
    args, runs = runner_args(sys.argv, 7)
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    vp = ctypes.c_void_p
    vlm.lib.IMG_PageBlend.argtypes = [vp, ctypes.POINTER(Rect), vp, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.c_uint32]
    vlm.lib.IMG_PageAlphaPlace.argtypes = [vp, ctypes.POINTER(Rect), vp, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint8,
                                           ctypes.c_uint32]

    dst = picture()
    src = np.ascontiguousarray(dst[::-1, ::-1])  # other bytes, same statistics
    alpha = np.ascontiguousarray(np.concatenate([src, dst[:, :, :1]], axis=2))  # B, G, R, A
    pil_dst = Image.fromarray(np.ascontiguousarray(dst[:, :, ::-1]), "RGB")
    pil_src = Image.fromarray(np.ascontiguousarray(src[:, :, ::-1]), "RGB")
    pil_dst_rgba = pil_dst.convert("RGBA")
    pil_src_rgba = Image.fromarray(np.ascontiguousarray(alpha[:, :, [2, 1, 0, 3]]), "RGBA")
    page, src_page, alpha_page = vlm.page(dst), vlm.page(src), page32(vlm, alpha)
    rect = Rect(0, 0, W, H)

    def fresh_copy():
        copy = ctypes.c_void_p()
        vlm.check(vlm.lib.IMG_PageClone(page, ctypes.byref(copy), None), "clone")
        return copy

    # Same answers as our rules give, worked out by numpy, before anything is timed.
    for mode in (MULTIPLY, SCREEN, OVERLAY):
        copy = fresh_copy()
        vlm.check(vlm.lib.IMG_PageBlend(copy, ctypes.byref(rect), src_page, 0, 0, mode, 0), "blend")
        assert np.array_equal(vlm.pixels(copy), exact(mode, dst, src)), "blend mode %d differs" % mode
        vlm.lib.IMG_PageDestroy(copy)
    copy = fresh_copy()
    vlm.check(vlm.lib.IMG_PageAlphaPlace(copy, None, src_page, 0, 0, OPACITY, 0), "alpha place")
    want = ((OPACITY * src.astype(np.int32) + (255 - OPACITY) * dst.astype(np.int32) + 126) // 255).astype(np.uint8)
    assert np.array_equal(vlm.pixels(copy), want), "constant opacity differs"
    vlm.lib.IMG_PageDestroy(copy)
    copy = fresh_copy()
    vlm.check(vlm.lib.IMG_PageAlphaPlace(copy, None, alpha_page, 0, 0, 255, USE_SOURCE), "alpha place")
    ea = (255 * alpha[:, :, 3:].astype(np.int32) + 63) // 255
    want = ((ea * src.astype(np.int32) + (255 - ea) * dst.astype(np.int32) + 126) // 255).astype(np.uint8)
    assert np.array_equal(vlm.pixels(copy), want), "per-pixel alpha differs"
    vlm.lib.IMG_PageDestroy(copy)
    assert np.array_equal(pixels32(vlm, alpha_page), alpha)

    # Each timed call writes into the same page again: no call of ours allocates.
    def blend(mode):
        return lambda: vlm.check(vlm.lib.IMG_PageBlend(page, ctypes.byref(rect), src_page, 0, 0, mode, 0), "blend")

    def place(source, opacity, flags):
        return lambda: vlm.check(vlm.lib.IMG_PageAlphaPlace(page, None, source, 0, 0, opacity, flags), "alpha place")

    a = OPACITY / 255.0
    cases = {
        "blend multiply": (blend(MULTIPLY), {"Pillow ImageChops.multiply": lambda: ImageChops.multiply(pil_dst, pil_src),
                                             "OpenCV multiply, scale 1/255": lambda: cv2.multiply(dst, src, scale=1 / 255.0)}),
        "blend screen": (blend(SCREEN), {"Pillow ImageChops.screen": lambda: ImageChops.screen(pil_dst, pil_src),
                                         "numpy screen": lambda: numpy_screen(dst, src)}),
        "blend overlay": (blend(OVERLAY), {"Pillow ImageChops.overlay": lambda: ImageChops.overlay(pil_dst, pil_src),
                                           "numpy overlay": lambda: numpy_overlay(dst, src)}),
        "alpha place, constant opacity": (place(src_page, OPACITY, 0), {
            "Pillow Image.blend": lambda: Image.blend(pil_dst, pil_src, a),
            "OpenCV addWeighted": lambda: cv2.addWeighted(src, a, dst, 1 - a, 0)}),
        "alpha place, per-pixel alpha (32-bit onto 24-bit)": (place(alpha_page, 255, USE_SOURCE), {
            "Pillow alpha_composite (RGBA onto RGBA)": lambda: Image.alpha_composite(pil_dst_rgba, pil_src_rgba)}),
    }
    results = {}
    for mode in MODES:
        use_memory_mode(mode)
        for what, (ours, peers) in cases.items():
            entry = results.setdefault(what, ({}, {}))
            entry[0][mode] = best_ms(ours, runs)
            for name, call in peers.items():
                entry[1].setdefault(name, {})[mode] = best_ms(call, runs)
    for what, (ours, peers) in results.items():
        print_ratios(what, ours, peers)
    for p in (page, src_page, alpha_page):
        vlm.lib.IMG_PageDestroy(p)


if __name__ == "__main__":
    main()
