// The heartbeat on a virtual clock: counted starts and stops, the pulse spacing after SetInterval, and an
// advised object whose sink query fails while the others go on pulsing.
#include "base/clock.h"
#include "com/activation.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Records the virtual time (ms since the test's start) and dwTime of every pulse. With refuse set, its
// QueryInterface stops answering IQZHeartBeatSink.
class PulseRecorder : public qz::ComClass<PulseRecorder, IQZHeartBeatSink> {
 public:
  explicit PulseRecorder(uint64_t origin) : origin_(origin) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IQZHeartBeatSink && refuse) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComClass::QueryInterface(iid, ppv);
  }
  HRESULT Pulse(DWORD dwTime) override {
    std::lock_guard lock(mutex_);
    times_.push_back((qz::WallTicks() - origin_) / 10000);
    if (dwTime != 0) ++nonzero_;
    return S_OK;
  }
  std::vector<uint64_t> Times() {
    std::lock_guard lock(mutex_);
    return times_;
  }
  int NonZero() {
    std::lock_guard lock(mutex_);
    return nonzero_;
  }
  std::atomic<bool> refuse{false};

 private:
  const uint64_t origin_;
  std::mutex mutex_;
  std::vector<uint64_t> times_;  // guarded by mutex_
  int nonzero_ = 0;              // guarded by mutex_
};

// Answers nothing but IUnknown.
class NotASink : public qz::ComClass<NotASink, IQZObjectDescription> {
 public:
  HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
};

class HeartBeatTest : public ::testing::Test {
 protected:
  HeartBeatTest() : use_clock_(clock_), origin_(qz::WallTicks()) {
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZNTHeartBeat, &heart_, CLSCTX_INPROC_SERVER));
  }

  qz::ComPtr<PulseRecorder> Advised(DWORD* cookie = nullptr) {
    qz::ComPtr<PulseRecorder> sink;
    EXPECT_EQ(S_OK, PulseRecorder::CreateObject(&sink, origin_));
    DWORD c = 0;
    EXPECT_EQ(S_OK, Point()->Advise(sink->GetUnknown(), &c));
    if (cookie) *cookie = c;
    return sink;
  }
  qz::ComPtr<IConnectionPoint> Point() {
    qz::ComPtr<IConnectionPointContainer> container = heart_.As<IConnectionPointContainer>();
    qz::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(S_OK, container->FindConnectionPoint(IID_IQZHeartBeatSink, &point));
    return point;
  }

  // Moves the clock a millisecond at a time, each time until the pulse thread (if any) waits again.
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock_.Advance(milliseconds(1));
      ASSERT_TRUE(clock_.WaitForTimedWaiters(running_ ? 1 : 0)) << "the pulse thread did not come back";
    }
  }
  void StartHeart() {
    ASSERT_EQ(S_OK, heart_->Start());
    running_ = true;
    ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  }
  LONG Running() {
    LONG running = -1;
    EXPECT_EQ(S_OK, heart_->IsRunning(&running));
    return running;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_;
  qz::testing::ScopedFakeLogger logger_;
  const uint64_t origin_;
  bool running_ = false;
  qz::ComPtr<IQZHeartBeat> heart_;
};

TEST_F(HeartBeatTest, StartsAndStopsAreCounted) {
  qz::ComPtr<PulseRecorder> sink = Advised();
  // A Stop on a heartbeat never started changes nothing: one Start later runs it, one Stop stops it.
  EXPECT_EQ(S_OK, heart_->Stop());
  EXPECT_EQ(0, Running());
  StartHeart();
  ASSERT_EQ(S_OK, heart_->Start());
  EXPECT_EQ(1, Running());
  Run(6);
  EXPECT_EQ(S_OK, heart_->Stop());  // one start still counted: pulses go on
  EXPECT_EQ(1, Running());
  Run(6);
  EXPECT_EQ((std::vector<uint64_t>{6, 12}), sink->Times());
  EXPECT_EQ(S_OK, heart_->Stop());
  running_ = false;
  EXPECT_EQ(0, Running());
  Run(12);
  EXPECT_EQ((std::vector<uint64_t>{6, 12}), sink->Times());
  EXPECT_EQ(S_OK, heart_->Stop());  // stopped twice over: still nothing to take back
  StartHeart();
  EXPECT_EQ(1, Running());
  Run(6);
  EXPECT_EQ((std::vector<uint64_t>{6, 12, 30}), sink->Times());
  EXPECT_EQ(S_OK, heart_->Stop());
  running_ = false;
  EXPECT_EQ(0, Running());
  EXPECT_EQ(0, sink->NonZero());

  EXPECT_EQ(E_INVALIDARG, heart_->IsRunning(nullptr));
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000100Du, item.code);
  EXPECT_EQ(u"pbRunning", item.Param(u"PARAM"));
}

TEST_F(HeartBeatTest, ReleasedWhileRunningStopsItsThread) {
  qz::ComPtr<PulseRecorder> sink = Advised();
  StartHeart();
  ASSERT_EQ(S_OK, heart_->Start());
  Run(6);
  heart_ = nullptr;  // the final release stops the thread and lets go of the sink
  running_ = false;
  Run(12);
  EXPECT_EQ((std::vector<uint64_t>{6}), sink->Times());
  EXPECT_EQ(1u, sink->RefCount());
}

TEST_F(HeartBeatTest, SetIntervalTakesEffectFromTheNextSleep) {
  qz::ComPtr<PulseRecorder> sink = Advised();
  qz::ComPtr<IQZHeartBeatTime> time = heart_.As<IQZHeartBeatTime>();
  for (SHORT bad : {SHORT{0}, SHORT{-1}, SHORT{-32768}}) EXPECT_EQ(E_INVALIDARG, time->SetInterval(bad)) << bad;
  StartHeart();
  Run(12);
  // The thread is already in the 6 ms sleep that ends at 18.
  ASSERT_EQ(S_OK, time->SetInterval(20));
  Run(50);
  EXPECT_EQ((std::vector<uint64_t>{6, 12, 18, 38, 58}), sink->Times());
  ASSERT_EQ(S_OK, heart_->Stop());
  running_ = false;
}

TEST_F(HeartBeatTest, AnObjectThatNoLongerAnswersTheSinkIsLoggedEachCycle) {
  qz::ComPtr<IUnknown> not_a_sink;
  ASSERT_EQ(S_OK, NotASink::CreateObject(reinterpret_cast<NotASink**>(not_a_sink.ReleaseAndGetAddressOf())));
  DWORD cookie = 0;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, Point()->Advise(not_a_sink.Get(), &cookie));

  qz::ComPtr<PulseRecorder> first = Advised();
  qz::ComPtr<PulseRecorder> failing = Advised();
  qz::ComPtr<PulseRecorder> last = Advised();
  failing->refuse = true;
  StartHeart();
  Run(12);
  ASSERT_EQ(S_OK, heart_->Stop());
  running_ = false;

  EXPECT_EQ((std::vector<uint64_t>{6, 12}), first->Times());
  EXPECT_EQ((std::vector<uint64_t>{}), failing->Times());
  EXPECT_EQ((std::vector<uint64_t>{6, 12}), last->Times());
  std::vector<uint64_t> logged_at;
  for (const auto& logged : logger_.Items()) {
    const qz::testing::ItemRecord item = qz::testing::ReadItem(logged.As<IQZErrorInfo>());
    EXPECT_EQ(0xC0001005u, item.code);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(u"Get Heartbeat Sink", item.contexts[0].description);
    EXPECT_NE(u"<missing>", item.Param(u"IID"));
    logged_at.push_back((qz::FileTimeToTicks(item.time) - origin_) / 10000);
  }
  EXPECT_EQ((std::vector<uint64_t>{6, 12}), logged_at);
}

}  // namespace
