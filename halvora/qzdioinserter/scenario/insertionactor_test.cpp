// The insertion actor on the real local-insertion trigger over a simulated card, on the real stage: the stage
// device on the simulated display, the real stage manager with its green room and scheduler (and the
// scheduler's heartbeat) on the virtual clock, the trigger published in the engine root's registry and named
// by the track's device source. At the pre-roll the scheduler hands the actor its start, the actor takes the
// device source's handle and the actuate pin rises; the site's equipment (the card's wiring) answers on the
// on-air pin and the act keeps the insertion. With the wiring cut the on-air line never comes back and the
// loss ends the insertion.
#include "base/clock.h"
#include "base/utf.h"
#include "ddraw/display.h"
#include "halvora/testing/devicetesting.h"
#include "qzschedule/qzscheduletesting.h"
#include "halvora/testing/diofixture.h"
#include "testing/registry.h"
#include "halvora/testing/testengineroot.h"
#include "testing/wait.h"
#include "user/user.h"
#include "testing/messagepump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace qz::testing {

using qz::testing::Dword;
namespace {

using namespace std::chrono_literals;
using qz::testing::WaitUntil;

constexpr const char16_t* kInserterKey = u"SOFTWARE\\Ventry Networks\\Test\\Devices\\Inserter";
constexpr char16_t kProducerKey[] = u"SOFTWARE\\Ventry Networks\\Test\\InsertionStage";
constexpr char kProducerKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Test\InsertionStage)";
constexpr char16_t kCardKey[] = u"SOFTWARE\\Ventry Networks\\Test\\Devices\\Stage";
constexpr char kCardKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Test\Devices\Stage)";
constexpr int kActuatePin = 4;
constexpr int kOnAirPin = 2;
constexpr int kPulseMs = 6;         // the heartbeat's default period
constexpr int kPreRollMs = 2000;
constexpr int kPlayAfterMs = 3000;  // the play time, from the start of the test's clock


// Passes every call to the real trigger and counts the on-air reads, so the test knows when the actor's worker
// has looked at the line.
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

class InsertionOnTheStageTest : public ::testing::Test {
 public:
  void SetUp() override {
    origin_ = qz::FileTimeToTicks(qz::CurrentFileTime());
    play_time_ = CQZDateTime(qz::TicksToFileTime(origin_ + uint64_t{kPlayAfterMs} * 10000));
    Wire(true);

    // The trigger on the card, published as the engine root's "Inserter".
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kInserterKey, KEY_ALL_ACCESS));
    qz::RegWriteString(key.Get(), u"IODeviceName", u"DIO");
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDIOInserter, &inserter_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, inserter_->Initialize(const_cast<LPWSTR>(kInserterKey), dio_.root->GetUnknown()));
    ASSERT_EQ(S_OK, inserter_->Connect());
    qz::ComPtr<IQZLocalInsertionDevice2> device2;
    ASSERT_EQ(S_OK, inserter_->QueryInterface(&device2));
    ASSERT_EQ(S_OK, ReadCounter::CreateObject(&counter_, device2.Get()));

    // The stage device, the engine root and the stage manager, whose track 1 has the trigger as its device
    // source 0.
    qz::ddraw::Display::Get().Reset();
    qz::user::ResetForTests();
    qz::testing::LoadRegistry("[" + std::string(kCardKeyText) + "]\n" + Dword("DisplayModeWidth", 640) +
                              Dword("DisplayModeHeight", 480) + Dword("TargetSurfaceWidth", 640) +
                              Dword("TargetSurfaceHeight", 480) + Dword("TargetTransferFixed", 1) +
                              Dword("InitialFillColor", 0) + "[" + kCardKeyText + "\\Surfaces]\n");
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDX7GraphicsCard, &card_, CLSCTX_INPROC_SERVER));
    std::u16string card_key(kCardKey);
    ASSERT_EQ(S_OK, card_->Initialize(card_key.data(), nullptr));
    qz::testing::PumpMessages();
    ASSERT_EQ(S_OK, qz::testing::TestEngineRoot::CreateObject(&root_));
    ASSERT_EQ(S_OK, root_->Diagnostics()->AddObject(u"Stage", card_.Get()));
    ASSERT_EQ(S_OK, root_->Diagnostics()->AddObject(u"Inserter", counter_->GetUnknown()));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&stage_producer_));
    stage_producer_->SetHalvora(root_.Get());
    const std::string sm = std::string(kProducerKeyText) + "\\Stage Manager";
    qz::testing::LoadRegistry("[-" + std::string(kProducerKeyText) + "]\n[" + sm + "\\Stage]\n\"Device\"=\"Stage\"\n[" +
                              sm + "\\GreenRoom]\n" + Dword("CueInRange", 2000) + "[" + sm +
                              "\\GreenRoom\\TrackRelationshipInfo]\n[" + sm + "\\Track1\\DeviceSource0]\n" +
                              "\"Source\"=\"Inserter\"\n");
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZStageManager, &manager_, CLSCTX_INPROC_SERVER));
    const HRESULT created = manager_->Create(stage_producer_.Get(), const_cast<LPWSTR>(kProducerKey));
    ASSERT_EQ(S_OK, created) << Describe(qz::testing::TakeThreadItem());
    qz::ComPtr<IQZDiagnostics> parts;
    ASSERT_EQ(S_OK, manager_->QueryInterface(&parts));
    ASSERT_EQ(S_OK, parts->GetObject(u"Scheduler", QZ_IID_PPV_ARGS(&schedule_)));

    // The act on track 1 with its producer (costumes and properties) and the actor's scene.
    ASSERT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take_, kTrack, kPriority));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes_));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    producer_->SetPropertyManager(properties_.Get());
    ASSERT_EQ(S_OK, qz::testing::TestActorNotification::CreateObject(&notification_));
    notification_->SetSharedLog(&log_);
    ASSERT_EQ(S_OK, qz::testing::TestAct::CreateObject(&act_, take_.Get(), manager_.Get()));
    act_->SetProducer(producer_->GetUnknown());
    act_->SetRect(RECT{0, 0, 640, 480});
    act_->SetActorNotification(notification_->GetUnknown());
    ASSERT_EQ(S_OK, qz::testing::TestScene::CreateObject(&scene_, act_->GetUnknown()));
    scene_->SetTimes(play_time_.GetValue(), kSceneDuration);
    ASSERT_EQ(S_OK, RowTable::CreateObject(&rows_));
    for (auto& [k, value] : std::map<std::u16string, std::u16string>{{u"vi_pre_roll_time", u"2000"},
                                                                     {u"onair_signal_loss", u"992"},
                                                                     {u"vi_post_roll_check", u"500"},
                                                                     {u"vi_on_air_signal_available", u"TRUE"},
                                                                     {u"vi_enable_signal_available", u"FALSE"},
                                                                     {u"vi_bypass_insertion", u"false"}})
      properties_->Set(k, value);
  }
  void TearDown() override {
    if (actor_) actor_->Destroy();
    actor_ = nullptr;
    schedule_ = nullptr;
    if (manager_) manager_->Destroy();
    manager_ = nullptr;
    if (card_) card_->Destroy();
    card_ = nullptr;
    if (root_) root_->Diagnostics()->ReleaseAllObjects();
    root_ = nullptr;
    if (inserter_) {
      inserter_->DisConnect();
      inserter_->Destroy();
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProducerKey);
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

  // Moves the virtual clock on to `ms` after the start, a heartbeat pulse at a time; each pulse's scheduler pass
  // is awaited for a moment (the heartbeat may not be back in its wait yet, so a pulse can pass without one).
  void RunTo(int64_t ms) {
    while (now_ms_ < ms) {
      ULONG passes = 0;
      ASSERT_EQ(S_OK, schedule_->GetPassCount(&passes));
      const int64_t step = std::min<int64_t>(kPulseMs, ms - now_ms_);
      clock_.Advance(std::chrono::milliseconds(step));
      now_ms_ += step;
      WaitUntil(
          [&] {
            ULONG after = passes;
            schedule_->GetPassCount(&after);
            return after != passes;
          },
          200ms);
    }
  }
  // Moves the virtual clock to `ms` after the start in one step (nothing may fall due on the way).
  void Jump(int64_t ms) {
    clock_.Advance(std::chrono::milliseconds(ms - now_ms_));
    now_ms_ = ms;
  }

  // The actor, cued and built; the clock runs to its pre-roll, where the scheduler starts the insertion (as
  // early as the scheduler's half window allows) and the act is told the outcome.
  void StartActor() {
    qz::ComPtr<qz::testing::TestCostume> costume;
    ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&costume, std::map<std::u16string, std::u16string>{}));
    costumes_->Add(1, costume->GetUnknown());
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZAInsertion, &actor_, CLSCTX_INPROC_SERVER));
    RECT rect{100, 50, 300, 150};
    const HRESULT created =
        actor_->Create(static_cast<IQZScene*>(scene_.Get()), nullptr, 1, CS_ParentRelative_e, &rect, 0, nullptr);
    ASSERT_EQ(S_OK, created) << Describe(qz::testing::TakeThreadItem());
    ASSERT_EQ(S_OK, actor_->InitContent(rows_.Get(), 0, 1, play_time_.GetValue()));
    ASSERT_EQ(S_OK, actor_->Cue(manager_.Get(), play_time_.GetValue())) << Describe(qz::testing::TakeThreadItem());
    ASSERT_EQ(S_OK, actor_->Build(Graphic(), play_time_.GetValue()));
    ASSERT_EQ(S_OK, actor_->Refresh(Graphic(), play_time_.GetValue()));
    DWORD half = 0, heartbeat = 0, notify = 0, locked = 0;
    ASSERT_EQ(S_OK, schedule_->GetConfiguration(&half, &heartbeat, &notify, &locked));
    const int64_t earliest = kPlayAfterMs - kPreRollMs - static_cast<int64_t>(half);
    Jump(earliest - 3 * kPulseMs);
    RunTo(earliest - kPulseMs);
    EXPECT_EQ(0, log_.CallsOf("PostEventNotify").size()) << "started before the pre-roll";
    EXPECT_EQ(0, dio_.Level(kActuatePin));
    RunTo(kPlayAfterMs - kPreRollMs + kPulseMs);
    ASSERT_TRUE(log_.WaitFor("PostEventNotify", 1)) << "the act never heard of the start";
  }
  // One on-air check period; waits until the worker has read the line.
  void Tick() {
    const int reads = counter_->Reads();
    Jump(now_ms_ + 32);
    ASSERT_TRUE(WaitUntil([&] { return counter_->Reads() > reads; }));
  }
  // Checks until the item with the code was logged, at most `ticks` periods; the periods it took, or -1.
  int TickUntilLogged(qz::testing::ScopedFakeLogger& logger, DWORD code, int ticks) {
    for (int i = 0; i < ticks; ++i) {
      if (Count(logger, code) > 0) return i;
      Tick();
      WaitUntil([&] { return Count(logger, code) > 0; }, 200ms);  // logged just after the read
    }
    return Count(logger, code) > 0 ? ticks : -1;
  }
  static size_t Count(qz::testing::ScopedFakeLogger& logger, DWORD code) {
    size_t n = 0;
    for (const auto& r : Logged(logger)) n += r.code == code ? 1 : 0;
    return n;
  }
  static DWORD StatusOf(IQZActor* a) {
    DWORD s = 0;
    a->GetStatus(&s);
    return s;
  }
  IQZGraphic* Graphic() {
    if (!surface_) {
      EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &surface_, CLSCTX_INPROC_SERVER));
      if (surface_) {
        EXPECT_EQ(S_OK, surface_->Create(640, 480, nullptr));
      }
    }
    return surface_.Get();
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_{clock_};
  qz::testing::DIOFixture dio_;
  uint64_t origin_ = 0;
  int64_t now_ms_ = 0;
  CQZDateTime play_time_;
  qz::testing::CallRecorder log_;
  qz::ComPtr<IQZDevice> inserter_;
  qz::ComPtr<ReadCounter> counter_;
  qz::ComPtr<IQZDevice> card_;
  qz::ComPtr<qz::testing::TestEngineRoot> root_;
  qz::ComPtr<qz::testing::TestProducer> stage_producer_;
  qz::ComPtr<IQZStageManager> manager_;
  qz::ComPtr<IQZScheduleTesting> schedule_;
  qz::ComPtr<qz::testing::TestTake> take_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<qz::testing::TestActorNotification> notification_;
  qz::ComPtr<qz::testing::TestAct> act_;
  qz::ComPtr<qz::testing::TestScene> scene_;
  qz::ComPtr<RowTable> rows_;
  qz::ComPtr<IQZGraphic> surface_;
  qz::ComPtr<IQZActor> actor_;
};

TEST_F(InsertionOnTheStageTest, TheEquipmentAnswersAndTheActKeepsTheInsertion) {
  qz::testing::ScopedFakeLogger logger;
  StartActor();
  EXPECT_EQ(1, dio_.Level(kActuatePin));  // the pre-roll raised the actuate pin
  ASSERT_GE(TickUntilLogged(logger, 0x400021AA, 4), 0) << "on air never seen";
  EXPECT_EQ(1u, Count(logger, 0x400021AA));
  EXPECT_EQ(1, dio_.Level(kOnAirPin));
  ASSERT_EQ(S_OK, actor_->OnStage()) << Describe(qz::testing::TakeThreadItem());
  EXPECT_EQ(AS_OnStage_e, StatusOf(actor_.Get()));
  // Well past the loss allowance the insertion still runs.
  for (int i = 0; i < 40; ++i) Tick();
  EXPECT_EQ(0u, Count(logger, 0xC00021AD));
  EXPECT_EQ(AS_OnStage_e, StatusOf(actor_.Get()));
  EXPECT_EQ(1, dio_.Level(kActuatePin));
}

TEST_F(InsertionOnTheStageTest, WithTheWiringCutTheMissingOnAirLineAbandonsIt) {
  qz::testing::ScopedFakeLogger logger;
  StartActor();
  ASSERT_GE(TickUntilLogged(logger, 0x400021AA, 4), 0);
  ASSERT_EQ(S_OK, actor_->OnStage());
  Wire(false);  // the equipment no longer answers: on-air reads its own level, off
  // 992 ms of missing line: the 31st check ends it, not one much sooner.
  const int checks = TickUntilLogged(logger, 0xC00021AD, 40);
  ASSERT_GE(checks, 0) << "the loss never ended the insertion";
  EXPECT_GE(checks, 30);
  EXPECT_EQ(1u, Count(logger, 0xC00021AD));
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(actor_.Get()) == AS_OffStage_e; }));
  EXPECT_EQ(0, dio_.Level(kActuatePin));  // the actor stopped the insertion
}

}  // namespace
}  // namespace qz::testing
