// Rectangle helpers: the empty-rectangle rules of intersection, union and subtraction, edges and wrapping.
#include "base/rect.h"

#include <gtest/gtest.h>

#include <ostream>

// Lets gtest print the edges when a check fails. This and the comparison below stand outside the
// unnamed namespace, beside RECT, where lookup from gtest's templates finds them.
static std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
static bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b); }

namespace {
constexpr RECT kZero{0, 0, 0, 0};
}

// The overlap takes the larger left and top and the smaller right and bottom. For the negative
// pair that is left -5, top -10, right -1 and bottom -3.
TEST(Rect, IntersectionOfEmptyOrDisjointRectanglesIsZero) {
  struct Case {
    RECT a, b;
    BOOL ok;
    RECT out;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, TRUE, {5, 5, 10, 10}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, TRUE, {2, 3, 4, 5}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, kZero},  // touching edges do not overlap
      {{0, 0, 10, 10}, {20, 20, 30, 30}, FALSE, kZero},
      {{0, 0, 10, 10}, {5, 5, 5, 8}, FALSE, kZero},     // empty b inside a
      {{5, 5, 0, 0}, {0, 0, 10, 10}, FALSE, kZero},     // inverted a
      {{-10, -10, -1, -1}, {-5, -20, 5, -3}, TRUE, {-5, -10, -1, -3}},
  };
  for (const auto& c : cases) {
    // Filled with sevens so that an expected zero rectangle must really have been written, also
    // when the call returns FALSE.
    RECT out{7, 7, 7, 7};
    EXPECT_EQ(c.ok, IntersectRect(&out, &c.a, &c.b)) << c.a << " & " << c.b;
    EXPECT_EQ(c.out, out) << c.a << " & " << c.b;
  }
}

// A rectangle with no width or height, or with its edges inverted, adds nothing to the union. The
// result is FALSE only when both are empty, as with {1,1,1,1} and the inverted {9,9,2,2}.
TEST(Rect, UnionIgnoresEmptyRectangles) {
  struct Case {
    RECT a, b;
    BOOL ok;
    RECT out;
  } cases[] = {
      {{0, 0, 10, 10}, {20, 5, 30, 8}, TRUE, {0, 0, 30, 10}},
      {{0, 0, 0, 0}, {20, 5, 30, 8}, TRUE, {20, 5, 30, 8}},
      {{-100, -100, -100, 50}, {1, 2, 3, 4}, TRUE, {1, 2, 3, 4}},  // empty far away does not stretch it
      {{1, 2, 3, 4}, {5, 5, 5, 5}, TRUE, {1, 2, 3, 4}},
      {{1, 1, 1, 1}, {9, 9, 2, 2}, FALSE, kZero},
  };
  for (const auto& c : cases) {
    RECT out{7, 7, 7, 7};
    EXPECT_EQ(c.ok, UnionRect(&out, &c.a, &c.b)) << c.a << " | " << c.b;
    EXPECT_EQ(c.out, out) << c.a << " | " << c.b;
  }
}

// A cut happens only when b spans a completely in one direction and reaches one of its edges in
// the other. {-5,-5,15,4} covers the full width from the top down to 4, so a keeps {0,4,10,10}.
TEST(Rect, SubtractionCutsOnlyWholeStrips) {
  struct Case {
    RECT b;
    BOOL ok;
    RECT out;
  } cases[] = {
      {{-5, -5, 15, 4}, TRUE, {0, 4, 10, 10}},   // covers the top strip
      {{-5, 6, 15, 15}, TRUE, {0, 0, 10, 6}},    // bottom strip
      {{-5, -5, 3, 15}, TRUE, {3, 0, 10, 10}},   // left strip
      {{7, 0, 10, 10}, TRUE, {0, 0, 7, 10}},     // right strip
      {{2, 2, 4, 4}, TRUE, {0, 0, 10, 10}},      // a hole: not a rectangle, a stays whole
      {{-5, 3, 15, 6}, TRUE, {0, 0, 10, 10}},    // a band through the middle
      {{20, 20, 30, 30}, TRUE, {0, 0, 10, 10}},  // no overlap
      {{-1, -1, 11, 11}, FALSE, kZero},          // covers all of a
  };
  const RECT a{0, 0, 10, 10};
  for (const auto& c : cases) {
    RECT out{7, 7, 7, 7};
    EXPECT_EQ(c.ok, SubtractRect(&out, &a, &c.b)) << c.b;
    EXPECT_EQ(c.out, out) << c.b;
  }
  RECT out;
  // Zero width, so there is nothing to subtract from and the call returns FALSE.
  const RECT empty{3, 3, 3, 9};
  EXPECT_FALSE(SubtractRect(&out, &empty, &a));
}

// The left and top edges belong to the rectangle, the right and bottom ones do not: this one holds
// x from 0 to 9 and y from 0 to 4.
TEST(Rect, PointsOnTheFarEdgesAreOutside) {
  const RECT r{0, 0, 10, 5};
  EXPECT_TRUE(PtInRect(&r, POINT{0, 0}));
  EXPECT_TRUE(PtInRect(&r, POINT{9, 4}));
  EXPECT_FALSE(PtInRect(&r, POINT{10, 4}));
  EXPECT_FALSE(PtInRect(&r, POINT{9, 5}));
  EXPECT_FALSE(PtInRect(&r, POINT{-1, 0}));
  EXPECT_FALSE(PtInRect(nullptr, POINT{0, 0}));
}

TEST(Rect, MovesAndSizesAndNullArguments) {
  RECT r;
  ASSERT_TRUE(SetRect(&r, 1, 2, 3, 4));
  ASSERT_TRUE(OffsetRect(&r, 10, -20));
  EXPECT_EQ((RECT{11, -18, 13, -16}), r);
  // Each side moves outward by the amount, so a negative one shrinks. Left 11 becomes 9 and right
  // 13 becomes 15, while top -18 and bottom -16 meet at -17, which leaves the rectangle empty for
  // the next check.
  ASSERT_TRUE(InflateRect(&r, 2, -1));
  EXPECT_EQ((RECT{9, -17, 15, -17}), r);
  EXPECT_TRUE(IsRectEmpty(&r));
  EXPECT_TRUE(IsRectEmpty(nullptr));
  RECT copy;
  ASSERT_TRUE(CopyRect(&copy, &r));
  EXPECT_TRUE(EqualRect(&copy, &r));
  ASSERT_TRUE(SetRectEmpty(&copy));
  EXPECT_EQ(kZero, copy);
  // Arithmetic wraps at 32 bits.
  SetRect(&r, INT32_MAX, 0, INT32_MAX, 0);
  // 2147483647 plus 1 comes back as -2147483648.
  OffsetRect(&r, 1, 0);
  EXPECT_EQ(INT32_MIN, r.left);
  // A null pointer, as destination or as source, makes the call return FALSE.
  EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
  EXPECT_FALSE(CopyRect(nullptr, &r));
  EXPECT_FALSE(EqualRect(&r, nullptr));
  EXPECT_FALSE(OffsetRect(nullptr, 1, 1));
  EXPECT_FALSE(IntersectRect(nullptr, &r, &r));
  EXPECT_FALSE(UnionRect(&r, nullptr, &r));
}
