// IQZMonitorImpl: argument and level checks, answers from a live worker thread with their elapsed time,
// time-outs, and answers that come too late for their own probe.
#include "base/clock.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/qzworkerthread.h"
#include "testing/itemreader.h"
#include "kernel/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace {

constexpr CLSID CLSID_TestMonitored = QZ_GUID("5E0A1C01-7A33-4C1B-9D2E-2F6A1B7C0D11");

// An object whose worker thread answers each probe once the test grants it one answer, so tests decide when
// an answer comes. Taking a probe is announced on `asked`, each answer on `answered`.
class CoTestMonitored : public qz::ComClass<CoTestMonitored, IQZMonitorImpl<CoTestMonitored>>,
                        public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_TestMonitored};
  std::atomic<LONG> answer{0};
  HANDLE permits = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  HANDLE asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  ~CoTestMonitored() override {
    StopAndJoin();
    CloseHandle(permits);
    CloseHandle(asked);
    CloseHandle(answered);
  }
  void Grant(LONG n = 1) { ReleaseSemaphore(permits, n, nullptr); }

 protected:
  DWORD RunThread() override {
    HANDLE probe[] = {GetStopEvent(), GetQueryStatusEvent()};
    HANDLE grant[] = {GetStopEvent(), permits};
    SignalStarted();
    for (;;) {
      if (WaitForMultipleObjects(2, probe, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
      SetEvent(asked);
      if (WaitForMultipleObjects(2, grant, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
      SetQueryStatusAnswer(answer);
      QueryStatusComplete();
      SetEvent(answered);
    }
  }
};

struct Probe {
  HRESULT hr = E_FAIL;
  LONG status = 1234;
  DWORD elapsed = 5678;
};

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoTestMonitored::CreateObject(&object_), S_OK);
    ASSERT_EQ(object_->StartAndWait(INFINITE), S_OK);
  }
  // Starts a probe on another thread.
  std::future<Probe> Ask(DWORD timeout) {
    return std::async(std::launch::async, [this, timeout] {
      Probe p;
      p.hr = object_->QueryStatus(1, timeout, &p.status, &p.elapsed);
      return p;
    });
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource time_{clock_};
  qz::ComPtr<CoTestMonitored> object_;
};

TEST_F(MonitorTest, ArgumentsAndLevelAreCheckedBeforeTheThreadIsAsked) {
  struct Case {
    LONG level;
    bool status_ptr, elapsed_ptr;
    HRESULT hr;
    DWORD code;
    const char16_t* param;
  };
  const Case cases[] = {
      {1, false, true, E_INVALIDARG, 0xC000100D, u"pnStatus"},
      {1, false, false, E_INVALIDARG, 0xC000100D, u"pnStatus"},  // pnStatus first
      {7, true, false, E_POINTER, 0xC000100E, u"pdwElapsed"},     // pointers before the level
      {0, true, true, E_NOTIMPL, 0xC000102E, nullptr},
      {2, true, true, E_NOTIMPL, 0xC000102E, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " status " << c.status_ptr << " elapsed " << c.elapsed_ptr);
    Probe p;
    EXPECT_EQ(object_->QueryStatus(c.level, 0, c.status_ptr ? &p.status : nullptr, c.elapsed_ptr ? &p.elapsed : nullptr),
              c.hr);
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(item.code, c.code);
    if (c.param) {
      EXPECT_EQ(item.Param(u"PARAM"), c.param);
    }
    EXPECT_EQ(p.status, 1234);  // out values untouched
    EXPECT_EQ(p.elapsed, 5678u);
    EXPECT_EQ(WaitForSingleObject(object_->asked, 0), WAIT_TIMEOUT);  // nobody asked the thread
  }
}

TEST_F(MonitorTest, LiveThreadAnswersWithTheTimeTheAnswerTook) {
  object_->answer = 0;
  auto probe = Ask(INFINITE);
  WaitForSingleObject(object_->asked, INFINITE);
  clock_.Advance(25ms);  // the thread takes 25 ms to answer
  object_->Grant();
  Probe p = probe.get();
  EXPECT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.elapsed, 25u);
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
}

TEST_F(MonitorTest, ThreadThatDoesNotAnswerTimesOut) {
  auto probe = Ask(500);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(499ms);
  EXPECT_EQ(probe.wait_for(0s), std::future_status::timeout);
  clock_.Advance(1ms);
  Probe p = probe.get();
  EXPECT_EQ(p.hr, static_cast<HRESULT>(qz::kMsgTimeout));
  EXPECT_EQ(p.status, -1);
  EXPECT_EQ(p.elapsed, 5678u);  // not written

  // The item reads from the level-one probe out to the interface method.
  object_->answer = 0;
  EXPECT_EQ(object_->QueryStatus(1, 0, &p.status, &p.elapsed), static_cast<HRESULT>(qz::kMsgTimeout));  // 0 ms: at once
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(item.code, 0xC0001053u);
  ASSERT_EQ(item.contexts.size(), 2u);
  EXPECT_EQ(item.contexts[0].function, u"QueryStatusLevelOne");
  EXPECT_EQ(item.contexts[0].description, u"Timeout");
  EXPECT_EQ(item.contexts[1].function, u"QueryStatus");
  EXPECT_EQ(item.contexts[1].description, u"LevelOne");
}

TEST_F(MonitorTest, StoppedThreadMakesEveryProbeTimeOut) {
  ASSERT_EQ(object_->Stop(), S_OK);
  auto probe = Ask(1000);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(1000ms);
  EXPECT_EQ(probe.get().hr, static_cast<HRESULT>(qz::kMsgTimeout));
}

TEST_F(MonitorTest, LateAnswerDoesNotSatisfyTheNextProbe) {
  object_->answer = 7;
  auto first = Ask(100);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(100ms);
  ASSERT_EQ(first.get().hr, static_cast<HRESULT>(qz::kMsgTimeout));

  object_->Grant();  // the thread answers the first probe after it gave up
  WaitForSingleObject(object_->answered, INFINITE);

  object_->answer = 9;
  auto second = Ask(100);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1)) << "the late answer was taken as the second probe's";
  clock_.Advance(10ms);
  object_->Grant();
  Probe p = second.get();
  EXPECT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.status, 9);
  EXPECT_EQ(p.elapsed, 10u);
}

TEST_F(MonitorTest, OneAnswerServesProbesThatOverlap) {
  object_->answer = 3;
  auto a = Ask(1000);
  auto b = Ask(1000);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(2));
  object_->Grant();
  EXPECT_EQ(a.get().status, 3);
  EXPECT_EQ(b.get().status, 3);
}

TEST_F(MonitorTest, ElapsedTimeIsRightAcrossTheTickCountWrap) {
  // Bring the 32-bit tick count to 16 ms before it wraps.
  clock_.Advance(std::chrono::milliseconds(static_cast<DWORD>(0xFFFFFFF0u - GetTickCount())));
  ASSERT_EQ(GetTickCount(), 0xFFFFFFF0u);
  auto probe = Ask(INFINITE);
  WaitForSingleObject(object_->asked, INFINITE);
  clock_.Advance(32ms);
  ASSERT_EQ(GetTickCount(), 0x10u);
  object_->Grant();
  EXPECT_EQ(probe.get().elapsed, 32u);
}

}  // namespace
