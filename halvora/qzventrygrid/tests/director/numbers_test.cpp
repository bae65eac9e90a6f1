// The grid director's numbers as tables: scroll rates, correction delays, frame-buffer heights and pixels.
#include "gridnumbers.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace qz::grid;

TEST(GridNumbers, DefaultRatesBySpeed) {
  const DWORD expected[] = {17126, 19980, 19980, 23976, 29970, 29970, 39960, 59940, 59940, 119880};
  for (DWORD speed = 0; speed < 10; ++speed) EXPECT_EQ(expected[speed], DefaultScrollRate(speed)) << speed;
  EXPECT_EQ(39960u, DefaultScrollRate(12));
}

TEST(GridNumbers, MeasuredRates) {
  const struct {
    const char* name;
    int64_t lines, begin, end;
    uint64_t elapsed, hold;
    std::optional<DWORD> rate;
  } cases[] = {
      {"5000 lines in 125 s", 5000, 300, 300, 125000, 0, 40000},
      {"a 10 s hold is not scrolling time", 5000, 300, 300, 135000, 10000, 40000},
      {"the queue's shrinkage counts", 4000, 1300, 300, 125000, 0, 40000},
      {"holds as long as the measurement", 5000, 0, 0, 10000, 10000, std::nullopt},
      {"holds longer than the measurement", 5000, 0, 0, 10000, 20000, std::nullopt},
      {"no lines", 0, 500, 500, 10000, 0, std::nullopt},
      {"a queue that grew more than was counted", 100, 0, 500, 10000, 0, std::nullopt},
      {"beyond 32 bits", std::numeric_limits<int32_t>::max(), 0, 0, 1, 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rate, MeasuredScrollRate(c.lines, c.begin, c.end, c.elapsed, c.hold)) << c.name;
}

TEST(GridNumbers, DelayBetweenCorrections) {
  EXPECT_EQ(430130u, DelayBetweenCorrections(200, 2000, DefaultScrollRate(6)));
  // Above 240 lines the body buffer is twice its rect: 300 x 8 / 4 = 600 lines as well.
  EXPECT_EQ(430130u, DelayBetweenCorrections(300, 2000, 39960));
  EXPECT_EQ(430000u, DelayBetweenCorrections(200, 2000, 40000));  // 5200 lines at 40 lines/s, plus 300 s
  EXPECT_EQ(430130u, DelayBetweenCorrections(200, 2000, 0)) << "no rate yet: the default";
  EXPECT_EQ(0xFFFFFFFFu, DelayBetweenCorrections(200, 2000000000, 1));
}

TEST(GridNumbers, DriftCorrection) {
  const struct {
    int64_t drift;
    int64_t last;
    bool due;
  } cases[] = {{-400000, 0, true}, {400000, 0, true}, {300000, 0, true}, {299999, 0, false}, {-400000, 900000, false}};
  for (const auto& c : cases) EXPECT_EQ(c.due, DriftCorrectionDue(c.drift, 300000, c.last, 430130, 1000000)) << c.drift;
}

TEST(GridNumbers, FrameBufferHeights) {
  const struct {
    LONG rect, quarters, height;
  } cases[] = {{200, 4, 200}, {201, 4, 202}, {60, 10, 150}, {61, 10, 152}, {63, 10, 158}, {240, BodyQuarterHeights(240), 720},
               {241, BodyQuarterHeights(241), 482}};
  for (const auto& c : cases) EXPECT_EQ(c.height, FrameBufferHeight(c.rect, c.quarters)) << c.rect << "x" << c.quarters;
}

TEST(GridNumbers, Pixels) {
  EXPECT_EQ(0x80800000u, Premultiply(0x80FF0000u));
  EXPECT_EQ(0u, Unpremultiply(0x00FFFFFFu));
  EXPECT_EQ(0x80800000u, Unpremultiply(0x80400000u));
  EXPECT_EQ(0xFF102030u, Premultiply(0xFF102030u));
  // Opaque over anything is itself; transparent over q is q.
  EXPECT_EQ(0xFF102030u, BlendOver(0xFF102030u, 0x80404040u));
  EXPECT_EQ(0x80404040u, BlendOver(0x00FFFFFFu, 0x80404040u));
  // Round trip of every alpha for one channel stays within one step.
  for (DWORD a = 1; a < 256; ++a) {
    const DWORD p = (a << 24) | 0x00C80000u;
    const DWORD back = Unpremultiply(Premultiply(p));
    const int red = static_cast<int>((back >> 16) & 0xFF);
    EXPECT_LE(std::abs(red - 200), static_cast<int>(255 / a) + 1) << a;
  }
}

// The row form gives BlendOver's pixel for every alpha over backgrounds from transparent to opaque, at every
// length (the pixels past the last group of four included).
TEST(GridNumbers, BlendOverRowIsBlendOverOfEachPixel) {
  std::vector<DWORD> straight;
  for (DWORD a = 0; a < 256; ++a) {
    for (DWORD rgb : {0x000000u, 0xFFFFFFu, 0x01FE80u, (a * 0x010307u) & 0xFFFFFFu}) straight.push_back((a << 24) | rgb);
  }
  for (DWORD background : {0x00000000u, 0xFF000000u, 0xFFFFFFFFu, 0x80404040u, 0x7F7F007Fu, 0x01010101u}) {
    for (size_t n : {straight.size(), size_t{7}, size_t{3}, size_t{0}}) {
      std::vector<DWORD> row(straight.begin(), straight.begin() + static_cast<ptrdiff_t>(n));
      BlendOverRow(row.data(), row.size(), background);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(BlendOver(straight[i], background), row[i]) << std::hex << straight[i] << " over " << background;
      }
    }
  }
}

}  // namespace
