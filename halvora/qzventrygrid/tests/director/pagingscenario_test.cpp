// The grid on the stage it plays on until the card with scroll buffers exists: the full-screen stage device on
// the simulated display, the real stage manager with its green room and scheduler, the rotation and screenplay
// in a SQLite site database, all on the virtual clock (halvora/testing/ventrygridstage.h). The act's scene makes painted
// pages at its own times. The grid pages although the screenplay says it scrolls, and each page reaches the
// screen at its time, exactly as painted. The frame of the first page is kept under the build tree's test output.
#include "halvora/testing/ventrygridstage.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using qz::testing::DifferingPixels;
using qz::testing::kMs;
using qz::testing::PaintedPair;

class PagingScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, stage_.SetUp()) << stage_.FailedStep(); }
  void TearDown() override { stage_.TearDown(); }

  qz::testing::VentryGridStage stage_;
};

TEST_F(PagingScenarioTest, TheGridPagesOnTheStageEachPageAtItsTimeAndExactlyAsPainted) {
  qz::testing::FrameLog frames;
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = stage_.StartGrid(grid);
  ASSERT_TRUE(g);
  EXPECT_EQ(0, g->CachedPaging(12)) << "the screenplay's row says act 12 scrolls";
  ASSERT_TRUE(stage_.Started(g)) << "the green room cued the grid";
  LONG shown = 0;
  std::vector<std::pair<LONG, qz::ddraw::Frame>> pages;  // pages shown, with the newest frame after each
  stage_.Run(g, 40000, [&] {
    if (g->PagesShown() != shown) {
      shown = g->PagesShown();
      const auto all = frames.Frames();
      if (!all.empty()) pages.emplace_back(shown, all.back());
    }
  });
  // The scheduler hands an event over as soon as the clock is within its half window of the event's time.
  DWORD half_window = 0, heartbeat = 0, notify = 0, locked = 0;
  ASSERT_EQ(S_OK, stage_.schedule_->GetConfiguration(&half_window, &heartbeat, &notify, &locked));
  EXPECT_TRUE(g->IsPaging()) << "a stage without scroll buffers pages";
  EXPECT_EQ(1, stage_.scene_->Paging()) << "the scene was told to page";
  ASSERT_GE(pages.size(), 3u);
  for (const auto& [n, frame] : pages) {
    SCOPED_TRACE(n);
    const DWORD header = frame.At(qz::testing::kGridHeader.left, qz::testing::kGridHeader.top) | 0xFF000000u;
    qz::ComPtr<PaintedPair> page = stage_.scene_->PageOf(header);
    ASSERT_TRUE(page) << "the header shows a page the scene made";
    EXPECT_EQ(0, DifferingPixels(frame, page.Get()));
    FILETIME promo{};
    page->GetPromoTime(&promo);
    EXPECT_LE(qz::grid::Ticks(promo), frame.presented + half_window * kMs) << "not before its time";
    // Every page is booked ahead (the first ones at the display's start, for its first build time) and comes
    // within a few of the clock's steps of its time (pages are 8 s apart).
    EXPECT_LT(frame.presented, qz::grid::Ticks(promo) + 1000 * kMs) << "at its time";
    if (n == 1) qz::testing::KeepFrame(frame, QZVENTRYGRID_TEST_OUTPUT_DIR, "grid-paging-first-page");
  }
}

}  // namespace
