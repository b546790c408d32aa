#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the bundled sample picture, samples/sample.bmp: a small landscape of
fewer than 256 colours, written as a 24-bit bitmap file. Run it again to
recreate the file byte for byte."""
import math
import struct
import sys

W, H = 192, 128


def colour_at(x, y):
    # Sky: bands of blue that lighten towards the horizon.
    horizon = 78
    sun_x, sun_y, sun_r = 146, 30, 15
    if (x - sun_x) ** 2 + (y - sun_y) ** 2 <= sun_r ** 2:
        return (255, 214, 64)
    if (x - sun_x) ** 2 + (y - sun_y) ** 2 <= (sun_r + 4) ** 2:
        return (255, 236, 150)
    hill1 = 82 - 18 * math.sin((x + 10) / 30.0)
    hill2 = 96 - 10 * math.sin((x + 70) / 22.0)
    # A house with a red roof and a door.
    if 40 <= x < 72 and 78 <= y < 104:
        if 52 <= x < 60 and 90 <= y < 104:
            return (110, 62, 30)
        if (44 <= x < 50 or 62 <= x < 68) and 84 <= y < 90:
            return (180, 220, 255)
        return (236, 224, 196)
    if 36 <= x < 76 and 62 <= y < 78 and abs(x - 56) <= (y - 62) * 1.25 + 1:
        return (196, 40, 36)
    if y >= hill2:
        shade = min(5, int((y - hill2) / 6))
        return (40 + 8 * shade, 120 - 10 * shade, 40)
    if y >= hill1:
        return (90, 160, 60)
    band = min(7, y * 8 // horizon)
    return (70 + 18 * band, 130 + 14 * band, 230 + 3 * band)


def main(path):
    stride = (W * 3 + 3) & ~3
    rows = []
    for y in range(H - 1, -1, -1):
        row = bytearray()
        for x in range(W):
            r, g, b = colour_at(x, y)
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "samples/sample.bmp")
