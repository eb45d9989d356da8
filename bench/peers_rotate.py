#!/usr/bin/python3
"""peers_rotate.py: quarter turns, flips and the free rotation by 30 degrees of a 4000 x 3000
24-bit picture with vlmcore (through ctypes), Pillow and OpenCV in the same run, on the same
pixels, single-threaded, in both memory modes; prints each peer's time beside ours with the
fastest peer's over ours (above 1: vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_rotate.py [build/native/bin] [--runs N]

The flips are also set beside a copy of the page's bytes (numpy's, which is memcpy)."""
import ctypes
import sys
import time

import cv2
import numpy as np
from PIL import Image

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode

W, H = 4000, 3000
ROT_W, ROT_H = 4964, 4598  # the 30-degree page: trunc(H |sin| + W |cos| + 0.5) by trunc(H |cos| + W |sin| + 0.5)


class Bits(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("slot", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("pitch", ctypes.c_int32),
                ("bits", ctypes.c_void_p), ("cookie", ctypes.c_uint32)]


def picture():
    """Hashed bytes: byte i is the top byte of h = i * 2654435761, h ^= h >> 15 (32-bit)."""
    h = (np.arange(W * H * 3, dtype=np.uint64) * 2654435761) & 0xFFFFFFFF
    return (((h ^ (h >> 15)) >> 24) & 0xFF).astype(np.uint8).reshape(H, W, 3)


class Vlm:
    def __init__(self, lib):
        self.lib = lib
        vp = ctypes.c_void_p
        lib.IMG_PageCreateFromMemory.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p,
                                                 ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint32, vp, ctypes.POINTER(vp)]
        lib.IMG_PageDestroy.argtypes = [vp]
        lib.IMG_PageClone.argtypes = [vp, ctypes.POINTER(vp), vp]
        lib.IMG_PageRotate.argtypes = [vp, ctypes.c_uint32]
        lib.IMG_PageFlip.argtypes = [vp, ctypes.c_uint32]
        lib.IMG_PageFreeRotate.argtypes = [vp, ctypes.c_double, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
        lib.IMG_PageGetSize.argtypes = [vp, ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_uint32)]
        lib.IMG_PageLockBlock.argtypes = [vp, vp, ctypes.c_uint32, ctypes.POINTER(Bits)]
        lib.IMG_PageUnlockBlock.argtypes = [vp, ctypes.POINTER(Bits)]

    def page(self, rgb_rows):
        """A 24-bit page holding the B, G, R rows given (top row first)."""
        data = np.ascontiguousarray(rgb_rows[::-1]).tobytes()  # the layout wants the bottom row first
        page = ctypes.c_void_p()
        h, w = rgb_rows.shape[:2]
        if self.lib.IMG_PageCreateFromMemory(w, h, 5, data, w * 3, len(data), 0, None, ctypes.byref(page)) != 0:
            raise RuntimeError("vlmcore: page from memory failed")
        return page

    def pixels(self, page):
        w, h = ctypes.c_uint32(), ctypes.c_uint32()
        self.lib.IMG_PageGetSize(page, ctypes.byref(w), ctypes.byref(h))
        bits = Bits()
        if self.lib.IMG_PageLockBlock(page, None, 1, ctypes.byref(bits)) != 0:
            raise RuntimeError("vlmcore: lock failed")
        rows = np.ctypeslib.as_array(ctypes.cast(bits.bits, ctypes.POINTER(ctypes.c_uint8)), (h.value * bits.pitch,))
        out = rows.reshape(h.value, bits.pitch)[:, : w.value * 3].reshape(h.value, w.value, 3).copy()
        self.lib.IMG_PageUnlockBlock(page, ctypes.byref(bits))
        return out

    def check(self, r, what):
        if r != 0:
            raise RuntimeError("vlmcore %s failed: %#x" % (what, r & 0xFFFFFFFF))


def best_of_copies(vlm, page, call, runs):
    """The fastest call on a fresh copy of page, the copies made and destroyed outside the timing."""
    times = []
    for _ in range(runs + 1):
        copy = ctypes.c_void_p()
        vlm.check(vlm.lib.IMG_PageClone(page, ctypes.byref(copy), None), "clone")
        t = time.perf_counter()
        vlm.check(call(copy), "call")
        times.append(time.perf_counter() - t)
        vlm.lib.IMG_PageDestroy(copy)
    return min(times[1:]) * 1000


def main():
    args, runs = runner_args(sys.argv, 7)
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    bgr = picture()
    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")
    page = vlm.page(bgr)

    # Same pixels out as the peers' before anything is timed.
    turned = ctypes.c_void_p()
    vlm.check(vlm.lib.IMG_PageClone(page, ctypes.byref(turned), None), "clone")
    vlm.check(vlm.lib.IMG_PageRotate(turned, 0), "rotate")
    assert np.array_equal(vlm.pixels(turned), cv2.rotate(bgr, cv2.ROTATE_90_COUNTERCLOCKWISE)), "quarter turn differs"
    vlm.check(vlm.lib.IMG_PageFlip(turned, 0), "flip")
    assert np.array_equal(vlm.pixels(turned), cv2.flip(cv2.rotate(bgr, cv2.ROTATE_90_COUNTERCLOCKWISE), 1)), "mirror differs"
    vlm.lib.IMG_PageDestroy(turned)

    # warpAffine's matrix for the same turn and output size: the centre to the centre.
    m = cv2.getRotationMatrix2D((W / 2.0, H / 2.0), 30, 1.0)
    m[0, 2] += (ROT_W - W) / 2.0
    m[1, 2] += (ROT_H - H) / 2.0

    results = {}
    for mode in MODES:
        use_memory_mode(mode)
        ours = {
            "quarter turn": best_ms(lambda: vlm.check(vlm.lib.IMG_PageRotate(page, 0), "rotate"), runs),
            "horizontal flip": best_ms(lambda: vlm.check(vlm.lib.IMG_PageFlip(page, 0), "flip"), runs),
            "vertical flip": best_ms(lambda: vlm.check(vlm.lib.IMG_PageFlip(page, 1), "flip"), runs),
            "free rotation 30, bilinear": best_of_copies(vlm, page, lambda p: vlm.lib.IMG_PageFreeRotate(p, 30.0, 0, 1, 0), runs),
            "free rotation 30, nearest": best_of_copies(vlm, page, lambda p: vlm.lib.IMG_PageFreeRotate(p, 30.0, 0, 0, 0), runs),
        }
        peers = {
            "quarter turn": {"Pillow transpose": lambda: pil.transpose(Image.Transpose.ROTATE_90),
                             "OpenCV rotate": lambda: cv2.rotate(bgr, cv2.ROTATE_90_COUNTERCLOCKWISE)},
            "horizontal flip": {"OpenCV flip": lambda: cv2.flip(bgr, 1), "memcpy": lambda: bgr.copy()},
            "vertical flip": {"OpenCV flip": lambda: cv2.flip(bgr, 0), "memcpy": lambda: bgr.copy()},
            "free rotation 30, bilinear": {"OpenCV warpAffine": lambda: cv2.warpAffine(bgr, m, (ROT_W, ROT_H), flags=cv2.INTER_LINEAR)},
            "free rotation 30, nearest": {"OpenCV warpAffine": lambda: cv2.warpAffine(bgr, m, (ROT_W, ROT_H), flags=cv2.INTER_NEAREST)},
        }
        for what, fn in ours.items():
            entry = results.setdefault(what, ({}, {}))
            entry[0][mode] = fn
            for name, call in peers[what].items():
                entry[1].setdefault(name, {})[mode] = best_ms(call, runs)
    for what, (ours, peers) in results.items():
        flips = "flip" in what
        # The flips' goal is against the copy; their peer is OpenCV.
        print_ratios(what + (" (memcpy: the bytes copied once)" if flips else ""), ours,
                     {k: v for k, v in peers.items() if not flips or k != "memcpy"})
        if flips:
            for mode in MODES:
                print("  %-5s vlmcore / memcpy %.2f (goal at most 2)" % (mode, ours[mode] / peers["memcpy"][mode]))
    vlm.lib.IMG_PageDestroy(page)


if __name__ == "__main__":
    main()
