#!/usr/bin/python3
"""Reads a font's own tables with fontTools and writes what a renderer of it must measure, in pixels at one
em size: the outline text metrics (OS/2 and post tables), the height of the capital H (glyf), and per text the advance of every character (hmtx)
and the kerning amount between neighbours (the horizontal format 0 subtables of the kern table, summed).

    font_tables.py OUTPUT FONT_FILE PIXELS_PER_EM TEXT...

Font units become pixels as round(units * em / units_per_em), a half rounded up. Output lines:

    metric NAME VALUE
    advances INDEX A0 A1 ...
    kerning INDEX K0 K1 ...      (one amount per neighbouring pair)
"""
import sys

from fontTools.ttLib import TTFont


def main():
    output, font_file, em = sys.argv[1], sys.argv[2], int(sys.argv[3])
    texts = sys.argv[4:]
    font = TTFont(font_file)
    upem = font["head"].unitsPerEm

    def px(units):
        return (2 * units * em + upem) // (2 * upem)

    os2 = font["OS/2"]
    post = font["post"]
    metrics = {
        "ascent": px(os2.usWinAscent),
        "descent": px(os2.usWinDescent),
        "ave_char_width": px(os2.xAvgCharWidth),
        "strikeout_size": px(os2.yStrikeoutSize),
        "strikeout_position": px(os2.yStrikeoutPosition),
        "underscore_size": px(post.underlineThickness),
        "underscore_position": px(post.underlinePosition),
        "cap_height_units": font["glyf"]["H"].yMax,  # the top of the outline of H
        "units_per_em": upem,
    }
    metrics["height"] = metrics["ascent"] + metrics["descent"]

    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    pairs = {}
    if "kern" in font:
        for table in font["kern"].kernTables:
            horizontal = table.coverage & 0x1 and not table.coverage & 0x6
            if getattr(table, "format", 0) == 0 and horizontal:
                for key, value in table.kernTable.items():
                    pairs[key] = pairs.get(key, 0) + value

    def glyph(ch):
        return cmap.get(ord(ch), ".notdef")

    with open(output, "w", encoding="utf-8") as out:
        for name, value in metrics.items():
            out.write(f"metric {name} {value}\n")
        for index, text in enumerate(texts):
            advances = [px(hmtx[glyph(ch)][0]) for ch in text]
            kerning = [px(pairs.get((glyph(a), glyph(b)), 0)) for a, b in zip(text, text[1:])]
            out.write(f"advances {index} " + " ".join(map(str, advances)) + "\n")
            out.write(f"kerning {index} " + " ".join(map(str, kerning)) + "\n")


if __name__ == "__main__":
    main()
