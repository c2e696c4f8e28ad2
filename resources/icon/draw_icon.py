#!/usr/bin/env python3
"""Draws the main icon, a small counter seen from the front, as a 32 x 32 PNG with a
16-colour palette (4 bits per pixel, colour 0 transparent).

    draw_icon.py quelmaro.png
"""

import struct
import sys
import zlib

SIZE = 32

# The 16 colours, each with the letter that stands for it in the drawing below.
PALETTE = [
    (".", (0, 0, 0)),        # transparent
    ("#", (16, 16, 20)),     # outline
    ("d", (60, 62, 68)),     # case
    ("m", (116, 118, 126)),  # case highlight, socket edge
    ("s", (190, 192, 198)),  # buttons, socket metal
    ("w", (248, 248, 248)),  # highlights
    ("Y", (168, 124, 12)),   # panel shadow edge
    ("y", (240, 198, 40)),   # panel
    ("l", (255, 236, 130)),  # panel light edge
    ("G", (20, 70, 30)),     # lit segments
    ("g", (96, 196, 80)),    # display
    ("h", (170, 236, 150)),  # display highlight
    ("r", (210, 40, 30)),    # power switch
    ("o", (220, 170, 50)),   # centre pins
    ("b", (70, 100, 170)),   # function key
    ("k", (36, 36, 40)),     # display frame, button shadow
]
INDEX = {ch: i for i, (ch, _) in enumerate(PALETTE)}


def draw():
    px = [["."] * SIZE for _ in range(SIZE)]

    def rect(x0, y0, x1, y1, c):  # inclusive corners
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = c

    def put(x, y, c):
        px[y][x] = c

    # Feet and case.
    rect(4, 26, 8, 27, "#")
    rect(23, 26, 27, 27, "#")
    rect(1, 5, 30, 26, "#")
    rect(2, 6, 29, 25, "d")
    rect(3, 6, 28, 6, "m")
    for x, y in ((1, 5), (30, 5), (1, 26), (30, 26)):
        put(x, y, ".")

    # Yellow front panel, lit from the top left.
    rect(3, 8, 28, 24, "y")
    rect(3, 8, 28, 8, "l")
    rect(3, 8, 3, 24, "l")
    rect(3, 24, 28, 24, "Y")
    rect(28, 9, 28, 24, "Y")

    # Display with a reading.
    rect(5, 10, 20, 17, "k")
    rect(6, 11, 19, 16, "g")
    rect(6, 11, 19, 11, "h")
    digits = {
        "1": ["..G", "..G", "..G", "..G", "..G"],
        "0": ["GGG", "G.G", "G.G", "G.G", "GGG"],
    }
    for n, d in enumerate("100"):
        for j, row in enumerate(digits[d]):
            for i, c in enumerate(row):
                if c == "G":
                    put(7 + n * 4 + i, 12 + j, "G")

    # Three input sockets.
    socket = [".mmm.", "mswsm", "msosm", "mssmm", ".mmm."]
    for n in range(3):
        for j, row in enumerate(socket):
            for i, c in enumerate(row):
                if c != ".":
                    put(5 + n * 6 + i, 19 + j, c)

    # Push buttons at the right, the last one the power switch.
    for n, face in enumerate("ssbr"):
        y = 10 + n * 3
        rect(23, y, 26, y + 1, face)
        rect(23, y, 25, y, "w" if face == "s" else face)
        rect(27, y, 27, y + 1, "k")
        rect(23, y + 2, 27, y + 2, "Y")
    return px


def png(px):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for row in px:
        raw.append(0)  # filter: none
        idx = [INDEX[c] for c in row]
        for i in range(0, SIZE, 2):
            raw.append(idx[i] << 4 | idx[i + 1])
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0)  # 4-bit palette
    plte = b"".join(bytes(c) for _, c in PALETTE)
    trns = bytes([0])  # colour 0 is transparent, the rest opaque
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", plte)
            + chunk(b"tRNS", trns) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_icon.py OUT.png")
    with open(sys.argv[1], "wb") as f:
        f.write(png(draw()))


if __name__ == "__main__":
    main()
