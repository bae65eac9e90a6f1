// The board's output: the layers of one frame and the premultiplied "over" that stacks them.
#pragma once

#include "ddraw/display.h"
#include "kitstate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qz::stbkit::detail {

// s over d, both premultiplied 0xAARRGGBB: each channel s + d * (255 - alpha(s)) / 255, rounded and
// saturated the way pixman's OVER does it on a8r8g8b8.
inline uint32_t Over(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  if (a == 255) return s;
  if (a == 0 && s == 0) return d;
  const uint32_t ia = 255 - a;
  constexpr uint32_t kRb = 0x00FF00FF, kHalf = 0x00800080, kPlusOne = 0x10000100;
  uint32_t r1 = (d & kRb) * ia + kHalf;
  r1 = ((r1 + ((r1 >> 8) & kRb)) >> 8) & kRb;
  uint32_t t = r1 + (s & kRb);
  t |= kPlusOne - ((t >> 8) & kRb);
  r1 = t & kRb;
  uint32_t r2 = ((d >> 8) & kRb) * ia + kHalf;
  r2 = ((r2 + ((r2 >> 8) & kRb)) >> 8) & kRb;
  t = r2 + ((s >> 8) & kRb);
  t |= kPlusOne - ((t >> 8) & kRb);
  r2 = t & kRb;
  return r1 | (r2 << 8);
}

// d[i] = Over(s[i], d[i]) for n pixels, four at a time where the processor allows. True when every s[i] was
// 0, which leaves d as it was.
bool OverRow(uint32_t* d, const uint32_t* s, size_t n);

// The part of a frame a layer leaves alone: per row, 1 + the index of the frontmost layer that covers the row from
// edge to edge (0 for none); a layer drawn at `level` skips the rows whose value is above it, and, when `clip` is
// given, everything outside that rectangle (the frame holds it already).
struct RowCover {
  const uint16_t* topmost = nullptr;
  size_t level = 0;
  const RECT* clip = nullptr;
  bool Hides(LONG y) const { return topmost[y] > level || (clip && (y < clip->top || y >= clip->bottom)); }
  // `r` (a part of the frame) within the clip; empty (all 0) when nothing of it is.
  RECT Within(const RECT& r) const {
    if (!clip) return r;
    const RECT in{std::max(r.left, clip->left), std::max(r.top, clip->top), std::min(r.right, clip->right),
                  std::min(r.bottom, clip->bottom)};
    return in.left < in.right && in.top < in.bottom ? in : RECT{};
  }
  // Whether every row of the placement's destination within the frame (and the clip) is hidden.
  bool HidesAll(const Placement& p, DWORD frameWidth, DWORD frameHeight) const {
    const RECT r = Within(RECT{std::max<LONG>(p.dl, 0), std::max<LONG>(p.dt, 0),
                               std::min<LONG>(p.dl + p.dw, static_cast<LONG>(frameWidth)),
                               std::min<LONG>(p.dt + p.dh, static_cast<LONG>(frameHeight))});
    for (LONG y = r.top; y < r.bottom; ++y) {
      if (!Hides(y)) return false;
    }
    return true;
  }
};
// d[i] = s[i] | 0xFF000000 (opaque), and d[i] = value, for n pixels of a frame, stored past the processor's caches:
// a frame's memory is written once, so its lines are not read in first. The stores are made visible to other
// threads by FinishStreaming (or any lock released after them).
void StreamOpaque(uint32_t* d, const uint32_t* s, size_t n);
void StreamFill(uint32_t* d, size_t n, uint32_t value);
void FinishStreaming();

// `cover`, when given, names the rows (and the clip) not to draw; `clear`, when given (a blended layer at its own
// size), what is known of the image's rows (their columns that hold anything to blend), and it learns the rows
// drawn now.
void DrawLayer(uint32_t* frame, DWORD frameWidth, DWORD frameHeight, const uint32_t* image, DWORD imageWidth,
               const Placement& p, const RowCover* cover = nullptr, ClearRows* clear = nullptr);

// The part of a frame a placement draws on, [left, right) x [top, bottom); empty (all 0) when it draws nothing.
RECT DrawnRect(const Placement& p, DWORD frameWidth, DWORD frameHeight);

// The board's output now (stbkit.h) into `frame`: its pixels are resized to the board's frame size when they
// differ and every one of them is written, so a frame that held another picture (a reused one) may be given;
// except the parts of rows the frame's history (left by an earlier Compose into the same pixels) shows were drawn
// from the very layers they would be drawn from now. The frame's history is then this composition's. Takes the
// board's lock to collect the layers, then each surface's.
void Compose(BoardState& board, qz::ddraw::Frame& frame);

}  // namespace qz::stbkit::detail
