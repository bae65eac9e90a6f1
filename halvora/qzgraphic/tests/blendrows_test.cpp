// The row forms of BlendOver, each vector unit this processor has, held to BlendOver applied pixel by pixel:
// random rows of every length around the block sizes, at every alignment of source, destination and mask,
// with runs of opaque, transparent and zero-masked pixels that take the block shortcuts, and rows whose
// source overlaps their destination in either direction.
#include "halvora/blendrows.h"
#include "halvora/pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qz::pixels;

std::vector<const BlendRowKernels*> Units() {
  std::vector<const BlendRowKernels*> units;
  for (BlendRowUnit u : {BlendRowUnit::kScalar, BlendRowUnit::kSse2, BlendRowUnit::kAvx2})
    if (const BlendRowKernels* k = BlendRowKernelsFor(u)) units.push_back(k);
  return units;
}

// Random pixels in runs of one kind: any value, opaque, transparent, or alpha near the ends (1, 254).
class PixelSource {
 public:
  explicit PixelSource(uint32_t seed) : rng_(seed) {}

  DWORD Pixel() {
    if (left_ == 0) {
      kind_ = rng_() % 5;
      left_ = 1 + rng_() % 12;
    }
    --left_;
    const DWORD rgb = rng_() & 0x00FFFFFFu;
    switch (kind_) {
      case 0: return 0xFF000000u | rgb;
      case 1: return rgb;
      case 2: return (rng_() % 2 ? 0x01000000u : 0xFE000000u) | rgb;
      default: return static_cast<DWORD>(rng_());
    }
  }
  // Mask bytes in runs: zero, 255, or any.
  BYTE MaskByte() {
    if (maskLeft_ == 0) {
      maskKind_ = rng_() % 3;
      maskLeft_ = 1 + rng_() % 12;
    }
    --maskLeft_;
    return maskKind_ == 0 ? 0 : maskKind_ == 1 ? 255 : static_cast<BYTE>(rng_());
  }
  std::vector<DWORD> Pixels(size_t n) {
    std::vector<DWORD> v(n);
    for (DWORD& p : v) p = Pixel();
    return v;
  }

 private:
  std::mt19937 rng_;
  unsigned kind_ = 0, left_ = 0, maskKind_ = 0, maskLeft_ = 0;
};

DWORD Masked(DWORD s, BYTE m) { return (s & 0x00FFFFFFu) | ((((s >> 24) * m) >> 8) << 24); }

constexpr size_t kMaxLength = 41;  // beyond five blocks of the widest unit, with every remainder
constexpr size_t kPad = 8;         // pixels around a row that must stay as they are

TEST(BlendRows, EveryUnitMatchesThePixelLoopAtEveryLengthAndAlignment) {
  PixelSource random(20261217);
  for (const BlendRowKernels* unit : Units()) {
    SCOPED_TRACE(unit->name);
    for (size_t n = 0; n <= kMaxLength; ++n)
      for (size_t dstAt = 0; dstAt < 8; ++dstAt)
        for (size_t srcAt = 0; srcAt < 8; ++srcAt) {
          SCOPED_TRACE(testing::Message() << "n " << n << " dst +" << dstAt << " src +" << srcAt);
          const std::vector<DWORD> src = random.Pixels(n + srcAt);
          const std::vector<DWORD> dst = random.Pixels(n + dstAt + kPad);
          std::vector<BYTE> mask(n + srcAt);
          for (BYTE& m : mask) m = random.MaskByte();
          const DWORD color = random.Pixel();

          std::vector<DWORD> over = dst, overColor = dst, overMasked = dst;
          std::vector<DWORD> wantOver = dst, wantColor = dst, wantMasked = dst;
          for (size_t i = 0; i < n; ++i) {
            DWORD& d = wantOver[dstAt + i];
            d = BlendOver(src[srcAt + i], d);
            wantColor[dstAt + i] = BlendOver(color, wantColor[dstAt + i]);
            const BYTE m = mask[srcAt + i];
            if (m != 0) wantMasked[dstAt + i] = BlendOver(Masked(src[srcAt + i], m), wantMasked[dstAt + i]);
          }
          unit->over(over.data() + dstAt, src.data() + srcAt, n);
          unit->overColor(overColor.data() + dstAt, color, n);
          unit->overMasked(overMasked.data() + dstAt, src.data() + srcAt, mask.data() + srcAt, n);
          ASSERT_EQ(wantOver, over);
          ASSERT_EQ(wantColor, overColor) << std::hex << color;
          ASSERT_EQ(wantMasked, overMasked);
        }
  }
}

// Source and destination in one buffer, the source from 12 pixels before to 12 after the destination: the
// row reads what the pixel loop reads, pixels it has already written included.
TEST(BlendRows, OverlappingRowsReadWhatThePixelLoopReads) {
  PixelSource random(7);
  constexpr size_t kBase = 16, n = 33;
  for (const BlendRowKernels* unit : Units()) {
    SCOPED_TRACE(unit->name);
    for (int shift = -12; shift <= 12; ++shift) {
      SCOPED_TRACE(testing::Message() << "source at " << shift);
      const std::vector<DWORD> buffer = random.Pixels(kBase + n + kBase);
      std::vector<BYTE> mask(n);
      for (BYTE& m : mask) m = random.MaskByte();
      std::vector<DWORD> want = buffer, wantMasked = buffer, over = buffer, overMasked = buffer;
      const size_t srcAt = static_cast<size_t>(static_cast<int>(kBase) + shift);
      for (size_t i = 0; i < n; ++i) {
        want[kBase + i] = BlendOver(want[srcAt + i], want[kBase + i]);
        if (mask[i] != 0) wantMasked[kBase + i] = BlendOver(Masked(wantMasked[srcAt + i], mask[i]), wantMasked[kBase + i]);
      }
      unit->over(over.data() + kBase, over.data() + srcAt, n);
      unit->overMasked(overMasked.data() + kBase, overMasked.data() + srcAt, mask.data(), n);
      ASSERT_EQ(want, over);
      ASSERT_EQ(wantMasked, overMasked);
    }
  }
}

// Every alpha against every destination alpha and a spread of channel values, through the widest unit: the
// lane arithmetic (the alpha lane read as 255, the division by 255 as a high multiplication) is exact
// everywhere, not only on the random rows.
TEST(BlendRows, EveryAlphaPairMatchesBlendOver) {
  const BlendRowKernels* unit = Units().back();
  SCOPED_TRACE(unit->name);
  std::vector<DWORD> src, dst;
  for (DWORD as = 0; as < 256; ++as)
    for (DWORD ad = 0; ad < 256; ++ad) {
      const DWORD c = (as * 37 + ad * 11) & 0xFF;
      src.push_back(Argb(as, c, 255 - c, (c * 7) & 0xFF));
      dst.push_back(Argb(ad, (c * 3) & 0xFF, c, 255 - c));
    }
  std::vector<DWORD> want = dst, got = dst;
  for (size_t i = 0; i < src.size(); ++i) want[i] = BlendOver(src[i], want[i]);
  unit->over(got.data(), src.data(), src.size());
  ASSERT_EQ(want, got);
  for (DWORD as = 0; as < 256; ++as) {
    const DWORD color = Argb(as, 255, as, 0);
    std::vector<DWORD> wantColor = dst, gotColor = dst;
    for (DWORD& d : wantColor) d = BlendOver(color, d);
    unit->overColor(gotColor.data(), color, gotColor.size());
    ASSERT_EQ(wantColor, gotColor) << std::hex << color;
  }
}

}  // namespace
