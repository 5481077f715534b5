#!/usr/bin/env python3
"""Draws kvvalmo.svg's battery and gauge as the 64x64 PNG of the desktop entry, with the
standard library alone: python3 packaging/make_icon_png.py packaging/kvvalmo-64.png"""
import math
import struct
import sys
import zlib

SIZE, SAMPLES = 64, 4  # 4x4 samples a pixel smooth the edges


def hexcolor(h):
    return tuple(int(h[i:i + 2], 16) for i in (1, 3, 5))


def in_round_rect(x, y, left, top, w, h, r):
    cx = min(max(x, left + r), left + w - r)
    cy = min(max(y, top + r), top + h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and left <= x <= left + w and top <= y <= top + h


def on_arc(x, y, cx, cy, r, width, a0, a1):
    d = math.hypot(x - cx, y - cy)
    a = math.degrees(math.atan2(cy - y, x - cx))  # counter-clockwise from the right, y up
    return abs(d - r) <= width / 2 and a0 <= a <= a1 and y <= cy


def on_segment(x, y, x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2


# Painted in order, the last that covers a point wins, as in the SVG.
SHAPES = [
    ("#37474f", lambda x, y: in_round_rect(x, y, 26, 3, 12, 6, 2)),
    ("#37474f", lambda x, y: in_round_rect(x, y, 10.5, 6.5, 43, 56, 7.5)),
    ("#eceff1", lambda x, y: in_round_rect(x, y, 13.5, 9.5, 37, 50, 4.5)),
    ("#43a047", lambda x, y: in_round_rect(x, y, 17, 44, 30, 12, 2)),
    ("#b0bec5", lambda x, y: on_arc(x, y, 32, 36, 14, 4, 0, 180)),
    ("#e53935", lambda x, y: on_arc(x, y, 32, 36, 14, 4, 135, 180)),
    ("#43a047", lambda x, y: on_arc(x, y, 32, 36, 14, 4, 0, 45)),
    ("#263238", lambda x, y: on_segment(x, y, 32, 36, 41, 25, 3)),
    ("#263238", lambda x, y: math.hypot(x - 32, y - 36) <= 3),
]


def pixel(px, py):
    total, rgb = 0, [0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x, y = px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES
            color = None
            for c, covers in SHAPES:
                if covers(x, y):
                    color = c
            if color:
                total += 1
                rgb = [a + b for a, b in zip(rgb, hexcolor(color))]
    if not total:
        return (0, 0, 0, 0)
    return tuple(v // total for v in rgb) + (255 * total // SAMPLES ** 2,)


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(png([[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]))
