#!/usr/bin/env python3
"""Draws the window icon: a sheet of paper coming out of a flatbed scanner with its blue light.

Writes assets/window_icon.png (256 x 256, 8-bit RGBA, not interlaced) with the standard library
alone. Shapes are sampled 4 x 4 per pixel for smooth edges.
"""
import os
import struct
import zlib

SIZE = 256
SUB = 4


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


# Painted in order; later shapes cover earlier ones.
SHAPES = [
    (rounded_rect(20, 118, 236, 236, 26), (52, 58, 70)),        # scanner body
    (rounded_rect(28, 126, 228, 150, 10), (86, 94, 110)),       # lid edge
    (rounded_rect(54, 18, 202, 168, 10), (250, 250, 252)),      # the sheet
    (rect(76, 48, 180, 56), (150, 158, 172)),                   # lines of text
    (rect(76, 70, 166, 78), (150, 158, 172)),
    (rect(76, 92, 176, 100), (150, 158, 172)),
    (rect(76, 114, 150, 122), (150, 158, 172)),
    (rounded_rect(20, 164, 236, 180, 8), (10, 100, 220)),       # scan light
    (rounded_rect(40, 200, 112, 214, 7), (120, 128, 142)),      # front panel slot
    (rounded_rect(184, 196, 212, 218, 11), (64, 200, 120)),     # power light
]


def pixel(px, py):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SUB):
        for sx in range(SUB):
            x = px + (sx + 0.5) / SUB
            y = py + (sy + 0.5) / SUB
            colour = None
            for inside, c in SHAPES:
                if inside(x, y):
                    colour = c
            if colour is not None:
                acc[0] += colour[0]
                acc[1] += colour[1]
                acc[2] += colour[2]
                acc[3] += 1
    n = SUB * SUB
    if acc[3] == 0:
        return (0, 0, 0, 0)
    # Colour unpremultiplied, coverage as alpha.
    return (round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
            round(255 * acc[3] / n))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "window_icon.png")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
