#!/usr/bin/env python3
"""Draws the application's mark: a rounded amber tile with a white speech bubble.

Writes client/assets/logo.png (256 px, shown by the login screen) and the desktop icons
client/assets/icons/APP_ID.png (48 px) and APP_ID.svg, all from the one geometry below,
which client/widgets/logo_mark.cpp paints too. Pure standard library:
python3 scripts/make_logo.py
"""
import math
import struct
import zlib
from pathlib import Path

APP_ID = "org.vesk.Messenger"
UNITS = 256  # the geometry's square

TOP, BOTTOM = (0xD8, 0xA0, 0x60), (0xA0, 0x70, 0x40)
BUBBLE_COLOUR = (0xFF, 0xFB, 0xF4)
DOT_SHADE = 0.55  # the dots' colour: this far from TOP to BOTTOM
TILE = (8, 8, 240, 240, 56)  # x, y, width, height, corner radius
BUBBLE = (50, 60, 156, 112, 30)
TAIL = ((88, 160), (120, 160), (78, 200))
DOTS = ((96, 116), (128, 116), (160, 116))
DOT_RADIUS = 11


def rounded_box(x, y, box):
    """Signed distance to a rounded rectangle (negative inside)."""
    left, top, width, height, r = box
    qx = abs(x - (left + width / 2)) - width / 2 + r
    qy = abs(y - (top + height / 2)) - height / 2 + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def inside_triangle(x, y, a, b, c):
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    d1, d2, d3 = side((x, y), a, b), side((x, y), b, c), side((x, y), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def pixel(x, y):
    """The colour at (x, y) in geometry units."""
    if rounded_box(x, y, TILE) >= 0:
        return (0, 0, 0, 0)
    colour = lerp(TOP, BOTTOM, y / UNITS)
    if rounded_box(x, y, BUBBLE) < 0 or inside_triangle(x, y, *TAIL):
        colour = BUBBLE_COLOUR
        for dx, dy in DOTS:
            if math.hypot(x - dx, y - dy) < DOT_RADIUS:
                colour = lerp(TOP, BOTTOM, DOT_SHADE)
    return colour + (255,)


def render(size, grid):
    """RGBA rows of a size x size picture, each pixel averaged over grid x grid samples."""
    scale = UNITS / size
    offsets = [(i + 0.5) / grid for i in range(grid)]
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in offsets:
                for sx in offsets:
                    r, g, b, a = pixel((x + sx) * scale, (y + sy) * scale)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            if acc[3]:
                alpha = int(acc[3] / (grid * grid))
                row += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], alpha))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, data):
    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))


def hex_colour(c):
    return "#%02x%02x%02x" % c[:3]


def svg():
    def rect(box, fill):
        x, y, w, h, r = box
        return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}" fill="{fill}"/>'
    tail = " ".join(f"{x},{y}" for x, y in TAIL)
    dot = hex_colour(lerp(TOP, BOTTOM, DOT_SHADE))
    dots = "".join(f'<circle cx="{x}" cy="{y}" r="{DOT_RADIUS}" fill="{dot}"/>' for x, y in DOTS)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{UNITS}" height="{UNITS}" '
            f'viewBox="0 0 {UNITS} {UNITS}">\n'
            f'<defs><linearGradient id="tile" gradientUnits="userSpaceOnUse" '
            f'x1="0" y1="0" x2="0" y2="{UNITS}">'
            f'<stop offset="0" stop-color="{hex_colour(TOP)}"/>'
            f'<stop offset="1" stop-color="{hex_colour(BOTTOM)}"/></linearGradient></defs>\n'
            f'{rect(TILE, "url(#tile)")}\n'
            f'{rect(BUBBLE, hex_colour(BUBBLE_COLOUR))}\n'
            f'<polygon points="{tail}" fill="{hex_colour(BUBBLE_COLOUR)}"/>\n'
            f'{dots}\n</svg>\n')


if __name__ == "__main__":
    assets = Path(__file__).resolve().parent.parent / "client" / "assets"
    icons = assets / "icons"
    icons.mkdir(exist_ok=True)
    outputs = {
        assets / "logo.png": png(256, render(256, 2)),
        icons / f"{APP_ID}.png": png(48, render(48, 6)),
        icons / f"{APP_ID}.svg": svg().encode(),
    }
    for path, data in outputs.items():
        path.write_bytes(data)
        print(path)
