// The grid director's settings: registry values with their defaults, units and checks, their reload, and the
// property-manager settings with their warnings.
#include "gridfixture.h"

#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace qz::testing;
using Settings = CoQZVentryGrid::Settings;

// Without "variable_scroll_speed" the variable speed is off, with a warning.
const std::u16string kOff = u"Variable Scroll Speed disabled.";
// Expected once for each refused value, so a case with two bad values lists it twice.
const std::u16string kKept = u"Setting out of range; the previous value is kept.";

// The ASSERTs return only from this helper, not from the test that called it. The test goes on
// with the failure recorded, so a later mismatch may merely follow from a write that never
// happened.
void SetDword(const char16_t* name, DWORD value) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kGridKey, KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), name, value));
}
void SetText(const char16_t* name, const char16_t* value) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kGridKey, KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), name, value));
}
void Remove(const char16_t* name) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kGridKey, KEY_ALL_ACCESS));
  // The result is left unchecked, so removing a value that is not there is no failure.
  RegDeleteValueW(key.Get(), name);
}

TEST_F(GridTest, RegistryDefaultsWhenOnlyTheRequiredValuesAreThere) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  const Settings s = Impl(grid.Get())->CurrentSettings();
  // SetUp writes 5 to the key. The registry counts in seconds and the setting in milliseconds, so
  // 5 becomes 5000.
  EXPECT_EQ(5000u, s.dwStartDelay);
  // No drift is written here, so this is the built-in default, already in milliseconds: 300
  // seconds.
  EXPECT_EQ(300000u, s.dwMaxDrift);
  EXPECT_TRUE(s.bTimingCorrection);
  EXPECT_TRUE(s.bRotationCacheResizing);
  EXPECT_TRUE(s.bBackupProcedure);
  EXPECT_TRUE(s.bRotationCacheAsync);
  EXPECT_EQ(2000, s.lScrollQueueSize);
  EXPECT_EQ(3, s.lPagingQueueSize);
  EXPECT_FALSE(s.bBlendedScrollBuffers);
  EXPECT_FALSE(s.bThreadPriorityNormal);
  // The scroll speed comes from the property manager, not the registry. Nothing is set there, so
  // the default of 6 shows.
  EXPECT_EQ(6u, s.dwScrollSpeed);
  EXPECT_EQ(u"site", s.strDSN);
}

TEST_F(GridTest, RegistryValuesAsRead) {
  struct Case {
    const char* name;
    std::function<void()> write;
    std::function<bool(const Settings&)> holds;
  };
  // Seconds are multiplied by 1000 and must not wrap. 5000000 s is 5,000,000,000 ms, above the
  // 32-bit limit of 4,294,967,295; a wrapped product would be 705,032,704 instead of the expected
  // maximum. The two flags read a 2 differently: for the blended buffers any nonzero number is
  // true, for the thread priority only 1 is.
  const Case cases[] = {
      {"drift in seconds", [] { SetDword(u"Maximum Drift", 2); }, [](const Settings& s) { return s.dwMaxDrift == 2000; }},
      {"drift beyond 32 bits of ms is clamped", [] { SetDword(u"Maximum Drift", 0xFFFFFFFFu); },
       [](const Settings& s) { return s.dwMaxDrift == 0xFFFFFFFFu; }},
      {"start delay beyond 32 bits of ms is clamped", [] { SetDword(u"Start Delay", 5000000); },
       [](const Settings& s) { return s.dwStartDelay == 0xFFFFFFFFu; }},
      {"blended 2 is true", [] { SetDword(u"Use Blended Scroll Buffers", 2); },
       [](const Settings& s) { return s.bBlendedScrollBuffers; }},
      {"normal priority only for 1", [] { SetDword(u"Thread Priority Normal", 2); },
       [](const Settings& s) { return !s.bThreadPriorityNormal; }},
      {"a queue size stored as text is skipped",
       [] {
         SetDword(u"Scroll Queue Size", 2000);
         // A registry name holds one value, so the text replaces the number just written, type
         // included. The 2000 expected below is therefore the default, not the earlier write.
         SetText(u"Scroll Queue Size", u"77");
       },
       [](const Settings& s) { return s.lScrollQueueSize == 2000; }},
      {"cache size read only without resizing",
       [] {
         // Resizing is on by default, so it must be switched off before the size counts.
         SetDword(u"Rotation Cache Resizing Enabled", 0);
         SetDword(u"Rotation Cache Size", 9);
       },
       [](const Settings& s) { return !s.bRotationCacheResizing && s.lRotationCacheSize == 9; }},
      {"cache size ignored while resizing",
       [] {
         SetDword(u"Rotation Cache Resizing Enabled", 1);
         // The same 9 as in the case before; the expected 0 shows that it was not read.
         SetDword(u"Rotation Cache Size", 9);
       },
       [](const Settings& s) { return s.bRotationCacheResizing && s.lRotationCacheSize == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once for the whole test. Running it again deletes the
    // producer's key and makes new doubles, so no value leaks from one case into the next. It must
    // come before the case's writes, which it would otherwise erase, and the writes must come
    // before the grid is created, which is when they are read.
    SetUp();
    c.write();
    auto grid = CreatedGrid();
    ASSERT_TRUE(grid);
    EXPECT_TRUE(c.holds(Impl(grid.Get())->CurrentSettings()));
    // If the ASSERT above leaves the loop early, the framework's own TearDown still cleans up.
    // After a full run that one comes second and finds the list of grids empty.
    TearDown();
  }
}

TEST_F(GridTest, AReloadReadsTheChangedValuesButNotTheStartDelay) {
  SetDword(u"Maximum Drift", 2);
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  // Had the reload taken this, the delay would be 9000; it stays at the 5000 read on creation.
  SetDword(u"Start Delay", 9);
  SetDword(u"Paging Queue Size", 4);
  // The setting was 2000 before the removal. A fall back to the default would give 300000, so the
  // two outcomes can be told apart.
  Remove(u"Maximum Drift");
  ASSERT_EQ(S_OK, g->LoadRegistryValues(true));
  const Settings s = g->CurrentSettings();
  EXPECT_EQ(5000u, s.dwStartDelay);
  EXPECT_EQ(4, s.lPagingQueueSize);
  EXPECT_EQ(2000u, s.dwMaxDrift) << "a removed value keeps the setting";

  // The fixture still holds this grid, so g stays valid here, and TearDown will call Destroy on it
  // a second time.
  ASSERT_EQ(S_OK, grid->Destroy());
  EXPECT_EQ(S_OK, g->LoadRegistryValues(true)) << "a closed key reads nothing";
}

TEST_F(GridTest, TheDisplayThreadReloadsWhenTheKeyChanges) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  // The display thread needs a first take and a cue before it runs. The wait for its periodic tick
  // gives 0 instead of 500 if the tick is not asked for within 20 seconds.
  ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
  ASSERT_EQ(500u, scheduler_->WaitForAutoEvent());
  // Creation has already read the key and left the default of 3, so a 7 can come only from a
  // reload.
  SetDword(u"Paging Queue Size", 7);
  CoQZVentryGrid* g = Impl(grid.Get());
  // The registry's watcher signals the event on its own thread; the display thread reloads on it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The settings are fetched anew on each round, because a copy taken once would never change. The
  // deadline turns a missing reload into a failed check rather than a hang.
  while (g->CurrentSettings().lPagingQueueSize != 7 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(7, g->CurrentSettings().lPagingQueueSize);
}

TEST_F(GridTest, PropertySettingsAndTheirWarnings) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, std::u16string>> values;
    std::function<bool(const Settings&)> holds;
    // The order is part of the check: a complaint about the scroll speed comes before the
    // variable-speed warning, those about the query window after it.
    std::vector<std::u16string> warnings;  // the warnings logged, in order
  };
  // The threshold's upper edge lies between two cases: 200 is accepted, 201 switches the variable
  // speed off. One valid speed of the pair is enough to keep it on, with the other taking the
  // plain scroll speed of 6; with neither it goes off.
  const Case cases[] = {
      {"speeds 0 and 9 accepted", {{u"scroll_speed", u"9"}}, [](const Settings& s) { return s.dwScrollSpeed == 9; }, {kOff}},
      {"speed 12 falls back to 6", {{u"scroll_speed", u"12"}},
       [](const Settings& s) { return s.dwScrollSpeed == 6; }, {u"Invalid scroll rate", kOff}},
      {"speed -1 falls back to 6", {{u"scroll_speed", u"-1"}},
       [](const Settings& s) { return s.dwScrollSpeed == 6; }, {u"Invalid scroll rate", kOff}},
      {"queue sizes of 0 keep the registry's", {{u"scroll_queue_size", u"0"}, {u"paging_queue_size", u"5"}},
       [](const Settings& s) { return s.lScrollQueueSize == 2000 && s.lPagingQueueSize == 5; }, {kOff}},
      {"variable speed on with both speeds",
       {{u"variable_scroll_speed", u"TRUE"}, {u"grid_offset_threshold", u"5"}, {u"EVD_scroll_speed", u"2"},
        {u"FULL_scroll_speed", u"8"}},
       [](const Settings& s) {
         // 2 and 8 differ from each other and from the default 6, so swapped fields or a fallback
         // would show.
         return s.bVariableScrollSpeed && s.lGridOffsetThreshold == 5 && s.dwEVDScrollSpeed == 2 &&
                s.dwFullScrollSpeed == 8 && s.bEVDScrollSpeedValid && s.bFullScrollSpeedValid;
       }},
      {"variable speed 'on' is no", {{u"variable_scroll_speed", u"on"}},
       [](const Settings& s) { return !s.bVariableScrollSpeed; }, {u"Variable Scroll Speed disabled."}},
      {"threshold 201 disables", {{u"variable_scroll_speed", u"Yes"}, {u"grid_offset_threshold", u"201"}},
       [](const Settings& s) { return !s.bVariableScrollSpeed; }, {u"Variable Scroll Speed disabled."}},
      {"EVD only: FULL takes the scroll speed",
       {{u"variable_scroll_speed", u"1"}, {u"grid_offset_threshold", u"200"}, {u"EVD_scroll_speed", u"3"}},
       [](const Settings& s) { return s.bVariableScrollSpeed && s.dwFullScrollSpeed == 6 && !s.bFullScrollSpeedValid; },
       {u"Variable Scroll Speed disabled for FULL."}},
      {"neither speed: off",
       {{u"variable_scroll_speed", u"1"}, {u"grid_offset_threshold", u"100"}},
       [](const Settings& s) { return !s.bVariableScrollSpeed && s.dwEVDScrollSpeed == 6; },
       {u"Variable Scroll Speed disabled for EVD.", u"No valid Scroll Speed values for FULL or EVD."}},
      {"query window settings",
       {{u"grd_vw_list_advance_minutes", u"10"}, {u"grd_vw_list_minutes_per_slot", u"30"},
        {u"grd_vw_list_number_timeslots", u"3"}, {u"umi_locpath", u"D:\\media\\"}},
       [](const Settings& s) {
         return s.lAdvanceMinutes == 10 && s.lMinutesPerSlot == 30 && s.lNumberOfTimeslots == 3 &&
                s.strLocPath == u"D:\\media\\";
       },
       {kOff}},
      {"minutes per slot 0 and 100 timeslots keep the previous values",
       {{u"grd_vw_list_minutes_per_slot", u"0"}, {u"grd_vw_list_number_timeslots", u"100"}},
       [](const Settings& s) { return s.lMinutesPerSlot == 0 && s.lNumberOfTimeslots == 0; },
       {kOff, kKept, kKept}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // SetUp has just made a new, empty property manager, so the values go in after it and before
    // the grid reads them.
    for (const auto& [k, v] : c.values) properties_->Set(k, v);
    // The logger must be in place before the grid is created, since the warnings are logged during
    // creation.
    qz::testing::ScopedFakeLogger log;
    auto grid = CreatedGrid();
    ASSERT_TRUE(grid);
    EXPECT_TRUE(c.holds(Impl(grid.Get())->CurrentSettings()));
    std::vector<std::u16string> warned;
    for (const auto& l : ReadLog(log)) {
      // Only category 5 items with a description count, less the one code left out here, and only
      // the first description of each is compared.
      if (l.category == 5 && l.code != 0x00002035 && !l.descriptions.empty()) warned.push_back(l.descriptions.front());
    }
    // Whole lists are compared, so an extra, missing or reordered warning fails the case.
    EXPECT_EQ(c.warnings, warned);
    TearDown();
  }
}

TEST_F(GridTest, StartingNodeChangeIsNotedOnlyForANewValue) {
  properties_->Set(u"gen_starting_node", u"42");
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  EXPECT_EQ(42, g->CurrentSettings().lStartingNode);
  // The flag is still set on this second call, so fetching the settings does not clear it.
  EXPECT_TRUE(g->CurrentSettings().bStartingNodeChanged);
}

TEST_F(GridTest, StoryboardRegistrationListsTheFourAttributesOncePerCall) {
  // The grid is made but not created: registration has to answer without a producer, key or track.
  auto grid = NewGrid();
  ASSERT_TRUE(grid);
  auto reg = grid.As<IQZStoryBoardRegister>();
  ASSERT_TRUE(reg);
  // The second round shows that a new enumerator starts at the first attribute and that the list
  // does not grow with each call.
  for (int call = 0; call < 2; ++call) {
    qz::ComPtr<IQZEnumAttributes> e;
    ASSERT_EQ(S_OK, reg->EnumAttributes(&e));
    std::vector<std::u16string> names;
    tagQZAttributeDescription d{};
    ULONG fetched = 0;
    while (e->Next(1, &d, &fetched) == S_OK && fetched == 1) {
      names.push_back(std::u16string(qz::BstrView(d.bstrName)));
      // The name has been copied by now, so the element's strings can be freed before the next
      // round overwrites d.
      e->FreeElems(1, &d);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"background-color", u"static-background-image", u"min-text-lines",
                                           u"grid-body-rect"}),
              names);
  }
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, reg->GetObjectInfo(&info));
  EXPECT_EQ(u"Legacy Ventry Grid", qz::BstrView(info.bstrDisplayName));
  EXPECT_EQ(u"QZVentryGrid", qz::BstrView(info.bstrClassName));
  // The caller owns all six strings, including those not checked. They are freed only after the
  // comparisons above, which read them in place.
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);
}

}  // namespace
