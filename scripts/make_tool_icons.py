#!/usr/bin/env python3
"""Draws the size pages' tool icons (24 x 24, dark strokes on transparent) into
src/app/resources/tool_<name>.png: rotate left and right, flip, crop, reset, select, pan.
Standard library only; deterministic."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_wizard_picture import png_bytes, render, segment_distance, smoothstep  # noqa: E402

SIZE = 24
INK = (52, 58, 66)
ACCENT = (31, 111, 139)
WIDTH = 1.7  # stroke width


def coverage(distance, width=WIDTH):
    return 1.0 - smoothstep(width / 2 - 0.5, width / 2 + 0.5, distance)


def arc_distance(x, y, cx, cy, r, start, end):
    """Distance to a circular arc from angle start to end (radians, counter-clockwise)."""
    a = math.atan2(y - cy, x - cx) % (2 * math.pi)
    s, e = start % (2 * math.pi), end % (2 * math.pi)
    inside = (s <= a <= e) if s <= e else (a >= s or a <= e)
    if inside:
        return abs(math.hypot(x - cx, y - cy) - r)
    ends = [(cx + r * math.cos(t), cy + r * math.sin(t)) for t in (start, end)]
    return min(math.hypot(x - px, y - py) for px, py in ends)


def triangle(x, y, pts):
    """Inside test of a triangle (1.0 or 0.0)."""
    (x1, y1), (x2, y2), (x3, y3) = pts
    d1 = (x - x2) * (y1 - y2) - (x1 - x2) * (y - y2)
    d2 = (x - x3) * (y2 - y3) - (x2 - x3) * (y - y3)
    d3 = (x - x1) * (y3 - y1) - (x3 - x1) * (y - y1)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return 0.0 if (neg and pos) else 1.0


def arrow_head(x, y, tip, direction, size=4.2):
    dx, dy = direction
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    base = (tip[0] - dx * size, tip[1] - dy * size)
    left = (base[0] - dy * size * 0.75, base[1] + dx * size * 0.75)
    right = (base[0] + dy * size * 0.75, base[1] - dx * size * 0.75)
    return triangle(x, y, (tip, left, right))


def rotate(x, y, clockwise):
    cx, cy, r = 12.0, 13.0, 7.0
    if clockwise:
        x = 24.0 - x
    stroke = coverage(arc_distance(x, y, cx, cy, r, math.radians(-60), math.radians(200)))
    tip = (cx + r * math.cos(math.radians(-60)) + 0.5, cy + r * math.sin(math.radians(-60)) - 0.5)
    head = arrow_head(x, y, (tip[0] + 1.5, tip[1] - 2.0), (1.0, -0.35))
    return INK, max(stroke, head)


def flip(x, y):
    left = triangle(x, y, ((10.5, 5), (10.5, 19), (3, 19)))
    right = triangle(x, y, ((13.5, 5), (13.5, 19), (21, 19)))
    right_outline = coverage(min(segment_distance(x, y, 13.5, 5, 13.5, 19), segment_distance(x, y, 13.5, 19, 21, 19),
                                 segment_distance(x, y, 21, 19, 13.5, 5)), 1.3)
    return INK, max(left, right_outline * 0.9, right * 0.18)


def crop(x, y):
    a = min(segment_distance(x, y, 7, 3, 7, 17), segment_distance(x, y, 7, 17, 21, 17))
    b = min(segment_distance(x, y, 3, 7, 17, 7), segment_distance(x, y, 17, 7, 17, 21))
    return INK, coverage(min(a, b), 2.0)


def reset(x, y):
    frame = min(segment_distance(x, y, 4, 6, 20, 6), segment_distance(x, y, 20, 6, 20, 18),
                segment_distance(x, y, 20, 18, 4, 18), segment_distance(x, y, 4, 18, 4, 6))
    hill = triangle(x, y, ((6, 17), (11, 10), (16, 17))) * 0.85
    sun = 1.0 - smoothstep(1.3, 2.3, math.hypot(x - 15.5, y - 10))
    return INK, max(coverage(frame, 1.5), hill, sun)


def select(x, y):
    d = min(segment_distance(x, y, 4, 5, 20, 5), segment_distance(x, y, 20, 5, 20, 19),
            segment_distance(x, y, 20, 19, 4, 19), segment_distance(x, y, 4, 19, 4, 5))
    along = (x + y) % 6.0
    return ACCENT, coverage(d, 1.8) * (1.0 if along < 3.4 else 0.15)


def pan(x, y):
    cx, cy = 12.0, 12.0
    cross = min(segment_distance(x, y, 5.5, cy, 18.5, cy), segment_distance(x, y, cx, 5.5, cx, 18.5))
    heads = max(arrow_head(x, y, (2.5, cy), (-1, 0), 3.6), arrow_head(x, y, (21.5, cy), (1, 0), 3.6),
                arrow_head(x, y, (cx, 2.5), (0, -1), 3.6), arrow_head(x, y, (cx, 21.5), (0, 1), 3.6))
    return ACCENT, max(coverage(cross), heads)


ICONS = {
    "rotate_left": lambda x, y: rotate(x, y, False),
    "rotate_right": lambda x, y: rotate(x, y, True),
    "flip": flip,
    "crop": crop,
    "reset": reset,
    "select": select,
    "pan": pan,
}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "app", "resources")
    for name, draw in ICONS.items():
        def shade(x, y, draw=draw):
            colour, alpha = draw(x, y)
            a = max(0.0, min(1.0, alpha))
            return (colour[0] * a, colour[1] * a, colour[2] * a, 255.0 * a)
        rows = render(SIZE, SIZE, shade, 4)
        # Back from premultiplied sums to straight colour.
        fixed = []
        for row in rows:
            out = bytearray(row)
            for i in range(0, len(out), 4):
                a = out[i + 3]
                for c in range(3):
                    out[i + c] = min(255, round(out[i + c] * 255 / a)) if a else 0
            fixed.append(bytes(out))
        path = os.path.join(folder, "tool_%s.png" % name)
        with open(path, "wb") as fh:
            fh.write(png_bytes(fixed, SIZE, SIZE, 4))
        print("wrote", path)


if __name__ == "__main__":
    main()
