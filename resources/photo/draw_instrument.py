#!/usr/bin/env python3
"""Draws the counter as seen from the front and writes it as a binary PPM (P6).

The picture is rendered at SS times its size with hard edges and box-filtered down, which
gives clean anti-aliased edges without any imaging library. make_photo.sh turns the PPM
into the JPEG that the information page shows.

    draw_instrument.py > instrument.ppm
"""

import math
import random
import sys

WIDTH, HEIGHT = 320, 239
SS = 4  # supersampling factor per axis


def lerp(a, b, t):
    t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def shade(c, f):
    return tuple(min(255.0, max(0.0, x * f)) for x in c)


# Paints: a constant colour, a colour per row, or a colour per pixel (all in picture units).
class Solid:
    def __init__(self, c):
        self.c = c

    def row(self, y):
        return self.c


class VGrad:
    def __init__(self, c0, c1, y0, y1):
        self.c0, self.c1, self.y0, self.y1 = c0, c1, y0, y1

    def row(self, y):
        return lerp(self.c0, self.c1, (y - self.y0) / (self.y1 - self.y0))


class PerPixel:
    def __init__(self, f):
        self.f = f

    def row(self, y):
        return None


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w * SS, h * SS
        n = self.w * self.h
        self.ch = [[0.0] * n, [0.0] * n, [0.0] * n]

    def _span(self, row, xa, xb, paint, colour, alpha):
        i0 = max(0, math.ceil(xa * SS - 0.5))
        i1 = min(self.w, math.ceil(xb * SS - 0.5))
        if i1 <= i0:
            return
        base = row * self.w
        y = (row + 0.5) / SS
        if colour is not None and alpha >= 1.0:
            for k in range(3):
                self.ch[k][base + i0:base + i1] = [colour[k]] * (i1 - i0)
            return
        r, g, b = self.ch
        for i in range(i0, i1):
            c = colour if colour is not None else paint.f((i + 0.5) / SS, y)
            if c is None:
                continue
            a = alpha
            if len(c) == 4:
                a *= c[3]
            j = base + i
            r[j] += (c[0] - r[j]) * a
            g[j] += (c[1] - g[j]) * a
            b[j] += (c[2] - b[j]) * a

    def fill(self, y0, y1, spans, paint, alpha=1.0):
        """spans(y) gives the covered [x0, x1) intervals of the row whose centre is y."""
        if isinstance(paint, tuple):
            paint = Solid(paint)
        r0 = max(0, math.ceil(y0 * SS - 0.5))
        r1 = min(self.h, math.ceil(y1 * SS - 0.5))
        for row in range(r0, r1):
            y = (row + 0.5) / SS
            colour = paint.row(y)
            for xa, xb in spans(y):
                self._span(row, xa, xb, paint, colour, alpha)

    # Shapes.
    def rect(self, x0, y0, x1, y1, paint, alpha=1.0):
        self.fill(y0, y1, lambda y: [(x0, x1)], paint, alpha)

    def rrect(self, x0, y0, x1, y1, r, paint, alpha=1.0):
        def spans(y):
            d = 0.0
            if y < y0 + r:
                d = y0 + r - y
            elif y > y1 - r:
                d = y - (y1 - r)
            inset = r - math.sqrt(max(0.0, r * r - d * d)) if d else 0.0
            return [(x0 + inset, x1 - inset)]

        self.fill(y0, y1, spans, paint, alpha)

    def circle(self, cx, cy, r, paint, alpha=1.0, inner=0.0):
        def spans(y):
            dy = y - cy
            if abs(dy) >= r:
                return []
            dx = math.sqrt(r * r - dy * dy)
            if inner and abs(dy) < inner:
                di = math.sqrt(inner * inner - dy * dy)
                return [(cx - dx, cx - di), (cx + di, cx + dx)]
            return [(cx - dx, cx + dx)]

        self.fill(cy - r, cy + r, spans, paint, alpha)

    def polygon(self, pts, paint, alpha=1.0):
        """Convex polygon."""
        ys = [p[1] for p in pts]

        def spans(y):
            xs = []
            n = len(pts)
            for k in range(n):
                (xa, ya), (xb, yb) = pts[k], pts[(k + 1) % n]
                if (ya <= y < yb) or (yb <= y < ya):
                    xs.append(xa + (y - ya) * (xb - xa) / (yb - ya))
            if len(xs) < 2:
                return []
            return [(min(xs), max(xs))]

        self.fill(min(ys), max(ys), spans, paint, alpha)

    def pixels(self):
        """Box-filters down to the picture's size, with a trace of sensor noise."""
        rng = random.Random(1964)
        out = bytearray()
        area = SS * SS
        for y in range(self.h // SS):
            for x in range(self.w // SS):
                noise = rng.uniform(-1.6, 1.6)
                for k in range(3):
                    ch = self.ch[k]
                    s = 0.0
                    for dy in range(SS):
                        base = (y * SS + dy) * self.w + x * SS
                        s += sum(ch[base:base + SS])
                    v = s / area + noise
                    out.append(int(min(255, max(0, round(v)))))
        return bytes(out)


# A 5 x 7 pixel font, enough for the lettering on the panel.
GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "11011", "10001"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "z": ["00000", "00000", "11111", "00010", "00100", "01000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    ",": ["00000", "00000", "00000", "00000", "00110", "00100", "01000"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    " ": ["00000"] * 7,
}


def text(cv, x, y, s, colour, scale=1.0, alpha=1.0):
    """Draws s with its top-left corner at x, y; returns the x after the last glyph."""
    for ch in s:
        rows = GLYPHS[ch]
        for j, line in enumerate(rows):
            for i, bit in enumerate(line):
                if bit == "1":
                    cv.rect(x + i * scale, y + j * scale, x + (i + 1) * scale,
                            y + (j + 1) * scale, colour, alpha)
        x += 6 * scale
    return x


def text_width(s, scale=1.0):
    return len(s) * 6 * scale - scale


def bevel_box(cv, x0, y0, x1, y1, face, light, dark, width=1.5, radius=0.0):
    """A raised box: light edge top-left, dark edge bottom-right, then the face."""
    if radius:
        cv.rrect(x0, y0, x1, y1, radius, dark)
        cv.rrect(x0, y0, x1 - width, y1 - width, radius, light)
        cv.rrect(x0 + width, y0 + width, x1 - width, y1 - width, max(0.0, radius - width),
                 face)
    else:
        cv.rect(x0, y0, x1, y1, dark)
        cv.rect(x0, y0, x1 - width, y1 - width, light)
        cv.rect(x0 + width, y0 + width, x1 - width, y1 - width, face)


# Seven segments, in the usual a..g order, for a digit cell of w x h with stroke t.
SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abdeg", "3": "abcdg", "4": "bcfg",
    "5": "acdfg", "6": "acdefg", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def segment_polygons(x, y, w, h, t, slant=0.12):
    g = t * 0.35  # gap between neighbouring segments
    m = y + h / 2

    def horiz(cy):
        return [(x + g, cy), (x + t / 2 + g, cy - t / 2), (x + w - t / 2 - g, cy - t / 2),
                (x + w - g, cy), (x + w - t / 2 - g, cy + t / 2), (x + t / 2 + g, cy + t / 2)]

    def vert(cx, ya, yb):
        return [(cx, ya + g), (cx + t / 2, ya + t / 2 + g), (cx + t / 2, yb - t / 2 - g),
                (cx, yb - g), (cx - t / 2, yb - t / 2 - g), (cx - t / 2, ya + t / 2 + g)]

    polys = {
        "a": horiz(y + t / 2),
        "g": horiz(m),
        "d": horiz(y + h - t / 2),
        "f": vert(x + t / 2, y + t / 2, m),
        "b": vert(x + w - t / 2, y + t / 2, m),
        "e": vert(x + t / 2, m, y + h - t / 2),
        "c": vert(x + w - t / 2, m, y + h - t / 2),
    }
    bottom = y + h
    return {k: [(px + (bottom - py) * slant, py) for px, py in p] for k, p in polys.items()}


def lcd_reading(cv, x, y, reading, w, h, t, pitch, lit, ghost):
    """Draws a reading like '10.000000': digits with their unlit segments faintly visible."""
    cells = []
    for ch in reading:
        if ch == ".":
            cells[-1] = (cells[-1][0], True)
        else:
            cells.append((ch, False))
    for n, (digit, point) in enumerate(cells):
        cx = x + n * pitch
        polys = segment_polygons(cx, y, w, h, t)
        for name, poly in polys.items():
            on = name in SEGMENTS[digit]
            cv.polygon(poly, lit if on else ghost)
        px = cx + w + (pitch - w) / 2 - t * 0.2
        cv.circle(px, y + h - t * 0.6, t * 0.7, lit if point else ghost)
    return x + len(cells) * pitch


# Colours.
PANEL_TOP = (250, 214, 64)
PANEL_BOTTOM = (226, 178, 28)
PANEL_LIGHT = (255, 240, 160)
PANEL_DARK = (150, 110, 8)
INK = (34, 30, 24)
LCD_TOP = (186, 204, 140)
LCD_BOTTOM = (160, 182, 118)
SEG_ON = (28, 38, 30)
SEG_GHOST = (170, 190, 128)


def background(cv):
    wall_top, wall_bottom = (206, 212, 220), (168, 176, 188)
    bench_top, bench_bottom = (132, 120, 106), (96, 86, 76)
    cv.rect(0, 0, WIDTH, 203, VGrad(wall_top, wall_bottom, 0, 203))
    cv.rect(0, 203, WIDTH, HEIGHT, VGrad(bench_top, bench_bottom, 203, HEIGHT))
    cv.rect(0, 203, WIDTH, 204.5, (150, 140, 126))  # front edge of the bench catches light

    # Soft shadow of the cabinet on the wall (light from the upper left) and on the bench.
    def wall_shadow(x, y):
        dx = max(0.0, max(20.0 - x, x - 314.0))
        dy = max(0.0, max(42.0 - y, y - 206.0))
        d = math.hypot(dx, dy)
        if d > 9.0:
            return None
        return (40, 44, 56, 0.35 * (1.0 - d / 9.0) ** 2)

    cv.rect(8, 30, 320, 203, PerPixel(wall_shadow))

    def bench_shadow(x, y):
        u = (x - 162.0) / 160.0
        v = (y - 207.0) / 9.0
        d = u * u + v * v
        if d > 1.0:
            return None
        return (30, 26, 22, 0.55 * (1.0 - d))

    cv.rect(0, 203, WIDTH, 218, PerPixel(bench_shadow))


def cabinet(cv):
    # Feet.
    for fx in (30, 258):
        cv.rrect(fx, 196, fx + 32, 208, 2.5, VGrad((58, 58, 62), (22, 22, 24), 196, 208))

    # Case: dark metal, lit from the top.
    cv.rrect(12, 32, 308, 202, 7, (18, 18, 20))
    cv.rrect(12.5, 32.5, 307.5, 201, 6.5, VGrad((112, 114, 122), (52, 53, 58), 32, 201))
    cv.rrect(14.5, 34.5, 305.5, 199.5, 5.5, VGrad((86, 88, 96), (40, 41, 46), 34, 200))
    # Highlight along the top edge of the case.
    cv.rect(20, 33.2, 300, 34.2, (170, 172, 180), 0.7)

    # Front panel set into the case, with a narrow shadow gap around it.
    cv.rrect(21, 41, 299, 193, 2.5, (14, 14, 14))
    bevel_box(cv, 22, 42, 298, 192, VGrad(PANEL_TOP, PANEL_BOTTOM, 42, 192),
              PANEL_LIGHT, PANEL_DARK, width=1.6, radius=2.0)
    # A faint sheen across the upper part of the panel.
    cv.polygon([(24, 44), (150, 44), (96, 120), (24, 120)], (255, 255, 255), 0.07)

    # Panel screws.
    for sx, sy in ((27.5, 47.5), (292.5, 47.5), (27.5, 186.5), (292.5, 186.5)):
        screw(cv, sx, sy, 2.8)


def screw(cv, cx, cy, r):
    cv.circle(cx + 0.6, cy + 0.7, r, (120, 90, 10), 0.6)

    def head(x, y):
        t = ((x - cx) + (y - cy)) / (2 * r) + 0.5
        return lerp((236, 236, 240), (110, 112, 120), t)

    cv.circle(cx, cy, r, PerPixel(head))
    cv.polygon([(cx - r * 0.75, cy + r * 0.45), (cx + r * 0.45, cy - r * 0.75),
                (cx + r * 0.75, cy - r * 0.45), (cx - r * 0.45, cy + r * 0.75)], (60, 60, 66))


def display(cv):
    # Bezel: a recessed dark frame, shadowed top-left, lit bottom-right (sunken).
    x0, y0, x1, y1 = 32, 60, 238, 108
    cv.rect(x0, y0, x1, y1, PANEL_LIGHT)
    cv.rect(x0, y0, x1 - 1.5, y1 - 1.5, PANEL_DARK)
    cv.rect(x0 + 1.5, y0 + 1.5, x1 - 1.5, y1 - 1.5, VGrad((30, 30, 34), (58, 58, 64), y0, y1))
    # The glass.
    gx0, gy0, gx1, gy1 = 38, 66, 232, 102
    cv.rect(gx0 - 1, gy0 - 1, gx1 + 1, gy1 + 1, (16, 16, 18))
    cv.rect(gx0, gy0, gx1, gy1, VGrad(LCD_TOP, LCD_BOTTOM, gy0, gy1))
    # Shadow cast by the bezel onto the liquid crystal.
    cv.rect(gx0, gy0, gx1, gy0 + 2.5, (40, 50, 30), 0.25)
    cv.rect(gx0, gy0, gx0 + 2, gy1, (40, 50, 30), 0.2)

    x = lcd_reading(cv, 44, 71, "10.000000", 12.0, 25, 3.0, 18.5, SEG_ON, SEG_GHOST)
    text(cv, x + 1.5, 83, "MHz", SEG_ON, scale=1.85)
    # Small annunciators at the top of the glass.
    text(cv, 44, 67.5, "GATE", SEG_ON, scale=0.5)
    text(cv, 200, 67.5, "FREQ A", SEG_ON, scale=0.5)

    # Reflection on the glass.
    cv.polygon([(120, 66), (160, 66), (126, 102), (86, 102)], (255, 255, 255), 0.09)
    cv.polygon([(168, 66), (178, 66), (144, 102), (134, 102)], (255, 255, 255), 0.06)

    # Lettering on the panel above the display.
    text(cv, 33, 50, "QUELMARO", INK, scale=1.0)
    label = "CITAC 1,3 GHz"
    text(cv, x1 - text_width(label, 0.9), 50.5, label, INK, scale=0.9)

    # Gate LED beside the lettering below the display.
    cv.circle(38, 115, 3.2, (90, 60, 10), 0.5)
    cv.circle(37.6, 114.6, 2.6, PerPixel(lambda x, y: lerp((255, 150, 130), (170, 10, 10),
                                                          math.hypot(x - 36.8, y - 113.8) / 3)))
    text(cv, 44, 112, "GATE", INK, scale=0.85)


def bnc(cv, cx, cy, label):
    # Label above the socket.
    text(cv, cx - text_width(label, 2.0) / 2, 124, label, INK, scale=2.0)

    # Square mounting flange with its shadow.
    cv.rrect(cx - 15 + 1.5, cy - 15 + 2, cx + 15 + 1.5, cy + 15 + 2, 3, (110, 80, 0), 0.5)
    bevel_box(cv, cx - 15, cy - 15, cx + 15, cy + 15, VGrad((210, 212, 216), (150, 152, 158),
              cy - 15, cy + 15), (245, 245, 248), (96, 98, 104), width=1.2, radius=3)

    # Barrel, brushed metal: the brightness turns with the angle around the axis.
    def metal(r_hi, r_lo, phase):
        def f(x, y):
            a = math.atan2(y - cy, x - cx)
            t = 0.5 + 0.5 * math.cos(2 * (a - phase))
            side = ((x - cx) + (y - cy)) * 0.012
            return lerp(r_lo, r_hi, t - side)
        return PerPixel(f)

    cv.circle(cx + 1.2, cy + 1.6, 11.5, (40, 40, 40), 0.45)
    cv.circle(cx, cy, 11.5, metal((248, 248, 252), (120, 122, 130), -2.3))
    cv.circle(cx, cy, 11.5, (70, 72, 78), inner=10.7)
    # Bayonet studs.
    for sx in (cx - 12.3, cx + 12.3):
        cv.circle(sx, cy, 2.0, metal((240, 240, 244), (110, 112, 120), -2.3))
    cv.circle(cx, cy, 8.2, metal((200, 202, 210), (90, 92, 100), 0.8))
    # Insulator and centre pin.
    cv.circle(cx, cy, 6.0, VGrad((120, 118, 110), (236, 232, 216), cy - 6, cy + 6))
    cv.circle(cx, cy, 5.0, VGrad((200, 196, 182), (246, 244, 234), cy - 5, cy + 5))
    cv.circle(cx, cy, 2.0, PerPixel(lambda x, y: lerp((255, 236, 150), (150, 110, 30),
                                                     ((x - cx) + (y - cy)) / 4 + 0.5)))
    cv.circle(cx, cy, 0.9, (60, 50, 20))

    # Small print under the socket.
    text(cv, cx - text_width("1 MOHM", 0.6) / 2, 171, "1 MOHM", INK, scale=0.6)


def push_button(cv, x0, y0, x1, y1, face_top, face_bottom):
    cv.rrect(x0 + 1, y0 + 1.6, x1 + 1, y1 + 1.6, 2, (90, 64, 0), 0.55)  # shadow on the panel
    cv.rrect(x0, y0, x1, y1, 2, (30, 30, 30))
    cv.rrect(x0 + 0.6, y0 + 0.6, x1 - 0.6, y1 - 0.6, 1.6, shade(face_bottom, 0.7))
    cv.rrect(x0 + 0.6, y0 + 0.6, x1 - 1.6, y1 - 1.6, 1.6, shade(face_top, 1.15))
    cv.rrect(x0 + 1.6, y0 + 1.6, x1 - 1.6, y1 - 1.6, 1.2, VGrad(face_top, face_bottom, y0, y1))


def buttons(cv):
    grey = ((222, 222, 218), (176, 176, 172))
    blue = ((120, 150, 210), (60, 86, 150))
    names = [("FREQ", "PER"), ("TIME", "TOT"), ("GATE", "HOLD"), ("RESET", "LOCAL")]
    for row, pair in enumerate(names):
        y = 60 + row * 24
        for col, name in enumerate(pair):
            x = 252 + col * 22
            colours = blue if (row, col) == (3, 0) else grey
            push_button(cv, x, y + 7, x + 17, y + 19, *colours)
            text(cv, x + 8.5 - text_width(name, 0.5) / 2, y + 2.5, name, INK, scale=0.5)

    # Power switch at the bottom right.
    text(cv, 252, 158, "POWER", INK, scale=0.6)
    push_button(cv, 252, 164, 291, 181, (70, 70, 74), (26, 26, 28))
    cv.rect(270.7, 168, 272.3, 177, (230, 60, 40))


def panel_lines(cv):
    # Printed frame around the input section.
    c = (60, 46, 10)
    cv.rect(36, 120, 208, 120.8, c, 0.75)
    cv.rect(36, 120, 36.8, 180, c, 0.75)
    cv.rect(207.2, 120, 208, 180, c, 0.75)
    cv.rect(36, 179.2, 208, 180, c, 0.75)
    # Divider between the display and the keys.
    cv.rect(245, 58, 245.8, 184, c, 0.5)


def main():
    cv = Canvas(WIDTH, HEIGHT)
    background(cv)
    cabinet(cv)
    display(cv)
    panel_lines(cv)
    for cx, label in ((72, "A"), (122, "B"), (172, "C")):
        bnc(cv, cx, 152, label)
    buttons(cv)
    data = cv.pixels()
    out = sys.stdout.buffer
    out.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
    out.write(data)


if __name__ == "__main__":
    main()
