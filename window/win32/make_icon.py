#!/usr/bin/env python3
"""Writes deriveriz.ico (16 x 16, 16 colours) from the window icon's picture
in ../qt/deriveriz.xpm, so that both windows show the same icon.

Usage: make_icon.py [XPM] [ICO]
"""
import re
import struct
import sys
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


def ico(width, height, pixels):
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
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", width, height, 16, 0, 1, 4, len(image), 22)
    return directory + image


if __name__ == "__main__":
    here = Path(__file__).parent
    source = sys.argv[1] if len(sys.argv) > 1 else here.parent / "qt" / "deriveriz.xpm"
    target = sys.argv[2] if len(sys.argv) > 2 else here / "deriveriz.ico"
    Path(target).write_bytes(ico(*read_xpm(source)))
