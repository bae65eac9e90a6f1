// The copy filter: pairing of source and output pixels, the blend rules with and without a mask, the back
// colour over what the source does not cover, and clipping to the mask, rectangles and surfaces.
#include "filterpixels.h"
#include "filters.h"

#include <random>

using namespace qzfiltertest;

namespace {

// Random pixels, a third of them opaque and a third transparent, in short runs.
std::vector<DWORD> RandomPixels(std::mt19937& rng, size_t n) {
  std::vector<DWORD> v(n);
  DWORD alphaBits = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i % 5 == 0) alphaBits = rng() % 3 == 0 ? 0xFF000000u : rng() % 2 == 0 ? 0u : 0xFFFFFFFFu;
    v[i] = alphaBits == 0xFFFFFFFFu ? static_cast<DWORD>(rng()) : alphaBits | (rng() & 0x00FFFFFFu);
  }
  return v;
}

// The copy run pixel by pixel, on one buffer of surface pixels (source and output may be the same buffer).
void ReferenceCopy(const DWORD* src, LONG srcWidth, RECT S, DWORD* out, LONG outWidth, RECT O, const BYTE* mask,
                   LONG maskWidth, LONG maskHeight, DWORD back) {
  const LONG n = std::min(S.right - S.left, O.right - O.left);
  for (LONG k = 0; k < O.bottom - O.top; ++k)
    for (LONG i = 0; i < O.right - O.left; ++i) {
      DWORD& d = out[(O.top + k) * outWidth + O.left + i];
      if (k >= S.bottom - S.top || i >= n) {
        d = back;
        continue;
      }
      const LONG x = S.left + i, y = S.top + k;
      const DWORD p = src[y * srcWidth + x];
      if (!mask) {
        qz::filter::PutPixel(&d, p);
      } else if (x < maskWidth && y < maskHeight && mask[y * maskWidth + x] != 0) {
        d = qz::filter::BlendPixel((p & 0x00FFFFFF) | ((((p >> 24) * mask[y * maskWidth + x]) >> 8) << 24), d);
      }
    }
}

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

// Rows wide enough for the blocks of every vector unit, with and without a mask narrower and lower than the
// source: every pixel as the pixel rule gives it.
TEST(CopyFilter, WideRowsMatchThePixelRule) {
  std::mt19937 rng(43);
  const RECT S{1, 0, 46, 4}, O{2, 1, 50, 6};
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "no mask");
    auto src = NewSurface(47, 4);
    auto out = NewSurface(51, 6);
    const std::vector<DWORD> srcPixels = RandomPixels(rng, 47 * 4), outPixels = RandomPixels(rng, 51 * 6);
    std::copy(srcPixels.begin(), srcPixels.end(), Bits(src.Get()));
    std::copy(outPixels.begin(), outPixels.end(), Bits(out.Get()));
    auto copy = NewFilter(CLSID_QZGfxFltCopy);
    ASSERT_EQ(S_OK, SetRect(copy.Get(), S, 0));
    ASSERT_EQ(S_OK, SetRect(copy.Get(), O, 1));
    auto mask = NewMask(40, 3, 0);
    BYTE* bytes = nullptr;
    ASSERT_EQ(S_OK, mask->GetMaskDataPtr(&bytes));
    for (LONG i = 0; i < 40 * 3; ++i) bytes[i] = i % 7 == 0 ? 0 : static_cast<BYTE>(rng());
    if (masked) {
      ASSERT_EQ(S_OK, copy->SetMask(mask.Get(), 0, 0));
    }
    ASSERT_EQ(S_OK, copy->Filter(src.Get(), out.Get()));
    std::vector<DWORD> want = outPixels;
    ReferenceCopy(srcPixels.data(), 47, S, want.data(), 51, O, masked ? bytes : nullptr, 40, 3, 0xFF000000);
    EXPECT_EQ(want, std::vector<DWORD>(Bits(out.Get()), Bits(out.Get()) + 51 * 6));
  }
}

// A surface copied onto itself with the rectangles overlapping in the same rows: rows go from the top and
// pixels from the left, so a source pixel already overwritten is read with its new value.
TEST(CopyFilter, CopyOntoItselfReadsPixelsAlreadyWritten) {
  std::mt19937 rng(7);
  for (LONG shift : {-3, 3, 9}) {
    SCOPED_TRACE(shift);
    const RECT S{12, 0, 40, 3}, O{12 + shift, 0, 40 + shift, 3};
    auto surface = NewSurface(60, 3);
    const std::vector<DWORD> pixels = RandomPixels(rng, 60 * 3);
    std::copy(pixels.begin(), pixels.end(), Bits(surface.Get()));
    auto copy = NewFilter(CLSID_QZGfxFltCopy);
    ASSERT_EQ(S_OK, SetRect(copy.Get(), S, 0));
    ASSERT_EQ(S_OK, SetRect(copy.Get(), O, 1));
    ASSERT_EQ(S_OK, copy->Filter(surface.Get(), nullptr));
    std::vector<DWORD> want = pixels;
    ReferenceCopy(want.data(), 60, S, want.data(), 60, O, nullptr, 0, 0, 0xFF000000);
    EXPECT_EQ(want, std::vector<DWORD>(Bits(surface.Get()), Bits(surface.Get()) + 60 * 3));
  }
}

}  // namespace
