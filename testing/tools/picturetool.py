#!/usr/bin/env python3
"""Pictures for the basic actors' tests, made and composed with Python's imaging library (PIL).

  picturetool.py image PATH W H
      writes an RGBA PNG of W x H pixels, every pixel either opaque (varied colours) or fully transparent
  picturetool.py compose OUT MODE W H CLEAR FILL L T R B CL CT CR CB PICTURE
      composes what a background shows on a W x H surface cleared to CLEAR (0xAARRGGBB, decimal): FILL over
      the area (L, T, R, B), then the picture (its crop rectangle CL CT CR CB, all of it when empty) in MODE:
        copy  at its own size from the area's top-left corner; the area is first cut to the picture's size,
              and what the cropped picture leaves of that cut area is opaque black
        tile  repeated over the area, anchored to the surface's origin
      Opaque pixels replace, fully transparent ones leave. OUT receives the width and height (little-endian
      32-bit) and then straight R, G, B, A bytes per pixel.
"""
import struct
import sys

from PIL import Image


def argb(value):
    v = int(value)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255)


def image(path, w, h):
    im = Image.new("RGBA", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            if (x * 3 + y * 5) % 7 == 0:
                px.append((0, 0, 0, 0))
            else:
                px.append(((x * 37 + 11) % 256, (y * 53 + 7) % 256, (x * y * 13 + 101) % 256, 255))
    im.putdata(px)
    im.save(path)


def compose(out, mode, w, h, clear, fill, area, crop, picture):
    canvas = Image.new("RGBA", (w, h), argb(clear))
    l, t, r, b = area
    canvas.paste(Image.new("RGBA", (r - l, b - t), argb(fill)), (l, t))
    pic = Image.open(picture).convert("RGBA")
    cl, ct, cr, cb = crop
    src = pic.crop((cl, ct, cr, cb)) if cr > cl and cb > ct else pic
    if mode == "copy":
        ow, oh = min(r - l, pic.width), min(b - t, pic.height)
        cw, ch = min(ow, src.width), min(oh, src.height)
        canvas.alpha_composite(src.crop((0, 0, cw, ch)), (l, t))
        black = (0, 0, 0, 255)  # the part of the cut area the cropped picture leaves
        if ow > cw:
            canvas.paste(Image.new("RGBA", (ow - cw, ch), black), (l + cw, t))
        if oh > ch:
            canvas.paste(Image.new("RGBA", (ow, oh - ch), black), (l, t + ch))
    elif mode == "tile":
        tiled = Image.new("RGBA", (w, h))
        for y in range(0, h, src.height):
            for x in range(0, w, src.width):
                tiled.paste(src, (x, y))
        canvas.alpha_composite(tiled.crop((l, t, r, b)), (l, t))
    else:
        raise SystemExit("unknown mode " + mode)
    with open(out, "wb") as f:
        f.write(struct.pack("<II", w, h))
        f.write(canvas.tobytes())


def main(argv):
    if argv[1] == "image":
        image(argv[2], int(argv[3]), int(argv[4]))
    elif argv[1] == "compose":
        n = [int(v) for v in argv[4:16]]
        compose(argv[2], argv[3], n[0], n[1], n[2], n[3], n[4:8], n[8:12], argv[16])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
