/*
 * Converts rows in place from premultiplied to straight alpha, leaving padding beyond width
 * untouched.
 */
#include "qzactgraphic.h"

void StraightenRows(DWORD* bits, LONG width, LONG height, DWORD pitch) {
  if (!bits || width <= 0 || height <= 0) return;
  for (LONG y = 0; y < height; ++y) {
    DWORD* row = bits + static_cast<size_t>(y) * pitch;
    for (LONG x = 0; x < width; ++x) row[x] = StraightenPixel(row[x]);
  }
}
