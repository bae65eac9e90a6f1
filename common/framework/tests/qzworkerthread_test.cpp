// CQZWorkerThread: starting once, the started handshake, stopping with the bounded wait, and owners that are
// never freed under a body that Stop gave up on.
#include "base/clock.h"
#include "com/coinit.h"
#include "framework/qzworkerthread.h"
#include "kernel/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A manual-reset event the test opens for a body.
struct Gate {
  Gate() : h(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Gate() { CloseHandle(h); }
  void Open() { SetEvent(h); }
  HANDLE h;
};

// A body that counts its runs, reports how it joined the runtime, optionally signals that it started,
// waits on the stop event or, when `ignore_stop` is set, on `release` only, and ends with `exit_code`.
class TestThread : public CQZWorkerThread {
 public:
  std::atomic<int> runs{0};
  std::atomic<HRESULT> join_result{E_FAIL};
  bool signal_started = true;
  bool ignore_stop = false;
  bool return_at_once = false;
  DWORD exit_code = 0;
  Gate release;

  ~TestThread() override { StopAndJoin(); }

 protected:
  DWORD RunThread() override {
    ++runs;
    join_result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // S_FALSE: the thread already joined
    if (SUCCEEDED(join_result)) CoUninitialize();
    if (signal_started) SignalStarted();
    if (return_at_once) return exit_code;
    WaitForSingleObject(ignore_stop ? release.h : GetStopEvent(), INFINITE);
    return exit_code;
  }
};

// Waits for the thread behind a handle to end.
void WaitEnded(HANDLE thread) { ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0); }

class WorkerThreadTest : public ::testing::Test {
 protected:
  qz::VirtualClock clock_;
  qz::ScopedTimeSource time_{clock_};
};

TEST_F(WorkerThreadTest, StartRunsOneThreadUntilStopped) {
  TestThread t;
  ASSERT_EQ(t.StartAndWait(INFINITE), S_OK);
  EXPECT_NE(t.GetThreadHandle(), nullptr);
  EXPECT_NE(t.GetThreadId(), 0u);
  EXPECT_EQ(t.Start(), S_FALSE);  // a thread runs: nothing more is started
  EXPECT_EQ(t.join_result.load(), S_FALSE);
  EXPECT_EQ(t.Stop(), S_OK);
  EXPECT_EQ(t.GetThreadHandle(), nullptr);
  EXPECT_EQ(t.runs.load(), 1);
  EXPECT_EQ(t.Stop(), S_FALSE);  // nothing left to stop
}

TEST_F(WorkerThreadTest, DefaultBodyEndsWhenStoppedWithExitCodeZero) {
  CQZWorkerThread t;
  ASSERT_EQ(t.Start(), S_OK);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), t.GetThreadHandle(), GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(t.Stop(), S_OK);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(copy, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(copy);
}

TEST_F(WorkerThreadTest, BodyThatEndsOnItsOwnCanBeStartedAgain) {
  TestThread t;
  t.return_at_once = true;
  t.exit_code = 7;
  ASSERT_EQ(t.Start(), S_OK);
  HANDLE first = t.GetThreadHandle();
  WaitEnded(first);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(first, &code));
  EXPECT_EQ(code, 7u);
  // The handle is signalled once the thread procedure is done, stop event included: Stop finds nothing to
  // stop and keeps the handle; Start begins afresh.
  EXPECT_EQ(t.Stop(), S_FALSE);
  EXPECT_EQ(t.GetThreadHandle(), first);
  EXPECT_EQ(t.Start(), S_OK);
  WaitEnded(t.GetThreadHandle());
  EXPECT_EQ(t.runs.load(), 2);
}

TEST_F(WorkerThreadTest, StartAndWaitTimesOutWhenTheBodyNeverSignals) {
  TestThread t;
  t.signal_started = false;
  auto started = std::async(std::launch::async, [&] { return t.StartAndWait(1000); });
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(999ms);
  EXPECT_EQ(started.wait_for(0s), std::future_status::timeout);
  clock_.Advance(1ms);
  EXPECT_EQ(started.get(), S_FALSE);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t.GetThreadHandle(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);  // the thread keeps running
  EXPECT_EQ(t.Stop(), S_OK);
}

TEST_F(WorkerThreadTest, StopGivesUpAfterSixtySecondsAndTheThreadStillEndsCleanly) {
  TestThread t;
  t.ignore_stop = true;
  ASSERT_EQ(t.StartAndWait(INFINITE), S_OK);
  auto stopped = std::async(std::launch::async, [&] { return t.Stop(); });
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(59999ms);
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
  clock_.Advance(1ms);
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_EQ(t.GetThreadHandle(), nullptr);
  EXPECT_EQ(t.Start(), S_FALSE);  // the abandoned body still holds the stop event
  t.release.Open();
  t.StopAndJoin();
  EXPECT_EQ(t.StartAndWait(INFINITE), S_OK);  // once it ended, a new thread may start
  EXPECT_EQ(t.runs.load(), 2);
}

// The owner's destructor runs while a body that Stop abandoned is still working on the owner's members:
// destruction waits for the body, so the body never touches freed memory.
class Owner : public CQZWorkerThread {
 public:
  explicit Owner(std::vector<std::string>* log) : log_(log) {}
  ~Owner() override {
    release_.Open();  // lets the abandoned body go on while the owner is being destroyed
    StopAndJoin();
    log_->push_back("owner freed");
  }
  Gate started_;

 protected:
  DWORD RunThread() override {
    SetEvent(started_.h);
    WaitForSingleObject(release_.h, INFINITE);  // ignores the stop event
    std::string note = "body used " + name_;
    log_->push_back(note);
    return 0;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_ = std::string(64, 'x');  // heap storage the body reads after the owner let go of it
  Gate release_;
};

TEST_F(WorkerThreadTest, OwnerIsNotFreedUnderAnAbandonedBody) {
  std::vector<std::string> log;
  auto owner = std::make_unique<Owner>(&log);
  ASSERT_EQ(owner->Start(), S_OK);
  WaitForSingleObject(owner->started_.h, INFINITE);
  auto stopped = std::async(std::launch::async, [&] { return owner->Stop(); });
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(60s);
  ASSERT_EQ(stopped.get(), S_OK);
  owner.reset();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "body used " + std::string(64, 'x'));
  EXPECT_EQ(log[1], "owner freed");
}

// A body that drops the last reference to its own owner: the owner's destruction runs on the thread itself.
class SelfReleasing : public CQZWorkerThread {
 public:
  explicit SelfReleasing(HANDLE go) : go_(go) {}
  ~SelfReleasing() override { StopAndJoin(); }

 protected:
  DWORD RunThread() override {
    WaitForSingleObject(go_, INFINITE);
    delete this;
    return 3;
  }

 private:
  HANDLE go_;
};

TEST_F(WorkerThreadTest, OwnerReleasedByItsOwnBodyDoesNotWaitForItself) {
  Gate go;
  auto* owner = new SelfReleasing(go.h);
  ASSERT_EQ(owner->Start(), S_OK);
  HANDLE thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), owner->GetThreadHandle(), GetCurrentProcess(), &thread, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  go.Open();
  WaitEnded(thread);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(thread);
}

TEST_F(WorkerThreadTest, DestroyingARunningObjectStopsItsThreadFirst) {
  HANDLE thread = nullptr;
  {
    CQZWorkerThread t;
    ASSERT_EQ(t.Start(), S_OK);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), t.GetThreadHandle(), GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
  }
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// A body that lets an exception escape ends its thread with E_UNEXPECTED instead of ending the process.
class ThrowingThread : public CQZWorkerThread {
 protected:
  DWORD RunThread() override { throw std::string("escaped"); }
};

TEST_F(WorkerThreadTest, EscapingExceptionEndsOnlyTheThread) {
  ThrowingThread t;
  ASSERT_EQ(t.Start(), S_OK);
  WaitEnded(t.GetThreadHandle());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t.GetThreadHandle(), &code));
  EXPECT_EQ(static_cast<HRESULT>(code), E_UNEXPECTED);
}

}  // namespace
