#!/usr/bin/env python3
"""Draws the editor's background picture, resources/artwork.jpg.

A calm, dark picture in the editor's own colours: a warm brown ground, a soft
gold glow, a faint crimson haze, the outline of a round skin-covered body and
the bowed and sympathetic strings running across it. Everything is computed
from fixed numbers (no randomness, no fonts, no other input), so every run
gives the same pixels. The pixels are written as a binary PPM and turned into a
baseline JPEG by cjpeg (Debian package libjpeg-turbo-progs).

Usage: make-artwork.py [output.jpg]   (default: resources/artwork.jpg)
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 1600, 800
QUALITY = 82

GROUND = (0x17, 0x11, 0x0D)
HEADER = (0x22, 0x1A, 0x14)
GOLD = (0xD8, 0xA6, 0x60)
CREAM = (0xE9, 0xDC, 0xC8)
CRIMSON = (0x8E, 0x2A, 0x35)


def smoothstep(e0, e1, x):
    t = min(max((x - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3.0 - 2.0 * t)


class Strings:
    """Straight strings from the body up towards the neck, each a segment
    with a width, a colour and a strength, faded in and out along its length."""

    def __init__(self):
        self.lines = []
        # Body centre and the direction of the neck (up and to the right).
        bx, by = 1130.0, 480.0
        ang = math.radians(-27.0)
        dx, dy = math.cos(ang), math.sin(ang)
        nx, ny = -dy, dx
        # Two bowed main strings, then thirteen fine sympathetic strings below them.
        for k, off in enumerate((-9.0, 9.0)):
            self.lines.append((bx + nx * off, by + ny * off, dx, dy, -330.0, 700.0, 1.3, GOLD, 0.55))
        for k in range(13):
            off = 20.0 + k * 6.5
            spread = 1.0 + 0.004 * k
            self.lines.append((bx + nx * off, by + ny * off, dx * spread, dy, -250.0 + k * 8.0, 520.0 - k * 14.0,
                               0.7, CREAM, 0.16))

    def sample(self, x, y):
        out = []
        for (px, py, dx, dy, t0, t1, w, col, a) in self.lines:
            rx, ry = x - px, y - py
            t = rx * dx + ry * dy
            if t < t0 - 40.0 or t > t1 + 40.0:
                continue
            d = abs(rx * dy - ry * dx)
            if d > w + 1.5:
                continue
            cover = max(0.0, min(1.0, w + 0.5 - d))
            fade = smoothstep(t0 - 40.0, t0 + 60.0, t) * (1.0 - smoothstep(t1 - 120.0, t1 + 40.0, t))
            if cover * fade > 0.0:
                out.append((col, a * cover * fade))
        return out


def mix(c, col, a):
    return (c[0] + (col[0] - c[0]) * a, c[1] + (col[1] - c[1]) * a, c[2] + (col[2] - c[2]) * a)


def pixel(x, y, strings):
    fx, fy = x / WIDTH, y / HEIGHT
    # Ground: a little lighter at the top, like the header above it.
    c = mix(GROUND, HEADER, 0.9 * (1.0 - smoothstep(0.0, 0.75, fy)))
    # Soft gold glow behind the body.
    gx, gy = (x - 1120.0) / 620.0, (y - 420.0) / 420.0
    c = mix(c, GOLD, 0.16 * math.exp(-2.2 * (gx * gx + gy * gy)))
    # Faint crimson haze on the left.
    hx, hy = (x - 260.0) / 520.0, (y - 330.0) / 360.0
    c = mix(c, CRIMSON, 0.10 * math.exp(-2.0 * (hx * hx + hy * hy)))
    # The round body: a darker disc with a thin lit rim.
    ex, ey = (x - 1130.0) / 215.0, (y - 480.0) / 200.0
    r = math.sqrt(ex * ex + ey * ey)
    if r < 1.0:
        c = mix(c, GROUND, 0.45 * smoothstep(1.0, 0.55, r))
    rim = abs(r - 1.0) * 205.0
    if rim < 2.5:
        c = mix(c, GOLD, 0.30 * (1.0 - rim / 2.5))
    for col, a in strings.sample(x, y):
        c = mix(c, col, a)
    # Vignette towards the corners.
    vx, vy = fx - 0.55, fy - 0.5
    c = mix(c, GROUND, 0.55 * smoothstep(0.25, 0.75, vx * vx * 1.2 + vy * vy * 1.6))
    # An ordered dither of at most half a level keeps the gradients free of bands.
    bayer = ((0, 8, 2, 10), (12, 4, 14, 6), (3, 11, 1, 9), (15, 7, 13, 5))
    d = (bayer[y & 3][x & 3] + 0.5) / 16.0 - 0.5
    return bytes(max(0, min(255, int(v + d + 0.5))) for v in c)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "artwork.jpg")
    cjpeg = shutil.which("cjpeg")
    if cjpeg is None:
        sys.exit("cjpeg is needed: VORLITH_RESOURCE_TOOLS=1 bash scripts/install-deps.sh")

    strings = Strings()
    rows = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            rows += pixel(x, y, strings)

    with tempfile.TemporaryDirectory() as work:
        ppm = os.path.join(work, "artwork.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
            f.write(rows)
        subprocess.run([cjpeg, "-baseline", "-quality", str(QUALITY), "-optimize", "-outfile", target, ppm],
                       check=True)
    print(target, os.path.getsize(target), "bytes")


if __name__ == "__main__":
    main()
