// Fonts in place of GDI's: a face found through fontconfig by family name, weight, slant and character set,
// sized and rasterised with FreeType. A Font gives what a text renderer needs of a font: per character a
// grey-level bitmap of 65 levels with its black box, origin and advance; the font's kerning pairs; and its
// outline text metrics. All sizes are whole pixels.
//
// Sizes. A positive height is the em height (the character height) in pixels; a negative height is the cell
// height (ascent plus descent, from the OS/2 Windows metrics) the em is chosen for; 0 is refused. A width of
// 0 keeps the em square; a positive width is the average character width the font is stretched or narrowed
// to. Font units become pixels as round(units * em / units per em), a half rounded up.
//
// Look-up. The family is matched as fontconfig matches it: a family that is not installed gives a similar
// face (the closest family, weight and slant that cover the character set's language), never a failure.
// Where the chosen face lacks the slant or weight asked for, fontconfig's synthetic oblique or emboldening
// is applied.
//
// Threads: fontconfig look-ups may come from any thread. A Font is used by one thread at a time (its
// owner's lock); distinct Fonts are independent.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <memory>
#include <string>
#include <vector>

namespace qz::fonts {

// What a caller asks for.
struct FontRequest {
  std::u16string face_name;
  LONG height = 0;   // > 0: em height; < 0: cell height; in pixels
  LONG width = 0;    // 0: as designed; > 0: average character width in pixels
  LONG weight = 0;   // 1..1000 as in OpenType (400 normal, 700 bold); 0 and below: normal
  bool italic = false;
  DWORD charset = 0;  // a Windows character set number; picks the language a substitute face must cover
};

// Where fontconfig found the face for a request.
struct FaceLocation {
  std::string file;  // absolute path of the font file
  int index = 0;     // face index inside the file
  std::u16string family;
  bool synthetic_oblique = false;
  bool synthetic_bold = false;
  // The transformation fontconfig asks for (the synthetic oblique's shear, or a configured one): x' = xx * x +
  // xy * y, y' = yx * x + yy * y.
  double xx = 1, xy = 0, yx = 0, yy = 1;
};

// One character's bitmap. levels holds width * height coverage values 0..64 (64 = fully covered), rows
// top-down without gaps; a blank character (a space) has width and height 0 and no levels.
struct GlyphBitmap {
  std::vector<BYTE> levels;
  LONG width = 0;
  LONG height = 0;
  LONG origin_x = 0;    // x of the bitmap's left column relative to the pen
  LONG origin_y = 0;    // rows from the bitmap's top row up to the baseline
  LONG cell_inc_x = 0;  // advance of the pen after the character
  LONG cell_inc_y = 0;
};

// A kerning amount between two UTF-16 code units, in pixels.
struct KerningPair {
  char16_t first;
  char16_t second;
  LONG amount;
};

// The font's outline text metrics in pixels. Positions are above the baseline (the underscore position is
// negative: below it).
struct OutlineMetrics {
  LONG height = 0;  // ascent + descent
  LONG ascent = 0;
  LONG descent = 0;
  LONG ave_char_width = 0;
  LONG strikeout_size = 0;
  LONG strikeout_position = 0;
  LONG underscore_size = 0;
  LONG underscore_position = 0;
};

// fontconfig's match for a request: S_OK, or E_INVALIDARG for a name with a NUL, or E_FAIL when no face is
// installed at all.
HRESULT FindFace(const FontRequest& request, FaceLocation* out);

class Font {
 public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Finds, opens and sizes the face. E_INVALIDARG for a height of 0 or a negative width or a size too large
  // to rasterise; the failures of FindFace; E_FAIL when the face cannot be opened or sized, or is not a
  // scalable font.
  static HRESULT Open(const FontRequest& request, std::unique_ptr<Font>* out);

  const FaceLocation& Location() const { return location_; }
  LONG UnitsPerEm() const;

  // The bitmap of one code unit (a character the font lacks gives the font's missing-character glyph).
  // False, with *out emptied, when the font cannot produce it.
  bool RenderGlyph(char16_t ch, GlyphBitmap* out);
  // The pairs of the font's kerning table (horizontal pairs of format 0 subtables) that are not 0 at this
  // size, for every pair of code units that map to the two glyphs, in the table's order. A font without
  // the table has none.
  std::vector<KerningPair> KerningPairs() const;
  // False when the font has no metrics to give.
  bool GetOutlineMetrics(OutlineMetrics* out) const;

 private:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl, FaceLocation location);

  std::unique_ptr<Impl> impl_;
  FaceLocation location_;
};

}  // namespace qz::fonts
