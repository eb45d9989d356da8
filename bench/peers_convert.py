#!/usr/bin/python3
"""peers_convert.py: the plain conversions and the same-format copy of bench_convert and
bench_compose beside OpenCV and numpy, on the same 4000 x 3000 pixels, one thread each, in both
memory modes, with the fastest peer's time over ours (above 1: vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_convert.py [build/native/bin] [--runs N]

vlmcore runs through ctypes: a page made from the pixels (IMG_PageCreateFromMemory, outside the
timing), then IMG_PageConvertToFormat, or IMG_PagePlace of a whole page onto another. Warm: the
peers write into arrays made before (dst=), our new frame buffers come from memory the process
has touched; fresh: every output is new and large blocks come fresh from the system on both
sides. Placing allocates nothing, so its two modes differ only in the allocator's settings."""
import argparse
import ctypes
import sys
import time

import cv2
import numpy as np

from peer_timing import best_ms, load_vlmcore, print_ratios, use_memory_mode

W, H = 4000, 3000
BGR24, BGRA32, GRAY8 = 5, 6, 3


def photo():
    """bench_convert's picture, top row first, B, G, R: a gradient per channel with hashed noise
    of -16..15."""
    x = np.arange(W, dtype=np.uint32)[None, :]
    y = np.arange(H, dtype=np.uint32)[:, None]

    def channel(c, base):
        h = (x * np.uint32(73856093)) ^ (y * np.uint32(19349663)) ^ np.uint32((c * 83492791) & 0xFFFFFFFF)
        h = h * np.uint32(0x9E3779B1)
        noise = (h >> np.uint32(27)).astype(np.int32) - 16
        return np.clip(base + noise, 0, 255).astype(np.uint8)

    red = channel(0, (x * 255 // (W - 1)).astype(np.int32))
    green = channel(1, (y * 255 // (H - 1)).astype(np.int32))
    blue = channel(2, ((x + y) * 255 // (W + H)).astype(np.int32))
    return np.ascontiguousarray(np.dstack((blue, green, red)))


class Vlm:
    """Pages of the picture through ctypes."""

    def __init__(self, argv, bgr):
        lib = load_vlmcore(argv)
        vp = ctypes.c_void_p
        lib.IMG_PageCreateFromMemory.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p,
                                                 ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint32, vp,
                                                 ctypes.POINTER(vp)]
        lib.IMG_PageConvertToFormat.argtypes = [vp, ctypes.c_uint32]
        lib.IMG_PagePlace.argtypes = [vp, vp, vp, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
        lib.IMG_PageDestroy.argtypes = [vp]
        self.lib = lib
        # Memory pages are given bottom row first: the rows reversed, so the page reads top-down
        # as the peers' arrays do.
        self.data = np.ascontiguousarray(bgr[::-1]).tobytes()

    def page(self, fmt):
        page = ctypes.c_void_p()
        if self.lib.IMG_PageCreateFromMemory(W, H, 5, self.data, W * 3, len(self.data), 0, None,
                                             ctypes.byref(page)) != 0:
            raise RuntimeError("vlmcore: page from memory failed")
        if fmt != BGR24:
            self.check(self.lib.IMG_PageConvertToFormat(page, fmt))
        return page

    @staticmethod
    def check(status):
        if status != 0:
            raise RuntimeError("vlmcore: status %#x" % (status & 0xFFFFFFFF))

    def convert_ms(self, source, target, runs):
        """The best of `runs` conversions, each of a new page made outside the timing."""
        best = float("inf")
        for k in range(runs + 1):
            page = self.page(source)
            t = time.perf_counter()
            status = self.lib.IMG_PageConvertToFormat(page, target)
            elapsed = time.perf_counter() - t
            self.lib.IMG_PageDestroy(page)
            self.check(status)
            if k:  # the first run warms up
                best = min(best, elapsed)
        return best * 1000


def main():
    parser = argparse.ArgumentParser(description="vlmcore's conversions beside OpenCV and numpy")
    parser.add_argument("bin", nargs="?", help="the folder of libvlmcore.so (default: build/native/bin)")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    argv, runs = [sys.argv[0]] + ([args.bin] if args.bin else []), args.runs
    cv2.setNumThreads(1)
    bgr = photo()
    bgra = cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)
    vlm = Vlm(argv, bgr)
    print("%d x %d, best of %d, one thread (OpenCV %s, numpy %s)" % (W, H, runs, cv2.__version__, np.__version__))

    def opaque(src, out):
        out[..., :3] = src
        out[..., 3] = 255
        return out

    conversions = [
        ("24 -> 32-bit", BGR24, BGRA32, {
            "OpenCV": (lambda o: cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA, dst=o), lambda: cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA),
                       (H, W, 4)),
            "numpy": (lambda o: opaque(bgr, o), lambda: np.dstack((bgr, np.full((H, W), 255, np.uint8))), (H, W, 4)),
        }),
        ("32 -> 24-bit", BGRA32, BGR24, {
            "OpenCV": (lambda o: cv2.cvtColor(bgra, cv2.COLOR_BGRA2BGR, dst=o), lambda: cv2.cvtColor(bgra, cv2.COLOR_BGRA2BGR),
                       (H, W, 3)),
            "numpy": (lambda o: np.copyto(o, bgra[..., :3]), lambda: np.ascontiguousarray(bgra[..., :3]), (H, W, 3)),
        }),
        ("24-bit -> gray", BGR24, GRAY8, {
            "OpenCV": (lambda o: cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY, dst=o), lambda: cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY),
                       (H, W)),
        }),
    ]
    # Fresh first, all of it: warm runs leave large free blocks in the heap, which the allocator
    # would hand out again (touched) as "fresh" ones.
    ours = {title: {} for title, _, _, _ in conversions}
    times = {title: {name: {} for name in peers} for title, _, _, peers in conversions}
    for mode in ("fresh", "warm"):
        use_memory_mode(mode)
        for title, source, target, peers in conversions:
            ours[title][mode] = vlm.convert_ms(source, target, runs)
            for name, (warm, fresh, shape) in peers.items():
                if mode == "warm":
                    out = np.empty(shape, np.uint8)
                    out.fill(0)  # touched, as our warm blocks are
                    times[title][name][mode] = best_ms(lambda: warm(out), runs)
                else:
                    times[title][name][mode] = best_ms(fresh, runs)
    for title, _, _, _ in conversions:
        print_ratios(title, ours[title], times[title])

    # The same-format copy: a whole 24-bit page placed onto another, beside numpy's copyto, and
    # the memcpy-like copy of the bytes it is measured against.
    src, dst = vlm.page(BGR24), vlm.page(BGR24)
    whole = (ctypes.c_int32 * 4)(0, 0, W, H)
    copy_dst = np.empty_like(bgr)
    ours, times = {}, {"numpy copyto": {}}
    for mode in ("fresh", "warm"):
        use_memory_mode(mode)
        ours[mode] = best_ms(lambda: vlm.check(vlm.lib.IMG_PagePlace(dst, whole, src, 0, 0, 0)), runs)
        times["numpy copyto"][mode] = best_ms(lambda: np.copyto(copy_dst, bgr), runs)
    print_ratios("place 24 on 24", ours, times)
    vlm.lib.IMG_PageDestroy(src)
    vlm.lib.IMG_PageDestroy(dst)

    # The results are the peers': the conversions that OpenCV defines as we do give the same bytes.
    for source, target, code, ref in ((BGR24, BGRA32, cv2.COLOR_BGR2BGRA, bgr), (BGRA32, BGR24, cv2.COLOR_BGRA2BGR, bgra)):
        page = vlm.page(source)
        vlm.check(vlm.lib.IMG_PageConvertToFormat(page, target))
        if not np.array_equal(page_pixels(vlm.lib, page, 4 if target == BGRA32 else 3), cv2.cvtColor(ref, code)):
            raise RuntimeError("vlmcore's %d -> %d differs from OpenCV's" % (source, target))
        vlm.lib.IMG_PageDestroy(page)


class DBitsData(ctypes.Structure):
    _pack_ = 4
    _fields_ = [("rtSlot", ctypes.c_uint32), ("rtFlags", ctypes.c_uint32), ("pitch", ctypes.c_int32),
                ("bits", ctypes.c_void_p), ("rtCookie", ctypes.c_uint32)]


def page_pixels(lib, page, n):
    """A page's pixels, top row first, through a read lock."""
    lib.IMG_PageLockBlock.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(DBitsData)]
    lib.IMG_PageUnlockBlock.argtypes = [ctypes.c_void_p, ctypes.POINTER(DBitsData)]
    bits = DBitsData()
    Vlm.check(lib.IMG_PageLockBlock(page, None, 1, ctypes.byref(bits)))
    rows = [ctypes.string_at(bits.bits + y * bits.pitch, W * n) for y in range(H)]
    Vlm.check(lib.IMG_PageUnlockBlock(page, ctypes.byref(bits)))
    return np.frombuffer(b"".join(rows), np.uint8).reshape(H, W, n)


if __name__ == "__main__":
    main()
