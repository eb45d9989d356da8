#!/usr/bin/python3
"""Times Pillow's Image.alpha_composite on the pixels bench_compose composites: two 4000 x 3000
RGBA images whose bytes come from the same hash of the byte index. Prints the best time of five
runs in milliseconds, alone on the last line."""
import sys
import time

import numpy as np
from PIL import Image

W, H = 4000, 3000


def pixels(seed):
    # byte i = top byte of h, h = (i + seed * 0x9E3779B9) * 2654435761 with h ^= h >> 15 (32 bits)
    i = np.arange(W * H * 4, dtype=np.uint32) + np.uint32((seed * 0x9E3779B9) & 0xFFFFFFFF)
    h = i * np.uint32(2654435761)
    h ^= h >> np.uint32(15)
    return (h >> np.uint32(24)).astype(np.uint8).tobytes()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    src = Image.frombytes("RGBA", (W, H), pixels(1))
    dst = Image.frombytes("RGBA", (W, H), pixels(2))
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        Image.alpha_composite(dst, src)
        best = min(best, time.perf_counter() - t)
    print("Pillow %s alpha_composite %dx%d" % (Image.__version__, W, H))
    print("%.3f" % (best * 1e3))


if __name__ == "__main__":
    main()
