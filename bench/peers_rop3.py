#!/usr/bin/python3
"""peers_rop3.py: five ternary raster operations on 4000 x 3000 32-bit pictures with vlmcore
(through ctypes), numpy and OpenCV in the same run, on the same pixels, single-threaded, in both
memory modes, with page operands and with solid colours; prints each peer's time beside ours with
the fastest peer's over ours (above 1: vlmcore is faster). Every one works in place on the
destination, and all four bytes are written (ROP_WRITE_ALPHA), which is what the peers' bitwise
operations do.

    taskset -c 3 /usr/bin/python3 bench/peers_rop3.py [build/native/bin] [--runs N]

The peers spell each code as the fewest passes of their bitwise operations: 0xCC copies S, 0x66
is D ^= S, 0x5A D ^= P, 0xB8 ((D ^ P) & S) ^ P and 0xE2 D ^ (S & (P ^ D))."""
import ctypes
import sys

import cv2
import numpy as np

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode

W, H = 4000, 3000
WRITE_ALPHA = 4
SOLID_S, SOLID_P = 0x00336699, 0x00C0FFEE  # platform colours (R low); operands have B low


def operand(colour):
    return np.uint32((colour & 0xFF00FF00) | (colour & 0xFF) << 16 | (colour >> 16 & 0xFF))


class Bits(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("slot", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("pitch", ctypes.c_int32),
                ("bits", ctypes.c_void_p), ("cookie", ctypes.c_uint32)]


class Page:
    """A 32-bit vlmcore page whose pixels numpy sees in place while it is locked."""

    def __init__(self, lib, values):
        self.lib = lib
        self.handle = ctypes.c_void_p()
        if lib.IMG_PageCreateNew(W, H, 6, 0, ctypes.byref(self.handle)) != 0:
            raise RuntimeError("vlmcore: page")
        self.bits = Bits()
        if lib.IMG_PageLockBlock(self.handle, None, 3, ctypes.byref(self.bits)) != 0:
            raise RuntimeError("vlmcore: lock")
        buf = (ctypes.c_uint8 * (self.bits.pitch * H)).from_address(self.bits.bits)
        self.array = np.frombuffer(buf, np.uint32).reshape(H, self.bits.pitch // 4)[:, :W]
        self.array[:] = values

    def close(self):
        self.lib.IMG_PageUnlockBlock(self.handle, ctypes.byref(self.bits))
        self.lib.IMG_PageDestroy(self.handle)


def main():
    args, runs = runner_args(sys.argv, 7)
    cv2.setNumThreads(1)
    lib = load_vlmcore(args)
    vp, u32 = ctypes.c_void_p, ctypes.c_uint32
    lib.IMG_PageCreateNew.argtypes = [u32, u32, u32, u32, ctypes.POINTER(vp)]
    lib.IMG_PageLockBlock.argtypes = [vp, vp, u32, ctypes.POINTER(Bits)]
    lib.IMG_PageUnlockBlock.argtypes = [vp, ctypes.POINTER(Bits)]
    lib.IMG_PageDestroy.argtypes = [vp]
    lib.IMG_PageRop3.argtypes = [vp, vp, vp, u32, u32, u32, vp, u32, u32, u32, ctypes.c_uint8, u32]

    rng = np.random.default_rng(3)
    values = [rng.integers(0, 1 << 32, size=(H, W), dtype=np.uint32) for _ in range(3)]
    results = {}
    for mode in MODES:
        use_memory_mode(mode)
        d_page, s_page, p_page = (Page(lib, v) for v in values)
        d, s, p = (np.array(v) for v in values)
        tmp = np.empty_like(d)
        for solid in (False, True):
            S = operand(SOLID_S) if solid else s
            P = operand(SOLID_P) if solid else p
            src = None if solid else s_page.handle
            pat = None if solid else p_page.handle

            def e2_numpy():
                np.bitwise_xor(P, d, out=tmp)
                np.bitwise_and(tmp, S, out=tmp)
                np.bitwise_xor(d, tmp, out=d)

            def b8_numpy():
                np.bitwise_xor(d, P, out=d)
                np.bitwise_and(d, S, out=d)
                np.bitwise_xor(d, P, out=d)

            Sm = np.full_like(d, S) if solid else s  # OpenCV takes arrays
            Pm = np.full_like(d, P) if solid else p

            def e2_cv():
                cv2.bitwise_xor(Pm.view(np.uint8).reshape(H, W * 4), d.view(np.uint8).reshape(H, W * 4),
                                dst=tmp.view(np.uint8).reshape(H, W * 4))
                cv2.bitwise_and(tmp.view(np.uint8).reshape(H, W * 4), Sm.view(np.uint8).reshape(H, W * 4),
                                dst=tmp.view(np.uint8).reshape(H, W * 4))
                cv2.bitwise_xor(d.view(np.uint8).reshape(H, W * 4), tmp.view(np.uint8).reshape(H, W * 4),
                                dst=d.view(np.uint8).reshape(H, W * 4))

            def cv_xor(x):
                b = d.view(np.uint8).reshape(H, W * 4)
                return lambda: cv2.bitwise_xor(b, x.view(np.uint8).reshape(H, W * 4), dst=b)

            peers = {
                0xCC: {"numpy copyto": lambda: np.copyto(d, S)},
                0x66: {"numpy xor": lambda: np.bitwise_xor(d, S, out=d), "OpenCV bitwise_xor": cv_xor(Sm)},
                0x5A: {"numpy xor": lambda: np.bitwise_xor(d, P, out=d), "OpenCV bitwise_xor": cv_xor(Pm)},
                0xB8: {"numpy 3 passes": b8_numpy},
                0xE2: {"numpy 3 passes": e2_numpy, "OpenCV 3 passes": e2_cv},
            }
            for rop, calls in peers.items():
                # Same pixels first: one call of each side on the same destination.
                d_page.array[:] = values[0]
                d[:] = values[0]
                assert lib.IMG_PageRop3(d_page.handle, None, src, 0, 0, SOLID_S, pat, 0, 0, SOLID_P, rop, WRITE_ALPHA) == 0
                next(iter(calls.values()))()
                assert np.array_equal(d_page.array, d), "0x%02X differs" % rop
                ours = best_ms(lambda: lib.IMG_PageRop3(d_page.handle, None, src, 0, 0, SOLID_S, pat, 0, 0, SOLID_P, rop,
                                                        WRITE_ALPHA), runs)
                what = "0x%02X, %s" % (rop, "solid colours" if solid else "pages")
                entry = results.setdefault(what, ({}, {}))
                entry[0][mode] = ours
                for name, call in calls.items():
                    entry[1].setdefault(name, {})[mode] = best_ms(call, runs)
        for page in (d_page, s_page, p_page):
            page.close()
    for what, (ours, peers) in results.items():
        print_ratios(what, ours, peers)


if __name__ == "__main__":
    main()
