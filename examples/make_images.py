#!/usr/bin/env python3
"""Writes images/logo.png and images/signature.png, the pictures of the example letter.

Drawn pixel by pixel and written with zlib from the standard library; run it again after editing.
The output is deterministic."""
import math
import struct
import zlib
from pathlib import Path


def png(width, height, pixels, dpi=None):
    """Returns a PNG of 8-bit RGBA `pixels` (a function of x and y giving a 4-tuple)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(pixels(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
    if dpi:
        per_metre = round(dpi / 0.0254)
        out += chunk(b'pHYs', struct.pack('>IIB', per_metre, per_metre, 1))
    return out + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b'')


NAVY = (31, 56, 100, 255)
GOLD = (214, 168, 56, 255)
CLEAR = (255, 255, 255, 0)


def logo(x, y):
    """A navy badge with a gold oak leaf and three gold bars: 360 x 120 px."""
    # Rounded badge on the left.
    cx, cy, r = 60, 60, 56
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        # The leaf: a lens between two circles, with a stem.
        in_leaf = (x - 45) ** 2 + (y - 75) ** 2 <= 40 ** 2 and (x - 75) ** 2 + (y - 45) ** 2 <= 40 ** 2
        stem = abs((x - 60) - (60 - y)) <= 2 and 60 <= x <= 95
        return GOLD if in_leaf or stem else NAVY
    # Three bars to the right, like lines of a name.
    for top, length in ((30, 230), (55, 180), (80, 200)):
        if top <= y < top + 12 and 135 <= x < 135 + length:
            return NAVY if top != 55 else GOLD
    return CLEAR


def signature_strokes(width, height):
    """Returns the alpha of each pixel of a handwritten-looking stroke with loops and an underline:
    discs stamped along a curve whose forward motion runs backwards now and then."""
    alpha = [[0] * width for _ in range(height)]

    def stamp(px, py, radius):
        for y in range(int(py - radius - 1), int(py + radius + 2)):
            for x in range(int(px - radius - 1), int(px + radius + 2)):
                if 0 <= x < width and 0 <= y < height:
                    d = math.hypot(x - px, y - py)
                    a = 255 if d <= radius else max(0, int(255 * (radius + 1 - d)))
                    alpha[y][x] = max(alpha[y][x], a)

    steps = 3000
    for i in range(steps):
        t = i / steps
        x = 25 + 330 * t + 22 * math.sin(11 * math.pi * t)
        y = 62 - 34 * math.sin(7 * math.pi * t) * (1 - 0.55 * t) + 6 * math.cos(23 * t)
        stamp(x, y, 2.0 + 0.8 * math.sin(3 * math.pi * t) ** 2)
    for x in range(40, 340):
        stamp(x, 104 + 2 * math.sin(x / 37), 1.3)
    return alpha


SIGNATURE = signature_strokes(400, 120)


def signature(x, y):
    """The stroke in navy on a clear ground: 400 x 120 px."""
    return NAVY[:3] + (SIGNATURE[y][x],)


folder = Path(__file__).with_name('images')
folder.mkdir(exist_ok=True)
(folder / 'logo.png').write_bytes(png(360, 120, logo, dpi=144))
(folder / 'signature.png').write_bytes(png(400, 120, signature, dpi=150))
print(f'wrote {folder}/logo.png and {folder}/signature.png')
