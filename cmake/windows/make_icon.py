#!/usr/bin/env python3
"""Draws the project's icon and writes it as a Windows icon file, or as the
pictures of a desktop icon theme (DIR/NxN/apps/NAME.png and
DIR/scalable/apps/NAME.svg).

    python3 cmake/windows/make_icon.py cmake/windows/jex.ico
    python3 cmake/windows/make_icon.py --theme share/icons/hicolor jexplay

A strip of film on a dark rounded square, perforated at both edges, with an
orange play triangle on its picture. Every size is drawn from the same
shapes (4 x 4 samples a pixel for smooth edges) and stored as a PNG entry.
Only the standard library is used.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
BACKGROUND = (24, 32, 44)
PICTURE = (52, 84, 120)
HOLE = (226, 232, 240)
PLAY = (255, 140, 26)


def inside_rounded(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


# The shapes on the unit square, as rounded rectangles (left, top, right,
# bottom, radius) and the play triangle (left, top, bottom, tip): pointing
# right, centred on the picture. Holes and picture do not overlap.
FRAME = (0.02, 0.02, 0.98, 0.98, 0.16)
HOLE_EDGES = (0.07, 0.84)
HOLE_WIDTH = 0.09
HOLES = [(edge, 0.1 + i * 0.17, edge + HOLE_WIDTH, 0.1 + i * 0.17 + 0.11, 0.025)
         for edge in HOLE_EDGES for i in range(5)]
PICTURE_RECT = (0.22, 0.1, 0.78, 0.9, 0)
TRIANGLE = (0.36, 0.3, 0.7, 0.68)


def colour_at(x, y):
    """The colour (r, g, b, a) at x, y of the unit square."""
    if not inside_rounded(x, y, *FRAME):
        return (0, 0, 0, 0)
    # Perforations: five holes down each edge.
    for edge in HOLE_EDGES:
        if edge <= x <= edge + HOLE_WIDTH:
            for hole in HOLES:
                if inside_rounded(x, y, *hole):
                    return HOLE + (255,)
    left, top, right, bottom, _ = PICTURE_RECT
    if left <= x <= right and top <= y <= bottom:
        ax, top, bottom, tip = TRIANGLE
        if x >= ax and x <= tip:
            half = (tip - x) / (tip - ax) * (bottom - top) / 2
            if abs(y - (top + bottom) / 2) <= half:
                return PLAY + (255,)
        return PICTURE + (255,)
    return BACKGROUND + (255,)


def svg():
    """The same shapes as a scalable picture, 100 units a side."""
    def number(v):
        return ("%.2f" % (v * 100)).rstrip("0").rstrip(".")

    def rect(shape, colour):
        left, top, right, bottom, radius = shape
        return ('<rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="#%02x%02x%02x"/>' %
                (number(left), number(top), number(right - left), number(bottom - top),
                 number(radius), *colour))
    ax, top, bottom, tip = TRIANGLE
    points = " ".join("%s,%s" % (number(px), number(py)) for px, py in
                      ((ax, top), (tip, (top + bottom) / 2), (ax, bottom)))
    shapes = ([rect(FRAME, BACKGROUND)] + [rect(hole, HOLE) for hole in HOLES] +
              [rect(PICTURE_RECT, PICTURE),
               '<polygon points="%s" fill="#%02x%02x%02x"/>' % ((points,) + PLAY)])
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
            'viewBox="0 0 100 100">\n' + "".join("  %s\n" % shape for shape in shapes) +
            "</svg>\n")


def draw(size):
    samples = 4
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size,
                                  (py + (sy + 0.5) / samples) / size)
                    r += c[0] * c[3]
                    g += c[1] * c[3]
                    b += c[2] * c[3]
                    a += c[3]
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a)))
            else:
                row += b"\0\0\0"
            row.append(round(a / samples ** 2))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_theme(folder, name):
    for size in THEME_SIZES:
        apps = os.path.join(folder, "%dx%d" % (size, size), "apps")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, name + ".png"), "wb") as f:
            f.write(png(size, draw(size)))
    apps = os.path.join(folder, "scalable", "apps")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, name + ".svg"), "w") as f:
        f.write(svg())


def main():
    if sys.argv[1] == "--theme":
        write_theme(sys.argv[2], sys.argv[3])
        return
    images = [png(size, draw(size)) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
