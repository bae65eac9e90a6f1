// The green room on the virtual clock: acts queued, sorted in and refused, cued within the cue range while their
// track has room, their ends booked with the scheduler and the acts ended when the end event comes.
#include "base/clock.h"
#include "com/activation.h"
#include "base/utf.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "halvora/qzmessagecodes.h"
#include "com/variant.h"
#include "com/safearray.h"
#include "idl/halvora.h"
#include "halvora/testing/greenroomouter.h"
#include "qzfillregion.h"
#include "qzgreenroom/qzgreenroomtesting.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "halvora/testing/testscheduler.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/teststagesurface.h"
#include "halvora/testing/testvideowindow.h"
#include "halvora/testing/teststagedact.h"
#include "halvora/testing/testtake.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using qz::testing::kSecond;
using qz::testing::TestStagedAct;

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\Green";
const FILETIME kStart{0x5A3C0000, 0x01DA0000};

using qz::testing::Outer;

class GreenRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::LoadRegistry(R"(
      [-HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green]
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\GreenRoom]
      "EndActDelay"=dword:000001f4
      "CueInRange"=dword:fffffff0
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\GreenRoom\TrackRelationshipInfo]
    )");
    ASSERT_EQ(S_OK, Outer::CreateObject(&outer_));
    ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoom, green_.ReleaseAndGetVoidAddress()));
  }
  void TearDown() override {
    if (green_) green_->Destroy();
    green_ = nullptr;
    outer_ = nullptr;
  }
  void Create() {
    ASSERT_EQ(S_OK, green_->Create(kKey));
    // The thread answers the probe from its wait loop: its cue timer is armed from the clock's start.
    qz::ComPtr<IQZMonitor> monitor;
    ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()));
    LONG status = -1;
    DWORD elapsed = 0;
    ASSERT_EQ(S_OK, monitor->QueryStatus(1, 10000, &status, &elapsed));
    EXPECT_EQ(0, status);
  }

  // An act of `track` starting `seconds` after the clock's start, lasting `ms` (negative: no end).
  qz::ComPtr<TestStagedAct> Act(LONG track, int64_t seconds, LONG ms, unsigned faults = 0) {
    qz::ComPtr<qz::testing::TestTake> take;
    EXPECT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take, track, 5));
    take->Create(track, 7, 5, qz::TicksToFileTime(qz::FileTimeToTicks(kStart) + static_cast<uint64_t>(seconds * kSecond)),
                 ms, nullptr);
    qz::ComPtr<TestStagedAct> act;
    EXPECT_EQ(S_OK, TestStagedAct::CreateObject(&act, take.Get(), RECT{0, 0, 10, 10}, faults));
    return act;
  }
  static bool Cued(TestStagedAct* act, size_t n = 1) { return act->Calls().WaitFor("Cue", n, 10s); }
  static bool Destroyed(TestStagedAct* act) { return act->Calls().WaitFor("Destroy", 1, 10s); }
  static size_t Count(TestStagedAct* act, const std::string& call) { return act->Calls().CallsOf(call).size(); }

  qz::VirtualClock clock_{kStart};
  qz::ScopedTimeSource time_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<Outer> outer_;
  qz::ComPtr<IQZGreenRoom> green_;
};

}  // namespace

TEST_F(GreenRoomTest, ArgumentsAndAMissingKey) {
  EXPECT_EQ(E_INVALIDARG, green_->Queue(nullptr));
  EXPECT_EQ(u"pAct", qz::testing::TakeThreadItem().Param(u"PARAM"));
  BSTR name = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(S_OK, green_->GetActInSemaphoreName(&name));
  EXPECT_EQ(nullptr, name);
  EXPECT_EQ(E_INVALIDARG, green_->Create(nullptr));

  qz::testing::LoadRegistry(R"([-HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green])");
  EXPECT_EQ(E_FAIL, green_->Create(kKey));
  const auto item = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::kMsgOpenRegistryKey, item.code);
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Create StockFootageMap", item.contexts.back().description);
}

TEST_F(GreenRoomTest, AnActDueNowIsCuedEndedAndDestroyed) {
  Create();
  auto act = Act(1, 0, 10000);
  auto marker = Act(2, 0, -1);  // without end: books nothing; once cued, the first act's booking is done
  ASSERT_EQ(S_OK, green_->Queue(act.Get()));
  ASSERT_EQ(S_OK, green_->Queue(marker.Get()));
  ASSERT_TRUE(Cued(act.Get()));
  ASSERT_TRUE(Cued(marker.Get()));
  // Its end is booked at its end plus the end-act delay, on track 0 with event type 1.
  const auto booked = outer_->scheduler->Scheduled();
  ASSERT_EQ(1u, booked.size());
  EXPECT_EQ(qz::FileTimeToTicks(kStart) + 10 * kSecond + 500 * 10000, booked[0].target);
  EXPECT_EQ(0, booked[0].track);
  EXPECT_EQ(1, booked[0].type);
  // Off stage: no longer blocking, still held until the end event.
  qz::ComPtr<IQZGreenRoomActNotify> notify;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoomActNotify, notify.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, notify->NotifyActStatus(act.Get(), QZAS_OffStage));
  EXPECT_EQ(0u, Count(act.Get(), "Destroy"));
  clock_.Advance(11s);
  EXPECT_EQ(1, outer_->scheduler->DeliverDue());
  EXPECT_TRUE(Destroyed(act.Get()));
}

TEST_F(GreenRoomTest, OverlappingActsAreRefusedAndTouchingOnesQueued) {
  Create();
  auto first = Act(1, 600, 30000);
  auto same = Act(1, 600, 30000);
  auto next = Act(1, 630, 30000);
  auto otherTrack = Act(2, 600, 30000);
  auto marker = Act(3, 0, 1000);  // due now: once it is cued, the thread has handled every act before it
  for (auto* act : {first.Get(), same.Get(), next.Get(), otherTrack.Get(), marker.Get()})
    ASSERT_EQ(S_OK, green_->Queue(act));
  ASSERT_TRUE(Cued(marker.Get()));
  EXPECT_EQ(1u, Count(same.Get(), "Destroy"));  // refused
  // The rest wait for their cue: ten minutes ahead, far outside the range.
  clock_.Advance(30s);
  EXPECT_EQ(0u, Count(first.Get(), "Cue") + Count(next.Get(), "Cue") + Count(otherTrack.Get(), "Cue"));
  EXPECT_EQ(0u, Count(first.Get(), "Destroy") + Count(next.Get(), "Destroy") + Count(otherTrack.Get(), "Destroy"));
  bool refusal = false;
  for (const auto& item : logger_.Items()) {
    qz::ComPtr<IQZErrorInfo> info;
    if (SUCCEEDED(item->QueryInterface(IID_IQZErrorInfo, info.ReleaseAndGetVoidAddress())))
      refusal = refusal || qz::testing::ReadItem(info.Get()).code == 0xC000218B;
  }
  EXPECT_TRUE(refusal);
}

TEST_F(GreenRoomTest, TheCueTimerCuesWithinTheRangeLowerTracksFirst) {
  Create();
  auto late = Act(0, 30 + 121, 10000);   // track 0: outside the range at the first tick
  auto soon = Act(1, 30 + 119, 10000);   // track 1: inside it
  ASSERT_EQ(S_OK, green_->Queue(late.Get()));
  ASSERT_EQ(S_OK, green_->Queue(soon.Get()));
  clock_.Advance(30s);  // the first tick
  ASSERT_TRUE(Cued(soon.Get()));
  EXPECT_EQ(0u, Count(late.Get(), "Cue"));  // its track came first in the same pass
  clock_.Advance(30s);
  EXPECT_TRUE(Cued(late.Get()));
}

// The timer rests while no act waits (the ticks at 30, 60 and 90 s find nothing); an act that waits again gets
// the tick of the timer's own grid at 120 s, not one an interval after it was queued, and the ticks go on on
// that grid while an act waits.
TEST_F(GreenRoomTest, AfterAnIdleStretchTheCueTimerTicksOnItsGrid) {
  Create();
  clock_.Advance(95s);
  auto act = Act(1, 230, 10000);    // in range from 110 s: at the tick of 120 s
  auto later = Act(2, 269, 10000);  // in range from 149 s: at the tick of 150 s
  auto marker = Act(3, 95, -1);     // due now: once cued, the thread has sorted in the acts before it
  for (auto* a : {act.Get(), later.Get(), marker.Get()}) ASSERT_EQ(S_OK, green_->Queue(a));
  ASSERT_TRUE(Cued(marker.Get()));
  clock_.Advance(24s);  // 119 s
  EXPECT_EQ(0u, Count(act.Get(), "Cue"));
  clock_.Advance(1s);
  ASSERT_TRUE(Cued(act.Get()));
  clock_.Advance(29s);  // 149 s
  EXPECT_EQ(0u, Count(later.Get(), "Cue"));
  clock_.Advance(1s);
  EXPECT_TRUE(Cued(later.Get()));
}

// The head end undoes its correction: the clock set back an hour, then forward an hour 10 s before an act whose
// start lay beyond the cue range when the clock went back. The act is cued at the forward step, before its start
// (not at the next tick, 20 s after it), once, and its end is booked for its time of day.
TEST_F(GreenRoomTest, AStepForwardCuesAtOnceWhatItBroughtWithinTheRange) {
  Create();
  auto promotion = Act(2, 200, 20000);
  ASSERT_EQ(S_OK, green_->Queue(promotion.Get()));
  clock_.Advance(30s);  // a tick: 170 s away, beyond the range
  clock_.SetWallTime(qz::TicksToFileTime(qz::WallTicks() - 3600 * kSecond));
  clock_.Advance(160s);  // five ticks on the clock an hour back: nothing in range
  EXPECT_EQ(0u, Count(promotion.Get(), "Cue"));
  clock_.SetWallTime(qz::TicksToFileTime(qz::WallTicks() + 3600 * kSecond));  // 190 s on the site's clock
  ASSERT_TRUE(Cued(promotion.Get()));
  EXPECT_EQ(qz::FileTimeToTicks(kStart) + 190 * kSecond, qz::WallTicks()) << "cued before the clock moved on";
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !outer_->scheduler->Scheduled().empty(); }));
  const auto booked = outer_->scheduler->Scheduled();
  ASSERT_EQ(1u, booked.size());
  EXPECT_EQ(qz::FileTimeToTicks(kStart) + 220 * kSecond + 500 * 10000, booked[0].target);
  clock_.Advance(60s);  // the ticks of 210 and 240 s
  clock_.Advance(1s);
  EXPECT_EQ(1, outer_->scheduler->DeliverDue());
  EXPECT_TRUE(Destroyed(promotion.Get()));
  EXPECT_EQ(1u, Count(promotion.Get(), "Cue"));
  for (const auto& item : logger_.Items())
    EXPECT_NE(qz::halvora::kMsgTakeSteppedOver, qz::testing::ReadItem(item.As<IQZErrorInfo>()).code);
}

// The clock set forward 9 and 11 minutes, 35 s after the start, over acts of known spans, each on its own track:
// an act still to come whose start and end the step passed is not played (queued: destroyed uncued; cued:
// aborted) and is recorded once with its track, act, time and the step; one whose span still runs is cued at the
// step (it starts late, as a missed event does); one due within the range is cued at the step, before its
// time; one beyond the range waits for its tick.
TEST_F(GreenRoomTest, AStepForwardPassesOverTheActsItJumpedAndCuesTheRest) {
  struct Span {
    int64_t start;  // seconds after the clock's start
    LONG ms;
  };
  const Span spans[] = {{60, 10000}, {300, 20000}, {560, 30000}, {600, 10000}, {660, 40000}, {720, 10000},
                        {900, 10000}};
  struct Case {
    const char* name;
    int64_t step;                       // seconds
    std::vector<const char*> expected;  // each span's fate: "passed", "cued" (at the step), "waits"
  };
  const Case cases[] = {
      // 575 s on the site's clock: the third runs, the fourth and fifth lie within the range (695 s).
      {"forward 9 minutes", 540, {"passed", "passed", "cued", "cued", "cued", "waits", "waits"}},
      // 695 s: the fifth runs, the sixth lies within the range (815 s).
      {"forward 11 minutes", 660, {"passed", "passed", "passed", "passed", "cued", "cued", "waits"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    clock_.SetWallTime(kStart);
    SetUp();
    Create();
    std::vector<qz::ComPtr<TestStagedAct>> acts;
    for (size_t i = 0; i < std::size(spans); ++i)
      acts.push_back(Act(static_cast<LONG>(i + 1), spans[i].start, spans[i].ms));
    // The first last: once it is cued (within the range when queued), the thread has sorted in the others.
    for (size_t i = acts.size(); i-- > 0;) ASSERT_EQ(S_OK, green_->Queue(acts[i].Get()));
    ASSERT_TRUE(Cued(acts[0].Get()));
    clock_.Advance(35s);
    const size_t logged = logger_.Items().size();
    clock_.SetWallTime(qz::TicksToFileTime(qz::WallTicks() + static_cast<uint64_t>(c.step) * kSecond));
    for (size_t i = 0; i < acts.size(); ++i) {
      if (std::string(c.expected[i]) == "cued") {
        ASSERT_TRUE(Cued(acts[i].Get())) << i;
      }
    }
    // The cues come after the pass over the jumped acts: their fate is settled.
    std::vector<std::string> records;
    const auto items = logger_.Items();
    for (size_t n = logged; n < items.size(); ++n) {
      const qz::testing::ItemRecord r = qz::testing::ReadItem(items[n].As<IQZErrorInfo>());
      if (r.code != qz::halvora::kMsgTakeSteppedOver) continue;
      EXPECT_EQ(u"Take stepped over by a clock step; not played.", r.contexts.at(0).description);
      records.push_back(qz::ToUtf8(r.Param(u"Track") + u" " + r.Param(u"ActID") + u" " + r.Param(u"PlayTime") +
                                   u" " + r.Param(u"Duration(ms)") + u" " + r.Param(u"Step(sec)")));
    }
    std::vector<std::string> expected_records;
    for (size_t i = 0; i < acts.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string fate = c.expected[i];
      const bool cued_before = i == 0;
      EXPECT_EQ(fate == "cued" || cued_before ? 1u : 0u, Count(acts[i].Get(), "Cue"));
      EXPECT_EQ(fate == "passed" && cued_before ? 1u : 0u, Count(acts[i].Get(), "Execute Abort"));
      if (fate == "passed" && !cued_before) {
        EXPECT_TRUE(Destroyed(acts[i].Get()));
      }
      if (fate != "passed") continue;
      const std::u16string at =
          CQZDateTime::FromTicks(qz::FileTimeToTicks(kStart) + static_cast<uint64_t>(spans[i].start) * kSecond)
              .Format();
      expected_records.push_back(std::to_string(i + 1) + " 7 " + qz::ToUtf8(at) + " " + std::to_string(spans[i].ms) +
                                 " " + std::to_string(c.step));
    }
    std::sort(records.begin(), records.end());  // by track: the queued ones are recorded before the cued
    EXPECT_EQ(expected_records, records);
    // The next tick cues nothing that was passed over; what waited comes within the range on its grid.
    clock_.Advance(30s);
    auto marker = Act(9, 35 + c.step + 30, -1);
    ASSERT_EQ(S_OK, green_->Queue(marker.Get()));
    ASSERT_TRUE(Cued(marker.Get()));
    for (size_t i = 0; i < acts.size(); ++i) {
      if (std::string(c.expected[i]) == "passed") {
        EXPECT_EQ(i == 0 ? 1u : 0u, Count(acts[i].Get(), "Cue")) << i;
      }
    }
  }
}

// The clock set forward 35 s after the start by about the screenplay reader's ten-minute window, or by a day:
// the act of the reader's first window whose whole time the step passed is recorded once and not played; one
// that starts a minute after the landing is cued at the step, and the promotion the reader hands over at the
// landing, 10 s before its start, is cued as it comes; neither is recorded, and both ends are booked for their
// times of day.
TEST_F(GreenRoomTest, AStepOfAboutTheReadersWindowOrADayPlaysWhatStartsAfterTheLanding) {
  struct Case {
    const char* name;
    int64_t step;  // seconds
  };
  const Case cases[] = {
      {"forward 599 s", 599}, {"forward 600 s", 600}, {"forward 601 s", 601}, {"forward a day", 86400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    clock_.SetWallTime(kStart);
    SetUp();
    Create();
    const int64_t landing = 35 + c.step;  // seconds after the clock's start, on the site's clock
    const auto at = [](int64_t seconds) {
      return qz::FileTimeToTicks(kStart) + static_cast<uint64_t>(seconds) * kSecond;
    };
    auto passed = Act(1, 300, 20000);
    auto after = Act(2, landing + 60, 10000);  // beyond the cue range until the step
    auto marker = Act(3, 0, -1);               // due now: once cued, the thread has sorted in the acts before it
    for (auto* a : {passed.Get(), after.Get(), marker.Get()}) ASSERT_EQ(S_OK, green_->Queue(a));
    ASSERT_TRUE(Cued(marker.Get()));
    clock_.Advance(35s);
    const size_t logged = logger_.Items().size();
    clock_.SetWallTime(qz::TicksToFileTime(at(landing)));
    ASSERT_TRUE(Cued(after.Get()));
    auto promotion = Act(4, landing + 10, 30000);
    ASSERT_EQ(S_OK, green_->Queue(promotion.Get()));
    ASSERT_TRUE(Cued(promotion.Get()));
    EXPECT_TRUE(Destroyed(passed.Get()));
    EXPECT_EQ(0u, Count(passed.Get(), "Cue"));
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return outer_->scheduler->Scheduled().size() == 2; }));
    std::vector<uint64_t> ends;
    for (const auto& booked : outer_->scheduler->Scheduled()) ends.push_back(booked.target);
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ((std::vector<uint64_t>{at(landing + 40) + 500 * 10000, at(landing + 70) + 500 * 10000}), ends);
    EXPECT_EQ(at(landing), qz::WallTicks()) << "cued before the clock moved on";
    std::vector<std::string> records;
    const auto items = logger_.Items();
    for (size_t n = logged; n < items.size(); ++n) {
      const qz::testing::ItemRecord r = qz::testing::ReadItem(items[n].As<IQZErrorInfo>());
      if (r.code != qz::halvora::kMsgTakeSteppedOver) continue;
      records.push_back(qz::ToUtf8(r.Param(u"Track") + u" " + r.Param(u"PlayTime") + u" " + r.Param(u"Duration(ms)") +
                                   u" " + r.Param(u"Step(sec)")));
    }
    EXPECT_EQ((std::vector<std::string>{"1 " + qz::ToUtf8(CQZDateTime::FromTicks(at(300)).Format()) + " 20000 " +
                                        std::to_string(c.step)}),
              records);
  }
}

TEST_F(GreenRoomTest, ATrackTakesThreeCuesAndTheFourthAfterAnEnd) {
  Create();
  std::vector<qz::ComPtr<TestStagedAct>> acts;
  for (int i = 0; i < 4; ++i) acts.push_back(Act(1, i * 10, 10000));
  for (auto& act : acts) ASSERT_EQ(S_OK, green_->Queue(act.Get()));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Cued(acts[i].Get()));
  clock_.Advance(30s);  // a tick: still no room
  EXPECT_EQ(0u, Count(acts[3].Get(), "Cue"));
  clock_.Advance(1s);   // the first act's end (10.5 s) is due
  EXPECT_LE(1, outer_->scheduler->DeliverDue());
  EXPECT_TRUE(Destroyed(acts[0].Get()));
  EXPECT_TRUE(Cued(acts[3].Get()));
}

TEST_F(GreenRoomTest, AnUnbookableEndDropsTheActAndGivesItsPlaceBack) {
  Create();
  outer_->scheduler->FailScheduling(E_FAIL);
  auto dropped = Act(1, 0, 10000);
  ASSERT_EQ(S_OK, green_->Queue(dropped.Get()));
  ASSERT_TRUE(Destroyed(dropped.Get()));
  outer_->scheduler->FailScheduling(S_OK);
  std::vector<qz::ComPtr<TestStagedAct>> acts;
  for (int i = 1; i <= 3; ++i) acts.push_back(Act(1, i * 20, 10000));
  for (auto& act : acts) ASSERT_EQ(S_OK, green_->Queue(act.Get()));
  for (auto& act : acts) EXPECT_TRUE(Cued(act.Get()));  // three places, none lost
}

TEST_F(GreenRoomTest, ActsWithoutEndAreAllKeptUntilDestroy) {
  Create();
  auto a = Act(1, 0, -1);
  auto b = Act(2, 0, -1);
  ASSERT_EQ(S_OK, green_->Queue(a.Get()));
  ASSERT_EQ(S_OK, green_->Queue(b.Get()));
  ASSERT_TRUE(Cued(a.Get()));
  ASSERT_TRUE(Cued(b.Get()));
  ASSERT_EQ(S_OK, green_->Destroy());
  EXPECT_EQ(1u, Count(a.Get(), "Destroy"));
  EXPECT_EQ(1u, Count(b.Get(), "Destroy"));
}

TEST_F(GreenRoomTest, ReportsForActsItDoesNotHold) {
  Create();
  qz::ComPtr<IQZGreenRoomActNotify> notify;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoomActNotify, notify.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_INVALIDARG, notify->NotifyActStatus(nullptr, QZAS_OnStage));
  auto stranger = Act(1, 0, 1000);
  EXPECT_EQ(S_OK, notify->NotifyActStatus(stranger.Get(), QZAS_OffStage));
  qz::ComPtr<IQZScheduleEvent> events;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZScheduleEvent, events.ReleaseAndGetVoidAddress()));
  const size_t before = logger_.Items().size();
  EXPECT_EQ(S_OK, events->NotifyEvent(1, 999, kStart));
  // The green-room thread logs the unknown cookie; a later act shows the thread went on.
  auto act = Act(1, 0, 1000);
  ASSERT_EQ(S_OK, green_->Queue(act.Get()));
  ASSERT_TRUE(Cued(act.Get()));
  EXPECT_EQ(before + 1, logger_.Items().size());
}

TEST_F(GreenRoomTest, TrackCommandsShowHideAndFlush) {
  Create();
  qz::ComPtr<IQZAutomationDispatch> dispatch;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZAutomationDispatch, dispatch.ReleaseAndGetVoidAddress()));
  const auto run = [&](const char16_t* name, VARIANT* args) {
    std::u16string method = name;
    return dispatch->Execute(method.data(), args);
  };
  VARIANT track1{};
  track1.vt = VT_I4;
  track1.lVal = 1;

  auto running = Act(1, 0, 10000);
  auto first = Act(6, 0, 1000);  // once cued, the act before it is held as running
  ASSERT_EQ(S_OK, green_->Queue(running.Get()));
  ASSERT_EQ(S_OK, green_->Queue(first.Get()));
  ASSERT_TRUE(Cued(first.Get()));

  EXPECT_EQ(S_OK, run(u"showtrack", &track1));  // never hidden: nothing to do
  EXPECT_EQ(0u, Count(running.Get(), "Staging"));
  EXPECT_EQ(S_OK, run(u"HideTrack", &track1));
  EXPECT_EQ(1u, Count(running.Get(), "Staging clear 1"));
  EXPECT_EQ(S_OK, run(u"HIDETRACK", &track1));  // already hidden
  EXPECT_EQ(1u, Count(running.Get(), "Staging"));

  // An act cued on the hidden track is hidden as it is cued.
  auto later = Act(1, 20, 10000);
  auto second = Act(7, 0, 1000);
  ASSERT_EQ(S_OK, green_->Queue(later.Get()));
  ASSERT_EQ(S_OK, green_->Queue(second.Get()));
  ASSERT_TRUE(Cued(second.Get()));
  EXPECT_EQ(1u, Count(later.Get(), "Staging clear 1"));
  EXPECT_EQ(S_OK, run(u"ShowTrack", &track1));
  EXPECT_EQ(1u, Count(running.Get(), "Staging set 1"));

  VARIANT text{};
  text.vt = VT_BSTR;
  EXPECT_EQ(E_INVALIDARG, run(u"ShowTrack", &text));
  EXPECT_EQ(u"pvarArgs", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_INVALIDARG, run(u"FlushTrack", nullptr));

  // Flush: the queued acts are destroyed, the running ones aborted; the track stays shown.
  std::vector<qz::ComPtr<TestStagedAct>> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(Act(1, 600 + i * 60, 10000));
  auto marker = Act(5, 0, 1000);
  for (auto& act : queued) ASSERT_EQ(S_OK, green_->Queue(act.Get()));
  ASSERT_EQ(S_OK, green_->Queue(marker.Get()));
  ASSERT_TRUE(Cued(marker.Get()));  // the three are sorted in by now
  EXPECT_EQ(S_OK, run(u"FlushTrack", &track1));
  for (auto& act : queued) EXPECT_EQ(1u, Count(act.Get(), "Destroy"));
  EXPECT_EQ(1u, Count(running.Get(), "Execute Abort"));
  EXPECT_EQ(1u, Count(later.Get(), "Execute Abort"));

  EXPECT_EQ(E_NOTIMPL, run(u"Flush", nullptr));
  const auto unknown = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"Flush", unknown.Param(u"Method"));
  EXPECT_EQ(u"QZGreenRoom", unknown.Param(u"Target"));
}

namespace {

std::vector<LONG> CurrentFormat(IUnknown* outer) {
  qz::ComPtr<IQZGreenRoomTesting> testing;
  EXPECT_EQ(S_OK, outer->QueryInterface(IID_IQZGreenRoomTesting, testing.ReleaseAndGetVoidAddress()));
  std::vector<LONG> format(6);
  if (testing) {
    EXPECT_EQ(S_OK, testing->GetDefaultVideoFormat(format.data()));
  }
  return format;
}

// A VT_ARRAY | VT_VARIANT of strings, as the automation command builds it from text.
class TextArray {
 public:
  explicit TextArray(std::initializer_list<const char16_t*> texts) {
    VariantInit(&v_);
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
    LONG i = 0;
    for (const char16_t* text : texts) {
      VARIANT item;
      VariantInit(&item);
      item.vt = VT_BSTR;
      item.bstrVal = SysAllocString(text);
      SafeArrayPutElement(array, &i, &item);
      VariantClear(&item);
      ++i;
    }
    v_.vt = VT_ARRAY | VT_VARIANT;
    v_.parray = array;
  }
  ~TextArray() { VariantClear(&v_); }
  VARIANT* Get() { return &v_; }

 private:
  VARIANT v_;
};

}  // namespace

TEST_F(GreenRoomTest, DefaultVideoFormatsFromTheRegistryAndTheCommand) {
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\Stage\DefaultVideo]
    "StartupFormat"="wide"
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\Stage\DefaultVideo\Wide]
    "Mode"="FixedAspect"
    "Aspect"="16:9"
    "Justify"="Center"
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\Stage\DefaultVideo\Slash]
    "Mode"="fixedaspect"
    "Aspect"="16/9"
    "Justify"="left"
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\Stage\DefaultVideo\Flat]
    "Mode"="fixedaspect"
    "Aspect"="16:0"
    "Justify"="left"
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\Stage\DefaultVideo\Box]
    "Mode"="fixedsize"
    "SizePos"="10 20 370 260"
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\Stage\DefaultVideo\Odd]
    "Mode"="stretch"
  )");
  EXPECT_EQ(std::vector<LONG>({3, 2, 0, 0, 0, 1}), CurrentFormat(outer_.Get()));  // before Create
  Create();
  EXPECT_EQ(std::vector<LONG>({16, 9, 0, 0, 0, 1}), CurrentFormat(outer_.Get()));
  // The two malformed aspects are logged and left out; the unknown mode is left out silently.
  EXPECT_EQ(2u, logger_.Items().size());

  qz::ComPtr<IQZAutomationDispatch> dispatch;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZAutomationDispatch, dispatch.ReleaseAndGetVoidAddress()));
  const auto set = [&](VARIANT* args) {
    std::u16string method = u"setdefvidfmt";
    return dispatch->Execute(method.data(), args);
  };
  const auto named = [&](const char16_t* name) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(name);
    const HRESULT hr = set(&v);
    VariantClear(&v);
    return hr;
  };
  EXPECT_EQ(S_OK, named(u"BOX"));
  EXPECT_EQ(std::vector<LONG>({10, 20, 370, 260, 1, 1}), CurrentFormat(outer_.Get()));
  EXPECT_EQ(E_FAIL, named(u"Slash"));  // left out
  EXPECT_EQ(u"Slash", qz::testing::TakeThreadItem().Param(u"Format"));
  EXPECT_EQ(std::vector<LONG>({10, 20, 370, 260, 1, 1}), CurrentFormat(outer_.Get()));

  struct Case {
    std::initializer_list<const char16_t*> texts;
    HRESULT result;
    std::vector<LONG> format;  // the current default afterwards
  };
  const Case cases[] = {
      {{u"custom", u"mode=fixedsize", u"sizepos = 0 0 360 240"}, S_OK, {0, 0, 360, 240, 1, 1}},
      {{u"CUSTOM", u"mode = fixedaspect", u"aspect 4:3", u"justify=right"}, S_OK, {4, 3, 360, 240, 0, 2}},
      {{u"custom", u"sizepos=1 2 3", u"aspect=0:3"}, S_OK, {4, 3, 360, 240, 0, 2}},  // neither is taken
      {{u"preset", u"mode=fixedsize"}, E_FAIL, {4, 3, 360, 240, 0, 2}},
  };
  for (const Case& c : cases) {
    TextArray array(c.texts);
    EXPECT_EQ(c.result, set(array.Get()));
    EXPECT_EQ(c.format, CurrentFormat(outer_.Get()));
  }
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_EQ(E_INVALIDARG, set(&number));
  EXPECT_EQ(E_INVALIDARG, set(nullptr));
}

TEST_F(GreenRoomTest, AStartupFormatThatIsNotLoadedFailsCreate) {
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\Stage\DefaultVideo]
    "StartupFormat"="Missing"
  )");
  EXPECT_EQ(E_FAIL, green_->Create(kKey));
  const auto item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0x000021CAu, item.code);
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Load default video format map", item.contexts.back().description);
}

namespace {

qz::ComPtr<qz::testing::TestVideoWindow> AddWindow(qz::testing::TestStageManager* stage, LONG track,
                                                   tagQZDeviceSourceInfo info) {
  qz::ComPtr<qz::testing::TestVideoWindow> window;
  EXPECT_EQ(S_OK, qz::testing::TestVideoWindow::CreateObject(&window));
  info.lTrack = track;
  info.pIUnknown = static_cast<IQZSizePos*>(window.Get());
  stage->AddDeviceSource(info);
  return window;
}

}  // namespace

TEST_F(GreenRoomTest, VideoWindowsAreResetAsConfigured) {
  Create();
  qz::ComPtr<IQZAutomationDispatch> dispatch;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZAutomationDispatch, dispatch.ReleaseAndGetVoidAddress()));
  std::u16string refresh = u"Refresh";

  tagQZDeviceSourceInfo all{};
  all.lSizePosType = 1;
  all.rcSizePos = RECT{1, 2, 3, 4};
  all.lCropType = 1;
  all.rcCrop = RECT{5, 6, 7, 0x12345};  // the window keeps the low 16 bits
  all.lShowHide = 2;
  all.lVideoSource = 1;
  all.lAudioSource = 3;
  auto wildcard = AddWindow(outer_->stage.Get(), 0x7FFFFFFF, all);
  tagQZDeviceSourceInfo fitted{};
  fitted.lSizePosType = 2;
  fitted.lShowHide = 1;
  auto track2 = AddWindow(outer_->stage.Get(), 2, fitted);

  EXPECT_EQ(S_OK, dispatch->Execute(refresh.data(), nullptr));
  EXPECT_EQ((std::vector<std::string>{"SetSizePos 1 2 3 4", "SetCrop 5 6 7 9029", "Show",
                                      "SelectVideoSource satvideo", "SelectAudioSource background"}),
            wildcard->Calls().Calls());
  EXPECT_EQ(1u, outer_->stage->Calls().CallsOf("RequestDeviceSourceHandle 2147483647 0 -1 0").size());
  EXPECT_EQ(1u, outer_->stage->Calls().CallsOf("ReleaseDeviceSourceHandle").size());
  EXPECT_TRUE(track2->Calls().Calls().empty());
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_EQ(E_INVALIDARG, dispatch->Execute(refresh.data(), &number));

  // An act leaving track 2: its window fits the default format, with no act reporting a size 720 x 480.
  auto act = Act(2, 0, 10000);
  auto marker = Act(3, 0, 1000);
  ASSERT_EQ(S_OK, green_->Queue(act.Get()));
  ASSERT_EQ(S_OK, green_->Queue(marker.Get()));
  ASSERT_TRUE(Cued(marker.Get()));
  qz::ComPtr<IQZGreenRoomActNotify> notify;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoomActNotify, notify.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, notify->NotifyActStatus(act.Get(), QZAS_OffStage));
  EXPECT_EQ((std::vector<std::string>{"SetSizePos 0 0 720 480", "Hide"}), track2->Calls().Calls());

  // A track without device sources falls back to the wildcard track's; a claim that does not own its
  // device touches nothing and is still given back.
  outer_->stage->SetOwned(false);
  wildcard->Calls().Clear();
  auto other = Act(4, 0, 10000);
  auto marker2 = Act(5, 0, 1000);
  ASSERT_EQ(S_OK, green_->Queue(other.Get()));
  ASSERT_EQ(S_OK, green_->Queue(marker2.Get()));
  ASSERT_TRUE(Cued(marker2.Get()));
  EXPECT_EQ(S_OK, notify->NotifyActStatus(other.Get(), QZAS_CleanVideoWindows));
  EXPECT_TRUE(wildcard->Calls().Calls().empty());
  EXPECT_EQ(3u, outer_->stage->Calls().CallsOf("ReleaseDeviceSourceHandle").size());
}

// Rules between related tracks as one table: how the two acts lie in time (same start, the second starting
// within or after the first's run, starting before and overlapping, touching, an endless grid act, a failure
// during the run or before the other's start) x the rule's action x the pair of tracks the rule names (and the
// pair reversed) -> the marks and sizes each act is given. "Running" is queued and cued first, "coming" is
// cued after it; either may then report a failure.
TEST_F(GreenRoomTest, TrackRulesActOnRelatedActs) {
  enum Fails { kNoFailure, kRunningFails, kComingFails };
  struct Side {
    LONG track;
    int64_t start;  // seconds after the clock's start
    LONG ms;        // negative: no end
    RECT rect;
  };
  struct Case {
    const char* name;
    const char* rule;  // registry lines under TrackRelationshipInfo
    Side running;
    Side coming;
    Fails fails;
    bool runningHidden;  // the running act's mark is cleared before the coming act is cued
    std::vector<std::string> runningCalls;  // its staging and size calls
    std::vector<std::string> comingCalls;
  };
  const RECT a{0, 0, 10, 10};
  const RECT b{20, 400, 620, 460};
  auto at = [](int64_t seconds) {
    return " at " + std::to_string(qz::FileTimeToTicks(kStart) + static_cast<uint64_t>(seconds * kSecond));
  };
  const std::vector<Case> cases = {
      // Both start at once: the success rules of (coming, running).
      {"same start hides the second", "[Track1\\Track2]\n\"SuccessfulStartingAtSameTime\"=\"HIDESECOND\"\n",
       {2, 0, 10000, a}, {1, 0, 10000, a}, kNoFailure, false, {"Staging clear 1"}, {}},
      {"same start hides the first", "[1\\2]\n\"successfulstartingatsametime\"=\"hidefirst\"\n",
       {2, 0, 10000, a}, {1, 0, 60000, a}, kNoFailure, false, {}, {"Staging clear 1"}},
      {"hiding the first needs the second marked visible", "[1\\2]\n\"successfulstartingatsametime\"=\"hidefirst\"\n",
       {2, 0, 10000, a}, {1, 0, 10000, a}, kNoFailure, true, {"Staging clear 1"}, {}},
      {"same start shows the first", "[1\\2]\n\"successfulstartingatsametime\"=\"showfirst\"\n",
       {2, 0, 10000, a}, {1, 0, 10000, a}, kNoFailure, false, {}, {"Staging set 1"}},
      {"same start shows the second", "[1\\2]\n\"successfulstartingatsametime\"=\"showsecond\"\n",
       {2, 0, 10000, a}, {1, 0, 10000, a}, kNoFailure, true, {"Staging clear 1", "Staging set 1"}, {}},
      {"same start resizes the first to the second", "[1\\2]\n\"successfulstartingatsametime\"=\"resizefirst\"\n",
       {2, 0, 10000, b}, {1, 0, 10000, a}, kNoFailure, false, {}, {"Size 20 400 620 460" + at(0)}},
      {"same start resizes the second to the first", "[1\\2]\n\"successfulstartingatsametime\"=\"resizesecond\"\n",
       {2, 0, 10000, b}, {1, 0, 10000, a}, kNoFailure, false, {"Size 0 0 10 10" + at(0)}, {}},
      {"a rule for (1, 2) does not apply to (2, 1)", "[1\\2]\n\"successfulstartingatsametime\"=\"hidesecond\"\n",
       {1, 0, 10000, a}, {2, 0, 10000, a}, kNoFailure, false, {}, {}},
      {"a rule of one track applies between its own acts", "[3\\3]\n\"successfulstartingafter\"=\"hidesecond\"\n",
       {3, 0, 60000, a}, {3, 60, 10000, a}, kNoFailure, false, {}, {}},
      {"an unknown action word does nothing", "[1\\2]\n\"successfulstartingatsametime\"=\"hide second\"\n",
       {2, 0, 10000, a}, {1, 0, 10000, a}, kNoFailure, false, {}, {}},
      // Starting within the running act's run, after it ended, before it and overlapping, or touching it.
      {"starting within the run hides the second", "[1\\2]\n\"successfulstartingafter\"=\"hidesecond\"\n",
       {2, 0, 60000, a}, {1, 30, 10000, a}, kNoFailure, false, {"Staging clear 1"}, {}},
      {"starting after the run ended is no condition", "[1\\2]\n\"successfulstartingafter\"=\"hidesecond\"\n",
       {2, 0, 10000, a}, {1, 20, 10000, a}, kNoFailure, false, {}, {}},
      {"starting before and overlapping hides the first", "[1\\2]\n\"successfulstartingbefore\"=\"hidefirst\"\n",
       {2, 30, 60000, a}, {1, 0, 40000, a}, kNoFailure, false, {}, {"Staging clear 1"}},
      {"ending before the other starts is no condition", "[1\\2]\n\"successfulstartingbefore\"=\"hidefirst\"\n",
       {2, 30, 60000, a}, {1, 0, 10000, a}, kNoFailure, false, {}, {}},
      {"back to back is no condition", "[1\\2]\n\"successfulstartingbefore\"=\"hidesecond\"\n"
       "\"successfulstartingafter\"=\"hidesecond\"\n", {2, 0, 10000, a}, {1, 10, 10000, a}, kNoFailure, false, {}, {}},
      {"and the other way round", "[1\\2]\n\"successfulstartingbefore\"=\"hidefirst\"\n"
       "\"successfulstartingafter\"=\"hidefirst\"\n", {2, 10, 10000, a}, {1, 0, 10000, a}, kNoFailure, false, {}, {}},
      // A standing grid act without end: anything starting later is within its run.
      {"starting after a running endless act", "[Three3\\4]\n\"successfulstartingafter\"=\"hidesecond\"\n",
       {4, 0, -1, a}, {3, 5, 10000, a}, kNoFailure, false, {"Staging clear 1"}, {}},
      {"an endless grid act is resized to the act starting over it",
       "[5\\4]\n\"successfulstartingafter\"=\"resizesecond\"\n", {4, 0, -1, a}, {5, 5, 10000, b}, kNoFailure, false,
       {"Size 20 400 620 460" + at(5)}, {}},
      {"a failing endless grid act matches no failure condition", "[4\\5]\n\"failedduring\"=\"showsecond\"\n"
       "\"failedbeforestartandstartafternow\"=\"showsecond\"\n", {4, 0, -1, a}, {5, 0, 10000, a}, kRunningFails,
       false, {}, {}},
      // Failures: the rules of (failed, other).
      {"a failure during the run shows the second", "[1\\2]\n\"failedduring\"=\"showsecond\"\n",
       {2, 0, 60000, a}, {1, 0, 10000, a}, kComingFails, false, {"Staging set 1"}, {}},
      {"a failure during the run hides the failed act", "[1\\2]\n\"failedduring\"=\"hidefirst\"\n",
       {2, 0, 60000, a}, {1, 0, 10000, a}, kComingFails, false, {}, {"Staging clear 1"}},
      {"a failure rule for (1, 2) does not apply to (2, 1)", "[2\\1]\n\"failedduring\"=\"showsecond\"\n",
       {2, 0, 60000, a}, {1, 0, 10000, a}, kComingFails, false, {}, {}},
      {"a failure before the other's start shows it", "[1\\2]\n\"failedbeforestartandstartafternow\"=\"showsecond\"\n",
       {1, 0, 60000, a}, {2, 30, 10000, a}, kRunningFails, false, {}, {"Staging set 1"}},
      {"the other starting later is not during the failure", "[1\\2]\n\"failedduring\"=\"showsecond\"\n",
       {1, 0, 60000, a}, {2, 30, 10000, a}, kRunningFails, false, {}, {}},
      {"the other starting after the failed run is no condition",
       "[1\\2]\n\"failedbeforestartandstartafternow\"=\"showsecond\"\n", {1, 0, 10000, a}, {2, 30, 10000, a},
       kRunningFails, false, {}, {}},
  };
  auto marks = [](TestStagedAct* act) {
    std::vector<std::string> out;
    for (const std::string& call : act->Calls().Calls())
      if (call.rfind("Staging", 0) == 0 || call.rfind("Size", 0) == 0) out.push_back(call);
    return out;
  };
  auto make = [&](const Side& side) {
    qz::ComPtr<qz::testing::TestTake> take;
    EXPECT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take, side.track, 5));
    take->Create(side.track, 7, 5,
                 qz::TicksToFileTime(qz::FileTimeToTicks(kStart) + static_cast<uint64_t>(side.start * kSecond)),
                 side.ms, nullptr);
    qz::ComPtr<TestStagedAct> act;
    EXPECT_EQ(S_OK, TestStagedAct::CreateObject(&act, take.Get(), side.rect, TestStagedAct::kSizing));
    return act;
  };
  const std::string root =
      R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\GreenRoom\TrackRelationshipInfo)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    std::string text = "[-" + root + "]\n[" + root + "]\n";
    std::string rule = c.rule;
    size_t from = 0;
    while ((from = rule.find('[', from)) != std::string::npos) {
      rule.insert(from + 1, root + "\\");
      from = rule.find(']', from);
    }
    qz::testing::LoadRegistry(text + rule);
    ASSERT_EQ(S_OK, Outer::CreateObject(&outer_));
    ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoom, green_.ReleaseAndGetVoidAddress()));
    Create();
    auto running = make(c.running);
    auto marker = Act(9, 0, -1);
    ASSERT_EQ(S_OK, green_->Queue(running.Get()));
    ASSERT_EQ(S_OK, green_->Queue(marker.Get()));
    ASSERT_TRUE(Cued(marker.Get()));  // the running act is held by now
    if (c.runningHidden) {
      EXPECT_EQ(S_OK, running->SetStagingInfo(1, QZFM_Clear_e));
    }
    auto coming = make(c.coming);
    auto marker2 = Act(8, 0, -1);
    ASSERT_EQ(S_OK, green_->Queue(coming.Get()));
    ASSERT_EQ(S_OK, green_->Queue(marker2.Get()));
    ASSERT_TRUE(Cued(marker2.Get()));
    EXPECT_EQ(1u, Count(running.Get(), "Cue"));
    EXPECT_EQ(1u, Count(coming.Get(), "Cue"));
    if (c.fails != kNoFailure) {
      qz::ComPtr<IQZGreenRoomActNotify> notify;
      ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoomActNotify, notify.ReleaseAndGetVoidAddress()));
      EXPECT_EQ(S_OK, notify->NotifyActStatus(c.fails == kRunningFails ? running.Get() : coming.Get(), QZAS_Failed));
    }
    EXPECT_EQ(c.runningCalls, marks(running.Get()));
    EXPECT_EQ(c.comingCalls, marks(coming.Get()));
  }
}

TEST_F(GreenRoomTest, TrackRulesNeedTheirKey) {
  qz::testing::LoadRegistry(R"([-HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\GreenRoom\TrackRelationshipInfo])");
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), green_->Create(kKey));
  EXPECT_EQ(0xC0001033u, qz::testing::TakeThreadItem().code);
}

// The stage surface behind an act that went off stage or failed: hidden when hideable, filled in the act's
// rectangle, sparing the act that takes the surface over.
TEST_F(GreenRoomTest, TheStageSurfaceIsCleanedBehindAnAct) {
  outer_->stage->SetCleanup({CFS_Act_e, CFT_Solid_e, 0xFF102030, true, false});
  Create();
  qz::ComPtr<IQZGreenRoomActNotify> notify;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoomActNotify, notify.ReleaseAndGetVoidAddress()));
  auto act = Act(1, 0, 10000);
  auto marker = Act(9, 0, -1);
  ASSERT_EQ(S_OK, green_->Queue(act.Get()));
  ASSERT_EQ(S_OK, green_->Queue(marker.Get()));
  ASSERT_TRUE(Cued(marker.Get()));
  auto& surface = outer_->surfaces[1];
  surface->Calls().Clear();
  EXPECT_EQ(S_OK, notify->NotifyActStatus(act.Get(), QZAS_OffStage));
  EXPECT_EQ((std::vector<std::string>{"Hide", "Clear 0 0 10 10 FF102030"}), surface->Calls().Calls());

  // A failed act that never came on stage leaves a plain surface alone.
  auto later = Act(2, 60, 10000);
  auto marker2 = Act(8, 0, -1);
  ASSERT_EQ(S_OK, green_->Queue(later.Get()));
  ASSERT_EQ(S_OK, green_->Queue(marker2.Get()));
  ASSERT_TRUE(Cued(marker2.Get()));
  outer_->surfaces[2]->Calls().Clear();
  EXPECT_EQ(S_OK, notify->NotifyActStatus(later.Get(), QZAS_Failed));
  EXPECT_TRUE(outer_->surfaces[2]->Calls().Calls().empty());
}

TEST(FillRegion, SubtractAndCoalesce) {
  std::vector<RECT> region{RECT{0, 0, 100, 100}};
  qz::fillregion::Subtract(region, RECT{40, 40, 60, 60});
  ASSERT_EQ(4u, region.size());
  LONG area = 0;
  for (const RECT& r : region) area += (r.right - r.left) * (r.bottom - r.top);
  EXPECT_EQ(100 * 100 - 20 * 20, area);
  qz::fillregion::Coalesce(region);
  EXPECT_EQ(4u, region.size());  // no two share a full edge

  std::vector<RECT> halves{RECT{0, 0, 50, 100}, RECT{50, 0, 100, 100}, RECT{0, 100, 100, 120}};
  qz::fillregion::Coalesce(halves);
  ASSERT_EQ(1u, halves.size());
  EXPECT_EQ(120, halves[0].bottom);
  std::vector<RECT> whole{RECT{0, 0, 10, 10}};
  qz::fillregion::Subtract(whole, RECT{-5, -5, 20, 20});
  EXPECT_TRUE(whole.empty());
}

TEST_F(GreenRoomTest, ABufferedSurfaceSparesTheActThatTakesItOver) {
  qz::ComPtr<qz::testing::TestStageSurface> surface;
  ASSERT_EQ(S_OK, qz::testing::TestStageSurface::CreateObject(
                      &surface, qz::testing::TestStageSurface::kBuffered | qz::testing::TestStageSurface::kShowHide));
  surface->Create(640, 480, nullptr);
  outer_->stage->SetGlobalSurface(3, surface.Get());
  outer_->stage->SetCleanup({CFS_Surface_e, CFT_Solid_e, 0xFF000080, true, true});
  Create();
  qz::ComPtr<qz::testing::TestStageBuffer> buffer;
  ASSERT_EQ(S_OK, qz::testing::TestStageBuffer::CreateObject(&buffer, surface->GetUnknown()));
  auto leaving = Act(3, 0, 10000);
  auto successor = Act(3, 10, 10000);  // starts as the first ends, on the same surface, visible
  leaving->SetBuffer(buffer.Get());
  successor->SetBuffer(buffer.Get());
  auto marker = Act(9, 0, -1);
  for (auto* act : {leaving.Get(), successor.Get(), marker.Get()}) ASSERT_EQ(S_OK, green_->Queue(act));
  ASSERT_TRUE(Cued(marker.Get()));
  surface->Calls().Clear();
  qz::ComPtr<IQZGreenRoomActNotify> notify;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoomActNotify, notify.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, notify->NotifyActStatus(leaving.Get(), QZAS_OffStage));
  // Not hidden; both buffers filled around the successor's rectangle only.
  EXPECT_EQ((std::vector<std::string>{"BufClear 0 10 10 470 FF000080", "BufClear 10 0 630 480 FF000080",
                                      "Clear 0 10 10 470 FF000080", "Clear 10 0 630 480 FF000080"}),
            surface->Calls().Calls());
}

// Track commands, status reports and end events at once from several threads, with rules between the tracks that
// the reports and commands set off; then Destroy while acts still report. A watchdog ends the program when a call
// never returns. Every act is destroyed exactly once, whichever road it left by (ended, flushed, or emptied by
// Destroy).
TEST_F(GreenRoomTest, CommandsReportsAndEndsMeetUnderLoadAndEveryActIsDestroyedOnce) {
  TearDown();
  const std::string rules =
      R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Green\Stage Manager\GreenRoom\TrackRelationshipInfo)";
  qz::testing::LoadRegistry("[" + rules + "\\1\\2]\n\"failedduring\"=\"showsecond\"\n"
                            "\"successfulstartingatsametime\"=\"hidesecond\"\n"
                            "[" + rules + "\\2\\3]\n\"successfulstartingafter\"=\"hidefirst\"\n");
  ASSERT_EQ(S_OK, Outer::CreateObject(&outer_));
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoom, green_.ReleaseAndGetVoidAddress()));
  Create();
  qz::ComPtr<IQZGreenRoomActNotify> notify;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZGreenRoomActNotify, notify.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZAutomationDispatch> dispatch;
  ASSERT_EQ(S_OK, outer_->QueryInterface(IID_IQZAutomationDispatch, dispatch.ReleaseAndGetVoidAddress()));

  // Ends the program if the test does not finish within its limit.
  std::mutex watch_mutex;
  std::condition_variable watch_cv;
  bool finished = false;  // guarded by watch_mutex
  std::thread watchdog([&] {
    std::unique_lock lock(watch_mutex);
    if (!watch_cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) {
      std::fprintf(stderr, "watchdog: a call did not return\n");
      std::abort();
    }
  });

  // Three tracks, acts 10 s long back to back; two threads queue them.
  constexpr int kPerTrack = 12;
  std::vector<qz::ComPtr<TestStagedAct>> acts;
  for (int i = 0; i < kPerTrack; ++i)
    for (LONG track = 1; track <= 3; ++track) acts.push_back(Act(track, i * 10, 10000));
  std::atomic<bool> stop_commands{false};
  std::atomic<bool> stop_reports{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); i < acts.size(); i += 2) green_->Queue(acts[i].Get());
    });
  }
  std::vector<std::thread> reporters;
  for (int t = 0; t < 3; ++t) {
    reporters.emplace_back([&, t] {
      const LONG statuses[] = {QZAS_OnStage, QZAS_CleanVideoWindows, QZAS_OnStage, QZAS_Failed, QZAS_OffStage};
      for (size_t round = 0; !stop_reports; ++round) {
        auto& act = acts[(round * 7 + static_cast<size_t>(t)) % acts.size()];
        notify->NotifyActStatus(act.Get(), statuses[(round + static_cast<size_t>(t)) % 5]);
        qz::DiscardErrorInfo();
      }
    });
  }
  threads.emplace_back([&] {
    const char16_t* commands[] = {u"HideTrack", u"ShowTrack", u"HideTrack", u"ShowTrack", u"FlushTrack"};
    for (size_t round = 0; !stop_commands; ++round) {
      VARIANT track{};
      track.vt = VT_I4;
      track.lVal = static_cast<LONG>(1 + round % 3);
      std::u16string name = commands[round % 5];
      dispatch->Execute(name.data(), &track);
      qz::DiscardErrorInfo();
    }
  });
  // The clock runs on and the ends that fall due are delivered.
  for (int step = 0; step < 40; ++step) {
    clock_.Advance(3s);
    outer_->scheduler->DeliverDue();
    std::this_thread::yield();
  }
  stop_commands = true;
  for (auto& thread : threads) thread.join();
  // Destroy while the acts still report.
  EXPECT_EQ(S_OK, green_->Destroy());
  stop_reports = true;
  for (auto& reporter : reporters) reporter.join();
  {
    std::lock_guard lock(watch_mutex);
    finished = true;
  }
  watch_cv.notify_all();
  watchdog.join();

  for (size_t i = 0; i < acts.size(); ++i) EXPECT_EQ(1u, Count(acts[i].Get(), "Destroy")) << "act " << i;
  green_ = nullptr;
}
