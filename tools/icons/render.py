#!/usr/bin/env python3
"""Renders the pictures of pictures.tsv from the icon set.

Each row of the table names a picture (file name and size), the pictogram
of the icon set it shows and its colour, and how it is laid out (see the
table's head). All pictures of one run are placed on one sheet, an SVG
document that rsvg-convert renders in one go; Pillow cuts the pictures out
and writes them as PNG or GIF files.

    render.py web ICON_FOLDER OUT_FOLDER
        the web pages' images into OUT_FOLDER (GIF or PNG by their names)
        and the icon set's licence as OUT_FOLDER/icons-license.txt
    render.py client ICON_FOLDER OUT_FOLDER
        the client's pictures into OUT_FOLDER/img (each also twice as large
        as NAME@2x.png), the freedesktop names of the actions as
        img/theme-names.txt, the licence as img/icons-license.txt and the
        Qt resource file OUT_FOLDER/nvimages.qrc
    render.py --names web|client
        the names the table gives, one a line

ICON_FOLDER is the icon set's package folder (node_modules/@tabler/icons).
"""
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "pictures.tsv")

# The colours the table names; a row may also give "#rrggbb".
COLOURS = {
    "green": "#2b8a3e",   # calling, picking up, connected, confirming
    "red": "#c92a2a",     # hanging up, deleting, busy, errors
    "amber": "#d99a00",   # ringing, reminders, notes
    "blue": "#1c64b4",    # plain actions
    "grey": "#6b7280",    # idle, off, not available
    "orange": "#d9650d",  # ending, warnings
    "violet": "#7048b6",
    "teal": "#0f8a8a",
    "brown": "#8a5a2b",
    "dark": "#343a40",
    "white": "#ffffff",
    "black": "#000000",
}
PLATE = ("#fff3bf", "#f0b400")  # the "_on" look under the mouse: fill, edge
MATTE = (255, 255, 255)        # the pages' background, behind GIF edges


class Row:
    def __init__(self, fields, line):
        if len(fields) < 5:
            raise SystemExit("pictures.tsv:%d: needs where, name, size, pictogram, colour" % line)
        self.where, self.name, size, self.pictogram, colour = fields[:5]
        self.look = fields[5] if len(fields) > 5 and fields[5] != "-" else ""
        self.theme = fields[6] if len(fields) > 6 and fields[6] != "-" else ""
        w, _, h = size.partition("x")
        self.w, self.h = int(w), int(h or w)
        self.colour = COLOURS.get(colour, colour)
        if not re.fullmatch(r"#[0-9a-fA-F]{6}", self.colour):
            raise SystemExit("pictures.tsv:%d: unknown colour %s" % (line, colour))
        self.options = {}
        for part in filter(None, self.look.split(",")):
            key, _, value = part.partition("=")
            self.options[key] = value


def read_table(where=None):
    rows = []
    with open(TABLE, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            row = Row(line.split("\t"), number)
            if where is None or row.where == where:
                rows.append(row)
    names = [(r.where, r.name) for r in rows]
    if len(names) != len(set(names)):
        raise SystemExit("pictures.tsv: a name is given twice")
    return rows


SVG_BODY = re.compile(r"<svg\b[^>]*>(.*)</svg>", re.S)


def pictogram_body(folder, name):
    """The inner markup of a pictogram and whether it is filled."""
    if name.startswith("@"):
        path, filled = os.path.join(HERE, name[1:] + ".svg"), True
    else:
        style, _, base = name.rpartition(":")
        filled = style == "filled"
        path = os.path.join(folder, "icons", "filled" if filled else "outline", base + ".svg")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        raise SystemExit("pictures.tsv: no pictogram %s (%s)" % (name, path))
    body = SVG_BODY.search(text).group(1)
    # The set's invisible bounding square would only add an empty path.
    return body.replace('<path stroke="none" d="M0 0h24v24H0z" fill="none" />', ""), filled


def picture_svg(row, folder):
    """The markup of one picture in its own w x h user space."""
    w, h, o = row.w, row.h, row.options
    out = []
    if row.pictogram == "@clear":
        return ""
    if row.pictogram == "@fill":
        return '<rect width="%d" height="%d" fill="%s"/>' % (w, h, row.colour)
    side = min(w, h)
    if row.pictogram in ("@mark", "@logo"):
        body, _ = pictogram_body(folder, row.pictogram)
        view = (120.0, 25.0) if row.pictogram == "@logo" else (64.0, 64.0)
        scale = min(w / view[0], h / view[1])
        return '<g transform="translate(%g %g) scale(%g)">%s</g>' % (
            (w - view[0] * scale) / 2, (h - view[1] * scale) / 2, scale, body)
    ink = row.colour
    if "plate" in o:
        out.append('<rect x="0.5" y="0.5" width="%g" height="%g" rx="%g" fill="%s" stroke="%s"/>'
                   % (w - 1, h - 1, max(1.5, side / 6), PLATE[0], PLATE[1]))
    if "disc" in o:
        out.append('<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (w / 2, h / 2, side / 2 - 0.5, row.colour))
        ink = "#ffffff"
    body, filled = pictogram_body(folder, row.pictogram)
    # The pictogram's 24-unit square fills the picture, less a margin for
    # plates and discs; thin pictures keep their strokes at least a pixel wide.
    inner = side * (0.62 if "disc" in o else 0.8 if "plate" in o else 1.0)
    if "small" in o:
        inner *= 0.8
    scale = inner / 24.0
    stroke = max(2.0, 1.15 / scale) if side <= 16 else 2.0
    rotate = float(o.get("rotate", 0) or 0)
    attrs = 'fill="currentColor"' if filled else (
        'fill="none" stroke="currentColor" stroke-width="%g" stroke-linecap="round" stroke-linejoin="round"' % stroke)
    out.append('<g color="%s" transform="translate(%g %g) rotate(%g %g %g) scale(%g)" %s>%s</g>'
               % (ink, (w - inner) / 2, (h - inner) / 2, rotate, inner / 2, inner / 2, scale, attrs, body))
    if "badge" in o:
        size = max(7.0, side * (0.45 if side < 24 else 0.34))
        out.append('<g font-family="DejaVu Sans" font-weight="bold" font-size="%g" text-anchor="end">'
                   '<text x="%g" y="%g" fill="#ffffff" stroke="#ffffff" stroke-width="%g" stroke-linejoin="round">%s</text>'
                   '<text x="%g" y="%g" fill="%s">%s</text></g>'
                   % (size, w - 0.2, h - 0.5, size / 4, o["badge"], w - 0.2, h - 0.5, o.get("ink", "#1f2933"),
                      o["badge"]))
    return "".join(out)


def render(rows, folder, zoom):
    """name -> RGBA image of each row, rendered at the zoom factor."""
    gap, x, y, line_h, width = 2, 0, 0, 0, 1024
    placed = []
    for row in rows:
        if x + row.w > width:
            x, y, line_h = 0, y + line_h + gap, 0
        placed.append((row, x, y))
        x += row.w + gap
        line_h = max(line_h, row.h)
    height = y + line_h
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">' % (width, height)]
    for row, px, py in placed:
        parts.append('<svg x="%d" y="%d" width="%d" height="%d" overflow="hidden">%s</svg>'
                     % (px, py, row.w, row.h, picture_svg(row, folder)))
    parts.append("</svg>")
    with tempfile.TemporaryDirectory() as tmp:
        sheet = os.path.join(tmp, "sheet.svg")
        with open(sheet, "w", encoding="utf-8") as f:
            f.write("\n".join(parts))
        png = os.path.join(tmp, "sheet.png")
        subprocess.run(["rsvg-convert", "--zoom", str(zoom), "--output", png, sheet], check=True)
        image = Image.open(png).convert("RGBA")
        image.load()
    return {row.name: image.crop((px * zoom, py * zoom, (px + row.w) * zoom, (py + row.h) * zoom))
            for row, px, py in placed}


def save_gif(image, path):
    """A GIF of an RGBA picture: edges blended into the page's background,
    pixels less than half covered transparent."""
    alpha = image.getchannel("A")
    matte = Image.new("RGBA", image.size, MATTE + (255,))
    flat = Image.alpha_composite(matte, image).convert("RGB")
    paletted = flat.quantize(colors=255, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    clear = alpha.point(lambda a: 255 if a < 128 else 0)
    paletted.paste(255, mask=clear)
    paletted.save(path, transparency=255)


def licence(folder):
    with open(os.path.join(folder, "LICENSE"), encoding="utf-8") as f:
        return "The pictograms are from Tabler Icons, under this licence:\n\n" + f.read()


def write(path, data):
    with open(path, "w", encoding="utf-8") as f:
        f.write(data)


def main(argv):
    if len(argv) == 3 and argv[1] == "--names":
        print("\n".join(r.name for r in read_table(argv[2])))
        return 0
    if len(argv) != 4 or argv[1] not in ("web", "client"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    where, folder, out = argv[1:]
    rows = read_table(where)
    if where == "web":
        os.makedirs(out, exist_ok=True)
        for name, image in render(rows, folder, 1).items():
            path = os.path.join(out, name)
            if name.endswith(".gif"):
                save_gif(image, path)
            else:
                image.save(path, optimize=True)
        write(os.path.join(out, "icons-license.txt"), licence(folder))
        return 0
    img = os.path.join(out, "img")
    os.makedirs(img, exist_ok=True)
    files = []
    for zoom, suffix in ((1, ""), (2, "@2x")):
        for name, image in render(rows, folder, zoom).items():
            file = name[:-4] + suffix + ".png"
            image.save(os.path.join(img, file), optimize=True)
            files.append(file)
    write(os.path.join(img, "theme-names.txt"), "".join("%s %s\n" % (r.name, r.theme) for r in rows if r.theme))
    write(os.path.join(img, "icons-license.txt"), licence(folder))
    files += ["theme-names.txt", "icons-license.txt"]
    write(os.path.join(out, "nvimages.qrc"), '<RCC>\n  <qresource prefix="/">\n' +
          "".join("    <file>img/%s</file>\n" % f for f in files) + "  </qresource>\n</RCC>\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
