#!/usr/bin/env python3
"""Draws the web pages' small button and list images and writes them as GIF
files into the web root's image folder.

Every image is drawn here from a few shapes (frames, discs, lines, arrows and
a small pixel font) in a few colours; an "_on" image is its "_off" image
highlighted, as the pages show it under the mouse.  The images that were in
the web root before this script stay as they are: its table names only the
images that were missing.

    make_icons.py [IMAGE_FOLDER]   (default: webroot/images of this tree)
    make_icons.py --list           (the names it draws, one a line)
"""
import os
import sys

# ---------------------------------------------------------------- GIF file

def lzw_codes(pixels, min_size):
    """The GIF variant of LZW: variable code width up to 12 bits, a clear
    code first and whenever the table is full, the end code last."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = []  # (code, width)
    width = min_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    out.append((clear, width))
    prefix = ()
    for p in pixels:
        word = prefix + (p,)
        if word in table:
            prefix = word
            continue
        out.append((table[prefix], width))
        if next_code < 4096:
            table[word] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            out.append((clear, width))
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            width = min_size + 1
        prefix = (p,)
    if prefix:
        out.append((table[prefix], width))
    out.append((end, width))
    data, acc, bits = bytearray(), 0, 0
    for code, w in out:
        acc |= code << bits
        bits += w
        while bits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc & 0xFF)
    return bytes(data)


def gif_bytes(width, height, palette, pixels, transparent=0):
    """A GIF89a image; palette index `transparent` shows the page behind."""
    bits = 1
    while (1 << bits) < len(palette):
        bits += 1
    colours = list(palette) + [(0, 0, 0)] * ((1 << bits) - len(palette))
    head = b"GIF89a" + width.to_bytes(2, "little") + height.to_bytes(2, "little")
    head += bytes([0x80 | 0x70 | (bits - 1), 0, 0])
    head += b"".join(bytes(c) for c in colours)
    head += bytes([0x21, 0xF9, 4, 1, 0, 0, transparent, 0])
    head += b"\x2C" + bytes(4) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00"
    min_size = max(2, bits)
    data = lzw_codes(pixels, min_size)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return head + bytes([min_size]) + blocks + b"\x00\x3B"

# ------------------------------------------------------------------ canvas

# The colours; index 0 is transparent.
PALETTE = {
    "none": (255, 255, 255), "white": (255, 255, 255), "black": (32, 32, 40),
    "grey": (150, 156, 164), "light": (224, 230, 238), "blue": (40, 88, 160),
    "sky": (120, 168, 224), "green": (40, 140, 64), "red": (192, 40, 40),
    "yellow": (255, 203, 51), "orange": (230, 128, 32), "brown": (140, 96, 48),
    "violet": (120, 72, 160), "teal": (24, 128, 136), "paper": (250, 246, 226),
    "dark": (72, 80, 96),
}
NAMES = list(PALETTE)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [0] * (w * h)

    def set(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = NAMES.index(colour)

    def get(self, x, y):
        return NAMES[self.px[y * self.w + x]]

    def fill(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1 + 1):
            self.set(x, y0, colour)
            self.set(x, y1, colour)
        for y in range(y0, y1 + 1):
            self.set(x0, y, colour)
            self.set(x1, y, colour)

    def box(self, x0, y0, x1, y1, inside, edge):
        self.fill(x0, y0, x1, y1, inside)
        self.frame(x0, y0, x1, y1, edge)

    def line(self, x0, y0, x1, y1, colour):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def disc(self, cx, cy, r, inside, edge=None):
        for y in range(self.h):
            for x in range(self.w):
                d = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                if d <= r * r:
                    self.set(x, y, edge if edge and d > (r - 1.2) ** 2 else inside)

    def text(self, x, y, chars, colour):
        for ch in chars:
            rows = FONT[ch]
            for dy, row in enumerate(rows):
                for dx, bit in enumerate(row):
                    if bit == "#":
                        self.set(x + dx, y + dy, colour)
            x += len(rows[0]) + 1

    def text_centred(self, chars, colour, dy=0):
        width = sum(len(FONT[c][0]) + 1 for c in chars) - 1
        self.text((self.w - width) // 2, (self.h - 5) // 2 + dy, chars, colour)


# A 3x5 pixel font: upper-case letters, digits and a few signs.
FONT = {
    "A": ["###", "#.#", "###", "#.#", "#.#"], "B": ["##.", "#.#", "##.", "#.#", "##."],
    "C": ["###", "#..", "#..", "#..", "###"], "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "E": ["###", "#..", "##.", "#..", "###"], "F": ["###", "#..", "##.", "#..", "#.."],
    "G": ["###", "#..", "#.#", "#.#", "###"], "H": ["#.#", "#.#", "###", "#.#", "#.#"],
    "I": ["###", ".#.", ".#.", ".#.", "###"], "K": ["#.#", "#.#", "##.", "#.#", "#.#"],
    "L": ["#..", "#..", "#..", "#..", "###"], "M": ["#.#", "###", "###", "#.#", "#.#"],
    "N": ["##.", "#.#", "#.#", "#.#", "#.#"], "O": ["###", "#.#", "#.#", "#.#", "###"],
    "P": ["###", "#.#", "###", "#..", "#.."], "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "S": ["###", "#..", "###", "..#", "###"], "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "U": ["#.#", "#.#", "#.#", "#.#", "###"], "V": ["#.#", "#.#", "#.#", "#.#", ".#."],
    "W": ["#.#", "#.#", "###", "###", "#.#"], "X": ["#.#", "#.#", ".#.", "#.#", "#.#"],
    "Z": ["###", "..#", ".#.", "#..", "###"], "0": ["###", "#.#", "#.#", "#.#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"], "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"], "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"], "6": ["###", "#..", "###", "#.#", "###"],
    "7": ["###", "..#", ".#.", ".#.", ".#."], "8": ["###", "#.#", "###", "#.#", "###"],
    "9": ["###", "#.#", "###", "..#", "###"], "?": ["###", "..#", ".##", "...", ".#."],
    "i": [".#.", "...", "##.", ".#.", "###"], "+": ["...", ".#.", "###", ".#.", "..."],
    "-": ["...", "...", "###", "...", "..."], "*": ["#.#", ".#.", "#.#", "...", "..."],
}

# ------------------------------------------------------------------ shapes
# Each shape draws on a canvas with a main colour; sizes scale from 16x16.

def plate(c, colour, edge="dark"):
    """The button plate: a framed square with its corners cut."""
    c.box(0, 0, c.w - 1, c.h - 1, colour, edge)
    for x, y in ((0, 0), (c.w - 1, 0), (0, c.h - 1), (c.w - 1, c.h - 1)):
        c.set(x, y, "none")


def badge(letters, colour, ink="white"):
    def draw(c):
        plate(c, colour)
        c.text_centred(letters, ink)
    return draw


def plus(colour):
    def draw(c):
        m, t = c.w // 2, max(1, c.w // 8)
        c.fill(2, m - t, c.w - 3, m + t - 1 + (c.w % 2), colour)
        c.fill(m - t, 2, m + t - 1 + (c.w % 2), c.h - 3, colour)
    return draw


def cross(colour):
    def draw(c):
        for d in range(2):
            c.line(2 + d, 2, c.w - 3, c.h - 3 - d, colour)
            c.line(2, 2 + d, c.w - 3 - d, c.h - 3, colour)
            c.line(c.w - 3 - d, 2, 2, c.h - 3 - d, colour)
            c.line(c.w - 3, 2 + d, 2 + d, c.h - 3, colour)
    return draw


def check(colour):
    def draw(c):
        for d in range(2):
            c.line(2, c.h // 2 + d, c.w // 2 - 2, c.h - 4 + d, colour)
            c.line(c.w // 2 - 2, c.h - 4 + d, c.w - 3, 3 + d, colour)
    return draw


def pencil(colour):
    def draw(c):
        n = c.w
        for d in range(-1, 2):
            c.line(3 + d, n - 4, n - 4 + d, 3, colour)
        c.line(2, n - 3, 3, n - 3, "black")
        c.set(n - 3, 2, "red")
        c.set(n - 2, 3, "red")
    return draw


def funnel(colour):
    def draw(c):
        for y in range(2, 8):
            c.fill(1 + (y - 2), y, 14 - (y - 2), y, colour)
        c.fill(7, 8, 8, 13, colour)
        c.line(1, 2, 14, 2, "dark")
    return draw


def funnel_arrow(colour, inward):
    def draw(c):
        funnel("grey")(c)
        if inward:
            arrow_shape(c, 9, 13, 15, 13, colour)
        else:
            arrow_shape(c, 15, 13, 9, 13, colour)
    return draw


def triangle(colour, up):
    """A filled triangle pointing up or down, as the small move buttons of
    the list editors show it."""
    def draw(c):
        rows = c.h // 2
        for k in range(rows):
            y = (c.h - rows) // 2 + (k if up else rows - 1 - k)
            c.fill(c.w // 2 - k - 1 + (c.w % 2), y, c.w // 2 + k, y, colour)
    return draw


def arrow_shape(c, x0, y0, x1, y1, colour):
    """A horizontal arrow from x0 to x1 (head at x1), 3 pixels high."""
    c.line(x0, y0, x1, y1, colour)
    step = 1 if x1 > x0 else -1
    for k in (1, 2):
        c.set(x1 - step * k, y1 - k, colour)
        c.set(x1 - step * k, y1 + k, colour)


def call_arrow(colour, inward):
    def draw(c):
        handset("grey")(c)
        if inward:
            c.line(14, 1, 9, 6, colour)
            c.fill(9, 4, 9, 6, colour)
            c.fill(9, 6, 11, 6, colour)
        else:
            c.line(9, 6, 14, 1, colour)
            c.fill(14, 1, 14, 3, colour)
            c.fill(12, 1, 14, 1, colour)
    return draw


def handset(colour):
    def draw(c):
        s = c.w / 16
        pts = [(2, 4), (3, 3), (5, 3), (6, 5), (5, 7), (7, 10), (9, 11), (11, 10), (13, 11), (13, 13), (12, 14), (9, 14),
               (5, 12), (2, 8)]
        pts = [(round(x * s), round(y * s)) for x, y in pts]
        for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
            c.line(x0, y0, x1, y1, colour)
        flood(c, round(4 * s), round(9 * s), colour)
    return draw


def flood(c, x, y, colour):
    todo, start = [(x, y)], c.get(x, y)
    if start == colour:
        return
    while todo:
        x, y = todo.pop()
        if 0 <= x < c.w and 0 <= y < c.h and c.get(x, y) == start:
            c.set(x, y, colour)
            todo += [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]


def book(open_, colour):
    def draw(c):
        if open_:
            c.box(1, 3, 7, 13, "paper", colour)
            c.box(8, 3, 14, 13, "paper", colour)
            for y in (6, 8, 10):
                c.line(3, y, 5, y, "grey")
                c.line(10, y, 12, y, "grey")
        else:
            c.box(3, 1, 12, 14, colour, "dark")
            c.fill(4, 1, 4, 14, "dark")
            c.box(6, 4, 10, 6, "paper", "paper")
    return draw


def envelope(colour):
    def draw(c):
        c.box(1, 3, 14, 12, "paper", colour)
        c.line(1, 3, 7, 8, colour)
        c.line(14, 3, 8, 8, colour)
    return draw


def globe(colour):
    def draw(c):
        c.disc(8, 8, 7, "sky", colour)
        c.line(1, 8, 14, 8, colour)
        c.line(8, 1, 8, 14, colour)
        for y in (4, 11):
            c.line(3, y, 12, y, colour)
    return draw


def document(colour, mark=None):
    def draw(c):
        c.box(3, 1, 12, 14, "paper", "dark")
        c.set(12, 1, "none")
        c.line(10, 1, 12, 3, "dark")
        for y in (4, 6, 8, 10):
            c.line(5, y, 10, y, colour)
        if mark == "out":
            c.fill(9, 9, 15, 13, "none")
            arrow_shape(c, 8, 11, 15, 11, "green")
        elif mark:
            c.fill(8, 9, 15, 15, "none")
            c.text(9, 10, mark, colour)
    return draw


def archive(colour, move=False):
    def draw(c):
        c.box(1, 3, 14, 6, colour, "dark")
        c.box(2, 6, 13, 14, colour, "dark")
        c.fill(6, 8, 9, 9, "dark")
        if move:
            c.fill(9, 0, 15, 4, "none")
            arrow_shape(c, 9, 2, 15, 2, "green")
    return draw


def coin(colour):
    def draw(c):
        c.disc(8, 8, 7, colour, "brown")
        c.text_centred("C", "brown")
    return draw


def clock(colour):
    def draw(c):
        c.disc(8, 8, 7, "white", colour)
        c.line(8, 8, 8, 3, "black")
        c.line(8, 8, 11, 10, "black")
    return draw


def rows(colour):
    def draw(c):
        c.box(1, 2, 14, 13, "white", "dark")
        c.fill(2, 3, 13, 4, colour)
        for y in (6, 8, 10, 12):
            c.line(3, y, 12, y, "grey")
    return draw


def bars(colour):
    def draw(c):
        c.line(1, 14, 14, 14, "dark")
        c.line(1, 1, 1, 14, "dark")
        for x, h in ((3, 5), (6, 10), (9, 7), (12, 12)):
            c.fill(x, 14 - h, x + 1, 13, colour)
    return draw


def graph(colour):
    def draw(c):
        c.line(1, 14, 14, 14, "dark")
        c.line(1, 1, 1, 14, "dark")
        pts = [(2, 11), (5, 8), (8, 10), (11, 4), (14, 2)]
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            c.line(x0, y0, x1, y1, colour)
            c.line(x0, y0 + 1, x1, y1 + 1, colour)
    return draw


def tag(colour):
    """A luggage tag: the picker of a project."""
    def draw(c):
        c.box(5, 4, 14, 11, colour, "dark")
        c.line(5, 4, 2, 7, "dark")
        c.line(2, 8, 5, 11, "dark")
        flood(c, 4, 7, colour)
        c.set(4, 7, "white")
        c.set(4, 8, "white")
    return draw


def house(colour):
    def draw(c):
        for k in range(7):
            c.line(8 - k, 1 + k, 7 + k, 1 + k, colour)
        c.box(3, 8, 12, 14, "paper", "dark")
        c.fill(7, 10, 8, 14, "brown")
    return draw


def note(colour):
    def draw(c):
        c.box(2, 1, 13, 14, colour, "brown")
        for y in (4, 7, 10):
            c.line(4, y, 11, y, "brown")
    return draw


def person(colour, letters=None, corner=None):
    """A person (head and shoulders), with letters on the chest or a marker."""
    def draw(c):
        c.disc(8, 4.5, 3.5, colour)
        c.disc(8, 16, 7.5, colour)
        if letters:
            c.text_centred(letters, "white", dy=4)
        if corner:
            c.box(11, 0, 15, 4, corner, "dark")
    return draw


def device(colour, label):
    """A telephone system: a cabinet with a row of ports and its label."""
    def draw(c):
        c.box(1, 4, c.w - 2, c.h - 5, "light", "dark")
        c.fill(2, 5, c.w - 3, 9, colour)
        for x in range(4, c.w - 4, 3):
            c.fill(x, c.h - 10, x + 1, c.h - 8, "black")
        c.text(4, 12, label, colour)
    return draw


def disc_letter(colour, letters, ink="white"):
    def draw(c):
        c.disc(c.w / 2, c.h / 2, c.w / 2, colour, "dark")
        c.text_centred(letters, ink)
    return draw


def solid(colour):
    def draw(c):
        c.fill(0, 0, c.w - 1, c.h - 1, colour)
    return draw


def lamp(colour):
    """A round state lamp."""
    def draw(c):
        c.disc(7, 7, 6, colour, "dark")
    return draw


def on_plate(shape, colour="light"):
    """A shape on a plain button plate."""
    def draw(c):
        plate(c, colour)
        shape(c)
    return draw


def doubled(shape):
    """A 16x16 shape drawn twice as large, for the big tool buttons."""
    def draw(c):
        small = Canvas(c.w // 2, c.h // 2)
        shape(small)
        c.px = [small.px[(y // 2) * small.w + x // 2] for y in range(c.h) for x in range(c.w)]
    return draw


def highlight(c):
    """The "_on" look: a yellow frame around the image."""
    c.frame(0, 0, c.w - 1, c.h - 1, "yellow")

# ------------------------------------------------------------------- table
# name: (size of the square image in pixels, draw).  "<name>_on" pairs are made from "<name>_off".

ICONS = {
    # Call charges.
    "bill_archive": (16, archive("brown")),
    "bill_archive_move_off": (16, archive("brown", move=True)),
    "bill_cm_cash": (16, coin("yellow")),
    "bill_cm_time": (16, clock("blue")),
    "bill_in": (16, call_arrow("green", True)),
    "bill_out": (16, call_arrow("red", False)),
    "bill_inout": (16, badge("IO", "teal")),
    "bill_new": (16, badge("N", "orange")),
    "bill_p_pick_e_off": (16, tag("green")),
    "bill_p_pick_d_off": (16, tag("grey")),
    "bill_vm_browse": (16, rows("blue")),
    "bill_vm_statistic_comp": (16, bars("teal")),
    "bill_vm_statistic_prog": (16, graph("red")),
    "pick_project": (16, tag("sky")),
    "filter": (16, funnel("blue")),
    "filter_in": (16, funnel_arrow("green", True)),
    "filter_out": (16, funnel_arrow("red", False)),
    "book_open_off": (16, book(True, "blue")),
    "book_closed_off": (16, book(False, "blue")),
    "export_off": (16, document("grey", "out")),
    "pbx_recv_off": (16, badge("R", "teal")),
    "hs_0006": (16, disc_letter("blue", "?")),
    "help_off": (16, disc_letter("blue", "?")),
    "i": (16, disc_letter("blue", "i")),
    # Contacts.
    "dial": (16, handset("green")),
    "mail": (16, envelope("blue")),
    "web": (16, globe("blue")),
    "edit_off": (11, on_plate(pencil("blue"))),
    "edit_sm_off": (11, on_plate(pencil("blue"))),
    # The move up and move down buttons of a list editor's rows.
    "arrow_u_sm": (11, triangle("dark", True)),
    "arrow_d_sm": (11, triangle("dark", False)),
    "delete_sm_on": (11, on_plate(cross("red"), "yellow")),
    "new_sm_off": (11, on_plate(plus("green"))),
    "contact_comm": (16, handset("blue")),
    "contact_address": (16, house("red")),
    "contact_note": (16, note("yellow")),
    "ok_off": (16, on_plate(check("green"))),
    "cancel_off": (16, on_plate(cross("red"))),
    "page_up": (12, badge("+", "blue")),
    "page_down": (12, badge("-", "blue")),
    # Extensions of the telephone system, as its lists show them.
    "user_user": (16, person("blue")),
    "user_user_sec": (16, person("blue", corner="grey")),
    "user_systel": (16, person("teal", "S")),
    "user_systel_dect": (16, person("teal", "SD")),
    "user_dect": (16, person("violet", "D")),
    "user_dect_sec": (16, person("violet", "D", corner="grey")),
    "user_isdn": (16, person("green", "I")),
    "user_door": (16, badge("T", "brown")),
    "user_relay": (16, badge("R", "dark")),
    "user_relay_sec": (16, badge("R", "grey")),
    "user_group": (16, badge("G", "green")),
    "user_box": (16, badge("VM", "orange")),
    "user_nobody": (16, person("grey")),
    "user_alarm": (16, badge("A", "red")),
    "user_audio": (16, badge("AU", "teal")),
    "user_bell": (16, badge("B", "yellow", "black")),
    "user_router": (16, badge("RT", "blue")),
    "user_eib": (16, badge("E", "violet")),
    "user_ais": (16, badge("AI", "sky", "black")),
    "user_batch_dial": (16, badge("BD", "orange")),
    "user_free": (16, badge("-", "light", "grey")),
    "user_ambig": (16, badge("?", "yellow", "black")),
    "user_keybox": (16, badge("K", "teal")),
    "user_template": (16, badge("TP", "grey")),
    # Telephone system families.
    "family_m3": (32, device("blue", "M3")),
    "family_m5": (32, device("blue", "M5")),
    "family_m7": (32, device("blue", "M7")),
    "family_m9": (32, device("blue", "M9")),
    "family_ts": (32, device("teal", "TS")),
    "family_oem": (32, device("grey", "OEM")),
    # Configuration pages.
    "file_nvf": (16, document("blue", "N")),
    "pbx_file_new": (16, document("green", "+")),
    "load_off": (16, document("blue", "L")),
    "save_off": (16, document("blue", "S")),
    "save_as_off": (16, document("violet", "S")),
    "pbx_send_off": (16, badge("W", "orange")),
    "big_load_off": (32, doubled(document("blue", "L"))),
    "big_new_off": (32, doubled(document("green", "+"))),
    "big_pbx_recv_off": (32, doubled(badge("R", "teal"))),
    "pbx_recv_big_off": (32, doubled(badge("R", "teal"))),
    "pbx_recv_big_fast_off": (32, doubled(badge("RF", "teal"))),
    "mode_personal_off": (16, person("blue")),
    "shift": (16, badge("+", "dark")),
    "key_tool_confirm": (16, on_plate(check("green"))),
    "key_tool_copy": (16, badge("C", "blue")),
    "key_tool_duplicate": (16, badge("2", "blue")),
    "key_tool_exchange": (16, badge("X", "violet")),
    "key_tool_stop": (16, on_plate(cross("red"))),
    "dr_mode_unused": (16, badge("-", "light", "grey")),
    "dr_mode_2_wire_door": (16, badge("2T", "brown")),
    "dr_mode_4_wire_door": (16, badge("4T", "brown")),
    "dr_mode_4_wire_door_ext": (16, badge("4E", "brown")),
    "dr_mode_4_wire_relay_audio": (16, badge("4A", "teal")),
    "dr_mode_4_wire_relay_relay": (16, badge("4R", "dark")),
    "dr_mode_single_relay": (16, badge("1R", "dark")),
    "dr_mode_alarm": (16, badge("A", "red")),
    "dr_mode_baby": (16, badge("B", "sky", "black")),
    "dr_mode_malfunc": (16, badge("M", "orange")),
    # States of relays and inputs on the door page: a lamp off or on, an
    # input idle, active, faulty or triggered.
    "ios_0001": (16, lamp("grey")),
    "ios_0002": (16, lamp("yellow")),
    "ios_0003": (16, lamp("green")),
    "ios_0004": (16, lamp("orange")),
    "ios_0005": (16, lamp("red")),
    "ios_0006": (16, lamp("violet")),
    "print_frame_black": (1, solid("black")),
    "print_frame_gray": (1, solid("grey")),
    "print_frame_white": (1, solid("white")),
}

# The highlighted twins of "_off" images the pages swap in under the mouse.
ON_PAIRS = ["bill_p_pick_e", "bill_p_pick_d", "help", "edit", "edit_sm", "ok", "cancel", "mode_personal"]


def norvia_mark():
    """The Norvia logo of the title bars (120x25): a rounded blue square with
    a white wave running through it, then the name in block letters."""
    c = Canvas(120, 25)
    c.fill(1, 2, 21, 22, "blue")
    c.fill(2, 1, 20, 23, "blue")
    for x, y in ((1, 2), (21, 2), (1, 22), (21, 22)):
        c.set(x, y, "none")
    # The wave: a call's sound going out and back, two strokes thick.
    wave = [12, 10, 8, 7, 7, 8, 10, 12, 14, 16, 17, 17, 16, 14, 12]
    for i, y in enumerate(wave):
        c.fill(4 + i, y - 1, 4 + i, y + 1, "white")
    c.fill(3, 11, 3, 13, "white")
    c.fill(19, 11, 19, 13, "white")
    # "NORVIA" in the pixel font, three times its size.
    x = 28
    for ch in "NORVIA":
        for dy, row in enumerate(FONT[ch]):
            for dx, bit in enumerate(row):
                if bit == "#":
                    c.fill(x + dx * 3, 5 + dy * 3, x + dx * 3 + 2, 5 + dy * 3 + 2, "dark")
        x += 9 + 6
    return c


def images():
    """name -> (width, height, pixels) of every image this script draws."""
    out = {"oem": norvia_mark()}
    for name, (size, draw) in ICONS.items():
        c = Canvas(size, size)
        draw(c)
        out[name] = c
    for base in ON_PAIRS:
        off = out[base + "_off"]
        c = Canvas(off.w, off.h)
        c.px = list(off.px)
        highlight(c)
        out[base + "_on"] = c
    return out


def main(argv):
    if argv[1:] == ["--list"]:
        print("\n".join(sorted(images())))
        return 0
    here = os.path.dirname(os.path.abspath(__file__))
    folder = argv[1] if len(argv) > 1 else os.path.join(here, "..", "..", "webroot", "images")
    os.makedirs(folder, exist_ok=True)
    palette = list(PALETTE.values())
    for name, c in sorted(images().items()):
        path = os.path.join(folder, name + ".gif")
        data = gif_bytes(c.w, c.h, palette, c.px)
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
