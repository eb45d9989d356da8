#!/usr/bin/python3
"""Reads the BMP files the library wrote (test_readback_files.cpp) with Pillow and OpenCV and
compares their pixels with what the library itself reads back. Exit 77 (skipped) when either
peer is missing from this Python."""
import pathlib
import struct
import sys

try:
    import cv2
    from PIL import Image
except ImportError as e:
    print(f"skipped: {e} (install python3-pil and python3-opencv: tools/setup.sh)")
    sys.exit(77)


def expected(path):
    data = path.read_bytes()
    w, h = struct.unpack_from("<II", data)
    return w, h, data[8:]


def compare(name, got, want, tolerance):
    if len(got) != len(want):
        return f"{name}: {len(got)} bytes, expected {len(want)}"
    worst = max((abs(a - b) for a, b in zip(got, want)), default=0)
    if worst > tolerance:
        at = next(i for i, (a, b) in enumerate(zip(got, want)) if abs(a - b) > tolerance)
        return f"{name}: byte {at} is {got[at]}, expected {want[at]}"
    return None


def odd_rle4_stretch(data):
    """Whether an RLE4 file holds an absolute stretch of an odd pixel count. Pillow reads such a
    stretch as one pixel short and then loses its place in the codes (it takes count // 2 bytes
    and no padding), although the codes follow the published format; OpenCV reads them."""
    if struct.unpack_from("<I", data, 30)[0] != 2:
        return False
    i = struct.unpack_from("<I", data, 10)[0]
    while i + 1 < len(data):
        a, b = data[i], data[i + 1]
        i += 2
        if a == 0 and b == 1:
            break
        if a == 0 and b >= 3:
            if b % 2:
                return True
            n = (b + 1) // 2
            i += n + (n & 1)
        elif a == 0 and b == 2:
            i += 2
    return False


def main(folder):
    files = sorted(pathlib.Path(folder).glob("*.bmp"))
    if not files:
        print(f"no BMP files in {folder}")
        return 1
    failures = []
    for bmp in files:
        w, h, want = expected(bmp.with_suffix(".rgb"))
        # 5-bit and 6-bit levels are widened differently by each reader.
        tolerance = 8 if bmp.stem.endswith("_16") else 0
        if odd_rle4_stretch(bmp.read_bytes()):
            print(f"{bmp.name}: odd RLE4 stretches, which Pillow misreads: OpenCV only")
        else:
            with Image.open(bmp) as im:
                if im.size != (w, h):
                    failures.append(f"{bmp.name} (Pillow): size {im.size}, expected {(w, h)}")
                else:
                    failures.append(compare(f"{bmp.name} (Pillow)", im.convert("RGB").tobytes(), want, tolerance))
        pixels = cv2.imread(str(bmp), cv2.IMREAD_COLOR)
        if pixels is None:
            failures.append(f"{bmp.name} (OpenCV): not readable")
        elif pixels.shape[:2] != (h, w):
            failures.append(f"{bmp.name} (OpenCV): shape {pixels.shape}, expected {(h, w)}")
        else:
            failures.append(compare(f"{bmp.name} (OpenCV)", cv2.cvtColor(pixels, cv2.COLOR_BGR2RGB).tobytes(), want, tolerance))
        print(f"{bmp.name}: checked")
    failures = [f for f in failures if f]
    for f in failures:
        print("FAILED", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
