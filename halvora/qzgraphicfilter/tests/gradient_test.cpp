// The gradient filter: the grey levels and colours of the three directions worked from the 16.16 steps,
// the blend by the top-left alpha, the attributes, and sizes whose fixed-point steps need 64 bits.
#include "filters.h"

#include "base/utf.h"

#include <string>

using namespace qzfiltertest;

namespace {

TEST(GradientFilter, DirectionsTable) {
  struct Case {
    std::u16string direction, colours;  // empty colours: the defaults
    LONG w, h;
    std::vector<DWORD> expected;
  };
  const Case cases[] = {
      {u"quad", u"", 2, 2, {0xFF000000, 0xFF404040, 0xFF404040, 0xFF7F7F7F}},
      {u"HORIZONTAL", u"0 0 0 255 9 9 9 9 255 255 255 255 1 1 1 1", 1, 4,
       {0xFF000000, 0xFF3F3F3F, 0xFF7F7F7F, 0xFFBFBFBF}},
      {u"Vertical", u"255 0 0 255 0 0 255 255 0 0 0 0 0 0 0 0", 4, 1,
       {0xFFFF0000, 0xFFBF003F, 0xFF7F007F, 0xFF3F00BF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.direction));
    auto s = NewSurface(c.w, c.h, 0x12345678);
    auto g = NewFilter(CLSID_QZGfxFltGradient);
    ASSERT_EQ(S_OK, Set(g.Get(), u"gradient-direction", c.direction));
    if (!c.colours.empty()) {
      ASSERT_EQ(S_OK, Set(g.Get(), u"GRADIENT-COLORS", c.colours));
    }
    ASSERT_EQ(S_OK, g->Filter(s.Get(), nullptr));
    EXPECT_EQ(c.expected, std::vector<DWORD>(Bits(s.Get()), Bits(s.Get()) + c.w * c.h));
  }
}

TEST(GradientFilter, TopLeftAlphaBlendsEveryPixel) {
  auto s = NewSurface(2, 1, 0xFF000000);
  auto g = NewFilter(CLSID_QZGfxFltGradient);
  ASSERT_EQ(S_OK, Set(g.Get(), u"gradient-color-topleft", u"255 255 255 128"));
  ASSERT_EQ(S_OK, Set(g.Get(), u"gradient-color-topright", u"255 255 255 255"));
  ASSERT_EQ(S_OK, g->Filter(s.Get(), nullptr));
  EXPECT_EQ(0xFF808080u, Pixel(s.Get(), 0, 0));  // white at 128 over black
  EXPECT_EQ(0xFF808080u, Pixel(s.Get(), 1, 0));
}

// A direction's corner copies last: quad afterwards keeps them.
TEST(GradientFilter, DirectionCopiesStay) {
  auto g = NewFilter(CLSID_QZGfxFltGradient);
  ASSERT_EQ(S_OK, Set(g.Get(), u"gradient-direction", u"horizontal"));
  auto s = NewSurface(2, 2);
  ASSERT_EQ(S_OK, g->Filter(s.Get(), nullptr));
  ASSERT_EQ(S_OK, Set(g.Get(), u"gradient-direction", u"quad"));
  ASSERT_EQ(S_OK, g->Filter(s.Get(), nullptr));
  EXPECT_EQ(0xFF000000u, Pixel(s.Get(), 1, 0));  // top-right took black
  EXPECT_EQ(0xFF404040u, Pixel(s.Get(), 1, 1));  // bottom-right took the bottom-left grey
}

// 65536 rows: the reciprocal is 1 in 64 bits (a 32-bit divisor would be 0); the left edge climbs by 255
// sixty-five-thousandths of a level per row, so level 1 comes at row 258 (258 * 255 >= 65536).
TEST(GradientFilter, TallSurfaceStepsIn64Bits) {
  auto s = NewSurface(1, 65536);
  auto g = NewFilter(CLSID_QZGfxFltGradient);
  ASSERT_EQ(S_OK, Set(g.Get(), u"gradient-direction", u"horizontal"));
  ASSERT_EQ(S_OK, Set(g.Get(), u"gradient-colors", u"0 0 0 255 0 0 0 255 255 255 255 255 255 255 255 255"));
  ASSERT_EQ(S_OK, g->Filter(s.Get(), nullptr));
  EXPECT_EQ(0xFF000000u, Pixel(s.Get(), 0, 257));
  EXPECT_EQ(0xFF010101u, Pixel(s.Get(), 0, 258));
  EXPECT_EQ(0xFFFEFEFEu, Pixel(s.Get(), 0, 65535));
}

TEST(GradientFilter, AttributeFailuresChangeNothing) {
  struct Case {
    std::u16string name, value, param, paramValue;
  };
  const Case cases[] = {
      {u"gradient-direction", u"diagonal", u"VALUE", u"diagonal"},
      {u"gradient-color-topleft", u"256 0 0 255", u"VALUE", u"256 0 0 255"},  // beyond 255
      {u"gradient-color-topleft", u"0 -1 0 255", u"VALUE", u"0 -1 0 255"},    // below 0
      {u"gradient-color-topleft", u"1,2,3,4", u"VALUE", u"1,2,3,4"},          // one number only
      {u"gradient-colors", u"255 255 255 255 1 2 3 999 0 0 0 0 0 0 0 0", u"VALUE",
       u"255 255 255 255 1 2 3 999 0 0 0 0 0 0 0 0"},
      {u"gradient", u"1", u"NAME", u"gradient"},
  };
  auto g = NewFilter(CLSID_QZGfxFltGradient);
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.name + u"=" + c.value));
    EXPECT_EQ(static_cast<HRESULT>(0xC000204A), Set(g.Get(), c.name, c.value));
    const Failure f = TakeFailure(c.param);
    EXPECT_EQ(u"Invalid Attribute", f.first);
    EXPECT_EQ(c.paramValue, f.param);
  }
  auto s = NewSurface(2, 2);
  ASSERT_EQ(S_OK, g->Filter(s.Get(), nullptr));  // still the default quad
  EXPECT_EQ((std::vector<DWORD>{0xFF000000, 0xFF404040, 0xFF404040, 0xFF7F7F7F}),
            std::vector<DWORD>(Bits(s.Get()), Bits(s.Get()) + 4));
}

TEST(GradientFilter, EmptySourceRectFailsBeforeDrawing) {
  auto s = NewSurface(2, 2, 0x01020304);
  auto g = NewFilter(CLSID_QZGfxFltGradient);
  ASSERT_EQ(S_OK, SetRect(g.Get(), {5, 0, 9, 2}, 0));  // wholly right of the surface
  EXPECT_EQ(E_FAIL, g->Filter(s.Get(), nullptr));
  EXPECT_EQ(u"Run Filter", TakeFailure().last);
  EXPECT_EQ(0x01020304u, Pixel(s.Get(), 0, 0));
}

}  // namespace
