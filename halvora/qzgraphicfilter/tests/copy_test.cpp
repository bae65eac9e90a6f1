// The copy filter: pairing of source and output pixels, the blend rules with and without a mask, the back
// colour over what the source does not cover, and clipping to the mask, rectangles and surfaces.
#include "filters.h"

using namespace qzfiltertest;

namespace {

// A 10 x 10 source of coordinates onto a 20 x 20 output of 0x11111111, rectangles at (0, 0).
TEST(CopyFilter, SizesPairRowsAndColumnsAndPaintTheRest) {
  struct Case {
    RECT S, O;
    LONG rows, cols;  // the part that receives the source
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 20, 5}, 5, 10},
      {{0, 0, 10, 10}, {0, 0, 5, 20}, 10, 5},
      {{2, 3, 6, 5}, {1, 1, 7, 6}, 2, 4},
  };
  for (const Case& c : cases) {
    auto src = NewSurface(10, 10);
    FillWithCoordinates(src.Get());
    auto out = NewSurface(20, 20, 0x11111111);
    auto copy = NewFilter(CLSID_QZGfxFltCopy);
    ASSERT_EQ(S_OK, SetRect(copy.Get(), c.S, 0));
    ASSERT_EQ(S_OK, SetRect(copy.Get(), c.O, 1));
    ASSERT_EQ(S_OK, copy->Filter(src.Get(), out.Get()));
    for (LONG y = 0; y < 20; ++y)
      for (LONG x = 0; x < 20; ++x) {
        const bool inO = x >= c.O.left && x < c.O.right && y >= c.O.top && y < c.O.bottom;
        const LONG k = y - c.O.top, i = x - c.O.left;
        const DWORD expected = !inO ? 0x11111111u
                               : (k < c.rows && i < c.cols) ? At(c.S.left + i, c.S.top + k)
                                                            : 0xFF000000u;
        ASSERT_EQ(expected, Pixel(out.Get(), x, y)) << x << "," << y;
      }
  }
}

// One source pixel over one output pixel, without and with a mask byte.
TEST(CopyFilter, PixelRuleTable) {
  struct Case {
    DWORD src, out;
    int mask;  // -1: no mask
    DWORD expected;
  };
  const Case cases[] = {
      {0xFFFF0000, 0xFF0000FF, -1, 0xFFFF0000},   // opaque replaces
      {0x00FF0000, 0xFF0000FF, -1, 0xFF0000FF},   // transparent leaves
      {0x80800000, 0xFF000000, -1, 0xFF400000},   // blended: red (128 * 128 + 128), rounded by shifts, 64
      {0xFFFF0000, 0xFF000000, 0x80, 0xFF7F0000}, // alpha (255*128) >> 8 = 127, then blended
      {0xFFFF0000, 0xFF000000, 0xFF, 0xFFFE0000}, // mask 255 gives alpha 254, never a plain store
      {0xFFFF0000, 0xFF0000FF, 0x00, 0xFF0000FF}, // mask 0 leaves even an opaque source
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.src << " mask " << c.mask);
    auto src = NewSurface(1, 1, c.src);
    auto out = NewSurface(1, 1, c.out);
    auto copy = NewFilter(CLSID_QZGfxFltCopy);
    if (c.mask >= 0) {
      ASSERT_EQ(S_OK, copy->SetMask(NewMask(1, 1, static_cast<BYTE>(c.mask)).Get(), 0, 0));
    }
    ASSERT_EQ(S_OK, copy->Filter(src.Get(), out.Get()));
    EXPECT_EQ(c.expected, Pixel(out.Get(), 0, 0));
  }
}

TEST(CopyFilter, BackColourAndTransparentSource) {
  auto src = NewSurface(2, 2, 0x00000000);
  auto out = NewSurface(4, 2, 0xFF123456);
  auto copy = NewFilter(CLSID_QZGfxFltCopy);
  ASSERT_EQ(S_OK, copy->SetColorInfo(0xFFFFFFFF, 0x00000000));
  ASSERT_EQ(S_OK, copy->Filter(src.Get(), out.Get()));
  const std::vector<DWORD> expected = {0xFF123456, 0xFF123456, 0, 0, 0xFF123456, 0xFF123456, 0, 0};
  EXPECT_EQ(expected, std::vector<DWORD>(Bits(out.Get()), Bits(out.Get()) + 8));
}

// A mask smaller than the source: bytes beyond it count as 0, so those output pixels keep their value.
// An output rectangle wholly off the output surface changes nothing.
TEST(CopyFilter, ClipsToMaskAndSurfaces) {
  auto src = NewSurface(3, 3, 0xFFFFFFFF);
  auto out = NewSurface(3, 3, 0xFF000000);
  auto copy = NewFilter(CLSID_QZGfxFltCopy);
  ASSERT_EQ(S_OK, copy->SetMask(NewMask(2, 1, 0xFF).Get(), 0, 0));
  ASSERT_EQ(S_OK, copy->Filter(src.Get(), out.Get()));
  const std::vector<DWORD> expected = {0xFFFEFEFE, 0xFFFEFEFE, 0xFF000000, 0xFF000000, 0xFF000000,
                                       0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  EXPECT_EQ(expected, std::vector<DWORD>(Bits(out.Get()), Bits(out.Get()) + 9));

  auto plain = NewFilter(CLSID_QZGfxFltCopy);
  ASSERT_EQ(S_OK, SetRect(plain.Get(), {5, 0, 9, 3}, 1));
  ASSERT_EQ(S_OK, plain->Filter(src.Get(), out.Get()));
  EXPECT_EQ(expected, std::vector<DWORD>(Bits(out.Get()), Bits(out.Get()) + 9));
}

}  // namespace
