#!/usr/bin/python3
"""Draws the window and tool-bar icons as PNG files into res/.

Plain Python (zlib only): each icon is a few shapes given as distance
functions, sampled 4x4 per pixel for smooth edges. Run again after a change:
    /usr/bin/python3 src/gui/resources/make_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel edge


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def line(ax, ay, bx, by, width):
    return lambda x, y: seg_dist(x, y, ax, ay, bx, by) <= width / 2


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return math.hypot(x - cx, y - cy) <= radius if radius else (x0 <= x <= x1 and y0 <= y <= y1)
    return inside


def ring_rect(x0, y0, x1, y1, w, radius=0.0):
    outer, inner = rect(x0, y0, x1, y1, radius), rect(x0 + w, y0 + w, x1 - w, y1 - w, max(0.0, radius - w))
    return lambda x, y: outer(x, y) and not inner(x, y)


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def polygon(points):
    def inside(x, y):
        hit = False
        for i in range(len(points)):
            (ax, ay), (bx, by) = points[i], points[i - 1]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    return inside


def render(size, layers):
    """layers: list of (shape, (r, g, b, a)) drawn in order, in a 0..1 box."""
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    col = (0, 0, 0, 0)
                    for shape, c in layers:
                        if shape(x, y):
                            col = c
                    a = col[3] / 255.0
                    acc[0] += col[0] * a
                    acc[1] += col[1] * a
                    acc[2] += col[2] * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [int(round(acc[i] / acc[3])) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(round(alpha * 255))])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


GREEN = (46, 139, 87, 255)
DARK_GREEN = (28, 96, 58, 255)
WHITE = (255, 255, 255, 255)
RED = (204, 51, 51, 255)
BLUE = (52, 101, 164, 255)
ORANGE = (230, 145, 40, 255)
GREY = (80, 80, 80, 255)

ICONS = {
    # The program: a shell-like green badge with a white Z.
    "ico.png": (64, [
        (rect(0.04, 0.04, 0.96, 0.96, 0.22), DARK_GREEN),
        (rect(0.09, 0.09, 0.91, 0.91, 0.18), GREEN),
        (line(0.28, 0.28, 0.72, 0.28, 0.12), WHITE),
        (line(0.72, 0.28, 0.28, 0.72, 0.12), WHITE),
        (line(0.28, 0.72, 0.72, 0.72, 0.12), WHITE),
    ]),
    "add.png": (32, [
        (circle(0.5, 0.5, 0.46), GREEN),
        (line(0.5, 0.25, 0.5, 0.75, 0.14), WHITE),
        (line(0.25, 0.5, 0.75, 0.5, 0.14), WHITE),
    ]),
    "edit.png": (32, [
        (line(0.28, 0.72, 0.78, 0.22, 0.2), ORANGE),
        (line(0.72, 0.28, 0.82, 0.18, 0.2), RED),
        (polygon([(0.14, 0.86), (0.2, 0.66), (0.34, 0.8)]), GREY),
        (line(0.12, 0.92, 0.9, 0.92, 0.05), GREY),
    ]),
    "delete.png": (32, [
        (circle(0.5, 0.5, 0.46), RED),
        (line(0.3, 0.3, 0.7, 0.7, 0.13), WHITE),
        (line(0.7, 0.3, 0.3, 0.7, 0.13), WHITE),
    ]),
    "copy.png": (32, [
        (rect(0.1, 0.08, 0.62, 0.66, 0.06), WHITE),
        (ring_rect(0.1, 0.08, 0.62, 0.66, 0.08, 0.06), BLUE),
        (rect(0.36, 0.32, 0.9, 0.92, 0.06), WHITE),
        (ring_rect(0.36, 0.32, 0.9, 0.92, 0.08, 0.06), BLUE),
    ]),
}

if __name__ == "__main__":
    os.makedirs(os.path.join(HERE, "res"), exist_ok=True)
    for name, (size, layers) in ICONS.items():
        with open(os.path.join(HERE, "res", name), "wb") as f:
            f.write(render(size, layers))
        print("res/" + name)
