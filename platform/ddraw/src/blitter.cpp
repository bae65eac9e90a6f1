// Colour fill and nearest-pixel stretch copy (see blitter.h).
#include "blitter.h"

#include <algorithm>
#include <cstring>

namespace qz::ddraw {

namespace {

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// For each of `out` destination positions, the source offset under its centre when `in` source positions
// are spread over them: floor((2 i + 1) * in / (2 out)).
std::vector<LONG> NearestMap(LONG in, LONG out) {
  std::vector<LONG> map(static_cast<size_t>(out));
  for (LONG i = 0; i < out; ++i) {
    map[static_cast<size_t>(i)] =
        static_cast<LONG>((2 * static_cast<int64_t>(i) + 1) * in / (2 * static_cast<int64_t>(out)));
  }
  return map;
}

}  // namespace

void FillRect(const PixelPlane& plane, const RECT& r, uint32_t colour) {
  for (LONG y = r.top; y < r.bottom; ++y) {
    uint32_t* row = plane.Row(y);
    std::fill(row + r.left, row + r.right, colour);
  }
}

void StretchCopy(const PixelPlane& src, const RECT& srcRect, const PixelPlane& dst, const RECT& dstRect) {
  const LONG sw = Width(srcRect), sh = Height(srcRect);
  const LONG dw = Width(dstRect), dh = Height(dstRect);
  if (src.pixels == dst.pixels) {
    // One surface: take the source out first, so the copy never reads pixels it has just written.
    std::vector<uint32_t> copy(static_cast<size_t>(sw) * static_cast<size_t>(sh));
    PixelPlane scratch{copy.data(), static_cast<size_t>(sw)};
    for (LONG y = 0; y < sh; ++y) {
      std::memcpy(scratch.Row(y), src.Row(srcRect.top + y) + srcRect.left, static_cast<size_t>(sw) * 4);
    }
    StretchCopy(scratch, RECT{0, 0, sw, sh}, dst, dstRect);
    return;
  }
  if (sw == dw && sh == dh) {
    for (LONG y = 0; y < dh; ++y) {
      std::memcpy(dst.Row(dstRect.top + y) + dstRect.left, src.Row(srcRect.top + y) + srcRect.left,
                  static_cast<size_t>(dw) * 4);
    }
    return;
  }
  const std::vector<LONG> columns = NearestMap(sw, dw);
  const std::vector<LONG> rows = NearestMap(sh, dh);
  for (LONG y = 0; y < dh; ++y) {
    const uint32_t* in = src.Row(srcRect.top + rows[static_cast<size_t>(y)]) + srcRect.left;
    uint32_t* out = dst.Row(dstRect.top + y) + dstRect.left;
    for (LONG x = 0; x < dw; ++x) out[x] = in[columns[static_cast<size_t>(x)]];
  }
}

void CopyOut(const PixelPlane& plane, DWORD width, DWORD height, DWORD* out) {
  if (plane.pitch == width) {  // rows without padding: one block
    std::memcpy(out, plane.pixels, static_cast<size_t>(width) * height * 4);
    return;
  }
  for (DWORD y = 0; y < height; ++y) {
    std::memcpy(out + static_cast<size_t>(y) * width, plane.Row(static_cast<LONG>(y)), static_cast<size_t>(width) * 4);
  }
}

}  // namespace qz::ddraw
