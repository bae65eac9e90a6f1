// The overlay's software flicker filters: the kernel, a rectangle of another surface copied in filtered
// (CopyBitsFF) and a rectangle of any surface filtered in place (FlickerFilterQZGraphic), each as a table of
// rectangles against the kernel applied to the rows as they were.
#include "stbcardtest.h"

#include "coqzstbgraphic.h"

using namespace stbtest;

namespace {

// A memory surface whose row r, column c holds a pixel of its own (alpha varying with the row).
qz::ComPtr<IQZGraphic2> Pattern(LONG w, LONG h) {
  qz::ComPtr<IQZGraphic2> g;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic2,
                                   g.ReleaseAndGetVoidAddress()));
  // EXPECT macros record a failure and carry on, so a failed creation has to return the null
  // pointer here before Create is called on it.
  if (!g) return g;
  EXPECT_EQ(S_OK, g->Create(w, h, nullptr));
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  EXPECT_EQ(S_OK, g->GetBitsPtrLock(&bits, &pitch, RECT{0, 0, w, h}));
  for (LONG r = 0; r < h; ++r)
    for (LONG c = 0; c < w; ++c) {
      // Rows 1, 4, 7 and so on are half transparent. Three successive rows contain exactly one of
      // them, so each filtered row exercises the kernel's weighting by alpha.
      const DWORD alpha = r % 3 == 1 ? 0x80u : 0xFFu;
      // The pitch counts pixels here, since `bits` is a DWORD pointer. Row 2, column 5 gives red 2
      // * 37 + 5 = 79, green 22 and blue 5: 0xFF4F1605.
      bits[size_t(r) * pitch + c] = alpha << 24 | static_cast<DWORD>((r * 37 + c) & 0xFF) << 16 |
                                    static_cast<DWORD>((r * 11) & 0x7F) << 8 | static_cast<DWORD>(c & 0x7F);
    }
  EXPECT_EQ(S_OK, g->GetBitsPtrUnlock(bits));
  return g;
}

// Row y of a surface, `w` pixels from x.
std::vector<DWORD> Row(IQZGraphic* g, LONG x, LONG y, LONG w) {
  std::vector<DWORD> row(static_cast<size_t>(w));
  LONG n = 0;
  EXPECT_EQ(S_OK, g->GetBits(x, y, w, row.data(), &n));
  return row;
}

// The expected result of filtering one row. The three rows must be equally long: the middle one
// sets the length and the others are indexed without a check.
std::vector<DWORD> Filtered(const std::vector<DWORD>& above, const std::vector<DWORD>& row, const std::vector<DWORD>& below) {
  std::vector<DWORD> out(row.size());
  for (size_t i = 0; i < row.size(); ++i) out[i] = QZFlickerFilterKernel(above[i], row[i], below[i]);
  return out;
}

// Keeps each overlay it hands out, so that TearDown can give them back through the card's own
// retriever.
class SoftwareFilterTest : public CardTest {
 protected:
  void TearDown() override {
    // This must come before CardTest::TearDown, which destroys the card that Card() queries. If
    // bring-up failed, the list is empty and the null card is not touched.
    for (auto& g : made_) Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(g.Get());
    made_.clear();
    CardTest::TearDown();
  }
  // An overlay of w x h cleared to one colour.
  qz::ComPtr<IQZGraphic> Overlay(LONG w, LONG h) {
    qz::ComPtr<IQZGraphic> g;
    EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&g));
    if (!g) return g;
    // Recorded before Create, so an overlay whose Create fails is still given back.
    made_.push_back(g);
    EXPECT_EQ(S_OK, g->Create(w, h, nullptr));
    // No Pattern pixel used here has this colour: green 0x0B occurs only in row 1, where alpha is
    // 0x80. An untouched pixel therefore can't pass for a copied one.
    EXPECT_EQ(S_OK, g->Clear(0, 0, w, h, 0xFF0A0B0C));
    return g;
  }

  std::vector<qz::ComPtr<IQZGraphic>> made_;
};

// Fixed numbers pin the kernel down, because the other tests use it to compute what they expect.
// In the third case alpha is (255 + 2 * 255 + 0) / 4 = 191 (0xBF), and white weighs 510 of 765,
// which is 170; the expected 0xA9 is one lower, so the rounding is pinned too.
TEST(FlickerKernel, BlendsOneTwoOneByAlpha) {
  struct Case {
    DWORD above, centre, below, expected;
  } cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFEFEFE},  // three opaque whites: 254
      {0, 0, 0, 0},
      {0xFF000000, 0xFFFFFFFF, 0x00000000, 0xBFA9A9A9},  // a transparent neighbour lends no colour
      {0x00FF0000, 0xFF00FF00, 0x00FF0000, 0x7F00FE00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, QZFlickerFilterKernel(c.above, c.centre, c.below)) << std::hex << c.above << " " << c.centre;
  }
}

TEST_F(SoftwareFilterTest, CopyBitsFFFiltersEveryRowButTheFirstAndTheLastTwo) {
  ASSERT_EQ(S_OK, BringUp());
  struct Case {
    const char* name;
    LONG surfaceW, surfaceH;
    // Position and size as requested, before clipping; (srcX, srcY) belongs to the unclipped
    // corner.
    LONG x, y, cx, cy, srcX, srcY;
    RECT copied;  // the destination rectangle after clipping (surface coordinates)
  } cases[] = {
      {"the whole source", 64, 8, 0, 0, 64, 8, 0, 0, {0, 0, 64, 8}},
      {"a part of it inside the surface", 64, 20, 5, 4, 30, 10, 7, 2, {5, 4, 35, 14}},
      {"cut at the surface's top left", 64, 20, -3, -2, 20, 9, 0, 0, {0, 0, 17, 7}},
      {"cut at the surface's bottom right", 64, 20, 50, 15, 30, 30, 0, 0, {50, 15, 64, 20}},
      {"three rows: copied unchanged", 64, 20, 0, 0, 64, 3, 0, 0, {0, 0, 64, 3}},
      {"rows wider than 1024 pixels", 1100, 6, 0, 0, 1100, 6, 0, 0, {0, 0, 1100, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZGraphic> overlay = Overlay(c.surfaceW, c.surfaceH);
    ASSERT_TRUE(overlay);
    // Larger than every rectangle in the table, so only the overlay's edges can cut a copy.
    qz::ComPtr<IQZGraphic2> source = Pattern(1200, 40);
    ASSERT_EQ(S_OK, qz::stb::CopyBitsFFForTests(overlay.Get(), c.x, c.y, c.cx, c.cy, source.Get(), c.srcX, c.srcY));
    // For the top left case, x = -3 and y = -2 with 20 x 9 leave 17 x 7, and the source point
    // moves from (0, 0) to (3, 2).
    const LONG w = c.copied.right - c.copied.left, h = c.copied.bottom - c.copied.top;
    // The source point of the clipped corner.
    const LONG sx = c.srcX + (c.copied.left - c.x), sy = c.srcY + (c.copied.top - c.y);
    for (LONG r = 0; r < h; ++r) {
      const auto src = Row(source.Get(), sx, sy + r, w);
      // The limits count from the clipped rectangle, not the requested one. Eight rows filter rows
      // 1 to 5; three rows give an upper limit of 0, so none qualifies.
      const auto expected = r >= 1 && r <= h - 3
                                ? Filtered(Row(source.Get(), sx, sy + r - 1, w), src, Row(source.Get(), sx, sy + r + 1, w))
                                : src;
      ASSERT_EQ(expected, Row(overlay.Get(), c.copied.left, c.copied.top + r, w)) << "row " << r;
    }
    // Nothing outside the rectangle moved.
    if (c.copied.left > 0) {
      // One pixel stands for each side; the conditions skip a side flush with the surface's edge,
      // where there is no pixel to read.
      EXPECT_EQ(0xFF0A0B0Cu, Row(overlay.Get(), c.copied.left - 1, c.copied.top, 1)[0]);
    }
    if (c.copied.bottom < c.surfaceH) {
      EXPECT_EQ(0xFF0A0B0Cu, Row(overlay.Get(), c.copied.left, c.copied.bottom, 1)[0]);
    }
  }
}

TEST_F(SoftwareFilterTest, CopyBitsFFRefusesANullSourceAndARectangleOffTheSurface) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZGraphic> overlay = Overlay(64, 20);
  ASSERT_TRUE(overlay);
  qz::ComPtr<IQZGraphic2> source = Pattern(64, 20);
  EXPECT_EQ(E_INVALIDARG, qz::stb::CopyBitsFFForTests(overlay.Get(), 0, 0, 10, 10, nullptr, 0, 0));
  EXPECT_EQ(u"pSource", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // Column 64 is the first one past a surface 64 pixels wide, so clipping leaves nothing to copy.
  EXPECT_EQ(E_FAIL, qz::stb::CopyBitsFFForTests(overlay.Get(), 64, 0, 10, 10, source.Get(), 0, 0));
  // Held in a local so that all the checks below look at the same record.
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_TRUE(HasStep(item, u"Check Extents"));
  EXPECT_EQ(u"64", item.Param(u"LEFT"));
  EXPECT_EQ(u"64", item.Param(u"HSIZE"));
  EXPECT_EQ(u"20", item.Param(u"VSIZE"));
  // This pixel lies inside the rectangle of the null source call, so it shows that the refusal
  // came before any drawing.
  EXPECT_EQ(0xFF0A0B0Cu, Row(overlay.Get(), 0, 0, 1)[0]);
}

TEST_F(SoftwareFilterTest, FlickerFilterQZGraphicFiltersTheInnerRowsInPlace) {
  ASSERT_EQ(S_OK, BringUp());
  struct Case {
    const char* name;
    bool onTheOverlay;  // else a memory surface
    // Size before position, as the filter call takes them.
    LONG width, height, x, y;
  } cases[] = {
      {"a memory surface's rectangle", false, 10, 6, 2, 1},
      {"the overlay itself", true, 40, 12, 0, 3},
      {"four rows: one filtered", false, 16, 4, 0, 0},
      {"three rows: none", false, 16, 3, 0, 5},
      {"1023 pixels wide", false, 1023, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZGraphic> overlay = Overlay(64, 20);
    ASSERT_TRUE(overlay);
    qz::ComPtr<IQZGraphic> target;
    if (c.onTheOverlay) {
      // A cleared overlay has identical rows, which would not show which neighbours the filter
      // read.
      ASSERT_EQ(S_OK, overlay->CopyBits(0, 0, 64, 20, Pattern(64, 20).As<IQZGraphic>().Get(), 0, 0));
      target = overlay;
    } else {
      target = Pattern(1100, 20).As<IQZGraphic>();
    }
    // Whole rows, a column beyond the rectangle included where the surface has one.
    const LONG read = std::min<LONG>(c.x + c.width + 1, c.onTheOverlay ? 64 : 1100);
    // The filter overwrites its own input, so the original rows must be saved before the call.
    std::vector<std::vector<DWORD>> before;
    for (LONG r = 0; r < 20; ++r) before.push_back(Row(target.Get(), 0, r, read));
    ASSERT_EQ(S_OK, qz::stb::FlickerFilterQZGraphicForTests(overlay.Get(), target.Get(), c.width, c.height, c.x, c.y));
    for (LONG r = 0; r < 20; ++r) {
      // Starting from the old row makes everything outside the filtered span, the extra column
      // included, an expected non-change.
      std::vector<DWORD> expected = before[static_cast<size_t>(r)];
      // Height 6 at y = 1 filters rows 2 to 4, height 4 at y = 0 only row 1, and height 3 none.
      if (r >= c.y + 1 && r <= c.y + c.height - 3) {
        // The neighbour above comes from the saved rows: a filter that read its own output from
        // the row before would fail here.
        const auto& a = before[static_cast<size_t>(r - 1)];
        const auto& b = before[static_cast<size_t>(r)];
        const auto& d = before[static_cast<size_t>(r + 1)];
        for (LONG i = c.x; i < c.x + c.width; ++i) expected[size_t(i)] = QZFlickerFilterKernel(a[size_t(i)], b[size_t(i)], d[size_t(i)]);
      }
      ASSERT_EQ(expected, Row(target.Get(), 0, r, static_cast<LONG>(expected.size()))) << "row " << r;
    }
  }
}

TEST_F(SoftwareFilterTest, FlickerFilterQZGraphicRefusesANullSurfaceAndRowsOf1024PixelsOrMore) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZGraphic> overlay = Overlay(64, 20);
  ASSERT_TRUE(overlay);
  // Wide enough to hold 1024 pixels, so the refusal is for the row length and not for leaving the
  // surface.
  qz::ComPtr<IQZGraphic2> wide = Pattern(1100, 8);
  EXPECT_EQ(E_INVALIDARG, qz::stb::FlickerFilterQZGraphicForTests(overlay.Get(), nullptr, 10, 5, 0, 0));
  EXPECT_EQ(u"pGraphic", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // Five rows from y = 0 would have rows 1 and 2 filtered, so row 2 would show a filter that ran
  // despite the error.
  const auto row = Row(wide.Get(), 0, 2, 1024);
  // The first width refused; the test above has 1023 succeed.
  EXPECT_EQ(E_INVALIDARG, qz::stb::FlickerFilterQZGraphicForTests(overlay.Get(), wide.As<IQZGraphic>().Get(), 1024, 5, 0, 0));
  EXPECT_EQ(u"size", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(row, Row(wide.Get(), 0, 2, 1024));
}

}  // namespace
