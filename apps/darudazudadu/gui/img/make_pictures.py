#!/usr/bin/env python3
"""Draws the client program's pictures into a resources folder:

    OUT/img/vpn.png, OUT/img/notification.png, OUT/img/zarn-logo.png (and
    zarn-logo-64.png, the status item's, which trays scale down to their
    slot), OUT/img/logo_zarn_test5.ico and the icon resources
    OUT/icons/<name>-<size>.png (config, close, log at 16; nuvoralogo at 16
    and 64).

Plain Python (zlib and struct only), so a fresh machine needs nothing more.
Each picture is a few simple shapes, drawn 4x larger and averaged down for
smooth edges.

Usage: make_pictures.py OUT
"""
import math
import os
import struct
import sys
import zlib

SUPER = 4
BLUE = (33, 99, 186)
GREEN = (46, 160, 67)
RED = (200, 45, 45)
GREY = (90, 90, 90)
WHITE = (255, 255, 255)


class Canvas:
    """A square RGBA picture drawn from coverage functions of (x, y) in
    picture pixels, where (0, 0) is the top-left corner of the picture."""

    def __init__(self, size):
        self.size = size
        self.pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def fill(self, inside, colour):
        for py in range(self.size):
            for px in range(self.size):
                hits = 0
                for sy in range(SUPER):
                    for sx in range(SUPER):
                        x = px + (sx + 0.5) / SUPER
                        y = py + (sy + 0.5) / SUPER
                        hits += inside(x, y)
                if hits:
                    self.blend(px, py, colour, hits / (SUPER * SUPER))

    def blend(self, px, py, colour, alpha):
        r, g, b, a = self.pixels[py][px]
        a0 = a / 255.0
        out = alpha + a0 * (1 - alpha)
        mix = [(c * alpha + d * a0 * (1 - alpha)) / out for c, d in zip(colour, (r, g, b))]
        self.pixels[py][px] = tuple(int(round(v)) for v in mix) + (int(round(out * 255)),)

    def rows(self):
        return [bytes(c for pixel in row for c in pixel) for row in self.pixels]


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in):
    return lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def segment(xa, ya, xb, yb, width):
    dx, dy = xb - xa, yb - ya
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / length2))
        px, py = xa + t * dx, ya + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def shield(s):
    """A shield: a rounded top half over a point at the bottom."""
    def inside(x, y):
        u, v = x / s, y / s
        if v < 0.1 or v > 0.92 or u < 0.14 or u > 0.86:
            return False
        if v <= 0.55:
            return True
        half = 0.36 * (0.92 - v) / 0.37
        return abs(u - 0.5) <= half
    return inside


def logo(size):
    c = Canvas(size)
    s = size
    c.fill(circle(s / 2, s / 2, s * 0.48), BLUE)
    c.fill(shield(s), WHITE)
    c.fill(lambda x, y: shield(s)(x, y) and x < s / 2 and y < s * 0.55, BLUE)
    return c


def vpn(size):
    c = Canvas(size)
    s = size
    c.fill(ring(s / 2, s * 0.38, s * 0.26, s * 0.14), GREEN)
    c.fill(rounded_rect(s * 0.14, s * 0.42, s * 0.86, s * 0.94, s * 0.08), GREEN)
    c.fill(circle(s / 2, s * 0.62, s * 0.08), WHITE)
    c.fill(rect(s * 0.46, s * 0.62, s * 0.54, s * 0.8), WHITE)
    return c


def plugin(size):
    c = Canvas(size)
    s = size
    c.fill(rounded_rect(s * 0.1, s * 0.3, s * 0.9, s * 0.9, s * 0.1), BLUE)
    c.fill(rect(s * 0.28, s * 0.08, s * 0.38, s * 0.3), GREY)
    c.fill(rect(s * 0.62, s * 0.08, s * 0.72, s * 0.3), GREY)
    c.fill(segment(s * 0.3, s * 0.6, s * 0.7, s * 0.6, s * 0.1), WHITE)
    return c


def config(size):
    c = Canvas(size)
    s = size
    for i in range(8):
        a = i * math.pi / 4
        c.fill(segment(s / 2, s / 2, s / 2 + math.cos(a) * s * 0.46, s / 2 + math.sin(a) * s * 0.46,
                       s * 0.18), GREY)
    c.fill(circle(s / 2, s / 2, s * 0.34), GREY)
    c.fill(circle(s / 2, s / 2, s * 0.14), WHITE)
    return c


def close(size):
    c = Canvas(size)
    s = size
    c.fill(circle(s / 2, s / 2, s * 0.47), RED)
    c.fill(segment(s * 0.3, s * 0.3, s * 0.7, s * 0.7, s * 0.13), WHITE)
    c.fill(segment(s * 0.7, s * 0.3, s * 0.3, s * 0.7, s * 0.13), WHITE)
    return c


def log(size):
    c = Canvas(size)
    s = size
    c.fill(rounded_rect(s * 0.14, s * 0.04, s * 0.86, s * 0.96, s * 0.08), GREY)
    c.fill(rect(s * 0.22, s * 0.1, s * 0.78, s * 0.9), WHITE)
    for y in (0.25, 0.45, 0.65):
        c.fill(segment(s * 0.3, s * y, s * 0.7, s * y, s * 0.08), GREY)
    return c


def png(canvas):
    raw = b"".join(b"\0" + row for row in canvas.rows())

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", canvas.size, canvas.size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(canvases):
    """An icon file of 32-bit device-independent bitmaps (bottom-up BGRA
    rows, then an all-clear AND mask), which every reader understands."""
    images = []
    for c in canvases:
        n = c.size
        info = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
        colours = b"".join(bytes((b, g, r, a)) for row in reversed(c.pixels) for r, g, b, a in row)
        mask_row = ((n + 31) // 32) * 4
        images.append(info + colours + b"\0" * (mask_row * n))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, data in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.size % 256, c.size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)


def main(out):
    write(os.path.join(out, "img", "vpn.png"), png(vpn(24)))
    write(os.path.join(out, "img", "notification.png"), png(plugin(24)))
    write(os.path.join(out, "img", "zarn-logo.png"), png(logo(22)))
    write(os.path.join(out, "img", "zarn-logo-64.png"), png(logo(64)))
    write(os.path.join(out, "img", "logo_zarn_test5.ico"), ico([logo(16), logo(32)]))
    for name, draw, sizes in (("config", config, (16,)), ("close", close, (16,)),
                              ("log", log, (16,)), ("nuvoralogo", logo, (16, 64))):
        for size in sizes:
            write(os.path.join(out, "icons", f"{name}-{size}.png"), png(draw(size)))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
