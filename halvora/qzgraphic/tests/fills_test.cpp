// Rectangle and the gradient and pipe fills: the 16.16 steps of each gradient, which colour's alpha decides
// the mixing, clipping to the visible part, refused arguments, and the pipe's elliptical ends row by row.
#include "halvora/pixels.h"
#include "surfaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace qz::testing;

// EXPECT is used because ASSERT can't appear in a function that returns a value. In calls such as
// Draw(s)->..., the temporary pointer holds its reference until the whole statement ends.
qz::ComPtr<IQZGraphicDraw> Draw(IQZGraphic* s) {
  qz::ComPtr<IQZGraphicDraw> d;
  EXPECT_EQ(S_OK, s->QueryInterface(&d));
  return d;
}

DWORD RedOf(DWORD pixel) { return (pixel >> 16) & 0xFF; }

// The surface's origin is (10, 10), and drawing calls use that system, while Pixel counts from 0.
// Column 9 is thus just outside, and column 10 is pixel 0.
TEST(FillRectangle, ReplacesWithOpaqueBlendsTranslucentAndIgnoresWhatIsOutside) {
  auto s = NewSurface(4, 2, 10, 10);
  ASSERT_EQ(S_OK, s->Clear(10, 10, 4, 2, 0xFF0000FF));
  auto d = Draw(s);
  ASSERT_EQ(S_OK, d->Rectangle(9, 10, 2, 1, 0xFF00FF00));  // one column past the left edge
  EXPECT_EQ(Pixel(s, 0, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(s, 1, 0), 0xFF0000FFu);
  // Clipping leaves columns 12 and 13 of row 11. Alpha 128 over opaque blue gives red 255 * 128 /
  // 255 = 0x80 and blue 255 * 127 / 255 = 0x7F.
  ASSERT_EQ(S_OK, d->Rectangle(12, 11, 5, 5, 0x80FF0000));
  EXPECT_EQ(Pixel(s, 2, 1), 0xFF80007Fu);
  EXPECT_EQ(Pixel(s, 3, 1), 0xFF80007Fu);
  EXPECT_EQ(Pixel(s, 1, 1), 0xFF0000FFu);

  const std::vector<DWORD> before = Pixels(s);
  // Rectangle treats having nothing to draw as success, whereas the gradient fills fail with
  // "CheckRect Failed" for the same kind of input.
  EXPECT_EQ(S_OK, d->Rectangle(0, 0, 5, 5, 0xFFFFFFFF));   // wholly outside
  EXPECT_EQ(S_OK, d->Rectangle(10, 10, 0, 2, 0xFFFFFFFF));  // empty
  EXPECT_EQ(Pixels(s), before);

  // A surface without pixels is an error even so, and the failure names the missing bits rather
  // than an argument.
  qz::ComPtr<IQZGraphicDraw> empty;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &empty, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(E_POINTER, empty->Rectangle(0, 0, 1, 1, 0));
  EXPECT_EQ(TakeFailure().param, u"m_pBits");
}

// The red step is 4177920 / 65536 = 63.75 a column, so the integer parts are 0, 63, 127 and 191.
// The full 255 would fall on column 4, one past the end.
TEST(FillGradient, HorizontalStepsIn16Dot16AndStopsShortOfTheEndColour) {
  auto s = NewSurface(4, 2);
  DWORD colors[] = {0xFF000000, 0xFFFF0000};
  ASSERT_EQ(S_OK, Draw(s)->FillHorzGradient(0, 0, 4, 2, colors, 2));
  for (LONG y = 0; y < 2; ++y) {
    const DWORD reds[] = {0, 63, 127, 191};  // Recip(4) = 16384, red step 255 * 16384 = 4177920
    for (LONG x = 0; x < 4; ++x) EXPECT_EQ(Pixel(s, x, y), 0xFF000000u | reds[x] << 16) << x << "," << y;
  }
}

TEST(FillGradient, VerticalFollowsRowsAndTheFirstColoursAlphaDecidesTheMixing) {
  auto s = NewSurface(2, 3);
  // The opaque blue background makes a blended row differ from a replaced one.
  ASSERT_EQ(S_OK, s->Clear(0, 0, 2, 3, 0xFF0000FF));
  DWORD colors[] = {0x80FF0000, 0xFF00FF00};  // translucent top, opaque bottom: every row is blended
  ASSERT_EQ(S_OK, Draw(s)->FillVertGradient(0, 0, 2, 3, colors, 2));
  // Recip(3) = 21845, so the red step is -5570475 and the green step 5570475: the integer parts run
  // 255, 170, 85 and 0, 84, 169. Alpha 0x80 is blended over opaque blue.
  const DWORD expected[] = {qz::pixels::BlendOver(0x80FF0000, 0xFF0000FF), qz::pixels::BlendOver(0x80AA5400, 0xFF0000FF),
                            qz::pixels::BlendOver(0x8055A900, 0xFF0000FF)};
  for (LONG y = 0; y < 3; ++y) {
    EXPECT_EQ(Pixel(s, 0, y), expected[y]) << y;
    EXPECT_EQ(Pixel(s, 1, y), expected[y]) << y;
  }
}

// The colours are given as top left, top right, bottom left, bottom right. For pixel (1, 1) the
// left edge has reached 00007F and the right edge FE007F; halfway between them is 7F007F. The
// value 254 halves to 127 with no remainder.
TEST(FillGradient, QuadBlendsEdgesDownTheRowsAndAcrossEachRow) {
  auto s = NewSurface(2, 2);
  DWORD colors[] = {0xFF000000, 0xFFFE0000, 0xFF0000FE, 0xFFFE00FE};
  ASSERT_EQ(S_OK, Draw(s)->FillQuadGradient(0, 0, 2, 2, colors, 4));
  EXPECT_EQ(Pixel(s, 0, 0), 0xFF000000u);
  EXPECT_EQ(Pixel(s, 1, 0), 0xFF7F0000u);
  EXPECT_EQ(Pixel(s, 0, 1), 0xFF00007Fu);
  EXPECT_EQ(Pixel(s, 1, 1), 0xFF7F007Fu);
}

TEST(FillGradient, SpreadsOverTheVisiblePartOnly) {
  auto s = NewSurface(4, 1);
  DWORD colors[] = {0xFF000000, 0xFFFF0000};
  // Columns 0 to 3 are visible and get the steps of a four-pixel ramp, ending at 191. Spread over
  // all eight columns, the ramp would show 127 at pixel 0 and 223 at pixel 3.
  ASSERT_EQ(S_OK, Draw(s)->FillHorzGradient(-4, 0, 8, 1, colors, 2));  // half outside: the whole ramp in 4 pixels
  EXPECT_EQ(RedOf(Pixel(s, 0, 0)), 0u);
  EXPECT_EQ(RedOf(Pixel(s, 3, 0)), 191u);
}

// Both halves use the step for half the span, 255 / 2 = 127.5. An odd length gives the second half
// one row more, so five rows get all the way back to 0, while four columns stop one step short, at
// 127.
TEST(FillGradient, DoubleGradientsGoDarkToLightAndBack) {
  auto s = NewSurface(1, 5);
  ASSERT_EQ(S_OK, Draw(s)->FillDoubleVertGradient(RECT{0, 0, 1, 5}, 0xFF000000, 0xFFFF0000));
  // half = 2: rows 0 and 1 from dark, rows 2 to 4 from light back towards dark.
  const DWORD reds[] = {0, 127, 255, 127, 0};
  for (LONG y = 0; y < 5; ++y) EXPECT_EQ(RedOf(Pixel(s, 0, y)), reds[y]) << y;

  auto h = NewSurface(4, 2);
  ASSERT_EQ(S_OK, Draw(h)->FillDoubleHorizGradient(RECT{0, 0, 4, 2}, 0xFF000000, 0xFFFF0000));
  const DWORD across[] = {0, 127, 255, 127};
  for (LONG y = 0; y < 2; ++y)
    for (LONG x = 0; x < 4; ++x) EXPECT_EQ(RedOf(Pixel(h, x, y)), across[x]) << x << "," << y;
}

// A span of 1 has a half of 0, which leaves no length to divide the colour difference by, so the
// fill uses a single colour instead.
TEST(FillGradient, ASpanTooShortToStepOverIsFilledWithTheLightColour) {
  auto row = NewSurface(3, 1);
  ASSERT_EQ(S_OK, Draw(row)->FillDoubleVertGradient(RECT{0, 0, 3, 1}, 0x80000000, 0xFF204060));
  // The red, green and blue come from the light colour, but the alpha is the dark colour's 0x80,
  // as the first colour decides the mixing here too.
  EXPECT_EQ(Pixel(row, 2, 0), qz::pixels::BlendOver(0x80204060, 0));
  auto column = NewSurface(1, 3);
  ASSERT_EQ(S_OK, Draw(column)->FillDoubleHorizGradient(RECT{0, 0, 1, 3}, 0xFF000000, 0xFF204060));
  EXPECT_EQ(Pixel(column, 0, 2), 0xFF204060u);
  // The pipe's rectangle is only row 1. The whole row takes the body's light colour, with no end
  // colour even at its edges, and rows 0 and 2 stay untouched.
  auto pipe = NewSurface(4, 3);
  ASSERT_EQ(S_OK, Draw(pipe)->ConstructPipeBackground(RECT{0, 1, 4, 2}, 0, 0, 0xFF000000, 0xFF204060, 0xFF000000,
                                                       0xFF111111));
  for (LONG x = 0; x < 4; ++x) EXPECT_EQ(Pixel(pipe, x, 1), 0xFF204060u);
  EXPECT_EQ(Pixel(pipe, 0, 0), 0u);
  EXPECT_EQ(Pixel(pipe, 0, 2), 0u);
}

// The colours are opaque white and the surface starts at 0, so a single pixel drawn before a
// refusal would show in the final comparison.
TEST(FillGradient, RefusesBadColourArraysAndRectanglesOffTheSurfaceAndDrawsNothing) {
  auto s = NewSurface(4, 4);
  auto d = Draw(s);
  DWORD colors[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  EXPECT_EQ(E_INVALIDARG, d->FillQuadGradient(0, 0, 4, 4, colors, 3));
  EXPECT_EQ(TakeFailure().param, u"nColorCount");
  // The count must match exactly: four colours are too many for a two-colour gradient, just as
  // three are too few for the quad.
  EXPECT_EQ(E_INVALIDARG, d->FillHorzGradient(0, 0, 4, 4, colors, 4));
  EXPECT_EQ(TakeFailure().param, u"nColorCount");
  EXPECT_EQ(E_POINTER, d->FillVertGradient(0, 0, 4, 4, nullptr, 2));
  EXPECT_EQ(TakeFailure().param, u"pdwColors");
  EXPECT_EQ(E_POINTER, d->FillQuadGradient(0, 0, 4, 4, nullptr, 4));
  EXPECT_EQ(TakeFailure().param, u"pdwColors");
  EXPECT_EQ(E_FAIL, d->FillVertGradient(4, 0, 4, 4, colors, 2));
  Failure f = TakeFailure();
  EXPECT_EQ(f.code, 0xC0001000u);
  EXPECT_EQ(f.first, u"CheckRect Failed");
  // The rectangle has zero width, which counts as off the surface here.
  EXPECT_EQ(E_FAIL, d->FillDoubleVertGradient(RECT{0, 0, 0, 4}, 0xFF000000, 0xFFFFFFFF));
  EXPECT_EQ(TakeFailure().first, u"CheckRect Failed");
  EXPECT_EQ(Pixels(s), std::vector<DWORD>(16, 0u));
  EXPECT_EQ(S_OK, s->Clear(0, 0, 1, 1, 0));  // every refusal gave the lock back
}

// Pipe: body in one colour family, ends in another, so each row shows where the body starts and ends.
constexpr DWORD kBodyDark = 0xFF000010, kBodyLight = 0xFF0000F0, kEndDark = 0xFF100000, kEndLight = 0xFFF00000;

// The body colours have blue from 0x10 to 0xF0 and no red, and the end colours the reverse. Even
// the darkest body row passes, while untouched pixels, which are 0, do not.
bool IsBody(DWORD p) { return (p & 0x00FF0000) == 0 && (p & 0xFF) != 0; }

// The first body column of each row, or -1.
std::vector<LONG> BodyStarts(IQZGraphic* s, LONG left, LONG top, LONG width, LONG height) {
  // Starts are relative to left. The inner loop stops at the first body pixel, and a row without
  // one keeps -1.
  std::vector<LONG> starts;
  for (LONG y = top; y < top + height; ++y) {
    LONG first = -1;
    for (LONG x = left; x < left + width && first < 0; ++x)
      if (IsBody(Pixel(s, x, y))) first = x - left;
    starts.push_back(first);
  }
  return starts;
}

// The body start in row 0 shows the radius: 10 for scalar 0, half the height of 20, and 20 for
// scalar 100.
TEST(FillPipe, EllipticalEndsFollowTheMidpointWalk) {
  struct Case {
    LONG scalar;
    std::vector<LONG> top;  // body start in rows 0 to 9; rows 10 to 19 mirror them
  } const cases[] = {
      {0, {10, 6, 4, 3, 2, 1, 1, 0, 0, 0}},
      {100, {20, 13, 9, 6, 4, 3, 2, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    auto s = NewSurface(60, 20);
    ASSERT_EQ(S_OK, Draw(s)->ConstructPipeBackground(RECT{0, 0, 60, 20}, c.scalar, 0, kBodyDark, kBodyLight, kEndDark,
                                                     kEndLight));
    std::vector<LONG> expected = c.top;
    expected.insert(expected.end(), c.top.rbegin(), c.top.rend());
    EXPECT_EQ(BodyStarts(s, 0, 0, 60, 20), expected) << "scalar " << c.scalar;
    for (LONG y = 0; y < 20; ++y) {
      // A body starting at l ends at column 59 - l, and 60 - l is the first column of the right
      // end. In row 0 with scalar 0, that is body from 10 to 49 and end from 50. With l = 0,
      // column 60 would be off the surface, hence the guard.
      const LONG l = expected[y];
      EXPECT_TRUE(IsBody(Pixel(s, 59 - l, y)) || l == 0) << y;  // the right end mirrors the left
      if (l > 0) {
        EXPECT_FALSE(IsBody(Pixel(s, 60 - l, y))) << y;
      }
    }
    // Colours: row 0 dark, the middle light, row 19 back near dark, in both families.
    EXPECT_EQ(Pixel(s, 30, 0), kBodyDark);
    EXPECT_EQ(Pixel(s, 30, 10), kBodyLight);
    EXPECT_EQ(Pixel(s, 0, 0), kEndDark);
    EXPECT_FALSE(IsBody(Pixel(s, 0, 19)));
  }
}

// Eleven rows are two halves of five and one left over. Comparing all 40 columns covers both ends
// as well as the body.
TEST(FillPipe, OddHeightRepeatsTheRowAboveTheLast) {
  auto s = NewSurface(40, 11);
  ASSERT_EQ(S_OK, Draw(s)->ConstructPipeBackground(RECT{0, 0, 40, 11}, 0, 0, kBodyDark, kBodyLight, kEndDark, kEndLight));
  for (LONG x = 0; x < 40; ++x) EXPECT_EQ(Pixel(s, x, 10), Pixel(s, x, 9)) << x;
}

TEST(FillPipe, RunsStayInsideTheRectangleWhateverTheBoundaries) {
  struct Case {
    const char* what;
    RECT rc;
    LONG scalar, setback;
  } const cases[] = {
      {"setback far right", {4, 4, 24, 14}, 0, 500},
      {"setback far left", {4, 4, 24, 14}, 0, -500},
      {"radius wider than the rectangle", {4, 4, 24, 14}, 900, 0},
      {"rectangle clipped at the surface's left", {-30, 4, 10, 14}, 50, 0},
      {"rectangle clipped at the surface's right", {20, 4, 60, 14}, 50, 0},
  };
  for (const Case& c : cases) {
    auto s = NewSurface(32, 20);
    // None of the pipe's colours has any green, so a pixel still equal to the sentinel was not
    // drawn.
    ASSERT_EQ(S_OK, s->Clear(0, 0, 32, 20, 0xFF00FF00));  // sentinel
    ASSERT_EQ(S_OK, Draw(s)->ConstructPipeBackground(c.rc, c.scalar, c.setback, kBodyDark, kBodyLight, kEndDark,
                                                     kEndLight))
        << c.what;
    for (LONG y = 0; y < 20; ++y)
      for (LONG x = 0; x < 32; ++x) {
        // The check works both ways: pixels outside must keep the sentinel, and those inside must
        // all be covered, even where the boundaries are pushed far past an edge. Only surface
        // pixels are visited, which takes care of the clipped rectangles.
        const bool inside = x >= c.rc.left && x < c.rc.right && y >= c.rc.top && y < c.rc.bottom;
        ASSERT_EQ(Pixel(s, x, y) == 0xFF00FF00u, !inside) << c.what << " at " << x << "," << y;
      }
  }
}

TEST(FillPipe, RefusesARadiusBeyondTheArithmeticsRange) {
  auto s = NewSurface(8, 8);
  for (LONG scalar : {-101, 1000000}) {
    EXPECT_EQ(E_INVALIDARG, Draw(s)->ConstructPipeBackground(RECT{0, 0, 8, 8}, scalar, 0, kBodyDark, kBodyLight,
                                                              kEndDark, kEndLight));
    EXPECT_EQ(TakeFailure().param, u"lXRadiusScalar");
  }
  // The refusal comes before any drawing, so all 8 x 8 pixels are still 0.
  EXPECT_EQ(Pixels(s), std::vector<DWORD>(64, 0u));
}

}  // namespace
