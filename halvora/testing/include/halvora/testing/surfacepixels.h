// Reading and writing the pixels of a surface with its own memory (pitch = width) directly, for the tests of
// the surfaces and of what draws on them.
#pragma once

#include "idl/halvora.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::testing {

inline DWORD* Bits(IQZGraphic* s) {
  DWORD* bits = nullptr;
  EXPECT_EQ(S_OK, s->GetBitsPtr(&bits));
  return bits;
}

// Pixel (x, y), in surface coordinates.
inline DWORD& Pixel(IQZGraphic* s, LONG x, LONG y) {
  LONG w = 0, h = 0;
  EXPECT_EQ(S_OK, s->GetSize(&w, &h));
  return Bits(s)[y * w + x];
}

// Every pixel, row by row.
inline std::vector<DWORD> Pixels(IQZGraphic* s) {
  LONG w = 0, h = 0;
  EXPECT_EQ(S_OK, s->GetSize(&w, &h));
  DWORD* b = Bits(s);
  return std::vector<DWORD>(b, b + w * h);
}

// The colour FillWithCoordinates gives pixel (x, y): 0xFF000000 | (y << 8) | x.
inline DWORD At(LONG x, LONG y) { return 0xFF000000u | (static_cast<DWORD>(y) << 8) | static_cast<DWORD>(x); }

// Every pixel set to At(x, y): each tells where it came from.
inline void FillWithCoordinates(IQZGraphic* s) {
  LONG w = 0, h = 0;
  EXPECT_EQ(S_OK, s->GetSize(&w, &h));
  DWORD* b = Bits(s);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) b[y * w + x] = At(x, y);
}

}  // namespace qz::testing
