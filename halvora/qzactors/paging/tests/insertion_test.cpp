// The insertion actor on the device doubles: the start at the play time less the pre-roll time, the act told
// before and after, OnStage waiting for the on-air line, the loss of the line ending the insertion (measured on
// the monotonic clock, not one millisecond sooner than allowed), and what bypass, a refused start, an act that
// aborts, a time-out and Destroy leave behind.
#include "base/clock.h"
#include "base/utf.h"
#include "halvora/testing/devicetesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace qz::testing {
namespace {

using namespace std::chrono_literals;

// Polls (in real time, at most 10 s) until the condition holds: a worker thread has done its part.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

class InsertionTest : public DeviceActorStage {
 public:
  void SetUp() override {
    DeviceStage::SetUp();
    play_time_ = CQZDateTime(qz::CurrentFileTime()).AddMilliseconds(60000);
    scene_->SetTimes(play_time_.GetValue(), kSceneDuration);
    ASSERT_EQ(S_OK, qz::testing::TestVideoWindow::CreateObject(&window_));
    ASSERT_EQ(S_OK, qz::testing::TestInsertionDevice::CreateObject(&device_));
    ASSERT_EQ(S_OK, qz::testing::TestZOrderDevice::CreateObject(&zorder_));
    window_->SetSharedLog(&log_);
    device_->SetSharedLog(&log_);
    zorder_->SetSharedLog(&log_);
    ASSERT_EQ(S_OK, qz::testing::TestDeviceChain::CreateObject(
                        &chain_, std::vector<IUnknown*>{window_->GetUnknown(), device_->GetUnknown(),
                                                        zorder_->GetUnknown()}));
    ASSERT_EQ(S_OK, RowTable::CreateObject(&rows_));
    for (auto& [key, value] : std::map<std::u16string, std::u16string>{
             {u"vi_pre_roll_time", u"2000"},
             {u"onair_signal_loss", u"992"},
             {u"vi_post_roll_check", u"500"},
             {u"vi_on_air_signal_available", u"TRUE"},
             {u"vi_enable_signal_available", u"true"},
             {u"vi_bypass_insertion", u"false"}})
      properties_->Set(key, value);
    device_->SetOnAir(true);
  }
  qz::ComPtr<IQZActor> NewInsertion() { return NewDeviceActor(CLSID_QZAInsertion, {}, RECT{100, 50, 300, 150}); }
  // Moves the clock to the start event (plus late) and delivers it; waits until the act was told the outcome.
  void Start(std::chrono::milliseconds late = 0ms) {
    ASSERT_NO_FATAL_FAILURE(DeliverTheEvent(clock_, late));
    first_tick_ = true;
  }
  // One period of the on-air check; waits until the worker has read the line (the check before it is over
  // then), unless the actor holds no device any more.
  void Tick(bool wait = true) {
    const int reads = device_->OnAirReads();
    // The first check is due 100 ns after the start, the others every period after it: each step ends on a
    // check, so the worker reads the same time whether it wakes during the step or after it.
    clock_.Advance(first_tick_ ? std::chrono::nanoseconds(100)
                               : std::chrono::nanoseconds(std::chrono::milliseconds(CoQZAInsertionPeriod)));
    first_tick_ = false;
    if (wait) {
      ASSERT_TRUE(WaitUntil([&] { return device_->OnAirReads() > reads; }));
    }
  }
  static size_t Count(qz::testing::ScopedFakeLogger& logger, DWORD code) {
    size_t n = 0;
    for (const auto& r : Logged(logger)) n += r.code == code ? 1 : 0;
    return n;
  }
  static qz::testing::ItemRecord Find(qz::testing::ScopedFakeLogger& logger, DWORD code) {
    for (const auto& r : Logged(logger))
      if (r.code == code) return r;
    return {};
  }

  static constexpr int64_t CoQZAInsertionMaxPreRoll = 10 * 60 * 1000;  // the actor's bound
  bool first_tick_ = true;
  static constexpr int CoQZAInsertionPeriod = 32;  // the actor's on-air check period
  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_{clock_};
  qz::ComPtr<qz::testing::TestVideoWindow> window_;
  qz::ComPtr<qz::testing::TestInsertionDevice> device_;
  qz::ComPtr<qz::testing::TestZOrderDevice> zorder_;
  qz::ComPtr<qz::testing::TestDeviceChain> chain_;
};

TEST_F(InsertionTest, StartsShowsAndEndsOnALostOnAirLineNotOneMillisecondSooner) {
  // The line goes off after OnStage; the checks come every 32 ms, the 31st one 992 ms after the loss was seen.
  struct Case {
    const char* name;
    const char16_t* loss;
    int64_t wall_step_minutes;  // a step of the wall clock while the line is off
    LONG duration;              // the reported time the line was off when the insertion ended
  } cases[] = {
      {"loss 991: ends at the 992 ms check", u"991", 0, 992},
      {"loss 992: 992 ms is allowed, ends at the next check", u"992", 0, 1024},
      {"a wall clock step forward changes nothing", u"992", 60, 1024},
      {"a wall clock step back changes nothing", u"992", -60, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    qz::testing::ScopedFakeLogger logger;
    properties_->Set(u"onair_signal_loss", c.loss);
    AddDevice(chain_->GetUnknown());
    qz::ComPtr<IQZActor> a = NewInsertion();
    Prepare(a.Get());
    const auto events = manager_->Scheduler().Queue();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(qz::FileTimeToTicks(play_time_.GetValue()) - 2000 * 10000ull, events[0].target);
    Start();
    // The first check sees the line on.
    for (int i = 0; i < 3 && Count(logger, 0x400021AA) == 0; ++i) {
      Tick();
      WaitUntil([&] { return Count(logger, 0x400021AA) > 0; });
    }
    ASSERT_EQ(1u, Count(logger, 0x400021AA));
    ASSERT_EQ(S_OK, a->OnStage()) << Describe(qz::testing::TakeThreadItem());
    EXPECT_EQ(AS_OnStage_e, StatusOf(a.Get()));
    EXPECT_EQ((std::vector<std::string>{"PreEventNotify 3", "RequestDeviceSourceHandle 1 0 5 10000", "Start",
                                        "PostEventNotify 3", "SetSizePos 100 50 300 150", "SetCrop 0 0 720 484",
                                        "SetZOrder 10000", "SelectVideoSource satvideo",
                                        "SelectAudioSource background", "Show"}),
              log_.Calls());
    log_.Clear();
    device_->SetOnAir(false);
    Tick();
    ASSERT_TRUE(WaitUntil([&] { return Count(logger, 0x400021AB) > 0; }));  // the loss is seen
    if (c.wall_step_minutes != 0) {
      clock_.SetWallTime(CQZDateTime(qz::CurrentFileTime()).AddMilliseconds(c.wall_step_minutes * 60000).GetValue());
    }
    // The checks before the one that must end the insertion change nothing; the next tick's read shows each
    // is over.
    for (int i = 1; i < c.duration / 32; ++i) {
      Tick();
      ASSERT_EQ(0u, Count(logger, 0xC00021AD)) << "ended " << i * 32 << " ms after the loss";
    }
    Tick();
    ASSERT_TRUE(WaitUntil([&] { return Count(logger, 0xC00021AD) > 0; }));
    const qz::testing::ItemRecord lost = Find(logger, 0xC00021AD);
    EXPECT_EQ(qz::ToUtf16(std::to_string(c.duration)), lost.Param(u"Duration"));
    EXPECT_EQ((std::vector<std::string>{"PreEventNotify 3", "Stop", "ReleaseDeviceSourceHandle 0", "PostEventNotify 2"}),
              log_.Calls());
    EXPECT_EQ(AS_OffStage_e, StatusOf(a.Get()));
    // Further checks neither end it again nor reach the device.
    Tick(false);
    Tick(false);
    EXPECT_EQ(S_OK, a->OffStage());
    a->Destroy();
    actors_.clear();
    EXPECT_EQ(1u, Count(logger, 0xC00021AD));
    EXPECT_EQ(4u, log_.Calls().size());
    EXPECT_EQ(0u, manager_->HeldHandles());
    log_.Clear();
  }
}

TEST_F(InsertionTest, AStartThatDoesNotHappenTellsTheActAndTouchesNoDevice) {
  struct Case {
    const char* name;
    std::function<void(InsertionTest&)> arrange;
    bool add_device;
    std::vector<std::string> start;  // the log of the start
    DWORD logged;                    // an item the start logs, or 0
  } cases[] = {
      {"bypassed", [](InsertionTest& t) { t.properties_->Set(u"vi_bypass_insertion", u"TRUE"); }, true,
       {"PreEventNotify 3", "PostEventNotify 2"}, 0},
      {"bypass text other than FALSE", [](InsertionTest& t) { t.properties_->Set(u"vi_bypass_insertion", u"0"); },
       true, {"PreEventNotify 3", "PostEventNotify 2"}, 0},
      {"bypass key missing",
       [](InsertionTest& t) {
         qz::ComPtr<qz::testing::TestPropertyManager> without;
         ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&without));
         for (const char16_t* key : {u"vi_pre_roll_time", u"onair_signal_loss", u"vi_post_roll_check",
                                     u"vi_on_air_signal_available", u"vi_enable_signal_available"})
           without->Set(key, key == std::u16string_view(u"vi_on_air_signal_available") ? u"FALSE" : u"2000");
         t.producer_->SetPropertyManager(without.Get());
       },
       true, {"PreEventNotify 3", "PostEventNotify 2"}, 0},
      {"enable line off", [](InsertionTest& t) { t.device_->SetExternalEnable(false); }, true,
       {"PreEventNotify 3", "RequestDeviceSourceHandle 1 0 5 10000", "ReleaseDeviceSourceHandle 0",
        "PostEventNotify 2"},
       0xC00021A7},
      {"no device source", [](InsertionTest&) {}, false,
       {"PreEventNotify 3", "RequestDeviceSourceHandle 1 0 5 10000", "PostEventNotify 2"}, 0},
      {"ownership lost", [](InsertionTest& t) { t.manager_->SetOwned(false); }, true,
       {"PreEventNotify 3", "RequestDeviceSourceHandle 1 0 5 10000", "ReleaseDeviceSourceHandle 0",
        "PostEventNotify 2"},
       0},
      {"the device fails to start", [](InsertionTest& t) { t.device_->FailStart(E_FAIL); }, true,
       {"PreEventNotify 3", "RequestDeviceSourceHandle 1 0 5 10000", "Start", "ReleaseDeviceSourceHandle 0",
        "PostEventNotify 2"},
       0},
      {"the act aborts", [](InsertionTest& t) { t.notification_->SetAnswer(AANA_Abort_e); }, true,
       {"PreEventNotify 3", "PostEventNotify 2"}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    qz::testing::ScopedFakeLogger logger;
    // Without an on-air line OnStage does not wait: it goes on stage without a picture change.
    properties_->Set(u"vi_on_air_signal_available", u"FALSE");
    if (c.add_device) AddDevice(chain_->GetUnknown());
    c.arrange(*this);
    qz::ComPtr<IQZActor> a = NewInsertion();
    Prepare(a.Get());
    Start();
    EXPECT_EQ(c.start, log_.Calls());
    if (c.logged) {
      EXPECT_EQ(1u, Count(logger, c.logged));
    }
    EXPECT_EQ(0u, manager_->HeldHandles());
    log_.Clear();
    EXPECT_EQ(S_OK, a->OnStage());
    EXPECT_EQ(S_OK, a->OffStage());
    a->Destroy();
    actors_.clear();
    EXPECT_TRUE(log_.Calls().empty()) << log_.Calls().front();
    log_.Clear();
  }
}

TEST_F(InsertionTest, AMissedStartIsCarriedOutAsLateAsItComes) {
  properties_->Set(u"vi_on_air_signal_available", u"FALSE");
  AddDevice(chain_->GetUnknown());
  qz::ComPtr<IQZActor> a = NewInsertion();
  Prepare(a.Get());
  Start(1500ms);
  EXPECT_TRUE(manager_->Scheduler().Deliveries().back().missed);
  EXPECT_EQ((std::vector<std::string>{"PreEventNotify 3", "RequestDeviceSourceHandle 1 0 5 10000", "Start",
                                      "PostEventNotify 3"}),
            log_.Calls());
  EXPECT_EQ(S_OK, a->OnStage());  // no on-air line: on air from the start
  EXPECT_EQ(S_OK, a->OffStage());
  EXPECT_EQ((std::vector<std::string>{"Stop", "ReleaseDeviceSourceHandle 0"}), LogFrom("Stop"));
  EXPECT_FALSE(device_->StartPin());
}

TEST_F(InsertionTest, OnStageTimesOutWhenTheOnAirLineNeverComes) {
  qz::testing::ScopedFakeLogger logger;
  device_->SetOnAir(false);
  AddDevice(chain_->GetUnknown());
  qz::ComPtr<IQZActor> a = NewInsertion();
  Prepare(a.Get());
  Start();
  log_.Clear();
  auto onstage = std::async(std::launch::async, [&] {
    HRESULT hr = a->OnStage();
    std::u16string what;
    if (FAILED(hr)) {
      qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
      what = r.contexts.empty() ? u"" : r.contexts.front().description;
    }
    return std::make_pair(hr, what);
  });
  ASSERT_TRUE(log_.WaitFor("OnStageWaitNotify", 1));
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(499ms);
  EXPECT_EQ(std::future_status::timeout, onstage.wait_for(0ms));
  clock_.Advance(1ms);
  const auto [hr, what] = onstage.get();
  EXPECT_EQ(E_FAIL, hr);
  EXPECT_EQ(u"On-Air signal timeout", what);
  EXPECT_EQ(1u, Count(logger, 0xC00021AC));
  EXPECT_EQ((std::vector<std::string>{"OnStageWaitNotify", "Stop", "ReleaseDeviceSourceHandle 0"}), log_.Calls());
  EXPECT_EQ(0u, manager_->HeldHandles());
}

TEST_F(InsertionTest, DestroyFreesAnOnStageThatWaits) {
  device_->SetOnAir(false);
  properties_->Set(u"vi_post_roll_check", u"60000");
  AddDevice(chain_->GetUnknown());
  qz::ComPtr<IQZActor> a = NewInsertion();
  Prepare(a.Get());
  Start();
  auto onstage = std::async(std::launch::async, [&] {
    HRESULT hr = a->OnStage();
    std::u16string what;
    if (FAILED(hr)) {
      qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
      what = r.contexts.empty() ? u"" : r.contexts.front().description;
    }
    return std::make_pair(hr, what);
  });
  ASSERT_TRUE(log_.WaitFor("OnStageWaitNotify", 1));
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  EXPECT_EQ(S_OK, a->Destroy());
  const auto [hr, what] = onstage.get();
  EXPECT_EQ(E_FAIL, hr);
  EXPECT_EQ(u"Actor was killed before OnStage completed.", what);
  EXPECT_EQ(AS_None_e, StatusOf(a.Get()));
  EXPECT_EQ(1u, log_.CallsOf("ReleaseDeviceSourceHandle").size());
  EXPECT_EQ(0u, manager_->HeldHandles());
  actors_.clear();
}

TEST_F(InsertionTest, PropertyValuesAreHeldToTheirBounds) {
  struct Case {
    const char16_t* pre_roll;
    int64_t lead_ms;
  } cases[] = {
      {u"-500", 0},
      {u"0", 0},
      {u"1500", 1500},
      {u"99999999", CoQZAInsertionMaxPreRoll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.pre_roll));
    properties_->Set(u"vi_pre_roll_time", c.pre_roll);
    qz::ComPtr<IQZActor> a = NewInsertion();
    ASSERT_EQ(S_OK, a->Cue(manager_->GetUnknown(), play_time_.GetValue()));
    const auto events = manager_->Scheduler().Queue();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(qz::FileTimeToTicks(play_time_.GetValue()) - static_cast<uint64_t>(c.lead_ms) * 10000, events.back().target);
    a->Destroy();
    EXPECT_TRUE(manager_->Scheduler().Queue().empty());  // the pending start was cancelled
  }
}

TEST_F(InsertionTest, ARefusedCreateChangesNothing) {
  qz::ComPtr<IQZActor> a = NewInsertion();
  Prepare(a.Get());
  RECT rc{0, 0, 1, 1};
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400),
            a->Create(static_cast<IQZScene*>(scene_.Get()), nullptr, 5, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(u"m_dwStatus - Object not Invalid", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(AS_Refreshed_e, StatusOf(a.Get()));
  EXPECT_EQ(1u, manager_->Scheduler().Queue().size());  // the start is still pending
}

}  // namespace
}  // namespace qz::testing
