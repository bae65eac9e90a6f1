// The fill-colour filter: plain fills, fills through a mask with the coverage alpha, and the part of the
// rectangles and mask that is painted.
#include "filters.h"

using namespace qzfiltertest;

namespace {

TEST(FillColorFilter, PixelRuleTable) {
  struct Case {
    DWORD colour, pixel;
    int mask;  // -1: no mask
    DWORD expected;
  };
  const Case cases[] = {
      {0xFF000000, 0xFF123456, -1, 0xFF000000},   // default colour: opaque black
      {0x00FF0000, 0xFF123456, -1, 0xFF123456},   // alpha 0 leaves the pixel
      {0x80FF0000, 0xFF000000, -1, 0xFF800000},   // alpha 128 blends
      {0xFFFF0000, 0xFF000000, 128, 0xFF800000},  // opaque through 128: blended at alpha 128
      {0x80FF0000, 0xFF000000, 255, 0xFF800000},  // (255 * 128 + 128) >> 8 = 128
      {0xFEFF0000, 0xFF000000, 255, 0xFFFD0000},  // (255 * 254 + 128) >> 8 = 253
      {0xFFFF0000, 0xFF123456, 0, 0xFF123456},    // mask 0 leaves the pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.colour << " mask " << c.mask);
    auto s = NewSurface(1, 1, c.pixel);
    auto fill = NewFilter(CLSID_QZGfxFltFillColor);
    if (c.colour != 0xFF000000) {
      ASSERT_EQ(S_OK, fill->SetColorInfo(0, c.colour));
    }
    if (c.mask >= 0) {
      ASSERT_EQ(S_OK, fill->SetMask(NewMask(1, 1, static_cast<BYTE>(c.mask)).Get(), 0, 0));
    }
    ASSERT_EQ(S_OK, fill->Filter(s.Get(), nullptr));
    EXPECT_EQ(c.expected, Pixel(s.Get(), 0, 0));
  }
}

// Mask byte (S.left + i, S.top + j) governs output pixel (O.left + i, O.top + j); only the part that both
// rectangles, the output surface and the mask cover is painted.
TEST(FillColorFilter, MaskedFillStaysInsideRectanglesAndMask) {
  auto src = NewSurface(4, 4);
  auto out = NewSurface(4, 4, 0xFF000000);
  auto mask = NewMask(4, 3, 0);
  BYTE* m = nullptr;
  ASSERT_EQ(S_OK, mask->GetMaskDataPtr(&m));
  m[1 * 4 + 1] = 0xFF;  // byte (1, 1)
  m[2 * 4 + 2] = 0xFF;  // byte (2, 2)
  m[2 * 4 + 3] = 0xFF;  // byte (3, 2): its output pixel lies outside O
  auto fill = NewFilter(CLSID_QZGfxFltFillColor);
  ASSERT_EQ(S_OK, fill->SetColorInfo(0, 0xFFFFFFFF));
  ASSERT_EQ(S_OK, fill->SetMask(mask.Get(), 0, 0));
  ASSERT_EQ(S_OK, SetRect(fill.Get(), {1, 1, 4, 4}, 0));  // reaches below the mask: read as 0
  ASSERT_EQ(S_OK, SetRect(fill.Get(), {2, 2, 4, 9}, 1));  // narrower than S, clipped by the surface
  ASSERT_EQ(S_OK, fill->Filter(src.Get(), out.Get()));
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 4; ++x) {
      const bool painted = (x == 2 && y == 2) || (x == 3 && y == 3);
      EXPECT_EQ(painted ? 0xFFFFFFFFu : 0xFF000000u, Pixel(out.Get(), x, y)) << x << "," << y;
    }
}

}  // namespace
