// The act switch on a running grid: a take for another act switches at its event (the old act's pages
// withdrawn, its scenes destroyed, the frame buffers rebuilt for the new size); a storyboard reload rebuilds the
// act and leaves the pages already waiting; a forced change puts the current take first; a switch that cannot
// build the next act tries the current one again. The display thread runs above normal while a switch is under
// way and at its own level otherwise.
#include "gridfixture.h"
#include "gridtime.h"

namespace {

using namespace qz::testing;
using qz::testing::TestGridScene;

constexpr RECT kOtherAct{0, 260, 720, 480};
constexpr RECT kOtherHeader{0, 260, 720, 300};
constexpr RECT kOtherBody{0, 300, 720, 480};

class ActSwitchTest : public GridTest {
 protected:
  qz::ComPtr<TestGridScene> Scene(LONG id, LONG sequence, RECT header, RECT body) {
    qz::ComPtr<TestGridScene> scene;
    EXPECT_EQ(S_OK, TestGridScene::CreateObject(&scene, nullptr));
    scene->SetIdentity(id, sequence, ST_ProgramListing_e);
    scene->SetRects(header, body);
    return scene;
  }
  // Waits (20 s real time at most) until the grid has finished n act changes.
  static void WaitForChanges(CoQZVentryGrid* g, LONG n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g->ActChanges() < n && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  }
  // Delivers the act-change event the grid scheduled last, as the scheduler would at its time.
  void DeliverActChange(IQZDirector* grid, int releasesBefore) {
    const auto events = scheduler_->ScheduledEvents();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(SET_SyncActChange_e, events.back().type);
    ASSERT_EQ(S_OK, qz::ComPtr<IQZDirector>(grid).As<IQZScheduleEvent>()->NotifyEvent(
                        events.back().type, events.back().cookie, events.back().when));
    EXPECT_EQ(releasesBefore + 1, scheduler_->WaitForReleases(kTrack, releasesBefore + 1)) << "the track given back";
  }
  static std::vector<LONG> Ids(CoQZVentryGrid* g) {
    std::vector<LONG> ids;
    for (auto& s : g->GridScenes()) {
      LONG id = 0;
      s->GetInstanceID(&id);
      ids.push_back(id);
    }
    return ids;
  }
  bool Cancelled(LONG type, LONG cookie) {
    for (const auto& c : scheduler_->Cancelled())
      if (c.type == type && c.cookie == cookie && c.track == kTrack) return true;
    return false;
  }
};

TEST_F(ActSwitchTest, ATakeForAnotherActSwitchesAtItsEventAndWithdrawsTheOldPages) {
  auto grid = RunningGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  const size_t returned_before = stage_->ReturnedSurfaces().size();
  auto a = Scene(1401, 2, kOtherHeader, kOtherBody), b = Scene(1402, 1, kOtherHeader, kOtherBody);
  act_factory_->Add(13, 1313, kOtherAct);
  scene_factory_->Set(1313, {a->GetUnknown(), b->GetUnknown()});

  // A page of the old act waits for its refresh; another is prepared, its update scheduled.
  qz::ComPtr<PairDouble> waiting, prepared;
  ASSERT_EQ(S_OK, PairDouble::CreateObject(&waiting, 0xFF000001u, 0xFF000002u, FILETIME{0, 40000000}));
  ASSERT_EQ(S_OK, PairDouble::CreateObject(&prepared, 0xFF000003u, 0xFF000004u, FILETIME{0, 40000000}));
  ASSERT_EQ(S_OK, g->AddGraphicPairToQueue(prepared.Get()));
  const LONG prepared_refresh = scheduler_->ScheduledEvents().back().cookie;
  ASSERT_EQ(S_OK, g->PrepareFrameBuffersPaging(prepared_refresh));
  const LONG update = scheduler_->ScheduledEvents().back().cookie;
  ASSERT_EQ(S_OK, g->AddGraphicPairToQueue(waiting.Get()));
  const LONG refresh = scheduler_->ScheduledEvents().back().cookie;

  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const int64_t promo = static_cast<int64_t>(qz::grid::Ticks(now)) + 600000000LL;
  qz::testing::ScopedFakeLogger log;
  ASSERT_EQ(S_OK, grid->ProcessTake(Take(13, promo, 300).Get()));
  EXPECT_EQ(1u, g->QueuedTakes());
  const HANDLE display = g->DisplayThreadHandle();
  ASSERT_TRUE(display);
  EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(display));
  scheduler_->WatchPriorityOf(display);
  const auto scheduled = scheduler_->ScheduledEvents().back();
  EXPECT_EQ(promo, static_cast<int64_t>(qz::grid::Ticks(scheduled.when))) << "the change is due at the take's time";
  EXPECT_EQ((std::vector<LONG>{900}), Ids(g)) << "nothing changes before the event";

  DeliverActChange(grid.Get(), 0);
  WaitForChanges(g, 1);
  ASSERT_EQ(1, g->ActChanges());
  LONG id = 0;
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetID(&id));
  EXPECT_EQ(13, id);
  EXPECT_EQ(1313, g->ActInstanceID());
  EXPECT_EQ((std::vector<LONG>{1402, 1401}), Ids(g)) << "the new act's scenes, by sequence";
  EXPECT_EQ(1, default_scene_->Destroys()) << "the old act's scene is destroyed";
  EXPECT_EQ(0, a->Destroys());
  EXPECT_EQ(0u, g->QueuedTakes());
  EXPECT_EQ(0, g->ActSwitchState());
  EXPECT_FALSE(g->ForcedActChange());
  EXPECT_EQ(260, g->ShownRect().bottom) << "the shown rect ends at the new act's top";

  // The old act's pages are gone: the waiting set's refresh and the prepared page's update cancelled, both
  // destroyed.
  EXPECT_TRUE(Cancelled(SET_SyncRefresh_e, refresh));
  EXPECT_TRUE(Cancelled(SET_SyncUpdate_e, update));
  // The display thread ran above normal while the switch withdrew them, and is back at its own level after.
  const auto levels = scheduler_->WatchedLevels();
  ASSERT_GE(levels.size(), 2u);
  EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, levels[0]);
  EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, levels[1]);
  EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(display));
  EXPECT_EQ(1, waiting->destroys.load());
  EXPECT_EQ(1, prepared->destroys.load());
  EXPECT_EQ(0, g->GetRefreshedSetCount());
  // The header is another size: the frame buffers are given back and made again.
  EXPECT_EQ(returned_before + 2, stage_->ReturnedSurfaces().size());
  EXPECT_EQ(2u, stage_->LentSurfaces().size());

  bool began = false, finished = false;
  for (const auto& l : ReadLog(log)) {
    if (l.code == 0x40002090u) began = l.Says(u"Beginning switch") && l.Param(u"Counter") == u"1";
    if (l.code == 0x40002091u) finished = l.Says(u"Finished switch") && l.Param(u"Counter") == u"1";
  }
  EXPECT_TRUE(began);
  EXPECT_TRUE(finished);
}

TEST_F(ActSwitchTest, AStoryboardReloadRebuildsTheActAndLeavesTheWaitingPages) {
  auto grid = RunningGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  const size_t returned_before = stage_->ReturnedSurfaces().size();
  qz::ComPtr<PairDouble> waiting;
  ASSERT_EQ(S_OK, PairDouble::CreateObject(&waiting, 0xFF000001u, 0xFF000002u, FILETIME{0, 40000000}));
  ASSERT_EQ(S_OK, g->AddGraphicPairToQueue(waiting.Get()));

  // The reloaded storyboard gives act 12 a scene of its own.
  auto reloaded = Scene(990, 1, kDefaultHeader, kDefaultBody);
  scene_factory_->Set(1207, {reloaded->GetUnknown()});
  qz::testing::ScopedFakeLogger log;
  producer_->FireReload();
  EXPECT_TRUE(g->ForcedActChange());
  EXPECT_EQ(1u, g->QueuedTakes()) << "the current take waits for its own change";
  DeliverActChange(grid.Get(), 0);
  WaitForChanges(g, 1);
  ASSERT_EQ(1, g->ActChanges());
  EXPECT_EQ((std::vector<LONG>{990}), Ids(g));
  EXPECT_EQ(1, default_scene_->Destroys());
  EXPECT_EQ(1, g->GetRefreshedSetCount()) << "a forced change leaves the waiting page alone";
  EXPECT_EQ(0, waiting->destroys.load());
  EXPECT_FALSE(g->ForcedActChange()) << "cleared by the switch";
  EXPECT_EQ(returned_before, stage_->ReturnedSurfaces().size()) << "same mode and sizes: the frame buffers stay";
  bool producer_event = false;
  for (const auto& l : ReadLog(log)) producer_event = producer_event || (l.code == 0x4000208Du && l.Says(u"Producer event."));
  EXPECT_TRUE(producer_event);
}

TEST_F(ActSwitchTest, AForcedChangePutsTheCurrentTakeFirst) {
  auto grid = RunningGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const int64_t later = static_cast<int64_t>(qz::grid::Ticks(now)) + 600000000LL;
  auto t1 = Take(13, later, 300), t2 = Take(14, later, 300);
  ASSERT_EQ(S_OK, grid->ProcessTake(t1.Get()));
  ASSERT_EQ(S_OK, grid->ProcessTake(t2.Get()));
  qz::ComPtr<IQZTake> current;
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetTake(&current));

  qz::testing::ScopedFakeLogger log;
  ASSERT_EQ(S_OK, g->ForceActChange());
  EXPECT_EQ(3u, g->QueuedTakes());
  EXPECT_TRUE(g->ForcedActChange());
  const auto event = scheduler_->ScheduledEvents().back();
  EXPECT_EQ(SET_SyncActChange_e, event.type);
  const int64_t due = static_cast<int64_t>(qz::grid::Ticks(event.when)) - static_cast<int64_t>(qz::grid::Ticks(now));
  EXPECT_GE(due, 500 * 10000LL);
  EXPECT_LT(due, 60 * 10000000LL);
  bool logged = false;
  for (const auto& l : ReadLog(log)) {
    if (l.code == 0xC00020A5u) {
      logged = true;
      EXPECT_EQ(u"12", l.Param(u"Act ID"));
    }
  }
  EXPECT_TRUE(logged);

  // The changes that follow take current, t1, t2 in that order.
  act_factory_->Add(13, 1313, kOtherAct);
  act_factory_->Add(14, 1414, kOtherAct);
  scene_factory_->Set(1313, {Scene(1301, 1, kOtherHeader, kOtherBody)->GetUnknown()});
  scene_factory_->Set(1414, {Scene(1401, 1, kOtherHeader, kOtherBody)->GetUnknown()});
  const LONG expected[] = {12, 13, 14};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    DeliverActChange(grid.Get(), i);
    WaitForChanges(g, i + 1);
    LONG id = 0;
    ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetID(&id));
    EXPECT_EQ(expected[i], id);
  }
}

TEST_F(ActSwitchTest, ASwitchThatCannotBuildTheNextActTriesTheCurrentTakeAgain) {
  auto grid = RunningGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  act_factory_->Add(13, 1313, kOtherAct);  // the storyboard has no scenes for it
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  auto next = Take(13, static_cast<int64_t>(qz::grid::Ticks(now)) + 600000000LL, 300);
  ASSERT_EQ(S_OK, grid->ProcessTake(next.Get()));
  const size_t scheduled = scheduler_->ScheduledEvents().size();
  const HANDLE display = g->DisplayThreadHandle();
  ASSERT_TRUE(display);
  scheduler_->WatchPriorityOf(display);
  DeliverActChange(grid.Get(), 0);
  // The clean-up queues the take that failed and schedules another change.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scheduler_->ScheduledEvents().size() == scheduled && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_EQ(scheduled + 1, scheduler_->ScheduledEvents().size());
  EXPECT_EQ(SET_SyncActChange_e, scheduler_->ScheduledEvents().back().type);
  EXPECT_EQ(1, g->ForcedActChanges());
  EXPECT_EQ(1u, g->QueuedTakes());
  EXPECT_EQ(0, g->ActChanges());
  EXPECT_EQ(1, g->ActSwitchState() == 2 ? 1 : 0) << "the switch waits for the next event";
  // The display thread is not left raised while it waits: its own level by the time the retry is scheduled.
  EXPECT_EQ((std::vector<int>{THREAD_PRIORITY_BELOW_NORMAL}), scheduler_->WatchedLevels());
  EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(display));

  // Once the storyboard has the scenes, the next event switches.
  scene_factory_->Set(1313, {Scene(1301, 1, kOtherHeader, kOtherBody)->GetUnknown()});
  DeliverActChange(grid.Get(), 1);
  WaitForChanges(g, 1);
  LONG id = 0;
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetID(&id));
  EXPECT_EQ(13, id);
  EXPECT_EQ(0u, g->QueuedTakes());
}

}  // namespace
