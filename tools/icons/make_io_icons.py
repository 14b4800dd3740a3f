#!/usr/bin/env python3
"""Draws the state images of virtual I/O items as 16 x 16 PNG files into the
web root's image folder: io_0001.png (an unknown item) to io_0028.png.

Each image is a rounded frame in the colour of the item's kind (input,
output, switched by an extension, by a timer group, fixed) with a mark for
its state; the images that already exist stay as they are.

    make_io_icons.py [IMAGE_FOLDER]   (default: webroot/images of this tree)
"""
import os
import struct
import sys
import zlib

SIZE = 16
GREY = (160, 160, 160)
KINDS = {  # image number: (frame colour, mark)
    1: (GREY, "dot"),
    2: ((40, 120, 200), "in"), 3: ((40, 120, 200), "in"), 4: ((40, 120, 200), "in"), 5: ((40, 120, 200), "in"),
    6: ((60, 160, 60), "ext"), 7: ((60, 160, 60), "ext"), 8: ((60, 160, 60), "in"),
    9: ((210, 90, 40), "out"), 10: ((210, 40, 40), "out"), 11: ((210, 90, 40), "out"),
    12: ((120, 60, 170), "in"), 13: ((120, 60, 170), "ext"), 14: ((120, 60, 170), "ext"),
    15: ((200, 160, 20), "out"), 16: ((200, 160, 20), "in"), 17: ((200, 160, 20), "ext"), 18: ((200, 160, 20), "ext"),
    19: ((60, 160, 60), "dot"), 20: ((200, 160, 20), "dot"),
    21: ((20, 150, 150), "out"), 22: ((60, 160, 60), "timer"), 23: ((120, 60, 170), "timer"),
    24: ((200, 160, 20), "timer"), 25: ((20, 150, 150), "timer"), 26: ((20, 150, 150), "ext"),
    27: ((20, 150, 150), "ext"), 28: ((20, 150, 150), "in"),
}


def draw(colour, mark):
    px = [[(255, 255, 255, 0)] * SIZE for _ in range(SIZE)]
    for i in range(1, SIZE - 1):
        for j in (1, SIZE - 2):
            px[i][j] = px[j][i] = colour + (255,)
    for y in range(5, 11):
        for x in range(5, 11):
            inside = {"dot": (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 6,
                      "in": x <= 8 + (y - 5) // 2 and x >= 5,
                      "out": x >= 7 - (y - 5) // 2,
                      "ext": y >= 8 or x in (7, 8),
                      "timer": (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 9 and not (x > 7 and y < 8)}[mark]
            if inside:
                px[y][x] = colour + (255,)
    return px


def png(px):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "webroot", "images")
    for number, (colour, mark) in sorted(KINDS.items()):
        path = os.path.join(folder, "io_%04d.png" % number)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(png(draw(colour, mark)))


if __name__ == "__main__":
    main()
