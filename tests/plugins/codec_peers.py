#!/usr/bin/python3
"""The codec plug-ins beside Pillow and OpenCV. 'write DIR': files in each variant written by
the peers, each with a NAME.raw of the RGBA pixels Pillow decodes from it, for the plug-ins to read
(test_codecs.cpp, PeerFiles). 'read DIR': the files the plug-ins wrote, read by both peers and
compared with the .raw the plug-ins wrote beside them. Exit 77 (skipped) without the peers."""
import os
import pathlib
import struct
import subprocess
import sys

try:
    import cv2
    import numpy as np
    from PIL import Image
except ImportError as e:
    print(f"skipped: {e} (install python3-pil and python3-opencv: tools/setup.sh)")
    sys.exit(77)


def pattern(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.uint32)
    return np.stack([(x * 37 + y * 11) & 255, (x * 5 + y * 29) & 255, ((x ^ y) * 7) & 255,
                     (x * y * 3 + 40) & 255], axis=-1).astype(np.uint8)


def raw_of(img):
    if img.mode in ("L", "1"):
        g = np.asarray(img.convert("L"), dtype=np.uint8)
        a = np.stack([g, g, g, np.full_like(g, 255)], axis=-1)
    elif img.mode == "LA":
        la = np.asarray(img, dtype=np.uint8)
        a = np.stack([la[..., 0], la[..., 0], la[..., 0], la[..., 1]], axis=-1)
    elif img.mode == "RGB":
        rgb = np.asarray(img, dtype=np.uint8)
        a = np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 255, np.uint8)], axis=-1)
    else:
        a = np.asarray(img.convert("RGBA"), dtype=np.uint8)
    return struct.pack("<II", a.shape[1], a.shape[0]) + a.tobytes()


def write(folder):
    folder.mkdir(parents=True, exist_ok=True)
    rgba = pattern(21, 11)
    rgb = rgba[..., :3]
    gray = rgb[..., 0]
    files = {}
    base = Image.fromarray(rgb, "RGB")
    files["pil_rgb.png"] = lambda p: base.save(p)
    files["pil_rgb_interlaced.png"] = lambda p: base.save(p, interlace=1)  # ignored by some Pillows
    files["pil_rgba.png"] = lambda p: Image.fromarray(rgba, "RGBA").save(p)
    files["pil_gray.png"] = lambda p: Image.fromarray(gray, "L").save(p)
    files["pil_gray_alpha.png"] = lambda p: Image.fromarray(rgba[..., [0, 3]], "LA").save(p)
    files["pil_mono.png"] = lambda p: Image.fromarray(gray > 100).save(p)
    for bits in (1, 2, 4, 8):
        files[f"pil_palette{bits}.png"] = (
            lambda p, b=bits: base.quantize(1 << b).save(p, bits=b))
    files["pil_palette_trns.png"] = lambda p: base.quantize(16).save(p, transparency=2)
    files["pil_palette_alpha.png"] = lambda p: Image.fromarray(rgba, "RGBA").quantize(8).save(p)
    files["pil_gray16.png"] = lambda p: Image.fromarray((gray.astype(np.uint16) * 257), "I;16").save(p)
    files["pil_ycc.jpg"] = lambda p: base.save(p, quality=90)
    files["pil_ycc_444.jpg"] = lambda p: base.save(p, quality=90, subsampling=0)
    files["pil_progressive.jpg"] = lambda p: base.save(p, quality=80, progressive=True)
    files["pil_gray.jpg"] = lambda p: Image.fromarray(gray, "L").save(p, quality=90)
    files["pil_cmyk.jpg"] = lambda p: base.convert("CMYK").save(p, quality=95)
    files["cv_rgb.png"] = lambda p: cv2.imwrite(str(p), rgb[..., ::-1])
    files["cv_rgba.png"] = lambda p: cv2.imwrite(str(p), rgba[..., [2, 1, 0, 3]])
    files["cv_rgb16.png"] = lambda p: cv2.imwrite(str(p), rgb[..., ::-1].astype(np.uint16) * 257)
    files["cv_gray.png"] = lambda p: cv2.imwrite(str(p), gray)
    files["cv_rgb.jpg"] = lambda p: cv2.imwrite(str(p), rgb[..., ::-1], [cv2.IMWRITE_JPEG_QUALITY, 90])
    files["cv_gray.jpg"] = lambda p: cv2.imwrite(str(p), gray, [cv2.IMWRITE_JPEG_QUALITY, 90])
    # ImageMagick (Debian's, when present): interlaced and 16-bit PNG, 2-bit gray, Adobe CMYK.
    magick = "/usr/bin/convert-im6.q16"
    if os.path.exists(magick):
        source = folder / "pil_rgb.png"
        files["pil_rgb.png"](source)
        for name, args in {"im_rgb48_interlaced.png": ["-depth", "16", "-interlace", "PNG"],
                           "im_rgba64.png": ["-alpha", "set", "-channel", "A", "-fx", "i/w", "-depth", "16"],
                           "im_gray2.png": ["-colorspace", "gray", "-depth", "2"],
                           "im_progressive.jpg": ["-quality", "85", "-interlace", "JPEG"],
                           "im_cmyk.jpg": ["-colorspace", "CMYK", "-quality", "95"]}.items():
            # PNG48: and PNG64: keep 16-bit samples that a picture of few colours would lose.
            prefix = {"im_rgb48_interlaced.png": "PNG48:", "im_rgba64.png": "PNG64:"}.get(name, "")
            files[name] = lambda p, a=args, f=prefix: subprocess.run([magick, str(source), *a, f + str(p)], check=True)
    for name, make in files.items():
        path = folder / name
        make(path)
        img = Image.open(path)
        if img.mode in ("I", "I;16"):  # 16-bit gray: the plug-ins keep the high byte
            a = (np.asarray(img, dtype=np.uint16) >> 8).astype(np.uint8)
            img = Image.fromarray(a, "L")
        elif img.mode == "CMYK":
            # What the plug-in's conversion gives: each channel is what ink and black leave.
            c = np.asarray(img, dtype=np.uint32)
            k = 255 - c[..., 3]
            a = ((255 - c[..., :3]) * k[..., None] + 127) // 255
            img = Image.fromarray(a.astype(np.uint8), "RGB")
        (folder / (name + ".raw")).write_bytes(raw_of(img))
    return 0


def read(folder):
    failures = []
    files = sorted(folder.glob("vlm_*.png")) + sorted(folder.glob("vlm_*.jpg"))
    for path in files:
        data = path.with_suffix(".raw").read_bytes()
        w, h = struct.unpack_from("<II", data)
        want = np.frombuffer(data[8:], dtype=np.uint8).reshape(h, w, 4)
        img = Image.open(path)
        if path.suffix == ".jpg":  # vlm_jpeg_TYPE_SUBSAMPLING_PROGRESSIVE.jpg: what Pillow finds
            from PIL import JpegImagePlugin
            sub, prog = path.stem.split("_")[-2:]
            if bool(img.info.get("progressive")) != (prog == "1"):
                failures.append(f"Pillow: {path.name} progressive is {img.info.get('progressive')}")
            if img.mode == "RGB" and JpegImagePlugin.get_sampling(img) != {"444": 0, "422": 1, "420": 2}[sub]:
                failures.append(f"Pillow: {path.name} subsampling is {JpegImagePlugin.get_sampling(img)}")
        if img.mode in ("I", "I;16"):  # 16-bit gray, compared by its high byte
            img = Image.fromarray((np.asarray(img, dtype=np.uint32) >> 8).astype(np.uint8), "L")
        got = np.frombuffer(raw_of(img)[8:], dtype=np.uint8).reshape(img.size[1], img.size[0], 4)
        if got.shape != want.shape or (got != want).any():
            failures.append(f"Pillow: {path.name} differs")
        cv = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
        if cv is None:
            failures.append(f"OpenCV: {path.name} unreadable")
            continue
        if cv.dtype == np.uint16:
            cv = (cv >> 8).astype(np.uint8)
        if cv.ndim == 2:
            cv = np.repeat(cv[..., None], 3, axis=2)
        if cv.shape[2] == 3:
            cv = np.concatenate([cv, np.full(cv.shape[:2] + (1,), 255, np.uint8)], axis=2)
        cv = cv[..., [2, 1, 0, 3]]
        if cv.shape != want.shape or (cv != want).any():
            failures.append(f"OpenCV: {path.name} differs")
    for f in failures:
        print(f)
    print(f"{len(files)} files, {len(failures)} failures")
    return 1 if failures or not files else 0


if __name__ == "__main__":
    mode, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    sys.exit(write(folder) if mode == "write" else read(folder))
