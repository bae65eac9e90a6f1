// Finishing the act's rectangle for a blended track: the stage blends the act's pixels with straight alpha, the
// scenes draw them premultiplied.
#pragma once

#include "base/types.h"

// One premultiplied 0xAARRGGBB pixel in straight alpha: a pixel without alpha becomes 0; otherwise each colour
// channel c becomes (c * 255 + alpha / 2) / alpha, at most 255 (a channel above alpha, which a premultiplied
// pixel cannot hold, is confined to its own byte), and alpha stays.
constexpr DWORD StraightenPixel(DWORD pixel) {
  const DWORD a = pixel >> 24;
  if (a == 0) return 0;
  auto channel = [a](DWORD c) {
    const DWORD v = (c * 255 + a / 2) / a;
    return v > 255 ? DWORD{255} : v;
  };
  return (a << 24) | (channel((pixel >> 16) & 0xFF) << 16) | (channel((pixel >> 8) & 0xFF) << 8) |
         channel(pixel & 0xFF);
}

// Straightens width by height pixels from bits, rows pitch pixels apart.
void StraightenRows(DWORD* bits, LONG width, LONG height, DWORD pitch);
