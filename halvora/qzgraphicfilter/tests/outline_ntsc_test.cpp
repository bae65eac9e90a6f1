// The outline filter on masks (Sobel edge strength, the rows and columns it leaves, rectangles of different
// sizes kept inside both masks) and the NTSC colour filter's channel scaling.
#include "filters.h"

#include <string>

using namespace qzfiltertest;

namespace {

// The bytes are row by row and must not number more than w * h, because the copy does not check
// the mask's size. A shorter list leaves zeros at the end.
qz::ComPtr<IQZFilterMask> MaskOf(LONG w, LONG h, const std::vector<BYTE>& bytes) {
  auto m = NewMask(w, h, 0);
  BYTE* data = nullptr;
  EXPECT_EQ(S_OK, m->GetMaskDataPtr(&data));
  std::copy(bytes.begin(), bytes.end(), data);
  return m;
}

std::vector<BYTE> BytesOf(IQZFilterMask* m) {
  LONG w = 0, h = 0;
  m->GetSize(&w, &h);
  BYTE* data = nullptr;
  EXPECT_EQ(S_OK, m->GetMaskDataPtr(&data));
  return std::vector<BYTE>(data, data + w * h);
}

TEST(OutlineFilter, EdgeTable) {
  struct Case {
    const char* what;
    LONG w, h;
    std::vector<BYTE> src, expected;  // the output mask starts full of 7
  };
  // An inner byte is (|gx| + |gy|) / 4, capped at 255. At the block's corner (1, 1) both gradients
  // are 765, so 1530 / 4 = 382 becomes 255; at its centre the neighbours cancel out to 0. The top
  // row is cleared even in a mask one column wide, while the side columns below it and the bottom
  // row are not written.
  const Case cases[] = {
      {"3x3 block", 5, 5,
       {0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 7, 255, 255, 255, 7, 7, 255, 0, 255, 7, 7, 255, 255, 255, 7, 7, 7, 7, 7, 7}},
      {"step", 5, 3, {0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255},
       {0, 0, 0, 0, 0, 7, 255, 255, 0, 7, 7, 7, 7, 7, 7}},
      {"uniform", 4, 3, std::vector<BYTE>(12, 200), {0, 0, 0, 0, 7, 0, 0, 7, 7, 7, 7, 7}},
      {"one column", 1, 3, {9, 9, 9}, {0, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = MaskOf(c.w, c.h, c.src);
    // Starting from 7 tells a byte the filter left alone from one it set to 0.
    auto out = NewMask(c.w, c.h, 7);
    auto f = NewFilter(CLSID_QZGfxFltOutline);
    ASSERT_EQ(S_OK, f->FilterMask(src.Get(), out.Get()));
    EXPECT_EQ(c.expected, BytesOf(out.Get()));
    EXPECT_EQ(c.src, BytesOf(src.Get()));
  }
}

// A small source against a large output (and the reverse): reads stay in the source, writes in O.
TEST(OutlineFilter, RectanglesOfDifferentSizes) {
  auto small = MaskOf(3, 3, {0, 0, 0, 0, 0, 255, 0, 0, 255});
  auto large = NewMask(6, 6, 7);
  auto f = NewFilter(CLSID_QZGfxFltOutline);
  ASSERT_EQ(S_OK, f->FilterMask(small.Get(), large.Get()));
  std::vector<BYTE> expected(36, 7);
  // The cleared top row spans the output's full width, not just the three columns of the source.
  std::fill(expected.begin(), expected.begin() + 6, 0);
  expected[6 + 1] = 255;  // the only interior byte: gx 765, gy 255, (765 + 255) / 4
  EXPECT_EQ(expected, BytesOf(large.Get()));

  // A 2 x 2 output has no inner byte, so only its top row changes, however large the source is.
  auto wide = NewMask(6, 6, 255);
  auto narrow = NewMask(2, 2, 7);
  ASSERT_EQ(S_OK, f->FilterMask(wide.Get(), narrow.Get()));
  EXPECT_EQ((std::vector<BYTE>{0, 0, 7, 7}), BytesOf(narrow.Get()));

  auto s = NewSurface(3, 3);
  EXPECT_EQ(E_NOTIMPL, f->Filter(s.Get(), nullptr));
  EXPECT_EQ(u"Run Filter", TakeFailure().last);
}

TEST(NTSCColorFilter, ChannelTable) {
  struct Case {
    DWORD in, expected;
  };
  // The third row pins the rounding at small values: three quarters of 6 is 4.5 and gives 5, yet
  // 0.75 gives 0. It also shows that a pixel with alpha 0 is still scaled.
  const Case cases[] = {
      {0xFFFFFFFF, 0xFFBFBFBF},  // 255 -> 191
      {0x80FF8000, 0x80BF6000},  // 255, 128, 0 -> 191, 96, 0; alpha stays
      {0x00060100, 0x00050000},  // 6 -> 5, 1 -> 0
      {0xFFBFBFBF, 0xFF8F8F8F},  // twice: 191 -> 143
  };
  for (const Case& c : cases) {
    auto s = NewSurface(2, 1, c.in);
    auto f = NewFilter(CLSID_QZGfxFltNTSCColor);
    // The rectangle covers only the first of the two pixels, so the second one shows whether the
    // in-place run stays inside it.
    ASSERT_EQ(S_OK, SetRect(f.Get(), {0, 0, 1, 1}, 0));
    ASSERT_EQ(S_OK, f->Filter(s.Get(), nullptr));
    EXPECT_EQ(c.expected, Pixel(s.Get(), 0, 0)) << std::hex << c.in;
    EXPECT_EQ(c.in, Pixel(s.Get(), 1, 0));  // outside S
  }
}

TEST(NTSCColorFilter, NoAttributesNoMasks) {
  auto f = NewFilter(CLSID_QZGfxFltNTSCColor);
  // Null arguments give E_NOTIMPL here, not the E_INVALIDARG of the shared SetAttribute.
  EXPECT_EQ(E_NOTIMPL, f->SetAttribute(nullptr, nullptr));
  EXPECT_EQ(u"NotImpl", TakeFailure().first);
  auto m = NewMask(2, 2, 0);
  EXPECT_EQ(E_NOTIMPL, f->FilterMask(m.Get(), nullptr));
  EXPECT_EQ(u"Run Filter", TakeFailure().last);
}

}  // namespace
