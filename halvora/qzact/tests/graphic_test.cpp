// The act's finishing of its rectangle for a blended track: premultiplied pixels into straight alpha.
#include "qzactgraphic.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ActGraphicTest, StraightensPremultipliedPixels) {
  struct Case {
    DWORD in;
    DWORD out;
  } const cases[] = {
      {0x80800000, 0x80FF0000},  // half alpha, red at alpha: full red
      {0x40202020, 0x40808080},  // quarter alpha, channels 32: 128 (rounded)
      {0x00FFFFFF, 0x00000000},  // no alpha: nothing, whatever the channels held
      {0x00000000, 0x00000000},
      {0xFF123456, 0xFF123456},  // opaque: unchanged
      {0x01010000, 0x01FF0000},  // the least alpha with its channel
      {0x7F400000, 0x7F810000},  // 64 * 255 / 127 = 128.5: rounded up to 129
      // A channel above alpha (not a premultiplied pixel) stays in its own byte: the other channels and
      // alpha are untouched.
      {0x10FF0801, 0x10FF8010},
      {0x01FFFFFF, 0x01FFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, StraightenPixel(c.in)) << std::hex << c.in;
  }
}

TEST(ActGraphicTest, RowsStraightenOnlyTheRectangle) {
  // A 3 by 2 rectangle inside rows 5 pixels apart: the pixels between the rows stay as they are.
  constexpr DWORD kOutside = 0x10FFFFFF;
  std::vector<DWORD> bits(5 * 3, kOutside);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) bits[y * 5 + x] = 0x80808080;
  }
  StraightenRows(bits.data(), 3, 2, 5);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inside = y < 2 && x < 3;
      EXPECT_EQ(inside ? 0x80FFFFFFu : kOutside, bits[y * 5 + x]) << x << "," << y;
    }
  }
  // An empty or inverted rectangle writes nothing.
  std::vector<DWORD> untouched(4, 0x80808080);
  StraightenRows(untouched.data(), 0, 2, 2);
  StraightenRows(untouched.data(), 2, -1, 2);
  StraightenRows(nullptr, 2, 2, 2);
  EXPECT_EQ(std::vector<DWORD>(4, 0x80808080), untouched);
}

}  // namespace
