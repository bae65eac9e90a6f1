"""Reference measures and images for the basic actors' tests, made with PIL independently of the system.

  reference.py png RAW WIDTH HEIGHT OUT
      premultiplied 0xAARRGGBB pixels (little-endian words) written as a straight-alpha RGBA PNG
  reference.py text FONTFILE SIZE OUT TEXT...
      per text: "text INDEX ASCENT DESCENT ADVANCE LEFT TOP RIGHT BOTTOM": the font's Windows ascent and
      descent and the text's advance from its own tables, and the ink box PIL draws relative to the pen at the
      baseline (right and bottom exclusive)
  reference.py image OUT WIDTH HEIGHT
      a test picture: opaque colour bands and a fully transparent column block, written as PNG
  reference.py compose IMAGE OUT WIDTH HEIGHT MODE SRC_L SRC_T SRC_R SRC_B DST_L DST_T DST_R DST_B
      the image's source rectangle copied (MODE copy: from the destination's corner, the rest of the
      destination opaque black), repeated (tile: anchored to the canvas origin) or resized (stretch, nearest)
      into the destination rectangle of a transparent WIDTH x HEIGHT canvas; written as raw straight RGBA bytes
"""
import sys

from fontTools.ttLib import TTFont
from PIL import Image, ImageDraw, ImageFont


def png(args):
    raw, width, height, out = args[0], int(args[1]), int(args[2]), args[3]
    data = open(raw, "rb").read()
    pixels = bytearray()
    for i in range(0, len(data), 4):
        b, g, r, a = data[i], data[i + 1], data[i + 2], data[i + 3]
        if 0 < a < 255:
            r, g, b = (min(255, (c * 255 + a // 2) // a) for c in (r, g, b))
        pixels += bytes((r, g, b, a))
    Image.frombytes("RGBA", (width, height), bytes(pixels)).save(out)


def text(args):
    """Metrics and advances from the font's own tables (OS/2 Windows metrics, hmtx; units to pixels rounded,
    a half up), the ink from PIL drawing the text with its pen on the baseline (coverage of 96 or more)."""
    size = int(args[1])
    font = ImageFont.truetype(args[0], size)
    tables = TTFont(args[0])
    upem = tables["head"].unitsPerEm
    cmap = tables.getBestCmap()
    hmtx = tables["hmtx"]

    def px(units):
        return (2 * units * size + upem) // (2 * upem)

    ascent, descent = px(tables["OS/2"].usWinAscent), px(tables["OS/2"].usWinDescent)
    with open(args[2], "w") as out:
        for i, t in enumerate(args[3:]):
            advance = sum(px(hmtx[cmap[ord(c)]][0]) for c in t)
            pad = 4 * size
            canvas = Image.new("L", (len(t) * 2 * size + 2 * pad, 4 * pad))
            ImageDraw.Draw(canvas).text((pad, 2 * pad), t, font=font, fill=255, anchor="ls")
            left, top, right, bottom = canvas.point(lambda v: 255 if v >= 96 else 0).getbbox()
            left, top, right, bottom = left - pad, top - 2 * pad, right - pad, bottom - 2 * pad
            out.write(f"text {i} {ascent} {descent} {advance} {left} {top} {right} {bottom}\n")


def image(args):
    out, width, height = args[0], int(args[1]), int(args[2])
    img = Image.new("RGBA", (width, height))
    colours = [(200, 30, 30, 255), (30, 160, 40, 255), (40, 60, 210, 255), (240, 220, 20, 255)]
    for y in range(height):
        for x in range(width):
            if width // 3 <= x < width // 3 + 4:
                img.putpixel((x, y), (0, 0, 0, 0))
            else:
                img.putpixel((x, y), colours[(x * 4 // width + 2 * (y * 2 // height)) % 4])
    img.save(out)


def compose(args):
    src = Image.open(args[0]).convert("RGBA")
    out, width, height, mode = args[1], int(args[2]), int(args[3]), args[4]
    sl, st, sr, sb, dl, dt, dr, db = (int(v) for v in args[5:13])
    part = src.crop((sl, st, sr, sb))
    canvas = Image.new("RGBA", (width, height))
    if mode == "copy":
        # The part at its natural size from the destination's corner; what it does not cover in the
        # destination is the copy's back colour, opaque black.
        canvas.paste((0, 0, 0, 255), (dl, dt, dr, db))
        w, h = min(part.width, dr - dl), min(part.height, db - dt)
        canvas.paste(part.crop((0, 0, w, h)), (dl, dt))
    elif mode == "tile":
        # Tiles anchored to the stage's origin: stage pixel (x, y) shows part pixel (x mod w, y mod h).
        for y in range(dt, db):
            for x in range(dl, dr):
                canvas.putpixel((x, y), part.getpixel((x % part.width, y % part.height)))
    else:
        canvas.paste(part.resize((dr - dl, db - dt), Image.NEAREST), (dl, dt))
    open(out, "wb").write(canvas.tobytes())


if __name__ == "__main__":
    {"png": png, "text": text, "image": image, "compose": compose}[sys.argv[1]](sys.argv[2:])
