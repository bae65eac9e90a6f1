// Glyph masks and their drawing: the softened and edge masks on small fixtures (growth, origins, the filter
// values, the frame rules of the edge mask), the blend of a pass colour by coverage, placement by origin and
// pen, and clipping against the target on every side.
#include "qzfontengine/qzglyph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// A target of its own pixels, all starting at one value.
struct Pixels {
  Pixels(LONG width, LONG height, DWORD fill, LONG pitch = -1)
      : width(width), height(height), pitch(pitch), bits(static_cast<size_t>((pitch < 0 ? width : pitch) * height), fill) {}

  QZGlyphTarget Target(int64_t penX, int64_t penY, DWORD color) {
    QZGlyphTarget t;
    t.pdwBits = bits.data();
    t.lWidth = width;
    t.lHeight = height;
    t.lPenX = penX;
    t.lPenY = penY;
    t.dwColor = color;
    t.lPitch = pitch;
    return t;
  }
  DWORD At(LONG x, LONG y) const { return bits[static_cast<size_t>(y * (pitch < 0 ? width : pitch) + x)]; }
  int CountNot(DWORD value) const {
    int n = 0;
    for (DWORD p : bits) n += p != value;
    return n;
  }

  LONG width, height, pitch;
  std::vector<DWORD> bits;
};

BYTE At(const QZGlyph& g, LONG x, LONG y) { return g.Coverage()[y * g.lWidth + x]; }

TEST(GlyphMask, CopyKeepsSizeOriginAndAdvance) {
  const BYTE source[] = {1, 2, 9, 3, 4, 9};  // two rows of two, pitch 3
  QZGlyph g;
  g.Assign(source, 2, 2, 5, 7, 11, 1, QZMaskKind::kCopy, 3);
  ASSERT_TRUE(g.HasMask());
  EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4}), std::vector<BYTE>(g.Coverage(), g.Coverage() + 4));
  EXPECT_EQ(2, g.lWidth);
  EXPECT_EQ(2, g.lHeight);
  EXPECT_EQ(5, g.lOriginX);
  EXPECT_EQ(7, g.lOriginY);
  EXPECT_EQ(11, g.lCellIncX);
  EXPECT_EQ(1, g.lCellIncY);
}

TEST(GlyphMask, NullCoverageGivesABlankGlyphWithItsAdvance) {
  for (QZMaskKind kind : {QZMaskKind::kCopy, QZMaskKind::kSoften, QZMaskKind::kEdge}) {
    QZGlyph g;
    g.Assign(nullptr, 0, 1, 0, 0, 9, 0, kind);
    EXPECT_FALSE(g.HasMask());
    EXPECT_EQ(nullptr, g.Coverage());
    EXPECT_EQ(9, g.lCellIncX);
    QZGlyph edge;
    edge.AssignFrom(g, QZMaskKind::kEdge);
    EXPECT_FALSE(edge.HasMask());
    EXPECT_EQ(9, edge.lCellIncX);
  }
}

TEST(GlyphMask, SoftenGrowsByOneAndWeighsTheCrossOfNeighbours) {
  const BYTE dot[] = {255};
  QZGlyph g;
  g.Assign(dot, 1, 1, 4, 6, 8, 0, QZMaskKind::kSoften);
  ASSERT_EQ(3, g.lWidth);
  ASSERT_EQ(3, g.lHeight);
  EXPECT_EQ(3, g.lOriginX);  // one column further left
  EXPECT_EQ(7, g.lOriginY);  // one row further up
  EXPECT_EQ(8, g.lCellIncX);
  // (8 c + 4 (up + down) + left + right) / 18
  const std::vector<BYTE> expected = {0, 56, 0,     // above: 4 * 255 / 18
                                      14, 113, 14,  // beside: 255 / 18; centre: 8 * 255 / 18
                                      0, 56, 0};
  EXPECT_EQ(expected, std::vector<BYTE>(g.Coverage(), g.Coverage() + 9));

  const std::vector<BYTE> solid(9, 255);
  g.Assign(solid.data(), 3, 3, 0, 0, 0, 0, QZMaskKind::kSoften);
  EXPECT_EQ(255, At(g, 2, 2)) << "all five at 255 stay 255";
  EXPECT_EQ(14 * 255 / 18, At(g, 2, 1)) << "the source's top row: nothing above it";
}

TEST(GlyphMask, EdgeMaskFollowsTheSobelMeasureWithTheFrameRules) {
  // A ramp S(x, y) = 10 x + y + 5 over 4 x 3.
  std::vector<BYTE> ramp;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) ramp.push_back(static_cast<BYTE>(10 * x + y + 5));
  auto s = [&](int x, int y) { return int{ramp[static_cast<size_t>(y * 4 + x)]}; };
  QZGlyph g;
  g.Assign(ramp.data(), 4, 3, 2, 3, 6, 0, QZMaskKind::kEdge);
  ASSERT_EQ(6, g.lWidth);
  ASSERT_EQ(5, g.lHeight);
  EXPECT_EQ(1, g.lOriginX);
  EXPECT_EQ(4, g.lOriginY);

  // Inside, away from the edges: Gx = 4 * 20, Gy = 4 * 2.
  EXPECT_EQ(88, At(g, 2, 2));
  // Inside, on the source's left column: the missing column repeats the edge one, Gx = 4 * 10.
  EXPECT_EQ(48, At(g, 1, 2));
  // Frame corners: six times the source's corner pixel.
  EXPECT_EQ(6 * s(0, 0), At(g, 0, 0));
  EXPECT_EQ(std::min(255, 6 * s(3, 2)), At(g, 5, 4));
  // Top frame row away from the corners: 3 |S(x+1) - S(x-1)| + S(x-1) + 2 S(x) + S(x+1) over source row 0.
  for (int x = 1; x <= 2; ++x) {
    const int expected = 3 * std::abs(s(x + 1, 0) - s(x - 1, 0)) + s(x - 1, 0) + 2 * s(x, 0) + s(x + 1, 0);
    EXPECT_EQ(std::min(255, expected), At(g, x + 1, 0)) << "x " << x;
  }
  // Left frame column away from the corners: the same form down source column 0.
  const int left = 3 * std::abs(s(0, 2) - s(0, 0)) + s(0, 0) + 2 * s(0, 1) + s(0, 2);
  EXPECT_EQ(left, At(g, 0, 2));
}

TEST(GlyphMask, EdgeOfAUniformMaskIsItsFrameOnly) {
  const std::vector<BYTE> solid(16, 200);
  QZGlyph g;
  g.Assign(solid.data(), 4, 4, 0, 0, 0, 0, QZMaskKind::kEdge);
  for (LONG y = 0; y < g.lHeight; ++y) {
    for (LONG x = 0; x < g.lWidth; ++x) {
      const bool frame = x == 0 || y == 0 || x == g.lWidth - 1 || y == g.lHeight - 1;
      if (frame) {
        EXPECT_EQ(255, At(g, x, y)) << x << "," << y;
      } else {
        EXPECT_EQ(0, At(g, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(GlyphDraw, BlendsThePassColourByCoverage) {
  struct Case {
    BYTE coverage;
    DWORD color;
    DWORD old;
    DWORD expected;
  };
  const Case cases[] = {
      {255, 0xFF00FF00, 0x00000000, 0xFF00FF00},  // opaque green replaces transparent black
      {255, 0x80FF0000, 0xFF0000FF, 0xFF80007F},  // half-transparent red over opaque blue
      {0, 0xFFFFFFFF, 0x12345678, 0x12345678},    // no coverage, no change
      {128, 0xFFFFFFFF, 0xFF000000, 0xFF808080},  // half coverage of white over black
      {64, 0xFF0000FF, 0x00000000, 0x40000040},   // a quarter of blue over nothing: premultiplied
      {255, 0x00FFFFFF, 0xFF102030, 0xFF102030},  // a transparent colour draws nothing
  };
  for (const Case& c : cases) {
    QZGlyph g;
    g.Assign(&c.coverage, 1, 1, 0, 1, 1, 0, QZMaskKind::kCopy);
    Pixels target(1, 1, c.old);
    g.Draw(target.Target(0, 1, c.color));
    EXPECT_EQ(c.expected, target.At(0, 0)) << std::hex << "coverage " << int{c.coverage} << " colour " << c.color;
  }
}

TEST(GlyphDraw, PlacesTheMaskByOriginAndPen) {
  const std::vector<BYTE> block(6, 255);  // 3 wide, 2 high
  QZGlyph g;
  g.Assign(block.data(), 3, 2, 1, 2, 0, 0, QZMaskKind::kCopy);
  Pixels target(10, 10, 0);
  g.Draw(target.Target(3, 5, 0xFFFFFFFF));
  // Left column at pen x + 1 = 4, top row at pen y - 2 = 3.
  EXPECT_EQ(6, target.CountNot(0));
  EXPECT_EQ(0xFFFFFFFFu, target.At(4, 3));
  EXPECT_EQ(0xFFFFFFFFu, target.At(6, 4));
  EXPECT_EQ(0u, target.At(3, 3));
  EXPECT_EQ(0u, target.At(4, 5));
}

TEST(GlyphDraw, ClipsAgainstEverySideOfTheTarget) {
  const std::vector<BYTE> block(9, 255);  // 3 x 3, drawn with its top-left corner at the pen
  QZGlyph g;
  g.Assign(block.data(), 3, 3, 0, 0, 0, 0, QZMaskKind::kCopy);
  struct Case {
    int64_t x, y;
    int changed;
  };
  const Case cases[] = {
      {1, 1, 9},     // inside
      {-1, 1, 6},    // one column off the left
      {3, 1, 6},     // one column off the right (target 5 wide)
      {1, -2, 3},    // two rows off the top
      {1, 5, 3},     // two rows off the bottom (target 6 high)
      {-2, -2, 1},   // only the bottom-right pixel inside
      {5, 0, 0},     // wholly right
      {0, -3, 0},    // wholly above
      {-100000000000, 0, 0},
  };
  for (const Case& c : cases) {
    Pixels target(5, 6, 0);
    g.Draw(target.Target(c.x, c.y, 0xFFFFFFFF));
    EXPECT_EQ(c.changed, target.CountNot(0)) << c.x << "," << c.y;
  }
}

TEST(GlyphDraw, RowsFollowThePitchAndANegativePitchMeansTheWidth) {
  const std::vector<BYTE> block(4, 255);
  QZGlyph g;
  g.Assign(block.data(), 2, 2, 0, 0, 0, 0, QZMaskKind::kCopy);

  Pixels padded(4, 3, 0, 6);  // two spare pixels at the end of every row
  g.Draw(padded.Target(3, 1, 0xFFFFFFFF));
  EXPECT_EQ(2, padded.CountNot(0)) << "clipped at x 4, never into the spare pixels";
  EXPECT_EQ(0xFFFFFFFFu, padded.At(3, 1));
  EXPECT_EQ(0xFFFFFFFFu, padded.At(3, 2));

  Pixels tight(100, 3, 0, -1);
  g.Draw(tight.Target(98, 1, 0xFFFFFFFF));
  EXPECT_EQ(0xFFFFFFFFu, tight.At(99, 2));
  EXPECT_EQ(4, tight.CountNot(0));
}

}  // namespace
