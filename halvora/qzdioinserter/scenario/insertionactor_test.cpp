// The insertion actor on the real local-insertion trigger and a simulated card: at the pre-roll the actuate
// pin rises, the site's equipment (the card's wiring) answers on the on-air pin and the act keeps the
// insertion; with the wiring cut the on-air line never comes back and the loss ends the insertion.
#include "base/clock.h"
#include "base/utf.h"
#include "devicetesting.h"
#include "testing/diofixture.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace devicetest {
namespace {

using namespace std::chrono_literals;

constexpr const char16_t* kInserterKey = u"SOFTWARE\\Ventry Networks\\Test\\Devices\\Inserter";
constexpr int kActuatePin = 4;
constexpr int kOnAirPin = 2;

using qz::testing::WaitUntil;

// Passes every call to the real inserter and counts the on-air reads, so the test knows when the actor's
// worker has looked at the line.
class ReadCounter : public qz::ComClass<ReadCounter, IQZLocalInsertionDevice2> {
 public:
  explicit ReadCounter(IQZLocalInsertionDevice2* real) : real_(real) {}
  HRESULT Start() override { return real_->Start(); }
  HRESULT Stop() override { return real_->Stop(); }
  HRESULT get_ExternalEnable(LONG* p) override { return real_->get_ExternalEnable(p); }
  HRESULT get_OnAir(LONG* p) override {
    const HRESULT hr = real_->get_OnAir(p);
    ++reads_;
    return hr;
  }
  int Reads() const { return reads_; }

 private:
  qz::ComPtr<IQZLocalInsertionDevice2> real_;
  std::atomic<int> reads_{0};
};

class InsertionOnTheCardTest : public DeviceStage {
 public:
  void SetUp() override {
    DeviceStage::SetUp();
    play_time_ = CQZDateTime(qz::CurrentFileTime()).AddMilliseconds(60000);
    scene_->SetTimes(play_time_.GetValue(), kSceneDuration);
    // The equipment: on-air (bit 1) follows actuate (bit 3) 20 ms after it changes.
    Wire(true);
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kInserterKey, KEY_ALL_ACCESS));
    qz::RegWriteString(key.Get(), u"IODeviceName", u"DIO");
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDIOInserter, &inserter_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, inserter_->Initialize(const_cast<LPWSTR>(kInserterKey), dio_.root->GetUnknown()));
    ASSERT_EQ(S_OK, inserter_->Connect());
    ASSERT_EQ(S_OK, ReadCounter::CreateObject(&counter_, inserter_.As<IQZLocalInsertionDevice2>().Get()));
    ASSERT_EQ(S_OK, RowTable::CreateObject(&rows_));
    for (auto& [k, value] : std::map<std::u16string, std::u16string>{{u"vi_pre_roll_time", u"2000"},
                                                                     {u"onair_signal_loss", u"992"},
                                                                     {u"vi_post_roll_check", u"500"},
                                                                     {u"vi_on_air_signal_available", u"TRUE"},
                                                                     {u"vi_enable_signal_available", u"FALSE"},
                                                                     {u"vi_bypass_insertion", u"false"}})
      properties_->Set(k, value);
    AddDevice(counter_->GetUnknown());
  }
  void TearDown() override {
    if (actor_) actor_->Destroy();
    inserter_->DisConnect();
    inserter_->Destroy();
  }
  static void Wire(bool connected) {
    qz::ScopedRegKey board;
    ASSERT_EQ(ERROR_SUCCESS, board.Create(HKEY_LOCAL_MACHINE,
                                          (std::u16string(qz::dio::kBoardsKey) + u"\\card").c_str(), KEY_ALL_ACCESS));
    if (connected)
      qz::RegWriteMultiString(board.Get(), u"Wiring", {u"3>1@20"});
    else
      RegDeleteValueW(board.Get(), u"Wiring");
  }
  void StartActor() {
    actor_ = NewActor(CLSID_QZAInsertion, {}, RECT{100, 50, 300, 150});
    ASSERT_TRUE(actor_);
    ASSERT_EQ(S_OK, actor_->InitContent(rows_.Get(), 0, 1, play_time_.GetValue()));
    ASSERT_EQ(S_OK, actor_->Cue(manager_->GetUnknown(), play_time_.GetValue()));
    ASSERT_EQ(S_OK, actor_->Build(Graphic(), play_time_.GetValue()));
    ASSERT_EQ(S_OK, actor_->Refresh(Graphic(), play_time_.GetValue()));
    const auto events = manager_->Scheduler().Queue();
    ASSERT_EQ(1u, events.size());
    const uint64_t now = qz::FileTimeToTicks(qz::CurrentFileTime());
    if (events[0].target > now) clock_.Advance(std::chrono::nanoseconds((events[0].target - now) * 100));
    const size_t posts = log_.CallsOf("PostEventNotify").size();
    ASSERT_EQ(1, manager_->Scheduler().DeliverDue());
    ASSERT_TRUE(log_.WaitFor("PostEventNotify", posts + 1));
  }
  // One on-air check period; waits until the worker has read the line.
  void Tick() {
    const int reads = counter_->Reads();
    clock_.Advance(first_tick_ ? std::chrono::nanoseconds(100) : std::chrono::nanoseconds(32ms));
    first_tick_ = false;
    ASSERT_TRUE(WaitUntil([&] { return counter_->Reads() > reads; }));
  }
  static size_t Count(qztest::ScopedFakeLogger& logger, DWORD code) {
    size_t n = 0;
    for (const auto& r : Logged(logger)) n += r.code == code ? 1 : 0;
    return n;
  }
  static DWORD StatusOf(IQZActor* a) {
    DWORD s = 0;
    a->GetStatus(&s);
    return s;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_{clock_};
  qz::testing::DIOFixture dio_;
  qz::ComPtr<IQZDevice> inserter_;
  qz::ComPtr<ReadCounter> counter_;
  qz::ComPtr<RowTable> rows_;
  qz::ComPtr<IQZActor> actor_;
  bool first_tick_ = true;
};

TEST_F(InsertionOnTheCardTest, TheEquipmentAnswersAndTheActKeepsTheInsertion) {
  qztest::ScopedFakeLogger logger;
  StartActor();
  EXPECT_EQ(1, dio_.Level(kActuatePin));  // the pre-roll raised the actuate pin
  for (int i = 0; i < 4 && Count(logger, 0x400021AA) == 0; ++i) {
    Tick();
    WaitUntil([&] { return Count(logger, 0x400021AA) > 0; }, 200ms);  // logged just after the read
  }
  ASSERT_EQ(1u, Count(logger, 0x400021AA)) << "on air never seen";
  EXPECT_EQ(1, dio_.Level(kOnAirPin));
  ASSERT_EQ(S_OK, actor_->OnStage()) << Describe(qztest::TakeThreadItem());
  EXPECT_EQ(AS_OnStage_e, StatusOf(actor_.Get()));
  // Well past the loss allowance the insertion still runs.
  for (int i = 0; i < 40; ++i) Tick();
  EXPECT_EQ(0u, Count(logger, 0xC00021AD));
  EXPECT_EQ(AS_OnStage_e, StatusOf(actor_.Get()));
  EXPECT_EQ(1, dio_.Level(kActuatePin));
}

TEST_F(InsertionOnTheCardTest, WithTheWiringCutTheMissingOnAirLineAbandonsIt) {
  qztest::ScopedFakeLogger logger;
  StartActor();
  for (int i = 0; i < 4 && Count(logger, 0x400021AA) == 0; ++i) {
    Tick();
    WaitUntil([&] { return Count(logger, 0x400021AA) > 0; }, 200ms);
  }
  ASSERT_EQ(1u, Count(logger, 0x400021AA));
  ASSERT_EQ(S_OK, actor_->OnStage());
  Wire(false);  // the equipment no longer answers: on-air reads its own level, off
  for (int i = 0; i < 40 && Count(logger, 0xC00021AD) == 0; ++i) {
    Tick();
    if (i >= 29) WaitUntil([&] { return Count(logger, 0xC00021AD) > 0; }, 200ms);  // 992 ms: the 31st check
  }
  ASSERT_TRUE(WaitUntil([&] { return Count(logger, 0xC00021AD) > 0; }));
  EXPECT_EQ(1u, Count(logger, 0xC00021AD));
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(actor_.Get()) == AS_OffStage_e; }));
  EXPECT_EQ(AS_OffStage_e, StatusOf(actor_.Get()));
  EXPECT_EQ(0, dio_.Level(kActuatePin));  // the actor stopped the insertion
}

}  // namespace
}  // namespace devicetest
