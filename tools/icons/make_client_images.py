#!/usr/bin/env python3
"""Draws the desktop client's pictures and writes them as PNG files with the
Qt resource file that builds them into nvdesk (served under ":/img/").

The client asks for its pictures by name: the numbered icon sets
"<size>_<nnnn>.png" (16, 24, 32 and 54 pixels; the 24-pixel set has no
number 0068) and the named pictures of the table below with their sizes.
Every picture is drawn here from a few shapes (rounded frames, discs, bars,
arrows and a small pixel font) in a few colours.

    make_client_images.py OUTPUT_FOLDER   (writes img/*.png and nvimages.qrc)
    make_client_images.py --list          (the names it draws with their sizes)
"""
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- the names

NUMBERED = {16: list(range(1, 67)), 24: list(range(1, 68)) + [69], 32: list(range(1, 58)), 54: list(range(1, 69))}

NAMED = {
    "app_bill_off.png": (50, 50), "app_bill_small.png": (16, 16), "app_client.png": (50, 50),
    "app_menu_tray.png": (16, 16), "app_menu_tray_16.png": (16, 16), "app_monitor_icon.png": (16, 16),
    "app_phone_off.png": (50, 50), "app_phone_small.png": (16, 16), "app_set_off.png": (50, 50),
    "app_set_small.png": (16, 16), "app_settings_off.png": (50, 50), "callers.png": (20, 20),
    "clear.png": (20, 20), "close.png": (20, 20), "contact_edit.png": (20, 20),
    "cstatus_connected.png": (24, 24), "cstatus_disconnected_error.png": (24, 24), "cstatus_idle.png": (24, 24),
    "dial.png": (20, 20), "dial_next.png": (20, 20), "dial_state.png": (20, 20), "ds_contact.png": (16, 16),
    "ds_number.png": (24, 24), "ds_number_in.png": (24, 24), "ds_number_out.png": (24, 24),
    "ds_number_pd.png": (24, 24), "ds_reminder.png": (20, 20), "ds_reminder_due.png": (16, 16),
    "external.png": (46, 46), "hangup.png": (20, 20), "headset.png": (20, 20), "headset_on.png": (20, 20),
    "hide.png": (16, 16), "hide_notify_large.png": (11, 32), "icon_mobile.png": (8, 9), "klicktel.png": (32, 32),
    "klicktel_ip.png": (32, 32), "ldap.png": (32, 32), "lookup.png": (20, 20), "mac_addr.png": (32, 32),
    "note.png": (20, 20), "note_edit.png": (20, 20), "obs_cb.png": (20, 20), "odbc.png": (32, 32),
    "ok.png": (20, 20), "outlook.png": (32, 32), "phone.png": (60, 55), "powerdial.png": (20, 20),
    "reminder.png": (15, 16), "reminder_edit.png": (20, 20), "ring.png": (40, 40),
    "show_notify_small.png": (10, 10), "norvia.png": (64, 64), "vcard.png": (32, 32),
}
NAMED.update({"cstatus_alerted%d.png" % i: (24, 24) for i in range(5)})
NAMED.update({"cstatus_connect_pending%d.png" % i: (24, 24) for i in range(4)})
NAMED.update({"cstatus_disconnect_pending%d.png" % i: (24, 24) for i in range(4)})
NAMED.update({"ok_cursor_%04d.png" % i: (32, 32) for i in range(1, 11)})


def all_names():
    """(name, width, height) of every picture, numbered sets first."""
    out = []
    for size, numbers in NUMBERED.items():
        out += [("%d_%04d.png" % (size, n), size, size) for n in numbers]
    out += [(name, w, h) for name, (w, h) in sorted(NAMED.items())]
    return out

# ------------------------------------------------------------------ canvas

CLEAR = (0, 0, 0, 0)
PALETTE = [(40, 110, 190), (50, 150, 80), (200, 120, 30), (170, 50, 60),
           (110, 70, 170), (30, 140, 150), (120, 120, 120), (190, 160, 30)]
WHITE = (255, 255, 255, 255)
DARK = (40, 40, 50, 255)

# 3 x 5 digits and a few letters, rows top to bottom, "1" is a set pixel.
FONT = {
    "0": "111101101101111", "1": "010110010010111", "2": "111001111100111", "3": "111001111001111",
    "4": "101101111001001", "5": "111100111001111", "6": "111100111101111", "7": "111001010010010",
    "8": "111101111101111", "9": "111101111001111",
}
for letter, rows in {"A": "010101111101101", "B": "110101110101110", "C": "011100100100011",
                     "D": "110101101101110", "E": "111100110100111", "F": "111100110100100",
                     "H": "101101111101101", "K": "101110100110101", "L": "100100100100111",
                     "M": "101111111101101", "N": "110101101101101", "O": "010101101101010",
                     "P": "110101110100100", "R": "110101110101101", "S": "011100010001110",
                     "V": "101101101101010", "W": "101101111111101"}.items():
    FONT[letter] = rows


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[CLEAR] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rounded(self, x0, y0, x1, y1, fill, edge, r):
        for y in range(y0, y1):
            for x in range(x0, x1):
                dx = max(x0 + r - x - 0.5, 0, x - (x1 - r) + 0.5)
                dy = max(y0 + r - y - 0.5, 0, y - (y1 - r) + 0.5)
                d = (dx * dx + dy * dy) ** 0.5
                if d <= r:
                    self.set(x, y, edge if d > r - 1.2 or x in (x0, x1 - 1) or y in (y0, y1 - 1) else fill)

    def disc(self, cx, cy, r, c, ring=None):
        for y in range(self.h):
            for x in range(self.w):
                d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                if d <= r:
                    self.set(x, y, ring if ring and d > r - 1.2 else c)

    def bar(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.set(x, y, c)

    def text(self, s, cx, cy, c, scale=1):
        width = len(s) * 4 * scale - scale
        x = int(cx - width / 2)
        y = int(cy - 5 * scale / 2)
        for ch in s:
            rows = FONT.get(ch.upper())
            if rows:
                for i, bit in enumerate(rows):
                    if bit == "1":
                        self.bar(x + (i % 3) * scale, y + (i // 3) * scale,
                                 x + (i % 3 + 1) * scale, y + (i // 3 + 1) * scale, c)
            x += 4 * scale

    def png(self):
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

# --------------------------------------------------------------- drawings


def colour(i, alpha=255):
    return PALETTE[i % len(PALETTE)] + (alpha,)


def lighter(c):
    return tuple(min(255, v + (255 - v) // 2) for v in c[:3]) + (255,)


def numbered(size, number):
    """A rounded tile in one of eight colours with a light mark of one of
    four shapes and, from 24 pixels on, the number's last two digits."""
    cv = Canvas(size, size)
    fill = colour(number)
    cv.rounded(1, 1, size - 1, size - 1, fill, DARK, max(2, size // 6))
    mark = lighter(fill)
    shape = (number // len(PALETTE)) % 4
    m = size // 4
    if shape == 0:
        cv.disc(size / 2, size / 2, size / 4, mark)
    elif shape == 1:
        cv.bar(m, m, size - m, size - m, mark)
    elif shape == 2:
        cv.bar(m, size // 2 - max(1, size // 10), size - m, size // 2 + max(1, size // 10), mark)
    else:
        for y in range(m, size - m):
            half = (y - m) // 2
            cv.bar(size // 2 - half, y, size // 2 + half + 1, y + 1, mark)
    if size >= 24:
        cv.text("%02d" % (number % 100), size / 2, size / 2, DARK if shape != 2 else WHITE, scale=max(1, size // 24))
    return cv


STATE_COLOURS = {"alerted": (230, 180, 30), "connect_pending": (60, 130, 220), "connected": (50, 170, 70),
                 "disconnect_pending": (200, 110, 40), "disconnected_error": (200, 40, 40), "idle": (150, 150, 150)}


def call_state(name, w, h):
    """A disc in the state's colour; animation frames carry 0 to 4 dots."""
    stem = name[len("cstatus_"):-len(".png")]
    frame = stem[-1] if stem[-1].isdigit() else None
    base = stem[:-1] if frame else stem
    cv = Canvas(w, h)
    cv.disc(w / 2, h / 2, w / 2 - 1, STATE_COLOURS[base] + (255,), ring=DARK)
    if frame is not None:
        for i in range(int(frame)):
            cv.disc(5 + i * 3.5, h / 2, 1.3, WHITE)
    elif base == "disconnected_error":
        for i in range(6, w - 6):
            cv.bar(i, i, i + 2, i + 1, WHITE)
            cv.bar(w - i - 2, i, w - i, i + 1, WHITE)
    return cv


def cursor(w, h, frame):
    """A ring of ten dots, the frame's dot dark: a turning wait cursor."""
    import math
    cv = Canvas(w, h)
    for i in range(10):
        a = 2 * math.pi * i / 10
        cv.disc(w / 2 + math.cos(a) * (w / 2 - 5), h / 2 + math.sin(a) * (h / 2 - 5), 3,
                DARK if i == frame - 1 else (170, 170, 190, 255))
    return cv


def named(name, w, h):
    if name.startswith("cstatus_"):
        return call_state(name, w, h)
    if name.startswith("ok_cursor_"):
        return cursor(w, h, int(name[len("ok_cursor_"):-4]))
    stem = name[:-4]
    number = sum(ord(c) for c in stem)
    cv = Canvas(w, h)
    fill = colour(number)
    if name == "norvia.png":
        cv.disc(w / 2, h / 2, w / 2 - 1, (30, 70, 140, 255), ring=DARK)
        cv.text("N", w / 2, h / 2, WHITE, scale=6)
        return cv
    if stem in ("ring", "external", "phone"):
        cv.disc(w / 2, h / 2, min(w, h) / 2 - 1, fill, ring=DARK)
    elif min(w, h) >= 8:
        cv.rounded(0, 0, w, h, fill, DARK, max(1, min(w, h) // 5))
    else:
        cv.bar(0, 0, w, h, fill)
    letters = "".join(part[0] for part in stem.replace("app_", "").split("_") if part and part[0].isalpha())[:2]
    scale = max(1, min(w, h) // 16)
    if min(w, h) >= 10 and letters:
        cv.text(letters if min(w, h) >= 20 else letters[0], w / 2, h / 2, WHITE, scale=scale)
    return cv


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        for name, w, h in all_names():
            print(name, w, h)
        return 0
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(os.path.join(out, "img"), exist_ok=True)
    files = []
    for name, w, h in all_names():
        if name in NAMED:
            cv = named(name, w, h)
        else:
            size, number = name[:-4].split("_")
            cv = numbered(int(size), int(number))
        with open(os.path.join(out, "img", name), "wb") as f:
            f.write(cv.png())
        files.append(name)
    with open(os.path.join(out, "nvimages.qrc"), "w") as f:
        f.write('<RCC>\n  <qresource prefix="/">\n')
        for name in files:
            f.write("    <file>img/%s</file>\n" % name)
        f.write("  </qresource>\n</RCC>\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
