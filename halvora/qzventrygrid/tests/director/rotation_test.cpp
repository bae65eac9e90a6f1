// The rotation cache: the query window and call texts as tables, items fetched from the site database's
// rotation procedures, the cache and its thread, and the back-off while the database is gone.
#include "gridfixture.h"

#include "ado/providers.h"
#include "ado/session.h"
#include "base/clock.h"
#include "framework/qzdatetime.h"
#include "gridrotation.h"
#include "gridtime.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "halvora/testing/testgridscene.h"

#include <chrono>
#include <map>

namespace {

using namespace qz::testing;

std::u16string Text(const FILETIME& ft) { return qz::grid::WindowText(ft); }

TEST(GridRotationRules, QueryWindows) {
  const struct {
    const char16_t* reference;
    LONG minutes, advance, slots;
    const char16_t* begin;
    const char16_t* end;
  } cases[] = {
      {u"03/05/2024 10:27:41.250", 30, 5, 3, u"03/05/2024 10:30", u"03/05/2024 12:00"},
      {u"03/05/2024 10:24:00.000", 30, 5, 3, u"03/05/2024 10:00", u"03/05/2024 11:30"},
      {u"03/05/2024 10:57:10.000", 30, 5, 3, u"03/05/2024 11:00", u"03/05/2024 12:30"},
      {u"03/05/2024 10:50:00.000", 45, 0, 2, u"03/05/2024 10:45", u"03/05/2024 12:15"},
      {u"12/31/2024 23:58:00.000", 30, 5, 1, u"01/01/2025 00:00", u"01/01/2025 00:30"},
      // An advance beyond the slot follows the scan: minute 10 lies in the slot from 10 to 25, shown as 10:30.
      {u"03/05/2024 10:10:00.000", 15, 20, 1, u"03/05/2024 10:30", u"03/05/2024 10:45"},
  };
  for (const auto& c : cases) {
    const auto w = qz::grid::QueryTimes(At(c.reference), c.minutes, c.advance, c.slots);
    EXPECT_EQ(c.begin, Text(w.begin)) << std::string(c.reference, c.reference + 19).c_str();
    EXPECT_EQ(c.end, Text(w.end));
  }
  // The header slot keeps the reference's seconds for the caller; the window drops them.
  const FILETIME slot = qz::grid::HeaderSlotStart(At(u"03/05/2024 10:27:41.250"), 30, 5, 1);
  EXPECT_EQ(u"03/05/2024 11:00:41.000", CQZDateTime(slot).Format());
}

TEST(GridRotationRules, CallTexts) {
  const qz::grid::QueryWindow w{At(u"03/05/2024 10:30:00.000"), At(u"03/05/2024 12:00:00.000")};
  const struct {
    int attempt;
    bool backup, reset;
    const char16_t* text;
  } cases[] = {
      {1, true, true, u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 1"},
      {2, true, true, u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', 1"},
      {2, true, false, u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', 0"},
      {3, true, true, u"usp_scroll_backup '03/05/2024 10:30', '03/05/2024 12:00', 0"},
      {1, false, true, u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', 0"},
      {2, false, true, u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, qz::grid::RotationQuery(c.attempt, c.backup, w, 1207, c.reset));
}

// The grid over the site database: rotation rows of act 12 for three scenes, a pool that reaches the database.
class RotationTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    file_ = qz::testing::CreateSiteDatabase(u"site", "grid-rotation.db");
    ASSERT_EQ(S_OK, qz::testing::TestConnectionPool::CreateObject(&pool_));
    producer_->pool_ = pool_.Get();
    for (LONG id : {501, 502, 503}) {
      qz::ComPtr<qz::testing::TestGridScene> scene;
      ASSERT_EQ(S_OK, qz::testing::TestGridScene::CreateObject(&scene, nullptr));
      scene->SetIdentity(id, id - 500, id == 503 ? ST_Logo_e : ST_Other_e);
      scenes_.push_back(scene);
    }
  }
  void Sql(const std::u16string& text) { qz::ado::OpenSqliteSession(file_, 5)->ExecuteText(text); }
  void Rotation() {
    Sql(u"INSERT INTO grid_rotation (rotation_id, act_id, seq_order, instance_id, cache_size) VALUES "
        u"(1, 12, 1, 501, 2), (2, 12, 2, 502, 2), (3, 12, 3, 503, 2)");
  }
  CoQZVentryGrid* ReadyGrid(qz::ComPtr<IQZDirector>& grid) {
    properties_->Set(u"grd_vw_list_minutes_per_slot", u"30");
    properties_->Set(u"grd_vw_list_number_timeslots", u"3");
    grid = CreatedGrid();
    if (!grid) return nullptr;
    EXPECT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
    CoQZVentryGrid* g = Impl(grid.Get());
    for (auto& s : scenes_) {
      LONG id = 0;
      s->GetInstanceID(&id);
      g->AddSceneForRotation(id, s.Get());
    }
    return g;
  }
  static LONG Scene(IQZRotationItem* item) {
    LONG id = -1;
    EXPECT_EQ(S_OK, item->GetSceneInstanceID(&id));
    return id;
  }

  std::string file_;
  qz::ComPtr<qz::testing::TestConnectionPool> pool_;
  std::vector<qz::ComPtr<qz::testing::TestGridScene>> scenes_;
};

TEST_F(RotationTest, FetchesFollowTheRotationAndNumberTheItems) {
  Rotation();
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ReadyGrid(grid);
  ASSERT_TRUE(g);
  std::vector<LONG> scenes, numbers;
  for (int i = 0; i < 4; ++i) {
    qz::ComPtr<IQZRotationItem> item;
    ASSERT_EQ(S_OK, g->GetNextRotationItemToCache(g->ReferenceTime(), &item));
    scenes.push_back(Scene(item));
    LONG n = -1;
    item->GetItemNumber(&n);
    numbers.push_back(n);
    if (i == 0) {
      tagQZSceneType type = ST_None_e;
      item->GetSceneType(&type);
      EXPECT_EQ(ST_Other_e, type);
      qz::ComPtr<IQZRotationItem2> item2 = item.As<IQZRotationItem2>();
      FILETIME begin{}, end{};
      item2->GetQueryBegin(&begin);
      item2->GetQueryEnd(&end);
      EXPECT_EQ(90 * 60 * 1000, qz::grid::DiffMs(begin, end));
      EXPECT_EQ(0, qz::grid::Ticks(begin) % 600000000ULL) << "whole minutes";
    }
  }
  EXPECT_EQ((std::vector<LONG>{501, 502, 503, 501}), scenes);
  EXPECT_EQ((std::vector<LONG>{0, 1, 2, 3}), numbers);
  EXPECT_FALSE(g->CurrentSettings().bStartingNodeChanged) << "the first query started the rotation again";
  EXPECT_EQ(0u, pool_->Lent());
}

TEST_F(RotationTest, FetchFailures) {
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ReadyGrid(grid);
  ASSERT_TRUE(g);
  qz::ComPtr<IQZRotationItem> item;
  // No rotation rows at all.
  EXPECT_EQ(E_FAIL, g->GetNextRotationItemToCache(g->ReferenceTime(), &item));
  EXPECT_EQ(0xC000205Cu, qz::testing::TakeThreadItem().code);
  // A row naming a scene the act does not have.
  Sql(u"INSERT INTO grid_rotation (rotation_id, act_id, seq_order, instance_id) VALUES (9, 12, 1, 777)");
  EXPECT_EQ(E_FAIL, g->GetNextRotationItemToCache(g->ReferenceTime(), &item));
  const auto item_record = qz::testing::TakeThreadItem();
  EXPECT_EQ(0x800021C4u, item_record.code);
  EXPECT_EQ(u"777", item_record.Param(u"Instance Id"));
  EXPECT_EQ(0u, pool_->Lent());
}

TEST_F(RotationTest, TheWindowNeedsASlotLength) {
  qz::ComPtr<IQZDirector> grid = CreatedGrid();
  ASSERT_TRUE(grid);
  FILETIME start{};
  EXPECT_TRUE(FAILED(Impl(grid.Get())->RequestHeaderTime(At(u"03/05/2024 10:27:41.250"), 0, &start)));
  EXPECT_EQ(0xC000101Du, qz::testing::TakeThreadItem().code);
}

TEST_F(RotationTest, TakingResizesAndRefillsTheCache) {
  Rotation();
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ReadyGrid(grid);
  ASSERT_TRUE(g);
  // Resizing on (the default): the item's cache_size of 2 sets the cache. The backup forms (the default) carry
  // the reset.
  ASSERT_TRUE(g->CurrentSettings().bRotationCacheResizing);
  ASSERT_TRUE(g->CurrentSettings().bBackupProcedure);
  qz::ComPtr<IQZRotationItem> item;
  ASSERT_EQ(S_OK, g->GetNextRotationItemToBuild(&item));
  EXPECT_EQ(501, Scene(item));
  EXPECT_EQ(2u, g->CachedItems()) << "filled on the build side: no cache thread runs";
  ASSERT_EQ(S_OK, g->GetNextRotationItemToBuild(&item));
  EXPECT_EQ(502, Scene(item));
  // A new rotation flushes what was read for the old one.
  properties_->Set(u"gen_starting_node", u"77");
  ASSERT_EQ(S_OK, g->GetConfigurationData());
  ASSERT_EQ(S_OK, g->GetNextRotationItemToBuild(&item));
  EXPECT_EQ(501, Scene(item)) << "the reset starts the rotation again";
}

TEST_F(RotationTest, TurningTimingCorrectionOffDropsTheRecordsOfTheItemsFetched) {
  Rotation();
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ReadyGrid(grid);
  ASSERT_TRUE(g);
  g->SetScrollCapable(true);
  ASSERT_FALSE(g->IsPaging()) << "records are kept while the grid scrolls";
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kGridKey, KEY_ALL_ACCESS));
  const struct {
    const char* name;
    bool remove;
    DWORD value;
    bool kept;
  } cases[] = {{"turned off", false, 0, false},
               {"any value but 1 is off", false, 2, false},
               {"left on", false, 1, true},
               {"value removed: unchanged", true, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Timing Correction Enabled", 1));
    ASSERT_EQ(S_OK, g->LoadRegistryValues(true));
    const size_t before = g->TimingRecordCount();
    for (int i = 0; i < 2; ++i) {
      qz::ComPtr<IQZRotationItem> item;
      ASSERT_EQ(S_OK, g->GetNextRotationItemToCache(g->ReferenceTime(), &item));
    }
    ASSERT_EQ(before + 2, g->TimingRecordCount());
    if (c.remove) {
      RegDeleteValueW(key.Get(), u"Timing Correction Enabled");
    } else {
      ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Timing Correction Enabled", c.value));
    }
    ASSERT_EQ(S_OK, g->LoadRegistryValues(true));
    EXPECT_EQ(c.kept, g->CurrentSettings().bTimingCorrection);
    EXPECT_EQ(c.kept ? before + 2 : 0u, g->TimingRecordCount());
    EXPECT_EQ(0, g->CurrentShowTime());
  }
}

// While the grid scrolls, an item fetched ahead is asked for the time it is expected on screen: now, plus what is
// left of the expected show time of the item on screen, plus the expected show times of the items fetched before
// it. The display side measures the scenes' show times and starts the timer of the item on screen as its first
// set's header scrolls in.
TEST_F(RotationTest, AnItemFetchedAheadIsAskedForTheTimeItIsExpectedOnScreen) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource source(clock);
  Rotation();
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ReadyGrid(grid);
  ASSERT_TRUE(g);
  g->SetScrollCapable(true);
  ASSERT_FALSE(g->IsPaging());
  auto sink = grid.As<IQZEventScrollNotification2>();
  // The first set of an item's scene scrolls in.
  auto scrolls_in = [&](LONG scene, LONG item) {
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, g->CreateScrollNotification(CoQZVentryGrid::kScrollHeader, 0, qz::CurrentFileTime(), 0, scene, item,
                                                &cookie));
    ASSERT_EQ(S_OK, sink->NotifyHeaderScrollIn(cookie));
  };
  auto ahead_ms = [&] {
    const FILETIME now = qz::CurrentFileTime();
    const FILETIME reference = g->ReferenceTime();
    return static_cast<int64_t>(qz::grid::Ticks(reference) - qz::grid::Ticks(now)) / 10000;
  };
  // Nothing fetched and nothing measured: the current time.
  EXPECT_EQ(0, ahead_ms());
  // The scenes are shown once, for 40, 30 and 45 seconds.
  const std::map<LONG, int64_t> shown = {{501, 40000}, {502, 30000}, {503, 45000}};
  scrolls_in(501, 0);
  clock.Advance(std::chrono::milliseconds(40000));
  scrolls_in(502, 0);
  clock.Advance(std::chrono::milliseconds(30000));
  scrolls_in(503, 0);
  clock.Advance(std::chrono::milliseconds(45000));
  scrolls_in(501, 0);
  // Two items fetched ahead; the first one's set then scrolls in and is on screen for 15 s.
  std::vector<std::pair<LONG, LONG>> fetched;  // (item number, scene)
  for (int i = 0; i < 2; ++i) {
    qz::ComPtr<IQZRotationItem> item;
    ASSERT_EQ(S_OK, g->GetNextRotationItemToCache(g->ReferenceTime(), &item));
    LONG number = -1;
    item->GetItemNumber(&number);
    fetched.emplace_back(number, Scene(item.Get()));
  }
  ASSERT_EQ(2u, g->TimingRecordCount());
  scrolls_in(fetched[0].second, fetched[0].first);
  EXPECT_EQ(shown.at(fetched[0].second), g->CurrentShowTime());
  EXPECT_EQ(1u, g->TimingRecordCount());
  clock.Advance(std::chrono::milliseconds(15000));
  EXPECT_EQ(shown.at(fetched[0].second) - 15000 + shown.at(fetched[1].second), ahead_ms());
  // Shown longer than expected: the whole sum counts.
  clock.Advance(std::chrono::milliseconds(120000));
  EXPECT_EQ(shown.at(fetched[0].second) + shown.at(fetched[1].second), ahead_ms());
}

TEST_F(RotationTest, TheCacheThreadBacksOffWhileTheDatabaseIsGoneAndStopsAtOnce) {
  Rotation();
  pool_->SetUnreachable(true);  // before any connection is opened and pooled
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ReadyGrid(grid);
  ASSERT_TRUE(g);
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kGridKey, KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Rotation Cache Resizing Enabled", 0));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Rotation Cache Size", 3));
  ASSERT_EQ(S_OK, g->LoadRegistryValues(true));
  ASSERT_EQ(S_OK, g->StartCacheSceneThread());
  g->WakeCacheThread();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g->FetchBackoffs() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(1, g->FetchBackoffs()) << "one failed fetch, then the thread waits";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(S_OK, grid->Destroy());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900))
      << "the kill event ends the back-off";
  EXPECT_EQ(0u, g->CachedItems());
}

TEST_F(RotationTest, TheCacheThreadFillsToTheConfiguredSize) {
  Rotation();
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = ReadyGrid(grid);
  ASSERT_TRUE(g);
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kGridKey, KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Rotation Cache Resizing Enabled", 0));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Rotation Cache Size", 3));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Rotation Cache Async Enabled", 1));
  ASSERT_EQ(S_OK, g->LoadRegistryValues(true));
  ASSERT_EQ(S_OK, g->StartCacheSceneThread());
  g->WakeCacheThread();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g->CachedItems() < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(3u, g->CachedItems());
  qz::ComPtr<IQZRotationItem> item;
  ASSERT_EQ(S_OK, g->GetNextRotationItemToBuild(&item));
  EXPECT_EQ(501, Scene(item));
  EXPECT_EQ(S_OK, grid->Destroy());
}

}  // namespace
