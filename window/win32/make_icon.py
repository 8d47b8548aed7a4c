#!/usr/bin/env python3
"""Writes deriveriz.ico: the window icon's 16 x 16 picture in 16 colours from
../qt/deriveriz.xpm, so that both windows show the same small icon, and
after it one image per PNG given (the large sizes, drawn from
packaging/icons/deriveriz.svg): 32-bit with alpha below 256 pixels, the PNG
itself from 256 up, as Windows reads them. A 24 x 24 image, the small icon
at 150 % display scale, is made from the 48 x 48 one when none is given.

The build runs it (packaging/icons/icons.cmake); the icon is not kept in
the source tree.

Usage: make_icon.py XPM ICO [PNG...]
"""
import re
import struct
import sys
import zlib
from pathlib import Path

# The 16 colours of the standard Windows palette.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


def read_xpm(path):
    strings = re.findall(r'"([^"]*)"', Path(path).read_text())
    width, height, ncolors, cpp = map(int, strings[0].split()[:4])
    colours = {}
    for line in strings[1:1 + ncolors]:
        key, value = line[:cpp], line[cpp:].split()[-1]
        colours[key] = None if value.lower() == "none" else tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
    rows = strings[1 + ncolors:1 + ncolors + height]
    return width, height, [[colours[row[x * cpp:(x + 1) * cpp]] for x in range(width)] for row in rows]


def index_of(rgb):
    if rgb not in PALETTE:
        raise SystemExit(f"colour {rgb} is not one of the 16 colours")
    return PALETTE.index(rgb)


def small_image(width, height, pixels):
    """The XPM's picture as a 4-bit bitmap with its mask."""
    # Bitmap rows go bottom-up; the AND mask marks transparent pixels.
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(pixels):
        nibbles = [0 if p is None else index_of(p) for p in row]
        packed = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, width, 2))
        xor += packed + bytes((-len(packed)) % 4)
        bits = 0
        for x, p in enumerate(row):
            if p is None:
                bits |= 1 << (width - 1 - x)
        mask += bits.to_bytes(width // 8, "big") + bytes(mask_stride - width // 8)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    return width, height, 16, 4, header + palette + bytes(xor) + bytes(mask)


def read_png(data):
    """Width, height and rows of RGBA pixels of an 8-bit RGB or RGBA PNG
    without interlacing (what rsvg-convert writes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("not a PNG file")
    at, idat, header = 8, bytearray(), None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise SystemExit(f"PNG of bit depth {depth}, colour type {colour}, interlace {interlace}: not read here")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(bytes(idat))
    rows, previous = [], bytes(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            upper_left = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
                line[x] = (line[x] + predictor) & 0xFF
            elif kind != 0:
                raise SystemExit(f"unknown PNG filter {kind}")
        previous = bytes(line)
        if channels == 3:
            line = b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3))
        rows.append(bytes(line))
    return width, height, rows


def halved(width, height, rows):
    """The picture at half its size: each pixel the mean of four, weighted
    by their alpha so that transparent pixels lend no colour."""
    out = []
    for y in range(0, height - 1, 2):
        line = bytearray()
        for x in range(0, width - 1, 2):
            quad = [rows[y + dy][4 * (x + dx):4 * (x + dx) + 4] for dy in (0, 1) for dx in (0, 1)]
            alpha = sum(p[3] for p in quad)
            if alpha == 0:
                line += bytes(4)
                continue
            line += bytes((sum(p[c] * p[3] for p in quad) + alpha // 2) // alpha for c in range(3))
            line.append((alpha + 2) // 4)
        out.append(bytes(line))
    return width // 2, height // 2, out


def large_image(png, picture=None):
    """A PNG (or its picture, as read_png gives it) as an icon image: the
    PNG itself from 256 pixels up, else a 32-bit bitmap with alpha and a
    mask of its transparent pixels."""
    width, height, rows = picture or read_png(png)
    if width >= 256:
        return width, height, 0, 32, png
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            xor += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return width, height, 0, 32, header + bytes(xor) + bytes(mask)


def ico(images):
    """The icon file of (width, height, colours, bits per pixel, data) images."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, height, colours, bits, data in images:
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    return directory + b"".join(image[4] for image in images)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    pngs = [Path(png).read_bytes() for png in sys.argv[3:]]
    images = [small_image(*read_xpm(sys.argv[1]))] + [large_image(png) for png in pngs]
    # The small icon of a display at 144 pixels per inch (150 %): the
    # 48-pixel drawing halved, when no 24-pixel one is given.
    sizes = {image[0] for image in images}
    for png in pngs:
        picture = read_png(png)
        if picture[0] == 48 and 24 not in sizes:
            images.append(large_image(None, halved(*picture)))
            sizes.add(24)
    images.sort(key=lambda image: image[0])
    Path(sys.argv[2]).write_bytes(ico(images))
