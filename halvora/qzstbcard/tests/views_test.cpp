// Views of an overlay: drawing cut at the wrap edges (tables of where a Clear lands on the overlay), copies and
// row reads across an edge, the pointer lock that has to lie on one piece, nested views mapped through each
// level in turn, and the refused requests.
#include "stbcardtest.h"

#include "coqzstbgraphicview.h"
#include "stbcodes.h"

#include <set>

using namespace stbtest;

namespace {

// Each test gets a fresh 720 by 100 overlay from the fixture, takes views of it, then draws,
// copies or locks through a view and checks the result. Columns past 719 and rows past 99 continue
// at 0, so one rectangle in a view can land on up to four pieces of the overlay. Painted collects
// what was really drawn and Cells builds what was expected; comparing the two sets catches stray
// pixels as well as missing ones. Refusals are checked by the returned code and by the item taken
// from the thread afterwards.
constexpr LONG kWidth = 720;
constexpr LONG kHeight = 100;
// Has to differ from 0, the colour the tests clear the overlay to, or Painted would count the
// background too.
constexpr DWORD kPaint = 0xFF336699;

class ViewTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    ASSERT_EQ(S_OK, BringUp());
    ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&overlay_));
    ASSERT_EQ(S_OK, overlay_->Create(kWidth, kHeight, nullptr));
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp fails, so the overlay may never have been
    // obtained.
    if (overlay_) Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(overlay_.Get());
    // Drops the fixture's own reference before the base class takes the card down.
    overlay_ = nullptr;
    CardTest::TearDown();
  }

  // Takes a width and a height, not a right and bottom edge. A refusal is recorded without
  // stopping the test, so the returned view can be null and callers assert on it before relying on
  // it.
  qz::ComPtr<IQZGraphic> View(IQZGraphic* of, LONG left, LONG top, LONG width, LONG height) {
    qz::ComPtr<IQZGraphic> view;
    EXPECT_EQ(S_OK, qz::ComPtr<IQZGraphic>(of).As<IQZGraphicView>()->GetView(left, top, width, height, &view));
    return view;
  }
  // Reads through the overlay and not through a view, so an error in a view's mapping cannot
  // cancel itself out between writing and reading.
  DWORD Pixel(LONG x, LONG y) {
    DWORD p = 0;
    LONG n = 0;
    EXPECT_EQ(S_OK, overlay_->GetBits(x, y, 1, &p, &n));
    return p;
  }
  // The overlay's pixels that hold `color`, as (x, y).
  std::set<std::pair<LONG, LONG>> Painted(DWORD color) {
    std::set<std::pair<LONG, LONG>> out;
    std::vector<DWORD> row(kWidth);
    for (LONG y = 0; y < kHeight; ++y) {
      LONG n = 0;
      EXPECT_EQ(S_OK, overlay_->GetBits(0, y, kWidth, row.data(), &n));
      // Stops at the count GetBits reported: the row buffer is reused, so cells beyond n could
      // still hold an earlier row.
      for (LONG x = 0; x < n; ++x)
        if (row[static_cast<size_t>(x)] == color) out.insert({x, y});
    }
    return out;
  }

  qz::ComPtr<IQZGraphic> overlay_;
};

struct Span {
  LONG from, to;  // [from, to)
};
// Crosses every x span with every y span. Spans {710, 720}, {0, 10} and {95, 100}, {0, 5} give
// four 10 by 5 blocks, 200 cells.
std::set<std::pair<LONG, LONG>> Cells(std::vector<Span> xs, std::vector<Span> ys) {
  std::set<std::pair<LONG, LONG>> out;
  for (const Span& sx : xs)
    for (LONG x = sx.from; x < sx.to; ++x)
      for (const Span& sy : ys)
        for (LONG y = sy.from; y < sy.to; ++y) out.insert({x, y});
  return out;
}

// A view at left 700, 100 wide, covers overlay columns 700 to 719 and then 0 to 79. Clearing 30
// columns from view column 10 therefore paints 710 to 719 and 0 to 19. Clearing 30 from column 90
// is first cut to the view's 100, leaving 90 to 99, which is 70 to 79 on the overlay.
TEST_F(ViewTest, ClearLandsOnTheOverlayCutAtTheWrapEdges) {
  struct Case {
    const char* name;
    RECT view;   // left, top, width, height on the overlay
    RECT clear;  // left, top, width, height in the view
    std::vector<Span> xs, ys;  // where it lands
  } cases[] = {
      {"inside: one piece", {700, 10, 100, 40}, {5, 0, 10, 5}, {{705, 715}}, {{10, 15}}},
      {"across the right edge", {700, 10, 100, 40}, {10, 0, 30, 5}, {{710, 720}, {0, 20}}, {{10, 15}}},
      {"starting at the right edge", {700, 10, 100, 40}, {20, 0, 10, 5}, {{0, 10}}, {{10, 15}}},
      {"starting past it", {700, 10, 100, 40}, {50, 0, 20, 5}, {{30, 50}}, {{10, 15}}},
      {"past the view's own edge: cut there", {700, 10, 100, 40}, {90, 0, 30, 5}, {{70, 80}}, {{10, 15}}},
      {"across the bottom edge", {0, 90, 50, 40}, {0, 5, 10, 10}, {{0, 10}}, {{95, 100}, {0, 5}}},
      {"starting at the bottom edge", {0, 90, 50, 40}, {0, 10, 10, 10}, {{0, 10}}, {{0, 10}}},
      {"across both: four pieces", {700, 90, 100, 40}, {10, 5, 20, 10}, {{710, 720}, {0, 10}}, {{95, 100}, {0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wipes the previous case's paint, which Painted would otherwise report again.
    ASSERT_EQ(S_OK, overlay_->Clear(0, 0, kWidth, kHeight, 0));
    qz::ComPtr<IQZGraphic> view = View(overlay_.Get(), c.view.left, c.view.top, c.view.right, c.view.bottom);
    ASSERT_TRUE(view);
    ASSERT_EQ(S_OK, view->Clear(c.clear.left, c.clear.top, c.clear.right, c.clear.bottom, kPaint));
    EXPECT_EQ((Cells(c.xs, c.ys)), Painted(kPaint));
  }
}

TEST_F(ViewTest, CopiesAndRowReadsCrossAWrapEdgeAndAPointerLockMayNot) {
  ASSERT_EQ(S_OK, overlay_->Clear(0, 0, kWidth, kHeight, 0));
  qz::ComPtr<IQZGraphic> source;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                   source.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, source->Create(40, 4, nullptr));
  // Each column gets its own colour, so a piece copied from the wrong source column shows up, not
  // just a missing one.
  for (LONG x = 0; x < 40; ++x) ASSERT_EQ(S_OK, source->Clear(x, 0, 1, 4, 0xFF000000u | static_cast<DWORD>(x + 1)));
  qz::ComPtr<IQZGraphic> view = View(overlay_.Get(), 700, 20, 100, 10);
  ASSERT_EQ(S_OK, view->CopyBits(0, 2, 40, 4, source.Get(), 0, 0));
  // The copy starts at view row 2, so it fills overlay rows 22 to 25, and 23 is the second of
  // them. Columns 0 to 19 land on 700 to 719, and 20 to 39 on 0 to 19.
  for (LONG x = 0; x < 40; ++x) EXPECT_EQ(0xFF000000u | static_cast<DWORD>(x + 1), Pixel((700 + x) % kWidth, 23)) << x;

  std::vector<DWORD> row(40);
  LONG n = 0;
  // View row 3 is the overlay row 23 just checked, now gathered from both sides of the edge into
  // one buffer.
  ASSERT_EQ(S_OK, view->GetBits(0, 3, 40, row.data(), &n));
  ASSERT_EQ(40, n);
  for (LONG x = 0; x < 40; ++x) EXPECT_EQ(0xFF000000u | static_cast<DWORD>(x + 1), row[static_cast<size_t>(x)]) << x;

  qz::ComPtr<IQZGraphic2> locked = view.As<IQZGraphic2>();
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  // The rectangle spans view column 20, where the overlay jumps from column 719 to 0; one pointer
  // with one pitch cannot describe both pieces.
  EXPECT_EQ(E_FAIL, locked->GetBitsPtrLock(&bits, &pitch, RECT{10, 0, 30, 2}));
  const qz::testing::ItemRecord refused = qz::testing::TakeThreadItem();
  EXPECT_TRUE(HasStep(refused, u"CheckRect"));
  EXPECT_EQ(qz::stb::kMsgRectangle, refused.code);
  // View column 25 is already past the wrap, 725 - 720 = 5, so the locked area is one piece
  // starting at overlay (5, 20).
  ASSERT_EQ(S_OK, locked->GetBitsPtrLock(&bits, &pitch, RECT{25, 0, 30, 2}));
  // The pitch is the overlay's width in pixels, not the view's 100, because the pointer leads into
  // the overlay's own rows.
  EXPECT_EQ(static_cast<DWORD>(kWidth), pitch);
  bits[pitch + 1] = kPaint;  // view (26, 1): overlay (6, 21)
  ASSERT_EQ(S_OK, locked->GetBitsPtrUnlock(bits));
  EXPECT_EQ(kPaint, Pixel(6, 21));
}

TEST_F(ViewTest, ANestedViewMapsThroughEachLevelInTurn) {
  ASSERT_EQ(S_OK, overlay_->Clear(0, 0, kWidth, kHeight, 0));
  qz::ComPtr<IQZGraphic> outer = View(overlay_.Get(), 700, 0, 200, 100);
  ASSERT_TRUE(outer);
  // (100, 50) of a view at (700, 0) on a 720-wide surface is the surface's (80, 50).
  qz::ComPtr<IQZGraphic> nested = View(outer.Get(), 100, 50, 30, 20);
  ASSERT_TRUE(nested);
  LONG w = 0, h = 0;
  ASSERT_EQ(S_OK, nested->GetSize(&w, &h));
  EXPECT_EQ(30, w);
  EXPECT_EQ(20, h);
  ASSERT_EQ(S_OK, nested->Clear(0, 0, 30, 20, kPaint));
  EXPECT_EQ((Cells({{80, 110}}, {{50, 70}})), Painted(kPaint));

  // A nested view inside the outer view's part before the wrap edge, and one reaching across it.
  ASSERT_EQ(S_OK, overlay_->Clear(0, 0, kWidth, kHeight, 0));
  // Columns 5 to 14 of the outer view stay below its wrap at column 20, so they only shift by 700.
  qz::ComPtr<IQZGraphic> beforeEdge = View(outer.Get(), 5, 0, 10, 5);
  ASSERT_EQ(S_OK, beforeEdge->Clear(0, 0, 10, 5, kPaint));
  EXPECT_EQ((Cells({{705, 715}}, {{0, 5}})), Painted(kPaint));
  ASSERT_EQ(S_OK, overlay_->Clear(0, 0, kWidth, kHeight, 0));
  // Columns 15 to 24 straddle that wrap: five land on 715 to 719 and five on 0 to 4.
  qz::ComPtr<IQZGraphic> across = View(outer.Get(), 15, 0, 10, 5);
  ASSERT_EQ(S_OK, across->Clear(0, 0, 10, 5, kPaint));
  EXPECT_EQ((Cells({{715, 720}, {0, 5}}, {{0, 5}})), Painted(kPaint));

  // A request partly outside the outer view gives the part inside; one wholly outside is refused.
  qz::ComPtr<IQZGraphic> clipped = View(outer.Get(), 190, 90, 30, 30);
  ASSERT_TRUE(clipped);
  ASSERT_EQ(S_OK, clipped->GetSize(&w, &h));
  EXPECT_EQ(10, w);
  EXPECT_EQ(10, h);
  qz::ComPtr<IQZGraphic> none;
  // Left 200 equals the outer width, so it is the first column outside and nothing remains to
  // clip.
  EXPECT_EQ(E_FAIL, outer.As<IQZGraphicView>()->GetView(200, 0, 10, 10, &none));
  EXPECT_FALSE(none);
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Check coordinates"));
}

TEST_F(ViewTest, RefusedRequests) {
  qz::ComPtr<IQZGraphic> view = View(overlay_.Get(), 10, 10, 50, 20);
  ASSERT_TRUE(view);
  // Starting at column 50 of a 50-wide view is refused outright, whereas a Clear that starts
  // inside and runs over is cut.
  EXPECT_EQ(E_FAIL, view->Clear(50, 0, 5, 5, kPaint));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_TRUE(HasStep(item, u"Check coordinates"));
  EXPECT_EQ(u"50", item.Param(u"HSIZE"));
  EXPECT_EQ(E_NOTIMPL, view->Create(10, 10, nullptr));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"NotImpl"));
  // Starts as a non-null value so that the null check below proves the refused call reset it.
  DWORD* bits = reinterpret_cast<DWORD*>(1);
  EXPECT_EQ(E_NOTIMPL, view->GetBitsPtr(&bits));
  EXPECT_EQ(nullptr, bits);
  (void)qz::testing::TakeThreadItem();

  // On the overlay itself, left and top must lie inside the surface and the size may not exceed
  // it. Merely running past an edge is accepted, as with left 700 and width 100 in the tests
  // above.
  struct Case {
    const char* name;
    LONG left, top, width, height;
  } refused[] = {
      {"left at the width", kWidth, 0, 10, 10},
      {"negative top", 0, -1, 10, 10},
      {"wider than the surface", 0, 0, kWidth + 1, 10},
      {"empty", 0, 0, 0, 10},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZGraphic> none;
    EXPECT_EQ(E_FAIL, overlay_.As<IQZGraphicView>()->GetView(c.left, c.top, c.width, c.height, &none));
    EXPECT_FALSE(none);
    EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Check coordinates"));
  }
  EXPECT_EQ(E_POINTER, overlay_.As<IQZGraphicView>()->GetView(0, 0, 10, 10, nullptr));
  (void)qz::testing::TakeThreadItem();

  // The view's own lock is not the overlay's.
  ASSERT_EQ(S_OK, view->ReadLock());
  // Requested while the view's read lock is still held, which a lock shared by both would not
  // allow.
  ASSERT_EQ(S_OK, overlay_->WriteLock());
  ASSERT_EQ(S_OK, overlay_->WriteUnlock());
  ASSERT_EQ(S_OK, view->ReadUnlock());
}

}  // namespace
