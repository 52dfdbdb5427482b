#!/usr/bin/env python3
"""Draws the program's icon (the shapes of packaging/linux/brivane-vpn.svg) into
brivane-vpn.ico beside this script: 16, 24, 32, 48, 64 and 256 pixels, each a
PNG inside the ICO. Plain Python, no imaging library; run it again after
changing the drawing and commit the result.

    packaging/windows/make-icon.py
"""
import math
import os
import struct
import zlib

INDIGO = (0x63, 0x66, 0xF1)
CYAN = (0x22, 0xD3, 0xEE)
NIGHT = (0x0B, 0x10, 0x23)


def brand(x, y):
    # The SVG's gradient runs from the top left corner to the bottom right.
    t = max(0.0, min(1.0, (x + y) / 512.0))
    return tuple(a + (b - a) * t for a, b in zip(INDIGO, CYAN))


def inside_rounded(x, y):
    left, top, right, bottom, r = 8, 8, 248, 248, 56
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return left <= x <= right and top <= y <= bottom and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(x, y):
    """Colour and coverage (0 or 1) at a point of the 256-unit drawing."""
    if not inside_rounded(x, y):
        return (0, 0, 0), 0.0
    d = math.hypot(x - 128, y - 128)
    if d <= 34 or 64 <= d <= 84:
        return brand(x, y), 1.0
    return NIGHT, 1.0


def render(side, grid=4):
    rows = []
    scale = 256.0 / side
    for py in range(side):
        row = bytearray([0])  # PNG filter: none
        for px in range(side):
            r = g = b = a = 0.0
            for sy in range(grid):
                for sx in range(grid):
                    colour, cover = sample((px + (sx + 0.5) / grid) * scale, (py + (sy + 0.5) / grid) * scale)
                    r += colour[0] * cover
                    g += colour[1] * cover
                    b += colour[2] * cover
                    a += cover
            n = grid * grid
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(side, b"".join(rows))


def png(side, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    sizes = [16, 24, 32, 48, 64, 256]
    images = [render(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "brivane-vpn.ico")
    with open(target, "wb") as f:
        f.write(out)
    print(target, len(out), "bytes")


if __name__ == "__main__":
    main()
