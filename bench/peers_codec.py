#!/usr/bin/python3
"""peers_codec.py: PNG (level 6, the default of zlib and Pillow; OpenCV is told it) and JPEG
(quality 90, 4:2:0) decode and encode of a 4000 x 3000 24-bit picture by vlmcore's codec
plug-ins (through ctypes, the library copy in bin/codecs/ that finds them), Pillow and OpenCV,
on the same files and pixels, in both memory modes, single-threaded. Prints each peer's time
beside ours and the fastest peer's over ours (above 1: vlmcore is faster).

    taskset -c 2 /usr/bin/python3 bench/peers_codec.py [build/native/bin/codecs]"""
import ctypes
import os
import sys
import tempfile

import cv2
import numpy as np
from PIL import Image

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, use_memory_mode

W, H = 4000, 3000
PNG, JPEG = 0x504E4720, 0x4A504547
FMT, ITYP, QUAL = 0x464D5420, 0x49545950, 0x5155414C


def pixels():
    """The picture of bench_codec.cpp: gradients and a little noise, as RGB."""
    y, x = np.mgrid[0:H, 0:W].astype(np.uint64)
    n = (((x * 2654435761) & 0xFFFFFFFF) ^ ((y * 40503) & 0xFFFFFFFF)) >> 28
    b = (x * 255 // W + n) & 255
    g = (y * 255 // H + n) & 255
    r = ((x + y) * 255 // (W + H) + n) & 255
    return np.stack([r, g, b], axis=-1).astype(np.uint8)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "native", "bin", "codecs")
    lib = load_vlmcore([sys.argv[0], folder])
    vp = ctypes.c_void_p
    lib.IMG_ImageCreateEmpty.argtypes = [ctypes.POINTER(vp)]
    lib.IMG_ImageDestroy.argtypes = [vp]
    lib.IMG_ImageLoadA.argtypes = [vp, ctypes.c_char_p, ctypes.c_uint32]
    lib.IMG_ImageSaveToFileA.argtypes = [vp, ctypes.c_char_p, ctypes.c_uint32]
    lib.IMG_ImageGetPage.argtypes = [vp, ctypes.c_int32, ctypes.POINTER(vp)]
    lib.IMG_PageSetFormatLongParameter.argtypes = [vp, ctypes.c_uint32, ctypes.c_uint32]
    cv2.setNumThreads(1)

    rgb = pixels()
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    tmp = tempfile.mkdtemp(prefix="vlm_peers_codec_")
    png_in, jpg_in = os.path.join(tmp, "in.png"), os.path.join(tmp, "in.jpg")
    Image.fromarray(rgb).save(png_in, compress_level=6)
    Image.fromarray(rgb).save(jpg_in, quality=90, subsampling=2)
    out = {ext: os.path.join(tmp, "out." + ext) for ext in ("png", "jpg")}

    def ours_load(path):
        image = vp()
        lib.IMG_ImageCreateEmpty(ctypes.byref(image))
        if lib.IMG_ImageLoadA(image, path.encode(), 0) < 0:
            raise RuntimeError("vlmcore cannot load " + path)
        return image

    # A loaded page to save: the PNG's pixels, with the save parameters of each format.
    def ours_image(fmt, quality):
        image = ours_load(png_in)
        page = vp()
        lib.IMG_ImageGetPage(image, 0, ctypes.byref(page))
        lib.IMG_PageSetFormatLongParameter(page, FMT, fmt)
        lib.IMG_PageSetFormatLongParameter(page, ITYP, 16)
        if quality:
            lib.IMG_PageSetFormatLongParameter(page, QUAL, quality)
        return image

    png_image, jpg_image = ours_image(PNG, 0), ours_image(JPEG, 90)
    pil = Image.fromarray(rgb)
    cases = {
        "PNG decode": (lambda: lib.IMG_ImageDestroy(ours_load(png_in)),
                       {"Pillow": lambda: Image.open(png_in).load(), "OpenCV": lambda: cv2.imread(png_in)}),
        "PNG encode": (lambda: lib.IMG_ImageSaveToFileA(png_image, out["png"].encode(), 2),
                       {"Pillow": lambda: pil.save(out["png"], compress_level=6),
                        "OpenCV": lambda: cv2.imwrite(out["png"], bgr, [cv2.IMWRITE_PNG_COMPRESSION, 6])}),
        "JPEG q90 decode": (lambda: lib.IMG_ImageDestroy(ours_load(jpg_in)),
                            {"Pillow": lambda: Image.open(jpg_in).load(), "OpenCV": lambda: cv2.imread(jpg_in)}),
        "JPEG q90 encode": (lambda: lib.IMG_ImageSaveToFileA(jpg_image, out["jpg"].encode(), 2),
                            {"Pillow": lambda: pil.save(out["jpg"], quality=90, subsampling=2),
                             "OpenCV": lambda: cv2.imwrite(out["jpg"], bgr, [cv2.IMWRITE_JPEG_QUALITY, 90])}),
    }
    for title, (ours, peers) in cases.items():
        mine, theirs = {}, {name: {} for name in peers}
        for mode in MODES:
            use_memory_mode(mode)
            mine[mode] = best_ms(ours, runs=5)
            for name, fn in peers.items():
                theirs[name][mode] = best_ms(fn, runs=5)
        print_ratios(title + " 4000 x 3000 RGB", mine, theirs)
    lib.IMG_ImageDestroy(png_image)
    lib.IMG_ImageDestroy(jpg_image)
    for name in os.listdir(tmp):
        os.remove(os.path.join(tmp, name))
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
