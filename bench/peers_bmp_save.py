#!/usr/bin/python3
"""peers_bmp_save.py: saves the 4000 x 3000 24-bit picture of bench/bmp_samples.h as a 24-bit BMP
with vlmcore (through ctypes), Pillow and OpenCV in the same run, and prints each peer's time
beside ours with the ratio (peer / vlmcore; above 1 means vlmcore is faster).

    /usr/bin/python3 bench/peers_bmp_save.py [build/native/bin]

Every writer writes a file into the same folder (/dev/shm when there is one, so that the disk
does not decide); the peers' writers into memory are timed too, for reference."""
import ctypes
import io
import os
import sys
import tempfile

import cv2
import numpy as np
from PIL import Image

from peer_timing import best_ms, load_vlmcore

W, H = 4000, 3000


def sample_pixels():
    """The pixel rows of bench/bmp_samples.h's 24-bit sample, bottom row first, B, G, R."""
    stride = (W * 3 + 3) & ~3
    data = (((np.arange(stride * H, dtype=np.uint64) * 2654435761) & 0xFFFFFFFF) >> 24).astype(np.uint8)
    return data.tobytes(), stride


def main():
    lib = load_vlmcore(sys.argv)
    vp = ctypes.c_void_p
    lib.IMG_PageCreateFromMemory.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p,
                                             ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint32, vp, ctypes.POINTER(vp)]
    lib.IMG_ImageCreateEmpty.argtypes = [ctypes.POINTER(vp)]
    lib.IMG_ImageDestroy.argtypes = [vp]
    lib.IMG_ImageInsertPage.argtypes = [vp, ctypes.c_int32, vp]
    lib.IMG_PageSetFormatLongParameter.argtypes = [vp, ctypes.c_uint32, ctypes.c_uint32]
    lib.IMG_ImageSaveToFileA.argtypes = [vp, ctypes.c_char_p, ctypes.c_uint32]

    pixels, stride = sample_pixels()
    page, image = vp(), vp()
    if lib.IMG_PageCreateFromMemory(W, H, 5, pixels, stride, len(pixels), 0, None, ctypes.byref(page)) != 0:
        raise RuntimeError("vlmcore: page from memory failed")
    lib.IMG_ImageCreateEmpty(ctypes.byref(image))
    lib.IMG_ImageInsertPage(image, -1, page)
    lib.IMG_PageSetFormatLongParameter(page, 0x464D5420, 0x424D5020)  # 'FMT ' = 'BMP '
    lib.IMG_PageSetFormatLongParameter(page, 0x49545950, 16)          # 'ITYP' = 24-bit

    # The peers' picture: the same pixels, top row first, as each library holds an RGB image.
    rows = np.frombuffer(pixels, np.uint8).reshape(H, stride)[::-1, : W * 3].reshape(H, W, 3)
    bgr = np.ascontiguousarray(rows)
    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]), "RGB")

    where = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    paths = {name: os.path.join(where, "vlm_bench_save_%s_%d.bmp" % (name, os.getpid())) for name in ("ours", "pil", "cv")}

    def ours():
        r = lib.IMG_ImageSaveToFileA(image, paths["ours"].encode(), 2)
        if r != 0:
            raise RuntimeError("vlmcore save failed: %#x" % (r & 0xFFFFFFFF))

    ours_ms = best_ms(ours)
    rows_out = [
        ("file", "Pillow", lambda: pil.save(paths["pil"], "BMP")),
        ("file", "OpenCV", lambda: cv2.imwrite(paths["cv"], bgr)),
        ("memory", "Pillow", lambda: pil.save(io.BytesIO(), "BMP")),
        ("memory", "OpenCV", lambda: cv2.imencode(".bmp", bgr)),
    ]
    print("vlmcore, 24-bit BMP file: %.2f ms" % ours_ms)
    print("%-22s %8s %10s %12s %8s" % ("target", "peer", "peer ms", "vlmcore ms", "ratio"))
    for target, peer, fn in rows_out:
        ms = best_ms(fn)
        print("%-22s %8s %10.2f %12.2f %8.2f" % ("24-bit BMP, " + target, peer, ms, ours_ms, ms / ours_ms))
    # The files must hold the same picture.
    ref = cv2.imread(paths["ours"], cv2.IMREAD_COLOR)
    if ref is None or not np.array_equal(ref, bgr):
        raise RuntimeError("vlmcore's file does not hold the picture")
    for path in paths.values():
        os.remove(path)
    lib.IMG_ImageDestroy(image)


if __name__ == "__main__":
    main()
