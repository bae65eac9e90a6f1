// QZGlyph: one character's coverage mask as a font renderer caches and draws it, and QZGlyphTarget, the
// pixels one drawing pass writes into.
//
// A mask holds lWidth x lHeight coverage values 0..255, rows top-down without gaps; a blank character (a
// space) has no mask. It is placed relative to the pen: its left column at pen x + lOriginX, its top row at
// pen y - lOriginY (lOriginY is the number of rows from the top row up to the baseline). After the character
// the pen moves by (lCellIncX, lCellIncY).
//
// Masks are made from raw coverage in one of three kinds:
//   - copy: the rows as they are;
//   - soften: one pixel larger on every side; each value is (8 c + 4 (up + down) + left + right) / 18 over the
//     source pixel and its four neighbours, with 0 outside the source. Text and shadows are drawn with it.
//   - edge: one pixel larger on every side; each value is min(255, |Gx| + |Gy|) of the 3 x 3 Sobel kernels.
//     Samples take the source value inside the source and the nearest edge pixel on the one-pixel frame
//     around it (a corner of the frame takes the source's corner pixel); everything farther out is 0. The
//     outline pass draws the edge mask of the softened glyph, two pixels beyond the font's own bitmap.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <vector>

enum class QZMaskKind : int32_t {
  kCopy = 0,
  kSoften = 1,
  kEdge = 2,
};

// The pixels of one pass: 32-bit 0xAARRGGBB (premultiplied), pixel (x, y) at
// pdwBits[(y - lOriginY) * pitch + (x - lOriginX)], the pitch being lPitch or, when that is negative, lWidth.
struct QZGlyphTarget {
  DWORD* pdwBits = nullptr;
  LONG lWidth = 0;
  LONG lHeight = 0;
  LONG lOriginX = 0;  // coordinates of the first target pixel
  LONG lOriginY = 0;
  int64_t lPenX = 0;  // the pen; 64-bit so that no advance can overflow it
  int64_t lPenY = 0;
  DWORD dwColor = 0;  // straight alpha
  LONG lPitch = 0;
};

class QZGlyph {
 public:
  // Sets the glyph from raw coverage (rows sourcePitch bytes apart; a negative pitch means the width). Null
  // coverage or an empty size gives a glyph without a mask; the six numbers are kept as given then.
  void Assign(const BYTE* coverage, LONG width, LONG height, LONG originX, LONG originY, LONG cellIncX,
              LONG cellIncY, QZMaskKind kind, LONG sourcePitch = -1);
  // Sets the glyph from another glyph's mask and numbers.
  void AssignFrom(const QZGlyph& other, QZMaskKind kind);

  // Blends the pass colour into the target by the mask's coverage c, for the part of the mask inside the
  // target: with r = (alpha * c + 127) / 255, every colour channel becomes (old * (255 - r) + colour * r) / 255
  // and alpha r + old alpha * (255 - r) / 255, each quotient rounded to the nearest integer (a half up).
  // Coverage 0 leaves a pixel unchanged; full coverage of an opaque colour replaces it.
  void Draw(const QZGlyphTarget& target) const;

  bool HasMask() const { return !coverage_.empty(); }
  // The mask (lWidth x lHeight values), or null for a blank glyph.
  const BYTE* Coverage() const { return coverage_.empty() ? nullptr : coverage_.data(); }

  LONG lWidth = 0;
  LONG lHeight = 0;
  LONG lOriginX = 0;
  LONG lOriginY = 0;
  LONG lCellIncX = 0;
  LONG lCellIncY = 0;

 private:
  std::vector<BYTE> coverage_;
};
