#!/usr/bin/python3
"""Times Pillow's Image.alpha_composite on the pixels bench_compose composites: two 4000 x 3000
RGBA images whose bytes come from the same hash of the byte index, in the memory mode given
(warm or fresh, as bench/peer_timing.py sets them; default warm). Prints the best time of the
runs in milliseconds, alone on the last line.

    /usr/bin/python3 bench/alpha_composite_pil.py [runs] [warm|fresh]"""
import sys
import time

import numpy as np
from PIL import Image

from peer_timing import MODES, use_memory_mode

W, H = 4000, 3000


def pixels(seed):
    # byte i = top byte of h, h = (i + seed * 0x9E3779B9) * 2654435761 with h ^= h >> 15 (32 bits)
    i = np.arange(W * H * 4, dtype=np.uint32) + np.uint32((seed * 0x9E3779B9) & 0xFFFFFFFF)
    h = i * np.uint32(2654435761)
    h ^= h >> np.uint32(15)
    return (h >> np.uint32(24)).astype(np.uint8).tobytes()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    mode = sys.argv[2] if len(sys.argv) > 2 else "warm"
    if mode not in MODES:
        sys.exit("alpha_composite_pil.py: the mode is warm or fresh")
    use_memory_mode(mode)
    src = Image.frombytes("RGBA", (W, H), pixels(1))
    dst = Image.frombytes("RGBA", (W, H), pixels(2))
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        Image.alpha_composite(dst, src)
        best = min(best, time.perf_counter() - t)
    print("Pillow %s alpha_composite %dx%d, %s" % (Image.__version__, W, H, mode))
    print("%.3f" % (best * 1e3))


if __name__ == "__main__":
    main()
