// Pixel arithmetic of the surfaces: stored pixels are 0xAARRGGBB with the colour channels premultiplied by
// alpha; drawing colours are straight alpha. Every surface of the rendering family stores and mixes pixels
// with these rules.
#pragma once

#include "base/types.h"

namespace qz::pixels {

constexpr DWORD Alpha(DWORD c) { return c >> 24; }
constexpr DWORD Red(DWORD c) { return (c >> 16) & 0xFF; }
constexpr DWORD Green(DWORD c) { return (c >> 8) & 0xFF; }
constexpr DWORD Blue(DWORD c) { return c & 0xFF; }
constexpr DWORD Argb(DWORD a, DWORD r, DWORD g, DWORD b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// x / 255 rounded to the nearest integer (halves up), exact for every x up to 255 * 255: every sum of
// two channel products whose weights add up to 255.
constexpr DWORD Div255Round(DWORD x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// A straight-alpha colour in stored form: each colour channel becomes (channel * alpha + 127) / 255,
// truncated; alpha stays.
constexpr DWORD PremultiplyColorAlpha(DWORD c) {
  const DWORD a = Alpha(c);
  return Argb(a, (Red(c) * a + 127) / 255, (Green(c) * a + 127) / 255, (Blue(c) * a + 127) / 255);
}

// Source-over of a straight-alpha colour s on a stored (premultiplied) pixel d; the result is premultiplied.
constexpr DWORD BlendOver(DWORD s, DWORD d) {
  const DWORD as = Alpha(s);
  const DWORD k = 255 - as;
  return Argb(as + Div255Round(Alpha(d) * k), Div255Round(Red(d) * k + Red(s) * as),
              Div255Round(Green(d) * k + Green(s) * as), Div255Round(Blue(d) * k + Blue(s) * as));
}

// How one drawing operation writes its pixels: decided once by one colour's alpha, opaque colours replace
// the pixel, any other is blended over it.
class PixelWriter {
 public:
  explicit constexpr PixelWriter(DWORD decidingColor) : opaque_(Alpha(decidingColor) == 0xFF) {}
  constexpr void Write(DWORD* pixel, DWORD color) const { *pixel = opaque_ ? color : BlendOver(color, *pixel); }
  constexpr bool Opaque() const { return opaque_; }

 private:
  bool opaque_;
};

}  // namespace qz::pixels
