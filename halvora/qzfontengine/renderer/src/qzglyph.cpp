// QZGlyph: mask kinds and drawing; see qzfontengine/qzglyph.h.
#include "qzfontengine/qzglyph.h"

#include <algorithm>
#include <cstdlib>

namespace {

// x / 255 rounded to the nearest integer (a half up), exact for every x up to 255 * 255 * 2.
constexpr DWORD Div255Round(DWORD x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// Reads a source mask with the edge mask's rules: inside the source its values, on the one-pixel frame
// around it the nearest edge pixel, farther out 0.
class FramedSource {
 public:
  // Only the pointer is kept, so the mask must outlive this object. Width and height must be at
  // least 1, or the clamp in At would have an upper bound below its lower one; Assign returns
  // early for empty sizes.
  FramedSource(const BYTE* rows, LONG width, LONG height, LONG pitch)
      : rows_(rows), width_(width), height_(height), pitch_(pitch) {}

  int At(LONG x, LONG y) const {
    // Tested before clamping, which would otherwise extend the edge pixels without limit. For a
    // width of 3, x = -1 reads column 0, x = 3 reads column 2 and x = 4 gives 0.
    if (x < -1 || x > width_ || y < -1 || y > height_) return 0;
    x = std::clamp<LONG>(x, 0, width_ - 1);
    y = std::clamp<LONG>(y, 0, height_ - 1);
    return rows_[static_cast<size_t>(y) * static_cast<size_t>(pitch_) + static_cast<size_t>(x)];
  }

 private:
  const BYTE* rows_;
  LONG width_, height_, pitch_;
};

}  // namespace

void QZGlyph::Assign(const BYTE* coverage, LONG width, LONG height, LONG originX, LONG originY, LONG cellIncX,
                     LONG cellIncY, QZMaskKind kind, LONG sourcePitch) {
  // Empties the old mask before the source is read, so coverage must not point into this glyph's
  // own mask; AssignFrom makes a copy for that case.
  coverage_.clear();
  lWidth = width;
  lHeight = height;
  lOriginX = originX;
  lOriginY = originY;
  lCellIncX = cellIncX;
  lCellIncY = cellIncY;
  // The numbers are already stored, so a blank character still advances the pen.
  if (!coverage || width <= 0 || height <= 0) return;
  // Source rows may be padded: with width 5 and pitch 8, row 2 starts at byte 16. The stored mask
  // is always packed.
  const LONG pitch = sourcePitch < 0 ? width : sourcePitch;
  auto source = [&](LONG x, LONG y) -> int {
    if (x < 0 || x >= width || y < 0 || y >= height) return 0;
    return coverage[static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x)];
  };

  if (kind == QZMaskKind::kCopy) {
    coverage_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (LONG y = 0; y < height; ++y)
      std::copy_n(coverage + static_cast<size_t>(y) * static_cast<size_t>(pitch), width,
                  coverage_.begin() + static_cast<ptrdiff_t>(y) * width);
    // A copy does not grow, so it leaves before the size and origin are adjusted.
    return;
  }

  // Both filters grow the mask by one pixel on every side: output (x, y) lies over source (x - 1, y - 1).
  const LONG out_width = width + 2;
  const LONG out_height = height + 2;
  coverage_.resize(static_cast<size_t>(out_width) * static_cast<size_t>(out_height));
  BYTE* out = coverage_.data();
  if (kind == QZMaskKind::kSoften) {
    for (LONG y = 0; y < out_height; ++y) {
      for (LONG x = 0; x < out_width; ++x) {
        const LONG sx = x - 1, sy = y - 1;
        // The weights add up to 18, so a solid area keeps its value and the result never exceeds
        // 255. A single pixel of 255 becomes 113, with 56 above and below, 14 at the sides and 0
        // in the corners.
        const int sum = 8 * source(sx, sy) + 4 * (source(sx, sy - 1) + source(sx, sy + 1)) + source(sx - 1, sy) +
                        source(sx + 1, sy);
        *out++ = static_cast<BYTE>(sum / 18);
      }
    }
  } else {
    const FramedSource s(coverage, width, height, pitch);
    for (LONG y = 0; y < out_height; ++y) {
      for (LONG x = 0; x < out_width; ++x) {
        const LONG px = x - 1, py = y - 1;
        // Solid areas cancel out and only borders remain: a single pixel of 255 gives 0 in the
        // centre and 255 all around. The sum can go far beyond a byte, hence the cap when it is
        // stored.
        const int gx = (s.At(px + 1, py - 1) + 2 * s.At(px + 1, py) + s.At(px + 1, py + 1)) -
                       (s.At(px - 1, py - 1) + 2 * s.At(px - 1, py) + s.At(px - 1, py + 1));
        const int gy = (s.At(px - 1, py + 1) + 2 * s.At(px, py + 1) + s.At(px + 1, py + 1)) -
                       (s.At(px - 1, py - 1) + 2 * s.At(px, py - 1) + s.At(px + 1, py - 1));
        *out++ = static_cast<BYTE>(std::min(255, std::abs(gx) + std::abs(gy)));
      }
    }
  }
  lWidth = out_width;
  lHeight = out_height;
  // Shifts the larger mask so that its content stays over the same pixels; lOriginY counts
  // upwards, so one more row on top means + 1. An 8 x 10 mask at (2, 10) becomes 10 x 12 at (1,
  // 11), with the advances unchanged.
  lOriginX = originX - 1;
  lOriginY = originY + 1;
}

void QZGlyph::AssignFrom(const QZGlyph& other, QZMaskKind kind) {
  if (&other == this) {
    const QZGlyph copy = other;
    Assign(copy.Coverage(), copy.lWidth, copy.lHeight, copy.lOriginX, copy.lOriginY, copy.lCellIncX, copy.lCellIncY,
           kind);
    return;
  }
  // The pitch is left at its default, the width, because stored masks have no gaps.
  Assign(other.Coverage(), other.lWidth, other.lHeight, other.lOriginX, other.lOriginY, other.lCellIncX,
         other.lCellIncY, kind);
}

void QZGlyph::Draw(const QZGlyphTarget& target) const {
  if (coverage_.empty() || !target.pdwBits) return;
  // Clipping works in 64 bits. With the pen at -3, origin 1 and width 8, the mask covers -2 to 5;
  // in a target starting at 0, drawing begins at mask column 2.
  const int64_t x0 = target.lPenX + lOriginX;
  const int64_t y0 = target.lPenY - lOriginY;
  const int64_t left = std::max<int64_t>(x0, target.lOriginX);
  const int64_t right = std::min<int64_t>(x0 + lWidth, int64_t{target.lOriginX} + target.lWidth);
  const int64_t top = std::max<int64_t>(y0, target.lOriginY);
  const int64_t bottom = std::min<int64_t>(y0 + lHeight, int64_t{target.lOriginY} + target.lHeight);
  if (left >= right || top >= bottom) return;

  // Counted in pixels, not bytes, since it steps a DWORD pointer.
  const int64_t pitch = target.lPitch < 0 ? target.lWidth : target.lPitch;
  const DWORD color = target.dwColor;
  const DWORD alpha = color >> 24, red = (color >> 16) & 0xFF, green = (color >> 8) & 0xFF, blue = color & 0xFF;
  for (int64_t y = top; y < bottom; ++y) {
    // Relies on lWidth still matching the stored mask, although the field is public.
    const BYTE* mask = coverage_.data() + (y - y0) * lWidth + (left - x0);
    DWORD* pixel = target.pdwBits + (y - target.lOriginY) * pitch + (left - target.lOriginX);
    for (int64_t x = left; x < right; ++x, ++mask, ++pixel) {
      const DWORD c = *mask;
      if (c == 0) continue;
      const DWORD r = (alpha * c + 127) / 255;
      const DWORD k = 255 - r;
      const DWORD old = *pixel;
      // Cannot exceed 255, since the second term is at most k. For an opaque colour with red 200
      // and coverage 128 over an opaque pixel with red 100: r = 128, k = 127, alpha 255, red 150.
      const DWORD a = r + Div255Round((old >> 24) * k);
      const DWORD rr = Div255Round(((old >> 16) & 0xFF) * k + red * r);
      const DWORD gg = Div255Round(((old >> 8) & 0xFF) * k + green * r);
      const DWORD bb = Div255Round((old & 0xFF) * k + blue * r);
      *pixel = (a << 24) | (rr << 16) | (gg << 8) | bb;
    }
  }
}
