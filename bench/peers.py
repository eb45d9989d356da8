#!/usr/bin/python3
"""peers.py: colour reduction of one 4000 x 3000 photograph-like picture to 256 colours, by
vlmcore (through ctypes), ImageMagick's convert and Pillow's fast octree, single-threaded,
with and without Floyd-Steinberg dithering, in both memory modes; prints the times and the
fastest peer's time over ours (above 1: vlmcore is faster). Pillow's quantize
ignores its dither argument when it is given a method, so its dithered figure is the fast octree's
palette applied with diffusion; the call as written is timed too, and checked to be undithered.

    taskset -c 3 /usr/bin/python3 bench/peers.py [build/native/bin] [--runs N]
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image

from peer_timing import MODES, best_ms, print_ratios, use_memory_mode

W, H = 4000, 3000


def picture(bin_dir, path):
    """The picture of bench_convert.cpp, written by it as a PPM file."""
    subprocess.run([os.path.join(bin_dir, "bench_convert"), "--ppm", path], check=True)
    return Image.open(path).convert("RGB")


def best(runs, work):
    """The fastest of `runs` runs of work, in seconds."""
    return best_ms(work, runs, warm_up=False) / 1000


def vlmcore(bin_dir, rgb, dither):
    lib = ctypes.CDLL(os.path.join(bin_dir, "libvlmcore.so"))
    page = ctypes.c_void_p()

    class Bits(ctypes.Structure):
        _pack_ = 4
        _fields_ = [("slot", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("pitch", ctypes.c_int32),
                    ("bits", ctypes.c_void_p), ("cookie", ctypes.c_uint32)]

    r, g, b = rgb.split()
    bgr = Image.merge("RGB", (b, g, r)).tobytes()

    def run():
        if lib.IMG_PageCreateNew(W, H, 5, 0, ctypes.byref(page)) < 0:
            raise RuntimeError("page")
        bits = Bits()
        lib.IMG_PageLockBlock(page, None, 2, ctypes.byref(bits))
        assert bits.pitch == W * 3
        ctypes.memmove(bits.bits, bgr, W * H * 3)
        lib.IMG_PageUnlockBlock(page, ctypes.byref(bits))
        t = time.perf_counter()
        r = lib.IMG_PageReduceColors(page, 256, None, dither)
        spent = time.perf_counter() - t
        lib.IMG_PageDestroy(page)
        if r < 0:
            raise RuntimeError("reduce %x" % (r & 0xFFFFFFFF))
        return spent

    return run


def pillow_dithered(image):
    """Pillow's fast octree with Floyd-Steinberg diffusion: its quantize takes no dither together
    with a method, so the palette of the fast octree is applied with diffusion, as a Pillow user
    gets a dithered fast-octree image."""
    palette = image.quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
    return image.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)


def main():
    args = sys.argv[1:]
    runs = 3
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    bin_dir = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "build", "native", "bin")
    env = dict(os.environ, MAGICK_THREAD_LIMIT="1", OMP_NUM_THREADS="1")
    # results[mode][(who, dither)]: seconds.
    results = {mode: {} for mode in MODES}
    with tempfile.TemporaryDirectory() as folder:
        ppm = os.path.join(folder, "photo.ppm")
        image = picture(bin_dir, ppm)
        rgb = image
        out = os.path.join(folder, "out.bmp")
        for mode in MODES:
            # vlmcore and Pillow run in this process and get the mode; ImageMagick is a process
            # of its own, timed in each mode's turn all the same.
            use_memory_mode(mode)
            r = results[mode]
            for dither in (1, 0):
                run = vlmcore(bin_dir, rgb, dither)
                r[("vlmcore", dither)] = min(run() for _ in range(runs))
                flag = ["-dither", "FloydSteinberg"] if dither else ["+dither"]
                r[("ImageMagick", dither)] = best(runs, lambda: subprocess.run(
                    ["/usr/bin/convert", ppm] + flag + ["-colors", "256", out], env=env, check=True))
                how = Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE
                r[("Pillow call", dither)] = best(runs, lambda: image.quantize(
                    256, method=Image.Quantize.FASTOCTREE, dither=how))
            r[("Pillow", 0)] = r[("Pillow call", 0)]
            r[("Pillow", 1)] = best(runs, lambda: pillow_dithered(image))
        plain = image.quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
        asked = image.quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.FLOYDSTEINBERG)
        ignored = asked.tobytes() == plain.tobytes()
        diffused = pillow_dithered(image).tobytes() != plain.tobytes()
    print("reduction of %d x %d to 256 colours, best of %d, single-threaded" % (W, H, runs))
    for dither, title in ((1, "with Floyd-Steinberg dithering"), (0, "without dithering")):
        ours = {mode: results[mode][("vlmcore", dither)] * 1000 for mode in MODES}
        peers = {peer: {mode: results[mode][(peer, dither)] * 1000 for mode in MODES} for peer in ("ImageMagick", "Pillow")}
        print_ratios("256 colours %s (ms)" % title, ours, peers)
    print("Pillow's quantize(dither=FS) call, which does not dither: " +
          "  ".join("%s %.2f ms" % (mode, results[mode][("Pillow call", 1)] * 1000) for mode in MODES))
    print("Pillow's quantize(method=FASTOCTREE, dither=FLOYDSTEINBERG) %s" %
          ("ignores the dither: its image is the undithered one" if ignored else "dithers"))
    print("Pillow with dithering (fast octree palette, then quantize(palette=..., dither=FS)) %s" %
          ("dithers" if diffused else "does not dither"))


if __name__ == "__main__":
    main()
