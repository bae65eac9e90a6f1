// The clock's straight-alpha pass: its table with the shortcuts for clear and opaque pixels gives the same
// pixel as the plain formula, for every alpha and every channel value.
#include "qzactors/qzactorhelpers.h"
#include "qzclockface.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ClockFace, StraightMatchesThePlainFormulaForEveryAlphaAndChannel) {
  int mismatches = 0;
  for (DWORD a = 0; a < 256; ++a) {
    for (DWORD c = 0; c < 256; ++c) {
      // Each channel takes its own value, so a swapped or shared channel shows too.
      const DWORD pixel = (a << 24) | (c << 16) | ((255 - c) << 8) | ((c * 7 + 13) & 0xFF);
      const DWORD want = UnpremultiplyRGBA(pixel);
      const DWORD got = clockface::Straight(pixel);
      if (got != want && ++mismatches <= 5) {
        ADD_FAILURE() << std::hex << "pixel " << pixel << ": " << got << ", formula " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ClockFace, StraightKeepsClearAndOpaquePixels) {
  const struct {
    DWORD in, out;
  } cases[] = {
      {0x00000000, 0x00000000},  // clear stays clear
      {0x00FF8040, 0x00000000},  // colour under zero alpha is dropped
      {0xFF123456, 0xFF123456},  // opaque is already straight
      {0xFFFFFFFF, 0xFFFFFFFF},
      {0x80404040, 0x80808080},  // half alpha doubles the channels (rounded)
      {0x01010101, 0x01FFFFFF},  // the least alpha: a full channel
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, clockface::Straight(c.in)) << std::hex << c.in;
}

// The pass over an image: rows of any width (whole runs of 16 and a tail), pixels between rows left alone,
// cleared runs and groups of cleared and opaque pixels kept, and every other pixel as Straight gives it.
TEST(ClockFace, StraightenRowsConvertsEachPixelOfTheRowsOnly) {
  constexpr size_t kPitch = 40;
  constexpr LONG kHeight = 3;
  for (LONG width : {1, 15, 16, 17, 33, 40}) {
    std::vector<DWORD> image(kPitch * kHeight);
    for (size_t i = 0; i < image.size(); ++i) {
      // Stretches like a rendered text's: mostly clear, with partial, opaque and colour-under-zero-alpha
      // pixels scattered through; opaque; opaque with a clear pixel; opaque with one partial pixel.
      const DWORD a = (i * 37) % 5 == 0 ? DWORD((i * 53) % 256) : 0;
      const DWORD opaque = 0xFF000000u | DWORD(i * 2654435761u >> 8);
      switch (i / 24 % 4) {
        case 0:
          image[i] = a ? (a << 24) | (DWORD(i * 11 % (a + 1)) << 16) | (DWORD(i * 3 % (a + 1)) << 8) | (i % (a + 1))
                       : (i % 7 == 0 ? 0x00102030u : 0u);
          break;
        case 1:
          image[i] = opaque;
          break;
        case 2:
          image[i] = i % 24 == 9 ? 0u : opaque;
          break;
        default:
          image[i] = i % 24 == 13 ? 0x80406080u : opaque;
      }
    }
    std::vector<DWORD> want = image;
    for (LONG y = 0; y < kHeight; ++y)
      for (LONG x = 0; x < width; ++x) want[y * kPitch + x] = UnpremultiplyRGBA(want[y * kPitch + x]);
    clockface::StraightenRows(image.data(), width, kHeight, kPitch);
    EXPECT_EQ(want, image) << "width " << width;
  }
}

}  // namespace
