#!/usr/bin/python3
"""peers_bmp.py: loads the BMP benchmark's 4000 x 3000 files with vlmcore (through ctypes),
Pillow and OpenCV in the same run, from memory and from a file, in the warm and the fresh memory
mode, and prints each peer's time beside ours with the fastest peer's over ours (above 1 means
vlmcore is faster).

    /usr/bin/python3 bench/peers_bmp.py [build/native/bin]

The samples are built exactly as bench/bmp_samples.h builds them."""
import ctypes
import io
import os
import struct
import sys
import tempfile

import cv2
import numpy as np
from PIL import Image

from peer_timing import MODES, best_ms, load_vlmcore, print_ratios, use_memory_mode

W, H = 4000, 3000


def header(bits, compression, colours, data_size):
    offset = 14 + 40 + 4 * colours
    head = b"BM" + struct.pack("<IHHI", offset + data_size, 0, 0, offset)
    head += struct.pack("<IiiHHIIiiII", 40, W, H, 1, bits, compression, data_size, 0, 0, colours, 0)
    head += b"".join(bytes([i, i, i, 0]) for i in range(colours))
    return head


def sample24():
    stride = (W * 3 + 3) & ~3
    pixels = ((np.arange(stride * H, dtype=np.uint64) * 2654435761) & 0xFFFFFFFF) >> 24
    return header(24, 0, 0, stride * H) + pixels.astype(np.uint8).tobytes()


def sample_rle8():
    rows = []
    for y in range(H):
        v = y & 0xFF
        block = bytes([30, v, 0, 10] + [(v + k) & 0xFF for k in range(10)])
        rows.append(block * (W // 40) + b"\0\0")
    data = b"".join(rows) + b"\0\1"
    return header(8, 1, 256, len(data)) + data


def main():
    lib = load_vlmcore(sys.argv)
    lib.IMG_ImageCreateEmpty.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    lib.IMG_ImageDestroy.argtypes = [ctypes.c_void_p]
    lib.IMG_ImageLoadFromMemory.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32]
    lib.IMG_ImageLoadA.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32]

    def ours(load):
        image = ctypes.c_void_p()
        lib.IMG_ImageCreateEmpty(ctypes.byref(image))
        r = load(image)
        lib.IMG_ImageDestroy(image)
        if r != 0:
            raise RuntimeError("vlmcore load failed: %#x" % (r & 0xFFFFFFFF))

    for name, data in (("24-bit", sample24()), ("RLE8", sample_rle8())):
        fd, path = tempfile.mkstemp(suffix=".bmp")
        os.write(fd, data)
        os.close(fd)
        array = np.frombuffer(data, np.uint8)
        sources = (
            ("memory", lambda: ours(lambda im: lib.IMG_ImageLoadFromMemory(im, data, len(data))),
             {"Pillow": lambda: Image.open(io.BytesIO(data)).load(),
              "OpenCV": lambda: cv2.imdecode(array, cv2.IMREAD_UNCHANGED)}),
            ("file", lambda: ours(lambda im: lib.IMG_ImageLoadA(im, path.encode(), 0)),
             {"Pillow": lambda: Image.open(path).load(),
              "OpenCV": lambda: cv2.imread(path, cv2.IMREAD_UNCHANGED)}),
        )
        for source, vlm, peers in sources:
            mine, theirs = {}, {peer: {} for peer in peers}
            for mode in MODES:
                use_memory_mode(mode)
                mine[mode] = best_ms(vlm)
                for peer, fn in peers.items():
                    theirs[peer][mode] = best_ms(fn)
            print_ratios("%s BMP from %s, 4000 x 3000" % (name, source), mine, theirs)
        os.remove(path)


if __name__ == "__main__":
    main()
