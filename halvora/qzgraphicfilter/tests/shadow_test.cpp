// The shadow filter: where the mask's shadow falls for an offset, its alpha, clipping to the rectangles, the
// mask and the surface, and its attributes.
#include "filters.h"

#include <string>

using namespace qzfiltertest;

namespace {

// A 6 x 6 white surface, a mask of 0xFF bytes; which pixels are darkened for each offset.
TEST(ShadowFilter, OffsetTable) {
  struct Case {
    std::u16string offset;  // empty: the default (3, 3)
    LONG maskW, maskH;
    LONG left, top, right, bottom;  // the darkened pixels
  };
  const Case cases[] = {
      {u"", 6, 6, 3, 3, 6, 6},
      {u"-2 0", 6, 6, 0, 0, 4, 6},
      {u"1 1", 3, 2, 1, 1, 4, 3},  // a small mask: only what it covers casts a shadow
      {u"6 0", 6, 6, 0, 0, 0, 0},  // no overlap: nothing drawn
      {u"-100000 -2147483648", 6, 6, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offset.begin(), c.offset.end()));
    auto s = NewSurface(6, 6, 0xFFFFFFFF);
    auto f = NewFilter(CLSID_QZGfxFltShadow);
    if (!c.offset.empty()) {
      ASSERT_EQ(S_OK, Set(f.Get(), u"Shadow-Offset", c.offset));
    }
    ASSERT_EQ(S_OK, f->SetMask(NewMask(c.maskW, c.maskH, 0xFF).Get(), 0, 0));
    ASSERT_EQ(S_OK, f->Filter(s.Get(), nullptr));
    for (LONG y = 0; y < 6; ++y)
      for (LONG x = 0; x < 6; ++x) {
        const bool dark = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        // Black at alpha (255 * 128 + 128) >> 8 = 128 over white.
        EXPECT_EQ(dark ? 0xFF7F7F7Fu : 0xFFFFFFFFu, Pixel(s.Get(), x, y)) << x << "," << y;
      }
  }
}

TEST(ShadowFilter, AlphaTable) {
  struct Case {
    std::u16string colour;  // empty: the default black at 128
    BYTE m;
    DWORD expected;  // over opaque white
  };
  const Case cases[] = {
      {u"", 128, 0xFFBFBFBF},            // alpha (128 * 128 + 128) >> 8 = 64
      {u"0 0 0 255", 255, 0xFF010101},   // alpha 254 even for an opaque colour
      {u"255 0 0 255", 0, 0xFFFFFFFF},   // mask 0 leaves the pixel
  };
  for (const Case& c : cases) {
    auto s = NewSurface(1, 1, 0xFFFFFFFF);
    auto f = NewFilter(CLSID_QZGfxFltShadow);
    ASSERT_EQ(S_OK, Set(f.Get(), u"shadow-offset", u"0 0"));
    if (!c.colour.empty()) {
      ASSERT_EQ(S_OK, Set(f.Get(), u"SHADOW-COLOR", c.colour));
    }
    ASSERT_EQ(S_OK, f->SetMask(NewMask(1, 1, c.m).Get(), 0, 0));
    ASSERT_EQ(S_OK, f->Filter(s.Get(), nullptr));
    EXPECT_EQ(c.expected, Pixel(s.Get(), 0, 0)) << std::hex << c.expected;
  }
}

TEST(ShadowFilter, FailuresDrawNothing) {
  auto f = NewFilter(CLSID_QZGfxFltShadow);
  const std::pair<std::u16string, std::u16string> bad[] = {
      {u"shadow-color", u"0 0 0 256"}, {u"shadow-color", u"0 0 0"}, {u"shadow-offset", u"4"}};
  for (const auto& [name, value] : bad) {
    EXPECT_EQ(static_cast<HRESULT>(0xC000204A), Set(f.Get(), name, value));
    EXPECT_EQ(value, TakeFailure(u"VALUE").param);
  }
  EXPECT_EQ(static_cast<HRESULT>(0xC000204A), Set(f.Get(), u"shadow", u"1"));
  EXPECT_EQ(u"shadow", TakeFailure(u"NAME").param);

  auto s = NewSurface(4, 4, 0xFFFFFFFF);
  EXPECT_EQ(E_FAIL, f->Filter(s.Get(), nullptr));  // no mask: no shape
  EXPECT_EQ(u"Run Filter", TakeFailure().last);
  EXPECT_EQ(0xFFFFFFFFu, Pixel(s.Get(), 3, 3));
}

}  // namespace
