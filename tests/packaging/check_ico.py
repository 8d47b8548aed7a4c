#!/usr/bin/env python3
"""Checks a Windows icon file: it holds exactly the given sizes, once each,
every image where the directory says and as Windows reads it: the 16 x 16
picture as a 4-bit bitmap of 16 colours, 32 to 128 as 32-bit bitmaps whose
transparent pixels (alpha 0) are the ones their mask marks, 256 as a PNG of
that size. With --pictures, every image from 32 up must be the picture of
that PNG file ({size} in its name stands for the size), pixel for pixel.
Prints what is wrong and exits with 1, or 0 when all is well.

Usage: check_ico.py [--pictures PATTERN] ICO SIZE...
"""
import struct
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "window" / "win32"))
from make_icon import read_png  # noqa: E402


def same_picture(image, size, png):
    """Whether a 32-bit bitmap (rows bottom-up, BGRA) shows the PNG's picture."""
    width, height, rows = read_png(png)
    if (width, height) != (size, size):
        return False
    stride = 4 * size
    for y, row in enumerate(rows):
        at = 40 + (size - 1 - y) * stride
        bitmap = image[at:at + stride]
        if any(bitmap[x:x + 4] != bytes((row[x + 2], row[x + 1], row[x], row[x + 3])) for x in range(0, stride, 4)):
            return False
    return True


def check(data, sizes, pictures=None):
    problems = []
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        return ["not an icon file"]
    seen = []
    ends = 6 + 16 * count
    for i in range(count):
        w, h, colours, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        size = w or 256
        seen.append(size)
        image = data[offset:offset + length]
        where = f"the {size}x{size} image"
        if (h or 256) != size:
            problems.append(f"{where} is {h or 256} high")
        if offset < ends or offset + length > len(data):
            problems.append(f"{where} lies outside the file or over the directory")
        if image[:8] == b"\x89PNG\r\n\x1a\n":
            pw, ph = struct.unpack(">II", image[16:24])
            if size < 256:
                problems.append(f"{where} is a PNG: only 256 is kept as PNG")
            if (pw, ph) != (size, size):
                problems.append(f"{where} holds a PNG of {pw}x{ph}")
            if pictures and image != Path(pictures.format(size=size)).read_bytes():
                problems.append(f"{where} is not {pictures.format(size=size)}")
            continue
        if size >= 256:
            problems.append(f"{where} is not a PNG")
        header, bw, bh, _, bpp = struct.unpack_from("<IiiHH", image, 0)
        if (header, bw, bh) != (40, size, 2 * size):
            problems.append(f"{where}: bitmap header {header}, {bw}x{bh}")
            continue
        want = (4, 16) if size == 16 else (32, 0)
        if (bpp, colours) != want:
            problems.append(f"{where}: {bpp} bits per pixel, {colours} colours; want {want[0]} and {want[1]}")
            continue
        palette = 16 * 4 if bpp == 4 else 0
        stride = ((size * bpp + 31) // 32) * 4
        mask_stride = ((size + 31) // 32) * 4
        if length != 40 + palette + size * (stride + mask_stride):
            problems.append(f"{where}: {length} bytes, not what a {size}x{size} bitmap with its mask takes")
            continue
        if bpp == 32:
            pixels = image[40:40 + size * stride]
            mask = image[40 + size * stride:]
            clear = [pixels[4 * p + 3] == 0 for p in range(size * size)]
            masked = [bool(mask[(p // size) * mask_stride + (p % size) // 8] & (0x80 >> (p % 8))) for p in range(size * size)]
            if clear != masked:
                problems.append(f"{where}: its mask does not mark the transparent pixels")
            if all(clear) or not any(clear):
                problems.append(f"{where} is wholly transparent or wholly opaque")
            if pictures and not same_picture(image, size, Path(pictures.format(size=size)).read_bytes()):
                problems.append(f"{where} does not show {pictures.format(size=size)}")
    if sorted(seen) != sorted(sizes) or len(seen) != len(set(seen)):
        problems.append(f"the icon holds the sizes {seen}, not {sizes}")
    return problems


if __name__ == "__main__":
    args = sys.argv[1:]
    pictures = None
    if args[:1] == ["--pictures"]:
        pictures, args = args[1], args[2:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    found = check(Path(args[0]).read_bytes(), [int(s) for s in args[1:]], pictures)
    for problem in found:
        print(f"{args[0]}: {problem}")
    sys.exit(1 if found else 0)
