// The scheduler's deliveries to the grid: the one-slot mailbox to the display thread, the periodic tick for the
// build side, the sync lock in every case, and the recovery of a track left locked.
#include "gridfixture.h"

#include "kernel/event.h"

#include <chrono>
#include <thread>

namespace {

using namespace qz::testing;

constexpr FILETIME kWhen{0, 30000000};

TEST_F(GridTest, BeforeTheDisplayThreadStartsAnEventOnlyGivesTheTrackBack) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
  auto sink = grid.As<IQZScheduleEvent>();
  // Without Cue the grid has no scheduler: nothing to release, nothing reported.
  EXPECT_EQ(S_OK, sink->NotifyEvent(SET_SyncUpdate_e, 5, kWhen));
  EXPECT_EQ(S_OK, sink->MissedEvent(SET_SyncRefresh_e, 6, kWhen));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
}

TEST_F(GridTest, AfterTheDisplayThreadEndedTheTrackIsReleasedBeforeTheFailure) {
  auto grid = RunningGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_EQ(S_OK, g->Stop());  // the display thread ends; the grid lives on
  auto sink = grid.As<IQZScheduleEvent>();
  const struct {
    bool missed;
    LONG type;
    int releases;  // the sync lock given back for synchronous types only
  } cases[] = {{false, SET_SyncUpdate_e, 1}, {true, SET_SyncActChange_e, 1}, {false, SET_AsyncUpdate_e, 0}};
  int released = 0;
  for (const auto& c : cases) {
    const HRESULT hr = c.missed ? sink->MissedEvent(c.type, 40, kWhen) : sink->NotifyEvent(c.type, 40, kWhen);
    EXPECT_EQ(static_cast<HRESULT>(0x80040204), hr);
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0x80040204u, item.code);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(u"RunThread stopped", item.contexts.front().description);
    released += c.releases;
    EXPECT_EQ(released, scheduler_->Releases(kTrack));
  }
}

TEST_F(GridTest, TheDisplayThreadHandlesAnActChangeEmptiesTheMailboxAndReleasesTheTrack) {
  auto grid = RunningGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  auto sink = grid.As<IQZScheduleEvent>();
  ASSERT_EQ(S_OK, sink->NotifyEvent(SET_SyncActChange_e, 17, kWhen));
  EXPECT_EQ(1, scheduler_->WaitForReleases(kTrack, 1));
  // The build thread performs the change and clears the state.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g->ActChanges() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(1, g->ActChanges());
  EXPECT_EQ(0, g->ActSwitchState());
  // The mailbox is empty again: the next event is taken.
  ASSERT_EQ(S_OK, sink->MissedEvent(SET_SyncRefresh_e, 18, kWhen));
  EXPECT_EQ(2, scheduler_->WaitForReleases(kTrack, 2));
}

TEST_F(GridTest, TheTickWakesTheBuildSideWithoutTheMailbox) {
  auto grid = RunningGrid();
  ASSERT_TRUE(grid);
  auto sink = grid.As<IQZScheduleEvent>();
  CoQZVentryGrid* g = Impl(grid.Get());
  EXPECT_EQ(S_OK, sink->NotifyEvent(SET_AsyncAutoUpdate_e, GridScheduler::kAutoCookie, kWhen));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g->BuildWakes() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(1, g->BuildWakes()) << "the build thread woke";
  EXPECT_EQ(S_OK, sink->MissedEvent(SET_AsyncAutoUpdate_e, GridScheduler::kAutoCookie, kWhen));
  EXPECT_EQ(0, scheduler_->Releases(kTrack)) << "the tick holds no sync lock";
}

TEST_F(GridTest, ATrackLockedFor25ChecksIsReleasedAndTheActForcedToChange) {
  auto grid = RunningGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  auto sink = grid.As<IQZScheduleEvent>();
  const size_t scheduled_before = scheduler_->ScheduledEvents().size();

  // No stage update delivered yet: a pending cookie equal to the initial one is not a lock.
  g->SetStageUpdateCookie(-1);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(S_OK, g->TrackLockCheck());
  EXPECT_EQ(0, g->TrackLockCount());

  ASSERT_EQ(S_OK, sink->NotifyEvent(SET_SyncUpdate_e, 31, kWhen));
  ASSERT_EQ(1, scheduler_->WaitForReleases(kTrack, 1));
  g->SetStageUpdateCookie(31);  // the prepared page's update was delivered and nothing newer is pending
  EXPECT_EQ(S_OK, g->TrackLockCheck());
  EXPECT_EQ(0, g->TrackLockCount()) << "the first check after a delivery sees the track move";
  for (int i = 0; i < CoQZVentryGrid::kTrackLockLimit; ++i) EXPECT_EQ(S_OK, g->TrackLockCheck());
  EXPECT_EQ(CoQZVentryGrid::kTrackLockLimit, g->TrackLockCount());
  EXPECT_EQ(0, g->ForcedActChanges());
  EXPECT_EQ(S_OK, g->TrackLockCheck());
  EXPECT_EQ(0, g->TrackLockCount());
  EXPECT_EQ(1, g->ForcedActChanges());
  EXPECT_EQ(2, scheduler_->Releases(kTrack));
  const auto events = scheduler_->ScheduledEvents();
  ASSERT_EQ(scheduled_before + 1, events.size());
  EXPECT_EQ(SET_SyncActChange_e, events.back().type);

  // A newer page scheduled: not locked, the count starts again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(S_OK, g->TrackLockCheck());
  g->SetStageUpdateCookie(32);
  EXPECT_EQ(S_OK, g->TrackLockCheck());
  EXPECT_EQ(0, g->TrackLockCount());
}

}  // namespace
