// The grid on its stage (halvora/testing/ventrygridstage.h: the DX7 card headless, the real stage manager, green room
// and scheduler, the SQLite site database, all on the virtual clock) through what a day on air brings: pages
// that leave the track free after every event while the rotation procedures receive their calls, a take for
// another act, a storyboard reload, a rotation that runs dry, a standing take rewritten from the screenplay, and
// Destroy while another program holds the site database locked.
#include "testing/wait.h"
#include "gridfixture.h"

#include "framework/qzdatetime.h"
#include "idl/halvora/takepipeline.h"
#include "halvora/testing/ventrygridstage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using qz::testing::kMs;
using qz::testing::PagingScene;
using qz::testing::VentryGridStage;
using namespace std::chrono_literals;

constexpr int64_t kSec = 1000 * kMs;

using qz::testing::At;
int64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>(qz::grid::Ticks(now));
}

class StageScenarioTest : public ::testing::Test {
 protected:
  // 10:10 UTC: the rotation's query window is the 10:00 slot and the two after it throughout a scenario.
  StageScenarioTest() : stage_(At(u"03/05/2024 10:10:00.000")) {}
  void SetUp() override { ASSERT_EQ(S_OK, stage_.SetUp("grid-stage.db")) << stage_.FailedStep(); }
  void TearDown() override { stage_.TearDown(); }

  // From here on the rotation procedures first write the arguments they receive to a table of the test's.
  void RecordRotationCalls() {
    ASSERT_EQ(S_OK, stage_.Sql(u"CREATE TABLE rotation_call (n INTEGER PRIMARY KEY AUTOINCREMENT, proc TEXT, b TEXT, "
                               u"e TEXT, a, a_type TEXT, r)"));
    ASSERT_EQ(S_OK, stage_.Sql(u"UPDATE qz_procedures SET body = 'INSERT INTO rotation_call (proc, b, e, a, a_type, r) "
                               u"VALUES (''usp_scroll_schedule'', @begin, @end, @act_or_reset, "
                               u"typeof(@act_or_reset), @reset);' || char(10) || body "
                               u"WHERE lower(name) = 'usp_scroll_schedule'"));
    ASSERT_EQ(S_OK, stage_.Sql(u"UPDATE qz_procedures SET body = 'INSERT INTO rotation_call (proc, b, e, a, a_type, r) "
                               u"VALUES (''usp_scroll_backup'', @begin, @end, @reset, typeof(@reset), NULL);' "
                               u"|| char(10) || body WHERE lower(name) = 'usp_scroll_backup'"));
  }
  // The calls the database received, written back as their command texts.
  std::vector<std::u16string> RotationCalls() {
    std::vector<std::u16string> calls;
    try {
      auto r = qz::ado::OpenSqliteSession(stage_.file_, 5)->ExecuteText(
          u"SELECT proc || ' ''' || b || ''', ''' || e || ''', ' || "
          u"CASE WHEN a_type = 'text' THEN '''' || a || '''' ELSE a END || "
          u"CASE WHEN r IS NULL THEN '' ELSE ', ' || r END FROM rotation_call ORDER BY n");
      for (const auto& row : r.sets[0].rows) calls.push_back(row[0].AsText());
    } catch (...) {
      ADD_FAILURE() << "the recorded calls cannot be read";
    }
    return calls;
  }
  // Whether the track's sync lock is free once the event under way (if any) has been handled: waits up to 2 s
  // real time for the count to come back to 0.
  bool TrackFree() {
    return qz::testing::WaitUntil([&] { return stage_.SyncLockCount() == 0 || (qz::testing::PumpMessages(), false); },
                                  2s);
  }
  // Moves the clock by whole check-queue ticks (500 ms) for `ms`; after each the build thread gets up to 200 ms
  // real time to take its wake, then `each` runs.
  template <class F>
  void RunTicks(CoQZVentryGrid* g, int64_t ms, F each) {
    for (int64_t t = 0; t < ms; t += 500) {
      const LONG wakes = g->BuildWakes();
      stage_.clock_.Advance(500ms);
      qz::testing::PumpMessages();
      qz::testing::WaitUntil([&] { return g->BuildWakes() != wakes; }, 200ms);
      each();
    }
  }
  // A running grid with its first page on the screen.
  CoQZVentryGrid* ShowingGrid(qz::ComPtr<IQZDirector>& grid) {
    CoQZVentryGrid* g = stage_.StartGrid(grid);
    if (!g || !stage_.Started(g)) return nullptr;
    for (int i = 0; i < 100 && g->PagesShown() == 0; ++i) stage_.Run(g, 100);
    return g->PagesShown() > 0 ? g : nullptr;
  }
  // Each page as it stood once complete: the last frame before the header changes. The card presents after each
  // copy into a frame buffer, so a page's header reaches the screen one presentation before its body.
  static std::vector<qz::ddraw::Frame> Settled(qz::testing::FrameLog& log) {
    auto all = log.Frames();
    const auto header = [](const qz::ddraw::Frame& f) { return f.At(qz::testing::kGridHeader.left, qz::testing::kGridHeader.top); };
    std::vector<qz::ddraw::Frame> settled;
    for (size_t i = 0; i < all.size(); ++i) {
      if (i + 1 == all.size() || header(all[i + 1]) != header(all[i])) settled.push_back(std::move(all[i]));
    }
    return settled;
  }
  // The page (of `scene`) the frame's header shows, or null.
  static qz::ComPtr<qz::testing::PaintedPair> Showing(PagingScene* scene, const qz::ddraw::Frame& f) {
    return scene->PageOf(f.At(qz::testing::kGridHeader.left, qz::testing::kGridHeader.top) | 0xFF000000u);
  }

  VentryGridStage stage_;
};

TEST_F(StageScenarioTest, PagesLeaveTheTrackFreeAfterEveryEventAndTheRotationCallsStartWithAReset) {
  RecordRotationCalls();
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = stage_.StartGrid(grid);
  ASSERT_TRUE(g);
  ASSERT_TRUE(stage_.Started(g));
  int locked = 0;
  stage_.Run(g, 40000, [&] { if (locked == 0 && !TrackFree()) ++locked; });
  EXPECT_GE(g->PagesShown(), 4) << "several pages, each a refresh and an update event on the track";
  EXPECT_EQ(0, locked) << "the track stayed locked after a step";

  const auto calls = RotationCalls();
  ASSERT_GE(calls.size(), 2u) << "the first build and the next rotation item";
  EXPECT_EQ(u"usp_scroll_schedule '03/05/2024 10:00', '03/05/2024 11:30', '12', 1", calls[0]);
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(u"usp_scroll_schedule '03/05/2024 10:00', '03/05/2024 11:30', '12', 0", calls[i]) << i;
  }
}

TEST_F(StageScenarioTest, TheFirstPagesAreBuiltAtStartUpForTheFirstBuildTime) {
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = stage_.StartGrid(grid);
  ASSERT_TRUE(g);
  const int64_t cued = Now();
  ASSERT_TRUE(stage_.Started(g));
  // The display start built the pages before the build thread's first wake: the scene once (its first two
  // pages: it has had its turn), the first due at the start's whole second, half a second on, after the start
  // delay of 5 s.
  EXPECT_EQ(0, g->BuildWakes());
  EXPECT_EQ(1, stage_.scene_->Builds());
  const auto made = stage_.scene_->Made();
  ASSERT_EQ(2u, made.size());
  const int64_t first = made.front()->PromoTicks();
  EXPECT_EQ(500 * kMs, first % kSec) << "half a second on";
  EXPECT_GE(first, cued - cued % kSec + 5500 * kMs);
  EXPECT_LE(first, Now() - Now() % kSec + 5500 * kMs);
  EXPECT_EQ(PagingScene::kPageTicks, made.back()->PromoTicks() - first);
}

TEST_F(StageScenarioTest, ATakeForAnotherActSwitchesAtItsTimeAndNoPageOfTheOldActFollows) {
  RecordRotationCalls();
  qz::ComPtr<PagingScene> other;
  ASSERT_EQ(S_OK, PagingScene::CreateObject(&other, 1400, 3));
  stage_.act_factory_->Add(13, 1313, qz::testing::kGridActRect);
  stage_.scene_factory_->Set(1313, {other->GetUnknown()});
  qz::testing::FrameLog frames;
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ShowingGrid(grid);
  ASSERT_TRUE(g);

  // The take's time falls between the act's second and third pages.
  const int64_t first = stage_.scene_->Made().front()->PromoTicks();
  const int64_t switch_at = first + 12 * kSec;
  ASSERT_EQ(S_OK, grid->ProcessTake(qz::testing::GridTake(13, switch_at, 300).Get()));
  int64_t switched = 0;
  int locked = 0;
  stage_.Run(g, 30000, [&] {
    if (!switched && g->ActChanges() > 0) switched = Now();
    if (locked == 0 && !TrackFree()) ++locked;
  });
  ASSERT_EQ(1, g->ActChanges());
  // The scheduler hands an event over as soon as the clock is within its half window of the event's time.
  DWORD half_window = 0, heartbeat = 0, notify = 0, most_locked = 0;
  ASSERT_EQ(S_OK, stage_.schedule_->GetConfiguration(&half_window, &heartbeat, &notify, &most_locked));
  EXPECT_GE(switched + half_window * kMs, switch_at) << "not before the take's time";
  EXPECT_LT(switched, switch_at + 1 * kSec) << "at the take's time";
  LONG act = 0;
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetID(&act));
  EXPECT_EQ(13, act);
  EXPECT_EQ(0, locked);
  EXPECT_EQ(1, stage_.scene_->Destroys()) << "the old act's scene is gone";

  // Pages of the old act due after the switch were built, withdrawn and never shown; after the new act's first
  // page no frame shows the old act again.
  int withdrawn = 0;
  for (const auto& page : stage_.scene_->Made()) {
    if (page->PromoTicks() < switch_at) continue;
    ++withdrawn;
    EXPECT_GE(page->destroys.load(), 1) << "a page due after the switch is destroyed";
  }
  EXPECT_GE(withdrawn, 1) << "the old act had a page waiting for a time after the switch";
  bool new_act_shown = false;
  for (const auto& f : Settled(frames)) {
    if (auto page = Showing(stage_.scene_.Get(), f)) {
      EXPECT_LT(page->PromoTicks(), switch_at) << "an old page due after the switch was shown";
      EXPECT_FALSE(new_act_shown) << "an old page came back after the new act's";
    }
    if (auto page = Showing(other.Get(), f)) {
      new_act_shown = true;
      EXPECT_GE(static_cast<int64_t>(f.presented), switch_at);
      EXPECT_EQ(0, qz::testing::DifferingPixels(f, page.Get()));
    }
  }
  EXPECT_TRUE(new_act_shown);

  // The new act's rotation starts again from its beginning.
  const auto calls = RotationCalls();
  size_t first_of_new = calls.size();
  for (size_t i = 0; i < calls.size() && first_of_new == calls.size(); ++i) {
    if (calls[i].find(u"'13'") != std::u16string::npos) first_of_new = i;
  }
  ASSERT_LT(first_of_new, calls.size());
  EXPECT_EQ(u"usp_scroll_schedule '03/05/2024 10:00', '03/05/2024 11:30', '13', 1", calls[first_of_new]);
}

TEST_F(StageScenarioTest, AStoryboardReloadRebuildsTheAct) {
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ShowingGrid(grid);
  ASSERT_TRUE(g);
  // The reloaded storyboard makes act 12's listing scene anew (same instance, pages of another tint).
  qz::ComPtr<PagingScene> reloaded;
  ASSERT_EQ(S_OK, PagingScene::CreateObject(&reloaded, 900, 3, 0x5A));
  stage_.scene_factory_->Set(1207, {reloaded->GetUnknown()});
  qz::testing::FrameLog frames;
  stage_.producer_->FireReload();
  int locked = 0;
  stage_.Run(g, 30000, [&] { if (locked == 0 && !TrackFree()) ++locked; });
  EXPECT_EQ(1, g->ActChanges()) << "one rebuild";
  EXPECT_FALSE(g->ForcedActChange()) << "the rebuild finished";
  LONG act = 0;
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetID(&act));
  EXPECT_EQ(12, act);
  EXPECT_EQ(1, stage_.scene_->Destroys()) << "the scene of the old storyboard is gone";
  EXPECT_GE(reloaded->Builds(), 1);
  bool reloaded_shown = false;
  for (const auto& f : Settled(frames)) {
    if (auto page = Showing(reloaded.Get(), f)) {
      reloaded_shown = true;
      EXPECT_EQ(0, qz::testing::DifferingPixels(f, page.Get()));
    }
  }
  EXPECT_TRUE(reloaded_shown) << "the rebuilt act's pages reach the screen";
  EXPECT_EQ(0, locked);
}

TEST_F(StageScenarioTest, WithoutANewPageFor125SecondsTheActIsForcedToChangeOnce) {
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ShowingGrid(grid);
  ASSERT_TRUE(g);
  ASSERT_EQ(S_OK, stage_.Sql(u"DELETE FROM grid_rotation"));
  qz::testing::ScopedFakeLogger log;
  // The pages already built and the items already read run out first; then the track stays where the last
  // page left it.
  LONG shown = g->PagesShown();
  int64_t last_page = Now();
  int64_t forced = 0;
  auto watch = [&] {
    if (g->PagesShown() != shown) {
      shown = g->PagesShown();
      last_page = Now();
    }
    if (!forced && g->ForcedActChanges() > 0) forced = Now();
  };
  for (int64_t t = 0; t < 300000 && !forced; t += 500) RunTicks(g, 500, watch);
  ASSERT_NE(0, forced) << "the track never counted as locked";
  const int64_t quiet = forced - last_page;
  EXPECT_GE(quiet, 115 * kSec) << "about 25 checks, one every tenth tick";
  EXPECT_LE(quiet, 135 * kSec);
  RunTicks(g, 60000, watch);
  EXPECT_EQ(1, g->ForcedActChanges()) << "one change; the next would come 125 s after this one";
  int logged = 0;
  for (const auto& l : qz::testing::ReadLog(log)) {
    if (l.code == 0xC00020A5u) {
      ++logged;
      EXPECT_EQ(u"12", l.Param(u"Act ID"));
    }
  }
  EXPECT_EQ(1, logged);
  EXPECT_TRUE(TrackFree()) << "the recovery gave the track back";
}

TEST_F(StageScenarioTest, AStandingTakeRewrittenFromTheScreenplayKeepsItsDuration) {
  qz::ComPtr<IQZTake> take;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZTake, nullptr, CLSCTX_INPROC_SERVER, IID_IQZTake,
                                   take.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, take->Create(qz::testing::kGridTrack, 77, 5, FILETIME{}, 45, u""));
  LONG before = 0;
  ASSERT_EQ(S_OK, take->GetDuration(&before));
  EXPECT_EQ(1500, before) << "45 frames";
  qz::ComPtr<IQZDirector> grid = stage_.CreatedGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(S_OK, grid->ProcessTake(take.Get()));
  LONG after = 0, act = 0, priority = 0, paging = -1;
  ASSERT_EQ(S_OK, take->GetDuration(&after));
  ASSERT_EQ(S_OK, take->GetActID(&act));
  ASSERT_EQ(S_OK, take->GetPriority(&priority));
  ASSERT_EQ(S_OK, take->GetPaging(&paging));
  EXPECT_EQ(1500, after);
  EXPECT_EQ(12, act) << "the screenplay's act";
  EXPECT_EQ(99, priority);
  EXPECT_EQ(0, paging) << "the screenplay's row says the act scrolls";
}

// Another program holding the site database: the sqlite3 shell in an exclusive transaction until its input
// closes.
class LockingProgram {
 public:
  explicit LockingProgram(const std::string& file) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path = file;
    char* argv[] = {const_cast<char*>("sqlite3"), path.data(), nullptr};
    if (posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ <= 0) return;
    const std::string text = "BEGIN EXCLUSIVE;\nUPDATE grid_rotation SET cache_size = cache_size;\nSELECT 'held';\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    std::string answer;
    char c = 0;
    while (answer.find("held") == std::string::npos && read(output_, &c, 1) == 1) answer += c;
    holding_ = answer.find("held") != std::string::npos;
  }
  ~LockingProgram() { Release(); }
  LockingProgram(const LockingProgram&) = delete;
  LockingProgram& operator=(const LockingProgram&) = delete;

  bool Holding() const { return holding_; }
  // Closes the program's input: it rolls back and ends.
  void Release() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool holding_ = false;
};

TEST_F(StageScenarioTest, DestroyEndsWhileTheBuildWaitsOnADatabaseAnotherProgramLocks) {
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ShowingGrid(grid);
  ASSERT_TRUE(g);
  LockingProgram other(stage_.file_);
  if (!other.Holding()) GTEST_SKIP() << "the sqlite3 shell is not there to hold the database";
  // The next fetch of a rotation item waits for the database: its connection stays lent.
  bool waiting = false;
  for (int i = 0; i < 600 && !waiting; ++i) {
    stage_.Run(g, 100);
    if (stage_.pool_->Lent() > 0) {
      std::this_thread::sleep_for(50ms);
      waiting = stage_.pool_->Lent() > 0;
    }
  }
  ASSERT_TRUE(waiting) << "no fetch began while the database was held";

  const int64_t began = Now();
  const auto real_began = std::chrono::steady_clock::now();
  auto destroyed = std::async(std::launch::async, [&] { return grid->Destroy(); });
  // The clock moves on meanwhile, up to the database's command time-out and a little: the fetch's wait on the
  // database, and Destroy's on the threads, run on it. Beyond that Destroy must end without more time.
  while (destroyed.wait_for(10ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() - real_began < 60s && Now() - began < 35 * kSec) {
    stage_.clock_.Advance(100ms);
  }
  ASSERT_EQ(std::future_status::ready, destroyed.wait_for(60s))
      << "Destroy did not return within the database's command time-out";
  EXPECT_TRUE(SUCCEEDED(destroyed.get()));
  EXPECT_EQ(0u, stage_.pool_->Lent()) << "the connection is back";
  other.Release();
}

}  // namespace
