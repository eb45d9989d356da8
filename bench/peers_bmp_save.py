#!/usr/bin/python3
"""peers_bmp_save.py: saves the 4000 x 3000 24-bit picture of bench/bmp_samples.h as a 24-bit BMP
file with vlmcore (through ctypes), Pillow and OpenCV in the same run, in both memory modes and on
two file systems, and prints our time beside each peer's with the fastest peer's over ours (above
1 means vlmcore is faster).

    taskset -c 3 /usr/bin/python3 bench/peers_bmp_save.py [build/native/bin] [--disk FOLDER]

The files go to /dev/shm (tmpfs: pages allocated as they are written) and to a folder on the
disk (by default one made beside the bin folder, which is on the disk the build is on). Every
writer saves over its own file again, as a host saving its work does. The peers' writers into
memory are timed too, for reference."""
import ctypes
import io
import os
import shutil
import sys
import tempfile

import cv2
import numpy as np
from PIL import Image

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, use_memory_mode

W, H = 4000, 3000


def sample_pixels():
    """The pixel rows of bench/bmp_samples.h's 24-bit sample, bottom row first, B, G, R."""
    stride = (W * 3 + 3) & ~3
    data = (((np.arange(stride * H, dtype=np.uint64) * 2654435761) & 0xFFFFFFFF) >> 24).astype(np.uint8)
    return data.tobytes(), stride


def main():
    args = list(sys.argv[1:])
    disk = None
    if "--disk" in args:
        i = args.index("--disk")
        disk = args[i + 1]
        del args[i : i + 2]
    lib = load_vlmcore([sys.argv[0]] + args)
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

    bin_folder = os.path.dirname(lib._name)
    made = None
    if disk is None:
        disk = made = tempfile.mkdtemp(prefix="vlm_bench_save_", dir=os.path.dirname(os.path.abspath(bin_folder)))
    folders = [("tmpfs", "/dev/shm"), ("disk", disk)] if os.path.isdir("/dev/shm") else [("disk", disk)]
    try:
        for fs, where in folders:
            paths = {name: os.path.join(where, "vlm_bench_save_%s_%d.bmp" % (name, os.getpid()))
                     for name in ("ours", "pil", "cv")}

            def ours():
                r = lib.IMG_ImageSaveToFileA(image, paths["ours"].encode(), 2)  # IMG_CREATE_ALWAYS
                if r != 0:
                    raise RuntimeError("vlmcore save failed: %#x" % (r & 0xFFFFFFFF))

            mine, peers = {}, {"Pillow": {}, "OpenCV": {}}
            for mode in MODES:
                use_memory_mode(mode)
                mine[mode] = best_ms(ours)
                peers["Pillow"][mode] = best_ms(lambda: pil.save(paths["pil"], "BMP"))
                peers["OpenCV"][mode] = best_ms(lambda: cv2.imwrite(paths["cv"], bgr))
            print_ratios("24-bit BMP file on %s (%s)" % (fs, where), mine, peers)
            # The file must hold the picture.
            ref = cv2.imread(paths["ours"], cv2.IMREAD_COLOR)
            if ref is None or not np.array_equal(ref, bgr):
                raise RuntimeError("vlmcore's file does not hold the picture")
            for path in paths.values():
                os.remove(path)
    finally:
        if made:
            shutil.rmtree(made, ignore_errors=True)
    print("For reference, the peers' writers into memory:")
    for mode in MODES:
        use_memory_mode(mode)
        print("  %-5s Pillow %8.2f ms  OpenCV %8.2f ms" % (mode, best_ms(lambda: pil.save(io.BytesIO(), "BMP")),
                                                          best_ms(lambda: cv2.imencode(".bmp", bgr))))
    lib.IMG_ImageDestroy(image)


if __name__ == "__main__":
    main()
