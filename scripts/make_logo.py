#!/usr/bin/env python3
"""Draws client/assets/logo.png: a rounded amber tile with a white speech bubble.

Pure standard library, so it runs anywhere: python3 scripts/make_logo.py
"""
import math
import struct
import zlib
from pathlib import Path

SIZE = 256


def rounded_box(x, y, cx, cy, hw, hh, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    qx = abs(x - cx) - hw + r
    qy = abs(y - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def triangle(x, y, a, b, c):
    """Signed distance sign only: -1 inside, 1 outside (edges are anti-aliased by supersampling)."""
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    d1, d2, d3 = side((x, y), a, b), side((x, y), b, c), side((x, y), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return -1.0 if not (neg and pos) else 1.0


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def pixel(x, y):
    top, bottom = (0xD8, 0xA0, 0x60), (0xA0, 0x70, 0x40)
    tile = rounded_box(x, y, 128, 128, 120, 120, 56) < 0
    if not tile:
        return (0, 0, 0, 0)
    colour = lerp(top, bottom, y / SIZE)
    bubble = rounded_box(x, y, 128, 116, 78, 56, 30) < 0
    tail = triangle(x, y, (88, 160), (120, 160), (78, 200)) < 0
    if bubble or tail:
        colour = (0xFF, 0xFB, 0xF4)
        for dx in (96, 128, 160):
            if math.hypot(x - dx, y - 116) < 11:
                colour = lerp(top, bottom, 0.55)
    return colour + (255,)


def render():
    rows = []
    samples = ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75))
    for y in range(SIZE):
        row = bytearray([0])
        for x in range(SIZE):
            acc = [0, 0, 0, 0]
            for sx, sy in samples:
                r, g, b, a = pixel(x + sx, y + sy)
                acc[0] += r * a
                acc[1] += g * a
                acc[2] += b * a
                acc[3] += a
            alpha = acc[3] / len(samples)
            if acc[3]:
                row += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], int(alpha)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(data):
    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = Path(__file__).resolve().parent.parent / "client" / "assets" / "logo.png"
    out.write_bytes(png(render()))
    print(out)
