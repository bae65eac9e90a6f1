// The device's connection: a second Connect leaves the running one alone, a BREAK on the line does not end the
// worker, and DisConnect (and Connect again) while the line floods the port with bytes.
#include "triggerrig.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"

namespace triggertest {
namespace {

using qz::testing::WaitUntil;

// With the inserter answering from now on: a trigger is dropped for a fresh enquiry, the answer is taken, and
// the next trigger goes out.
void AnswerAndSend(TriggerRig& rig) {
  ASSERT_TRUE(rig.sim.Command("answer ok"));
  const size_t at = rig.sim.Messages().size();
  ASSERT_EQ(S_OK, rig.Send("first")) << rig.FailureSteps();
  EXPECT_EQ(kEnquiry, rig.MessageAt(at));
  ASSERT_TRUE(rig.WaitPresent());
  ASSERT_EQ(S_OK, rig.Send("second")) << rig.FailureSteps();
  EXPECT_EQ(Text("\x01N_T \"second\" T2 I=015 D=001:30\r"), rig.MessageAt(at + 1));
}

TEST(TriggerConnection, ASecondConnectFailsStartThreadAndTheFirstConnectionGoesOn) {
  TriggerRig rig({"--answer=none"});
  ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
  EXPECT_EQ(E_FAIL, rig.device->Connect());
  const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001021u, r.code);
  EXPECT_TRUE(HasStep(r, u"Start Thread"));
  // Nothing was sent for it, and the worker of the first connection still takes the inserter's answer.
  AnswerAndSend(rig);
  EXPECT_EQ(3u, rig.sim.Messages().size());
}

TEST(TriggerConnection, ABreakIsLoggedAndLaterAnswersAreStillTaken) {
  TriggerRig rig({"--answer=none"});
  ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
  ASSERT_TRUE(rig.sim.Command("break"));
  ASSERT_TRUE(WaitUntil([&] { return rig.Count(u"Break received on the inserter's line") == 1; }));
  AnswerAndSend(rig);
}

TEST(TriggerConnection, DisConnectAndConnectAgainWhileTheLineFloodsThePort) {
  TriggerRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  ASSERT_TRUE(rig.sim.Command("flood on"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Senders on two threads meet the worker (taking the flood) and DisConnect.
    std::thread sender([&] {
      Bytes text = Text("flood");
      for (int i = 0; i < 20; ++i) rig.device->SendPeriodicTrigger(text.data(), 5, 1, 1);
      qz::DiscardErrorInfo();
    });
    EXPECT_EQ(S_OK, rig.device->DisConnect());
    sender.join();
    EXPECT_EQ(S_OK, rig.device->DisConnect());  // a second one finds nothing to stop
    ASSERT_EQ(S_OK, rig.device->Connect()) << rig.FailureSteps();
  }
  ASSERT_TRUE(rig.sim.Command("flood off"));
  // The last connection still works: the inserter, present since the first answer, gets a trigger.
  const size_t at = rig.sim.Messages().size();
  ASSERT_TRUE(WaitUntil([&] {
    if (rig.Send("after") != S_OK) return false;
    return rig.sim.WaitForMessages(at + 1);
  }));
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& m : rig.sim.Messages())
      if (m == Text("\x01N_T \"after\" T2 I=015 D=001:30\r")) return true;
    return false;
  }));
  EXPECT_EQ(S_OK, rig.device->DisConnect());
  EXPECT_EQ(S_OK, rig.device->Destroy());
  EXPECT_EQ(S_OK, rig.device->Destroy());
}

}  // namespace
}  // namespace triggertest

namespace triggertest {
namespace {

// A process logger that keeps every item and holds the thread that logs the first item with a given step
// until the test lets it go.
class HoldingLogger : public qz::ComClass<HoldingLogger, IQZLogger> {
 public:
  explicit HoldingLogger(std::u16string step) : step_(std::move(step)) {}
  HRESULT LogItem(IQZLogItem* item) override {
    qz::ComPtr<IQZErrorInfo> info;
    item->QueryInterface(IID_IQZErrorInfo, info.ReleaseAndGetVoidAddress());
    const qz::testing::ItemRecord r = info ? qz::testing::ReadItem(info.Get()) : qz::testing::ItemRecord{};
    std::unique_lock lock(mutex_);
    records_.push_back(r);
    if (!held_once_ && HasStep(r, step_)) {
      held_once_ = holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    }
    return S_OK;
  }
  bool Holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void Let() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  size_t Count(std::u16string_view step) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_) n += HasStep(r, step) ? 1 : 0;
    return n;
  }

 private:
  std::u16string step_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<qz::testing::ItemRecord> records_;  // mutex_
  bool held_once_ = false;                   // mutex_
  bool holding_ = false;                     // mutex_
};

class HoldingLoggerFactory : public qz::ComClass<HoldingLoggerFactory, IClassFactory> {
 public:
  explicit HoldingLoggerFactory(HoldingLogger* logger) : logger_(logger) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    return outer ? CLASS_E_NOAGGREGATION : logger_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qz::ComPtr<HoldingLogger> logger_;
};

TEST(TriggerConnection, DisConnectWaitsForAWorkerThatOutlivesTheStopWaitBeforeItClosesTheHandles) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use_clock(clock);
  qz::ComPtr<HoldingLogger> logger;
  ASSERT_EQ(S_OK, HoldingLogger::CreateObject(&logger, u"Interactive trigger timer expired"));
  qz::ComPtr<HoldingLoggerFactory> factory;
  ASSERT_EQ(S_OK, HoldingLoggerFactory::CreateObject(&factory, logger.Get()));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QZLogger, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie));
  {
    Settings settings;
    settings.timeout = 1000;
    TriggerRig rig({"--answer=none"}, settings);
    ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
    // The worker logs the expiry and is held there, as a worker stuck in a call would be.
    clock.Advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(WaitUntil([&] { return logger->Holding(); }));
    std::atomic<bool> done{false};
    std::thread disconnect([&] {
      EXPECT_EQ(S_OK, rig.device->DisConnect());
      done = true;
    });
    // Past the 60 s DisConnect gives the worker: it reports the failed stop...
    for (int i = 0; i < 100 && logger->Count(u"Stop Thread") == 0; ++i) {
      clock.Advance(std::chrono::seconds(61));
      WaitUntil([&] { return logger->Count(u"Stop Thread") > 0; }, std::chrono::milliseconds(100));
    }
    ASSERT_EQ(1u, logger->Count(u"Stop Thread"));
    // ...and still waits for the worker before the handles it waits on are closed.
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, std::chrono::milliseconds(300)));
    logger->Let();
    disconnect.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(0u, logger->Count(u"Main wait in thread failed"));
    EXPECT_EQ(S_OK, rig.device->Destroy());
  }
  CoRevokeClassObject(cookie);
}

}  // namespace
}  // namespace triggertest
