// The blur filter: the five-point weights on pixels and mask bytes, the untouched border and output, small
// rectangles, and its attribute.
#include "filters.h"

#include <string>

using namespace qzfiltertest;

namespace {

// A 5 x 5 area (rows given) blurred whole; each case lists the expected area.
TEST(BlurFilter, PixelTable) {
  struct Case {
    const char* what;
    LONG w, h;
    std::vector<DWORD> in, expected;
  };
  const DWORD W = 0xFFFFFFFF, K = 0xFF000000;
  const Case cases[] = {
      {"3x3 white centre on black", 3, 3, {K, K, K, K, W, K, K, K, K}, {K, K, K, K, 0xFB7F7F7F, K, K, K, K}},
      {"single white pixel on nothing", 5, 5,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, W, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0x1F1F1F1F, 0, 0, 0, 0x1F1F1F1F, 0x7F7F7F7F, 0x1F1F1F1F, 0, 0, 0, 0x1F1F1F1F, 0, 0, 0, 0,
        0, 0, 0}},
      {"flat 8 stays 8", 3, 3, std::vector<DWORD>(9, 0x08080808), std::vector<DWORD>(9, 0x08080808)},
      {"two columns: no interior", 2, 3, {W, K, K, W, W, K}, {W, K, K, W, W, K}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = NewSurface(c.w, c.h);
    std::copy(c.in.begin(), c.in.end(), Bits(s.Get()));
    auto out = NewSurface(c.w, c.h, 0x12345678);
    auto blur = NewFilter(CLSID_QZGfxFltBlur);
    ASSERT_EQ(S_OK, blur->Filter(s.Get(), out.Get()));
    EXPECT_EQ(c.expected, std::vector<DWORD>(Bits(s.Get()), Bits(s.Get()) + c.w * c.h));
    EXPECT_EQ(std::vector<DWORD>(static_cast<size_t>(c.w * c.h), 0x12345678),
              std::vector<DWORD>(Bits(out.Get()), Bits(out.Get()) + c.w * c.h));  // the output is not touched
  }
}

// Only the source rectangle is blurred, its border included in the border rule; the mask form works bytes.
TEST(BlurFilter, RectangleAndMask) {
  auto s = NewSurface(5, 5, 0xFFFFFFFF);
  auto blur = NewFilter(CLSID_QZGfxFltBlur);
  ASSERT_EQ(S_OK, SetRect(blur.Get(), {1, 1, 4, 4}, 0));
  ASSERT_EQ(S_OK, blur->Filter(s.Get(), nullptr));
  for (LONG y = 0; y < 5; ++y)
    for (LONG x = 0; x < 5; ++x) EXPECT_EQ(x == 2 && y == 2 ? 0xFBFBFBFBu : 0xFFFFFFFFu, Pixel(s.Get(), x, y));

  auto mask = NewMask(4, 4, 0xFF);
  auto maskBlur = NewFilter(CLSID_QZGfxFltBlur);
  ASSERT_EQ(S_OK, maskBlur->FilterMask(mask.Get(), nullptr));
  BYTE* m = nullptr;
  ASSERT_EQ(S_OK, mask->GetMaskDataPtr(&m));
  const std::vector<BYTE> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFB, 0xFF,
                                      0xFF, 0xFB, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(expected, std::vector<BYTE>(m, m + 16));
}

TEST(BlurFilter, Attribute) {
  auto blur = NewFilter(CLSID_QZGfxFltBlur);
  std::u16string name = u"BLUR-MASK", value = u"1 2 1 2 4 2 1 2 1", shortName = u"blur", few = u"1 2 3";
  EXPECT_EQ(S_OK, blur->SetAttribute(name.data(), value.data()));
  EXPECT_EQ(static_cast<HRESULT>(0xC000204A), blur->SetAttribute(shortName.data(), value.data()));
  EXPECT_EQ(u"blur", TakeFailure(u"NAME").param);
  EXPECT_EQ(static_cast<HRESULT>(0xC000204A), blur->SetAttribute(name.data(), few.data()));
  EXPECT_EQ(u"1 2 3", TakeFailure(u"VALUE").param);
}

}  // namespace
