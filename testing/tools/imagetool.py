#!/usr/bin/env python3
"""Makes and decodes the image files of the QZBitmap tests with Python's imaging library (PIL).

  imagetool.py make KIND PATH      writes a file of the given kind (see KINDS) with varied pixels
  imagetool.py decode PATH OUT     writes PIL's decode as straight-alpha R, G, B, A bytes, preceded by the
                                   width and height as two little-endian 32-bit numbers
  imagetool.py info PATH           prints the PNG's chunk types, then colour type, bit depth and interlace
"""
import struct
import sys
import zlib

from PIL import Image

W, H = 37, 23  # odd sizes: rows that are not multiples of any block


def rgba_pixels():
    return [((x * 7 + y * 3) % 256, (x * 11) % 256, (y * 13 + 5) % 256, (x * 17 + y * 29) % 256)
            for y in range(H) for x in range(W)]


def write_adam7(path, mode, pixels):
    """Writes an interlaced 8-bit PNG (RGB or RGBA) by hand: PIL reads such files but cannot write them."""
    channels = len(mode)
    raw = bytearray()
    for xs, ys, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        if xs >= W or ys >= H:
            continue
        for y in range(ys, H, dy):
            raw.append(0)  # filter type None
            for x in range(xs, W, dx):
                raw.extend(pixels[y * W + x][:channels])

    def chunk(ctype, body):
        return struct.pack(">I", len(body)) + ctype + body + struct.pack(">I", zlib.crc32(ctype + body))

    colour = 6 if channels == 4 else 2
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, colour, 0, 0, 1)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw))))
        f.write(chunk(b"IEND", b""))


def make(kind, path):
    px = rgba_pixels()
    if kind == "rgba":
        im = Image.new("RGBA", (W, H)); im.putdata(px); im.save(path)
    elif kind == "rgb":
        im = Image.new("RGB", (W, H)); im.putdata([p[:3] for p in px]); im.save(path)
    elif kind == "rgb-interlaced":
        write_adam7(path, "RGB", px)
    elif kind == "rgba-interlaced":
        write_adam7(path, "RGBA", px)
    elif kind == "rgb-key":
        im = Image.new("RGB", (W, H)); im.putdata([p[:3] if (i % 5) else (1, 2, 3) for i, p in enumerate(px)])
        im.save(path, transparency=(1, 2, 3))
    elif kind in ("palette", "palette-trns", "palette-4bit"):
        colours = 16 if kind == "palette-4bit" else 200
        im = Image.new("P", (W, H))
        im.putpalette([c for i in range(colours) for c in ((i * 37) % 256, (i * 91) % 256, (i * 53) % 256)])
        im.putdata([(x + y * 3) % colours for y in range(H) for x in range(W)])
        if kind == "palette-trns":
            im.save(path, transparency=bytes((i * 41) % 256 for i in range(150)))  # shorter than the palette
        elif kind == "palette-4bit":
            im.save(path, bits=4)
        else:
            im.save(path)
    elif kind == "grey":
        im = Image.new("L", (W, H)); im.putdata([p[0] for p in px]); im.save(path)
    elif kind == "grey-alpha":
        im = Image.new("LA", (W, H)); im.putdata([(p[0], p[3]) for p in px]); im.save(path)
    elif kind == "grey16":
        im = Image.new("I;16", (W, H)); im.putdata([(p[0] << 8) | p[1] for p in px]); im.save(path)
    elif kind in ("tga-top", "tga-bottom"):
        im = Image.new("RGBA", (W, H)); im.putdata(px)
        im.save(path, orientation=1 if kind == "tga-top" else -1, compression=None)
    elif kind == "huge-png":  # a valid header of 65536 x 32768 pixels, no image data behind it
        write_header_only_png(path, 65536, 32768)
    elif kind == "over-limit-png":  # a valid header of 8192 x 8193 pixels, no image data behind it
        write_header_only_png(path, 8192, 8193)
    else:
        raise SystemExit("unknown kind " + kind)


def write_header_only_png(path, width, height):
    def chunk(ctype, body):
        return struct.pack(">I", len(body)) + ctype + body + struct.pack(">I", zlib.crc32(ctype + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b""))


def decode(path, out):
    im = Image.open(path)
    im.load()
    if im.mode in ("I", "I;16", "I;16B"):
        data = [(v >> 8, v >> 8, v >> 8, 255) for v in im.getdata()]
    else:
        data = list(im.convert("RGBA").getdata())
    with open(out, "wb") as f:
        f.write(struct.pack("<II", im.width, im.height))
        f.write(bytes(c for p in data for c in p))


def info(path):
    data = open(path, "rb").read()
    pos, chunks = 8, []
    while pos < len(data):
        length, ctype = struct.unpack(">I4s", data[pos:pos + 8])
        chunks.append(ctype.decode())
        pos += 12 + length
    _, _, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    print(" ".join(dict.fromkeys(chunks)), colour, depth, interlace)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2], sys.argv[3])
    elif cmd == "decode":
        decode(sys.argv[2], sys.argv[3])
    elif cmd == "info":
        info(sys.argv[2])
