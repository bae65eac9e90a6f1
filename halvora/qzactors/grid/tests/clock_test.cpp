// The clock actor on a stage of the shared doubles (stage surface, stage manager with its scheduler, take, an
// act or the grid act) around its real off-screen buffer, on the virtual clock: the text of each second as the
// buffer's notifications drive it (time zones through TZ), its frame against a plain text actor's, the grid
// registration (Destroy racing deliveries: clockrace_test.cpp), the costume, status rules and registration.
#include "testing/wait.h"
#include "clocktesting.h"
#include "testing/sandbox.h"

#include <cstdio>
#include <fstream>

namespace {

using namespace clocktest;

// Each second's text, from the first image drawn by Refresh through the images the buffer's notifications ask
// for: on time, late (a missed event counts from now) and off a whole second.
TEST_F(ClockTest, EachSecondsTextFollowsTheNotifications) {
  struct Tick {
    int advanceMs;
    const char16_t* text;
  };
  struct Case {
    const char* name;
    const char* tz;
    std::map<std::u16string, std::u16string> costume;
    FILETIME now;    // the clock at Refresh
    int playAfter;   // Refresh's play time, ms after now
    const char16_t* first;
    std::vector<Tick> ticks;
  };
  const Case cases[] = {
      {"midnight", "UTC0", {{u"clock-format", u"%I:%M:%S %p"}}, Utc(2026, 6, 30, 23, 59, 58, 500), 500,
       u"11:59:59 PM", {{500, u"12:00:00 AM"}, {1000, u"12:00:01 AM"}}},
      // 2026-03-08 07:00 UTC: 2:00 EST becomes 3:00 EDT.
      {"spring change", "EST5EDT,M3.2.0,M11.1.0", {}, Utc(2026, 3, 8, 6, 59, 58, 200), 800, u"1:59:59",
       {{800, u"3:00:00"}, {1000, u"3:00:01"}}},
      // 2026-11-01 06:00 UTC: 2:00 EDT becomes 1:00 EST.
      {"autumn change", "EST5EDT,M3.2.0,M11.1.0", {}, Utc(2026, 11, 1, 5, 59, 58, 900), 100, u"1:59:59",
       {{100, u"1:00:00"}, {1000, u"1:00:01"}}},
      // A play time 990 ms into its second: the next whole second is too close, the one after is drawn.
      {"990 ms", "UTC0", {{u"clock-format", u"%H:%M:%S"}}, Utc(2026, 6, 30, 12, 0, 0, 0), 990, u"12:00:00",
       {{990, u"12:00:02"}, {1010, u"12:00:03"}}},
      // Delivered 1.2 s late: the next second counts from the time of the delivery.
      {"missed", "UTC0", {{u"clock-format", u"%H:%M:%S"}}, Utc(2026, 6, 30, 12, 0, 0, 500), 500, u"12:00:01",
       {{1700, u"12:00:03"}, {1000, u"12:00:04"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Zone(c.tz);
    MakeStage(false);
    clock_.SetWallTime(c.now);
    auto clock = NewClock(c.costume);
    ASSERT_EQ(S_OK, BuildClock(clock.Get(), c.now)) << Describe(qz::testing::TakeThreadItem());
    const FILETIME play = qz::TicksToFileTime(qz::FileTimeToTicks(c.now) + uint64_t(c.playAfter) * 10000);
    RefreshClock(clock.Get(), play);
    EXPECT_EQ(c.first, TextOf(clock.Get()));
    for (const Tick& s : c.ticks) {
      Step(s.advanceMs);
      EXPECT_EQ(s.text, TextOf(clock.Get()));
    }
    clock->Destroy();
  }
}

TEST_F(ClockTest, ACountdownCrossesItsTargetUnshiftedByTheZoneChange) {
  Zone("EST5EDT,M3.2.0,M11.1.0");
  MakeStage(false);
  // The target is the spring change itself.
  const FILETIME target = Utc(2026, 3, 8, 7, 0, 0);
  qz::ComPtr<DateTable> table;
  ASSERT_EQ(S_OK, DateTable::CreateObject(&table, u"start_time", 5, CQZDateTime(target).GetVariantTime()));
  const FILETIME now = Utc(2026, 3, 8, 6, 59, 58, 500);
  clock_.SetWallTime(now);
  auto clock = NewClock({{u"clock-type", u"COUNTDOWN"}, {u"clock-format", u"%H:%M:%S"},
                         {u"count-to-time", u"%start_time[2]%"}});
  ASSERT_EQ(S_OK, clock->InitContent(table.Get(), 3, 10, now));
  EXPECT_EQ(std::vector<LONG>{5}, table->reads_) << "base row 3 and offset 2";
  ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
  RefreshClock(clock.Get(), Utc(2026, 3, 8, 6, 59, 59));
  EXPECT_EQ(u"00:00:01 time left", TextOf(clock.Get()));
  Step(500);
  EXPECT_EQ(u"00:00:00 in progress", TextOf(clock.Get()));
  Step(1000);
  EXPECT_EQ(u"00:00:01 in progress", TextOf(clock.Get()));
}

TEST_F(ClockTest, TheCountdownFieldNamesTheRowItReads) {
  MakeStage(false);
  const DATE date = CQZDateTime(Utc(2026, 1, 1, 0, 0, 0)).GetVariantTime();
  struct Case {
    const char16_t* field;
    LONG maxRows;
    LONG tableRow;  // the row the table holds
    bool read;
    HRESULT hr;
  };
  const Case cases[] = {
      {u"%start_time%", 10, 3, true, S_OK},
      {u"%start_time[2]%", 10, 5, true, S_OK},
      {u"%start_time[]%", 10, 3, true, S_OK},
      {u"start_time", 10, 3, false, S_OK},
      {u"%start_time[2]%", 0, 5, false, S_OK},
      // The row is worked out in 64 bits: one past the 32-bit range is a missing row, not a wrapped one.
      {u"%start_time[2147483647]%", 10, 2, false, QZ_E_TELEPROMPTER_ROW_NOT_FOUND},
      // The offset is read as _wtoi reads it: any leading white space, a sign, digits held to 32 bits.
      {u"%start_time[\n2]%", 10, 5, true, S_OK},
      {u"%start_time[ -3x]%", 10, 0, true, S_OK},
      {u"%start_time[99999999999]%", 10, 2, false, QZ_E_TELEPROMPTER_ROW_NOT_FOUND},
      {u"%start_time[9]%", 10, 3, false, QZ_E_TELEPROMPTER_ROW_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.field));
    qz::ComPtr<DateTable> table;
    ASSERT_EQ(S_OK, DateTable::CreateObject(&table, u"start_time", c.tableRow, date));
    auto clock = NewClock({{u"clock-type", u"countdown"}, {u"count-to-time", c.field}});
    EXPECT_EQ(c.hr, clock->InitContent(table.Get(), 3, c.maxRows, FILETIME{}));
    EXPECT_EQ(c.read, !table->reads_.empty());
  }
  qz::ComPtr<DateTable> text;
  ASSERT_EQ(S_OK, DateTable::CreateObject(&text, u"start_time", 3, date));
  text->as_text_ = true;
  auto clock = NewClock({{u"clock-type", u"countdown"}, {u"count-to-time", u"%start_time%"}});
  EXPECT_EQ(E_POINTER, clock->InitContent(text.Get(), 3, 10, FILETIME{}));
  EXPECT_EQ(u"varData", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

// The frame on the stage equals a plain text actor's rendering of the same text with the same costume, passed
// through the same straight-alpha conversion, second after second: a text that grows, and one that shrinks (a
// proportional font; the longer text's pixels must not stay behind).
TEST_F(ClockTest, TheStageShowsWhatAPlainTextActorDraws) {
  struct Case {
    const char* name;
    std::map<std::u16string, std::u16string> costume;
    FILETIME now;  // the clock at Refresh; the first image is for the next whole second
    std::vector<const char16_t*> texts;
  };
  const Case cases[] = {
      {"digits change", {}, Utc(2026, 6, 30, 9, 5, 6, 500), {u"9:05:07", u"9:05:08"}},
      {"text shrinks", {{u"clock-format", u"%#I:%M:%S %p"}}, Utc(2026, 6, 30, 12, 59, 58, 500),
       {u"12:59:59 PM", u"1:00:00 PM", u"1:00:01 PM"}},
      {"text grows", {{u"clock-format", u"%#I:%M:%S %p"}}, Utc(2026, 6, 30, 9, 59, 58, 500),
       {u"9:59:59 AM", u"10:00:00 AM"}},
  };
  Zone("UTC0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStage(false);
    clock_.SetWallTime(c.now);
    auto clock = NewClock(c.costume);
    ASSERT_EQ(S_OK, BuildClock(clock.Get(), c.now));
    RefreshClock(clock.Get(), qz::TicksToFileTime(qz::FileTimeToTicks(c.now) + 500 * 10000));

    for (size_t i = 0; i < c.texts.size(); ++i) {
      const char16_t* expected = c.texts[i];
      SCOPED_TRACE(qz::ToUtf8(expected));
      Step(i == 0 ? 500 : 1000);  // the image of the second is on the stage
      const auto [drawn, differing] = CompareStage(PlainFrame(c.costume, expected, c.now));
      EXPECT_GT(drawn, 50) << "the text is drawn";
      EXPECT_EQ(0, differing);
    }
    clock->Destroy();
  }
}

// The zone changes after the clock drew its next second: that second still goes up in the new zone, whether TZ
// changed or the zone file TZ names was replaced, on a single- and a double-buffered stage surface; the cycle
// goes on in the new zone.
TEST_F(ClockTest, TheSecondDrawnBeforeAZoneChangeIsShownInTheNewZone) {
  const std::string zone_file = qz::testing::SandboxDir() + "/localtime";
  auto replace_zone_file = [&](const char* zone) {
    std::ifstream in(std::string("/usr/share/zoneinfo/") + zone, std::ios::binary);
    std::ofstream out(zone_file + ".new", std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out.flush() && std::rename((zone_file + ".new").c_str(), zone_file.c_str()) == 0;
  };
  struct Case {
    const char* name;
    unsigned features;  // of the stage surface
    bool by_file;       // the zone file replaced, else TZ changed
    const char16_t* shown[2];
  };
  const Case cases[] = {
      {"TZ, single-buffered", 0, false, {u"07:00:01", u"07:00:02"}},
      {"TZ, double-buffered", TestStageSurface::kBuffered, false, {u"07:00:01", u"07:00:02"}},
      {"zone file, single-buffered", 0, true, {u"17:30:01", u"17:30:02"}},
      {"zone file, double-buffered", TestStageSurface::kBuffered, true, {u"17:30:01", u"17:30:02"}},
  };
  const std::map<std::u16string, std::u16string> costume = {{u"clock-format", u"%H:%M:%S"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.by_file) {
      if (!replace_zone_file("Etc/UTC")) GTEST_SKIP() << "no zone files here";
      Zone(zone_file.c_str());
    } else {
      Zone("UTC0");
    }
    MakeStage(false, c.features);
    const FILETIME now = Utc(2026, 6, 30, 12, 0, 0, 500);
    clock_.SetWallTime(now);
    auto clock = NewClock(costume);
    ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
    RefreshClock(clock.Get(), Utc(2026, 6, 30, 12, 0, 1));
    ASSERT_EQ(u"12:00:01", TextOf(clock.Get())) << "drawn in UTC";
    if (c.by_file)
      ASSERT_TRUE(replace_zone_file("Asia/Kolkata"));
    else
      Zone("EST5");
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(qz::ToUtf8(c.shown[i]));
      Step(i == 0 ? 500 : 1000);
      const auto [drawn, differing] = CompareStage(PlainFrame(costume, c.shown[i], now));
      EXPECT_GT(drawn, 50) << "the text is drawn";
      EXPECT_EQ(0, differing);
    }
    EXPECT_EQ(size_t(3), Scheduler().Scheduled().size()) << "one update a second, the redrawn one too";
    clock->Destroy();
  }
}

TEST_F(ClockTest, OffStageEndsTheCycle) {
  Zone("UTC0");
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
  clock_.SetWallTime(now);
  auto clock = NewClock({});
  EXPECT_EQ(qz::kHrPreconditionNotMet, clock->OffStage()) << "not refreshed yet";
  ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
  RefreshClock(clock.Get(), qz::TicksToFileTime(qz::FileTimeToTicks(now) + 5000000));
  Step(500);
  ASSERT_EQ(S_OK, clock->OnStage());
  ASSERT_EQ(S_OK, clock->OffStage());
  DWORD status = 0;
  clock->GetStatus(&status);
  EXPECT_EQ(AS_OffStage_e, status);
  EXPECT_EQ(S_OK, clock->OnStage());
  ASSERT_EQ(S_OK, clock->Refresh(Graphic().Get(), now));
  clock->GetStatus(&status);
  EXPECT_EQ(AS_OffStage_e, status) << "neither OnStage nor Refresh restarts the cycle";
  const size_t scheduled = Scheduler().Scheduled().size();
  clock_.Advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(1, Scheduler().DeliverDue());
  clock->Destroy();  // joins the buffer's thread: whatever the delivery did is done
  EXPECT_EQ(scheduled, Scheduler().Scheduled().size()) << "no image after OffStage";
}

// A clock whose scene is not on stage yet holds its image back: its update puts nothing on the stage and asks
// for no next image. Once on stage, the held image goes up a tenth of a second later and the cycle goes on
// from it. A clock of the grid act, which the grid director shows, never waits.
TEST_F(ClockTest, ItsImagesWaitForItsScene) {
  Zone("UTC0");
  auto drawn = [&] {
    int n = 0;
    for (LONG y = kBox.top; y < kBox.bottom; ++y)
      for (LONG x = kBox.left; x < kBox.right; ++x) n += (surface_->Pixel(x, y) >> 24) ? 1 : 0;
    return n;
  };
  auto lastTarget = [&] { return Scheduler().Scheduled().back().target; };
  for (bool grid : {false, true}) {
    SCOPED_TRACE(grid ? "grid clock" : "clock");
    MakeStage(grid);
    const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
    clock_.SetWallTime(now);
    auto clock = NewClock({{u"clock-format", u"%H:%M:%S"}});
    ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
    ASSERT_EQ(S_OK, clock->Refresh(Graphic().Get(), Utc(2026, 6, 30, 9, 0, 1)));
    ASSERT_TRUE(WaitForScheduled(1));
    clock_.Advance(std::chrono::milliseconds(500));
    EXPECT_EQ(1, Scheduler().DeliverDue());
    if (!grid) {
      // The buffer's thread has two seconds (real time) to put anything on the stage; it puts nothing.
      EXPECT_FALSE(qz::testing::WaitUntil([&] { return drawn() != 0; }, std::chrono::seconds(2)))
          << "nothing on the stage before OnStage";
      EXPECT_EQ(1u, Scheduler().Scheduled().size()) << "no next image asked for";
      ASSERT_EQ(S_OK, clock->OnStage());
      ASSERT_TRUE(WaitForScheduled(2));
      EXPECT_EQ(qz::FileTimeToTicks(Utc(2026, 6, 30, 9, 0, 1, 100)), lastTarget()) << "sent after OnStage";
      clock_.Advance(std::chrono::milliseconds(100));
      EXPECT_EQ(1, Scheduler().DeliverDue());
    }
    ASSERT_TRUE(WaitForScheduled(grid ? 2 : 3));
    EXPECT_EQ(qz::FileTimeToTicks(Utc(2026, 6, 30, 9, 0, 2)), lastTarget());
    EXPECT_GT(drawn(), 50) << "the image is on the stage";
    clock->Destroy();
  }
}

TEST_F(ClockTest, InTheGridActItRegistersOnceAndWithdrawsOnDestroy) {
  Zone("UTC0");
  MakeStage(true);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
  clock_.SetWallTime(now);
  auto clock = NewClock({});
  qz::ComPtr<IUnknown> identity = clock.As<IUnknown>();
  ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
  EXPECT_TRUE(grid_act_->Registrations().empty()) << "nothing before the first Refresh";
  ASSERT_EQ(S_OK, clock->Refresh(Graphic().Get(), now));
  ASSERT_EQ(S_OK, clock->Refresh(Graphic().Get(), now));
  auto regs = grid_act_->Registrations();
  ASSERT_EQ(1u, regs.size());
  EXPECT_TRUE(regs[0].clock);
  EXPECT_EQ(identity.Get(), regs[0].actor);
  EXPECT_EQ(1, regs[0].add);
  EXPECT_EQ(S_OK, clock->Destroy());
  regs = grid_act_->Registrations();
  ASSERT_EQ(2u, regs.size());
  EXPECT_EQ(identity.Get(), regs[1].actor);
  EXPECT_EQ(0, regs[1].add);
}

TEST_F(ClockTest, OutsideTheGridActNothingRegistersAndNothingFails) {
  Zone("UTC0");
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
  clock_.SetWallTime(now);
  auto clock = NewClock({});
  ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
  EXPECT_EQ(S_OK, clock->Refresh(Graphic().Get(), now));
  EXPECT_EQ(S_OK, clock->Destroy());
  for (const auto& r : logger_.Records()) EXPECT_NE(qz::kMsgQueryInterface, r.code) << "no grid director was looked for";
}

TEST_F(ClockTest, AFailedRegistrationIsLoggedAndRefreshGoesOn) {
  Zone("UTC0");
  MakeStage(true);
  grid_act_->FailRegistrations(E_FAIL);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
  clock_.SetWallTime(now);
  auto clock = NewClock({});
  ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
  EXPECT_EQ(S_OK, clock->Refresh(Graphic().Get(), now));
  EXPECT_EQ(S_OK, clock->Refresh(Graphic().Get(), now));
  EXPECT_EQ(1u, grid_act_->Registrations().size()) << "tried once";
  EXPECT_FALSE(logger_.Records().empty());
}

TEST_F(ClockTest, CostumeAttributesSetTheClock) {
  Zone("UTC0");
  MakeStage(false);
  const FILETIME at = Utc(2026, 6, 30, 21, 5, 9);
  struct Case {
    std::map<std::u16string, std::u16string> costume;
    const char16_t* text;  // Render at `at`
    HRESULT muppet;
  };
  const Case cases[] = {
      {{}, u"9:05:09", S_FALSE},
      {{{u"clock-format", u"%H.%M"}}, u"21.05", S_FALSE},
      {{{u"clock-format", u"%#I%#P %p %#p %Q %"}}, u"9p PM pm %Q %", S_FALSE},
      {{{u"is-muppet", u"TRUE"}}, u"9:05:09", S_OK},
      {{{u"is-muppet", u"yes"}}, u"9:05:09", S_FALSE},
      {{{u"clock-type", u"weather"}}, u"9:05:09", S_FALSE},
  };
  for (const Case& c : cases) {
    auto clock = NewClock(c.costume);
    qz::ComPtr<IQZMuppet> muppet = clock.As<IQZMuppet>();
    EXPECT_EQ(c.muppet, muppet->IsMuppet());
    ASSERT_EQ(S_OK, BuildClock(clock.Get(), at));
    EXPECT_EQ(S_OK, clock->Render(Graphic().Get(), at));
    EXPECT_EQ(c.text, TextOf(clock.Get()));
  }
  // A later costume without "clock-format" goes back to the default.
  auto clock = NewClock({{u"clock-format", u"%H"}});
  qz::ComPtr<qz::testing::TestCostume> plain;
  ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&plain, Dress({})));
  ASSERT_EQ(S_OK, clock->SetCostume(plain.As<IQZCostume>().Get()));
  ASSERT_EQ(S_OK, BuildClock(clock.Get(), at));
  EXPECT_EQ(S_OK, clock->Render(Graphic().Get(), at));
  EXPECT_EQ(u"9:05:09", TextOf(clock.Get()));
}

TEST_F(ClockTest, StatusRules) {
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0);
  clock_.SetWallTime(now);
  struct Case {
    const char* what;
    std::function<HRESULT(IQZActor*)> call;
    const char16_t* param;
  };
  const Case created[] = {
      {"OffStage", [](IQZActor* a) { return a->OffStage(); }, u"m_dwStatus - Object not refreshed"},
      {"OnStage", [](IQZActor* a) { return a->OnStage(); }, u"m_dwStatus - Object not refreshed"},
      {"Refresh", [&](IQZActor* a) { return a->Refresh(Graphic().Get(), now); }, u"m_dwStatus - Object not built"},
      {"Create twice",
       [&](IQZActor* a) {
         RECT rc = kBox;
         return a->Create(scene_.Get(), nullptr, 1, CS_ParentRelative_e, &rc, 0, nullptr);
       },
       u"m_dwStatus - Object not Invalid"},
  };
  auto clock = NewClock({});
  for (const Case& c : created) {
    EXPECT_EQ(qz::kHrPreconditionNotMet, c.call(clock.Get())) << c.what;
    EXPECT_EQ(c.param, qz::testing::TakeThreadItem().Param(u"PARAM")) << c.what;
  }
  DWORD status = 0;
  clock->GetStatus(&status);
  EXPECT_EQ(AS_Created_e, status) << "a refused Create changes nothing";
  // The stage surface through the clock's own interface: only once the buffer is placed.
  auto own = clock.As<IQZAClock>();
  qz::ComPtr<IUnknown> view;
  EXPECT_EQ(qz::kHrPreconditionNotMet, own->GetStageSurface(IID_IUnknown, view.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"m_dwStatus - Object not built", qz::testing::TakeThreadItem().Param(u"PARAM"));
  ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
  EXPECT_EQ(S_OK, own->GetStageSurface(IID_IUnknown, view.ReleaseAndGetVoidAddress()));
  EXPECT_NE(nullptr, view.Get());
  view = nullptr;
  // Error info is answered for the clock's own interfaces, the storyboard's hit test among them.
  auto support = clock.As<ISupportErrorInfo>();
  for (const IID* iid : {&IID_IQZAClock, &IID_IQZActor, &IID_IQZMuppet, &IID_IQZStoryBoardRegister,
                         &IID_IQZStoryBoardUI, &IID_IQZCloneableObject, &IID_IQZAText})
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(*iid));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZAGridHeader));
  EXPECT_NE(nullptr, clock.As<IQZStoryBoardUI>().Get());
  EXPECT_EQ(qz::kHrPreconditionNotMet, clock->Build(Graphic().Get(), now));
  EXPECT_EQ(u"m_dwStatus - Object not created", qz::testing::TakeThreadItem().Param(u"PARAM"));

  // A Create that fails for any other reason leaves nothing behind.
  qz::ComPtr<IQZActor> lost;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAClock, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   lost.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_INVALIDARG, lost->Create(scene_.Get(), nullptr, 1, CS_ParentRelative_e, nullptr, 0, nullptr));
  lost->GetStatus(&status);
  EXPECT_EQ(AS_None_e, status);
  EXPECT_EQ(S_OK, lost->Destroy()) << "a clock never built still destroys";
}

TEST_F(ClockTest, AttributeListAndObjectInfo) {
  MakeStage(false);
  auto clock = NewClock({});
  qz::ComPtr<IQZStoryBoardRegister> reg = clock.As<IQZStoryBoardRegister>();
  qz::ComPtr<IQZEnumAttributes> attributes;
  ASSERT_EQ(S_OK, reg->EnumAttributes(attributes.ReleaseAndGetAddressOf()));
  std::vector<std::u16string> names;
  tagQZAttributeDescription d{};
  ULONG got = 0;
  while (attributes->Next(1, &d, &got) == S_OK && got == 1) {
    names.emplace_back(d.bstrName);
    attributes->FreeElems(1, &d);
  }
  ASSERT_GT(names.size(), 6u);
  EXPECT_EQ((std::vector<std::u16string>{u"clock-format", u"is-muppet", u"clock-type", u"count-to-time",
                                         u"clock-display-before", u"clock-display-after"}),
            std::vector<std::u16string>(names.begin(), names.begin() + 6));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), u"resize-left")) << "the inner text actor's follow";

  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, reg->GetObjectInfo(&info));
  EXPECT_EQ(u"QZAClock", std::u16string(info.bstrClassName));
  EXPECT_EQ(u"Clock Actor", std::u16string(info.bstrDisplayName));
  EXPECT_EQ(u"Implements asynchronous clock actor for current time display.", std::u16string(info.bstrDescription));
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);
}

TEST_F(ClockTest, CloneCopiesTheCostumeSideOnly) {
  MakeStage(false);
  const FILETIME at = Utc(2026, 6, 30, 21, 5, 9);
  clock_.SetWallTime(at);
  auto clock = NewClock({{u"is-muppet", u"true"}, {u"clock-format", u"%H-%M"}});
  qz::ComPtr<IQZCloneableObject> cloneable = clock.As<IQZCloneableObject>();
  qz::ComPtr<IQZActor> copy;
  ASSERT_EQ(S_OK, cloneable->Clone(IID_IQZActor, copy.ReleaseAndGetVoidAddress()));
  actors_.push_back(copy);
  DWORD status = 0;
  copy->GetStatus(&status);
  EXPECT_EQ(AS_Created_e, status);
  EXPECT_EQ(S_OK, copy.As<IQZMuppet>()->IsMuppet());
  ASSERT_EQ(S_OK, BuildClock(copy.Get(), at));
  EXPECT_EQ(S_OK, copy->Render(Graphic().Get(), at));
  EXPECT_EQ(u"21-05", TextOf(copy.Get()));
}

}  // namespace
