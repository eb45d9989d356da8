#!/usr/bin/python3
"""peers_crop.py: crop and find-crop-box of a 4000 x 3000 24-bit picture with vlmcore (through
ctypes), Pillow, OpenCV and numpy in the same run, on the same pixels, single-threaded, in both
memory modes; prints each peer's time beside ours with the fastest peer's over ours (above 1:
vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_crop.py [build/native/bin] [--runs N]

The crop keeps all but 100-pixel margins; the box is found on a picture whose 100-pixel margins
are black (Pillow's getbbox looks for what is not zero)."""
import ctypes
import sys

import cv2
import numpy as np
from PIL import Image

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, runner_args, use_memory_mode
from peers_rotate import H, W, Vlm, best_of_copies, picture

M = 100


class Rect(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32), ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


def main():
    args, runs = runner_args(sys.argv, 7)
    cv2.setNumThreads(1)
    vlm = Vlm(load_vlmcore(args))
    vp = ctypes.c_void_p
    vlm.lib.IMG_PageCrop.argtypes = [vp, ctypes.POINTER(Rect)]
    vlm.lib.IMG_PageFindCropBox.argtypes = [vp, ctypes.POINTER(Rect), ctypes.c_uint32, ctypes.c_uint32]

    bgr = picture()
    framed = bgr.copy()
    framed[framed == 0] = 1
    framed[:M, :] = 0
    framed[H - M:, :] = 0
    framed[:, :M] = 0
    framed[:, W - M:] = 0
    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")
    pil_framed = Image.fromarray(np.ascontiguousarray(framed[:, :, ::-1]), "RGB")
    page, framed_page = vlm.page(bgr), vlm.page(framed)
    rect = Rect(M, M, W - M, H - M)
    box = Rect()

    # Same answers as the peers' before anything is timed.
    cropped = ctypes.c_void_p()
    vlm.check(vlm.lib.IMG_PageClone(page, ctypes.byref(cropped), None), "clone")
    vlm.check(vlm.lib.IMG_PageCrop(cropped, ctypes.byref(rect)), "crop")
    assert np.array_equal(vlm.pixels(cropped), bgr[M:H - M, M:W - M]), "crop differs"
    vlm.lib.IMG_PageDestroy(cropped)
    vlm.check(vlm.lib.IMG_PageFindCropBox(framed_page, ctypes.byref(box), 0, 0), "find")
    assert (box.left, box.top, box.right, box.bottom) == pil_framed.getbbox() == (M, M, W - M, H - M), "box differs"

    def cv_box():
        mask = cv2.bitwise_not(cv2.inRange(framed, (0, 0, 0), (0, 0, 0)))
        return cv2.boundingRect(mask)

    def np_box():
        content = np.any(framed != 0, axis=2)
        rows, cols = np.flatnonzero(content.any(axis=1)), np.flatnonzero(content.any(axis=0))
        return cols[0], rows[0], cols[-1] + 1, rows[-1] + 1

    assert cv_box() == (M, M, W - 2 * M, H - 2 * M), "OpenCV's box differs"
    results = {}
    for mode in MODES:
        use_memory_mode(mode)
        ours = {
            "crop": best_of_copies(vlm, page, lambda p: vlm.lib.IMG_PageCrop(p, ctypes.byref(rect)), runs),
            "find crop box": best_ms(lambda: vlm.check(vlm.lib.IMG_PageFindCropBox(framed_page, ctypes.byref(box), 0, 0), "find"), runs),
        }
        peers = {
            "crop": {"Pillow crop": lambda: pil.crop((M, M, W - M, H - M)), "numpy slice copy": lambda: bgr[M:H - M, M:W - M].copy()},
            "find crop box": {"Pillow getbbox": pil_framed.getbbox, "OpenCV inRange + boundingRect": cv_box, "numpy any": np_box},
        }
        for what, ms in ours.items():
            entry = results.setdefault(what, ({}, {}))
            entry[0][mode] = ms
            for name, call in peers[what].items():
                entry[1].setdefault(name, {})[mode] = best_ms(call, runs)
    for what, (ours, peers) in results.items():
        print_ratios(what, ours, peers)
    vlm.lib.IMG_PageDestroy(page)
    vlm.lib.IMG_PageDestroy(framed_page)


if __name__ == "__main__":
    main()
