// The paging cycle on a stage with local surfaces: frame buffers at the scene's rectangles, a built set waiting
// for its sync refresh, the prepared page, and the stage update that copies it pixel for pixel; the track's sync
// lock is given back after every event. And the clean-up when the stage refuses a surface back.
#include "gridfixture.h"

#include "halvora/testing/teststagesurface.h"
#include "halvora/testing/testgridscene.h"

#include <tuple>

namespace {

using namespace qz::testing;
using qz::testing::TestStageManager;
using qz::testing::TestStageSurface;

// Brings a grid to the point where it pages on air, so that each test can play the scheduler
// itself: it adds graphic pairs and hands the booked events back to the grid by calling
// NotifyEvent.
class PagingTest : public GridTest {
 protected:
  qz::ComPtr<IQZDirector> PagingGrid(TestStageManager::LocalMode mode) {
    // The stage's mode is set before the grid exists, because the grid finds out about local
    // surfaces when it is cued.
    stage_->SetLocalMode(mode, TestStageSurface::kZOrder | TestStageSurface::kShowHide | TestStageSurface::kGraphic2);
    qz::ComPtr<qz::testing::TestGridScene> scene;
    EXPECT_EQ(S_OK, qz::testing::TestGridScene::CreateObject(&scene, nullptr));
    scene->SetIdentity(501, 1, ST_ProgramListing_e);
    scene->SetRects(kHeader, kBody);
    auto grid = CreatedGrid();
    if (!grid) return grid;
    EXPECT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
    // The scene is added between the first take and Cue, so that it is there, with its rectangles,
    // when the display thread starts.
    Impl(grid.Get())->AddSceneForRotation(501, scene.Get());
    EXPECT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
    EXPECT_EQ(500u, scheduler_->WaitForAutoEvent());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The booking can reach the scheduler double before the grid has stored the returned cookie.
    // Tests that go on too early would race with the display thread, so this polls for up to 20
    // seconds.
    while (Impl(grid.Get())->AutoEventCookie() != GridScheduler::kAutoCookie && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
    return grid;
  }
};

TEST_F(PagingTest, EachPageIsCopiedIntoTheFrameBuffersAtItsUpdateAndTheTrackIsGivenBack) {
  auto grid = PagingGrid(TestStageManager::LocalMode::kLendLocal);
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  EXPECT_TRUE(g->LocalSurfaceCapable());
  EXPECT_TRUE(g->IsPaging()) << "local surfaces without scroll buffers page every act";
  // The probe surface came back; the header and body frame buffers stay lent.
  const auto lent = stage_->LentSurfaces();
  ASSERT_EQ(2u, lent.size());
  EXPECT_EQ(1u, stage_->ReturnedSurfaces().size());
  // The surfaces are listed in the order they were lent, the header's first.
  TestStageSurface* header = lent[0].Get();
  TestStageSurface* body = lent[1].Get();

  auto sink = grid.As<IQZScheduleEvent>();
  int released = 0;
  // Two pages in different colours: if the second update copied nothing, the first page's pixels
  // would still be there and be counted as differing.
  const DWORD colors[][2] = {{0xFF103050u, 0xFF204060u}, {0xFFA0B0C0u, 0xFF0000FFu}};
  for (const auto& color : colors) {
    qz::ComPtr<PairDouble> pair;
    // The second FILETIME member is the high half, so this time lies around the year 2145. The
    // pair is never due by the real clock, and its events come only from the calls below.
    ASSERT_EQ(S_OK, PairDouble::CreateObject(&pair, color[0], color[1], FILETIME{0, 40000000}));
    ASSERT_EQ(S_OK, g->AddGraphicPairToQueue(pair.Get()));
    EXPECT_EQ(1, g->GetRefreshedSetCount());
    const auto refresh = scheduler_->ScheduledEvents().back();
    EXPECT_EQ(SET_SyncRefresh_e, refresh.type);

    // The refresh prepares the page: the waiting set leaves the queue and the update is booked.
    // The event must carry its own cookie, since the grid finds the set by it.
    ASSERT_EQ(S_OK, sink->NotifyEvent(refresh.type, refresh.cookie, refresh.when));
    ++released;
    EXPECT_EQ(released, scheduler_->WaitForReleases(kTrack, released)) << "sync lock after the refresh";
    const auto update = scheduler_->ScheduledEvents().back();
    ASSERT_EQ(SET_SyncUpdate_e, update.type);
    EXPECT_EQ(0, g->GetRefreshedSetCount());

    ASSERT_EQ(S_OK, sink->NotifyEvent(update.type, update.cookie, update.when));
    ++released;
    EXPECT_EQ(released, scheduler_->WaitForReleases(kTrack, released)) << "sync lock after the update";
    // The set is destroyed once its page is on the frame buffers. The test's own reference keeps
    // the object alive for the comparison below.
    EXPECT_EQ(1, pair->destroys.load());
    for (auto [frame, rc, isHeader] : {std::tuple{header, kHeader, true}, std::tuple{body, kBody, false}}) {
      int differing = 0;
      for (LONG y = rc.top; y < rc.bottom; ++y)
        for (LONG x = rc.left; x < rc.right; ++x) differing += frame->Pixel(x, y) != pair->SourcePixel(isHeader, x, y);
      EXPECT_EQ(0, differing) << (isHeader ? "header" : "body");
    }
  }
  EXPECT_EQ(2, g->PagesShown());
  EXPECT_EQ(S_OK, grid->Destroy());
  // One probe surface and two frame buffers make three.
  EXPECT_EQ(3u, stage_->ReturnedSurfaces().size()) << "both frame buffers given back";
}

TEST_F(PagingTest, AStaleRefreshCookieIsReportedAndTheTrackStillGivenBack) {
  auto grid = PagingGrid(TestStageManager::LocalMode::kLendLocal);
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  qz::ComPtr<PairDouble> pair;
  ASSERT_EQ(S_OK, PairDouble::CreateObject(&pair, 0xFF000000u, 0xFF000000u, FILETIME{0, 40000000}));
  ASSERT_EQ(S_OK, g->AddGraphicPairToQueue(pair.Get()));
  // No waiting set has this cookie, so the call fails and the pair added above stays in the queue
  // for Destroy to deal with.
  EXPECT_TRUE(FAILED(g->PrepareFrameBuffersPaging(12345)));
  EXPECT_EQ(0x8000204Bu, qz::testing::TakeThreadItem().code);
  // Destroy cancels the waiting set's refresh and destroys it.
  EXPECT_EQ(S_OK, grid->Destroy());
  EXPECT_EQ(1, pair->destroys.load());
}

TEST_F(PagingTest, DestroyGoesOnWhenTheStageRefusesASurfaceBack) {
  // AddRef returns the new count and the Release after it takes the extra reference back. The
  // reading at the end is made the same way, so the two can be compared directly.
  ULONG before = producer_->AddRef();
  producer_->Release();
  {
    // No local surfaces: the grid pages on the stage's global surface, which the stage double does not take back.
    qz::ComPtr<TestStageSurface> global;
    ASSERT_EQ(S_OK, TestStageSurface::CreateObject(&global, 0u));
    ASSERT_EQ(S_OK, global->Create(720, 480, nullptr));
    // The global surface has to be on the stage before the grid is cued, because without local
    // surfaces it is the one the grid pages on.
    stage_->SetGlobalSurface(kTrack, global.Get());
    auto grid = PagingGrid(TestStageManager::LocalMode::kNoLocal);
    ASSERT_TRUE(grid);
    EXPECT_FALSE(Impl(grid.Get())->LocalSurfaceCapable());
    qz::testing::ScopedFakeLogger log;
    // The failure is returned only after the rest of the clean-up has run, which the checks on the
    // inner director and the subscription below show.
    EXPECT_TRUE(FAILED(grid->Destroy())) << "the refusal is reported";
    EXPECT_EQ(1, DirectorDouble::Destroys()) << "the inner director is destroyed all the same";
    EXPECT_EQ(0u, producer_->Subscribers());
    bool logged = false;
    for (const auto& l : ReadLog(log)) logged = logged || l.Says(u"Release local surface");
    EXPECT_TRUE(logged);
    // The fixture's own list must let go too; together with grid leaving scope at the end of this
    // block, that lets the count below show any reference Destroy failed to release.
    grids_.clear();
  }
  ULONG after = producer_->AddRef();
  producer_->Release();
  EXPECT_EQ(before, after) << "the producer's references are as before Create";
}

}  // namespace
