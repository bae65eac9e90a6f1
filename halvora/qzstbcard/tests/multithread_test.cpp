// The overlay's thread slots: start, running, stop, the refused requests, and a thread slow to stop, which is
// logged after 60 s and still waited for.
#include "stbcardtest.h"

#include "cqzmultithread.h"
#include "kernel/event.h"
#include "kernel/wait.h"

using namespace stbtest;

namespace {

// A body that, in slot 1, first waits for a release event of its own and only then for its stop event.
class Slow : public CQZMultiThread {
 public:
  Slow() : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Slow() override {
    StopAllThreads();
    CloseHandle(release_);
  }
  DWORD Run(SHORT index) override {
    if (index == 1) {
      WaitForSingleObject(release_, INFINITE);
      ended_ = true;
    }
    return CQZMultiThread::Run(index);
  }
  void Release() { SetEvent(release_); }
  std::atomic<bool> ended_{false};

 private:
  const HANDLE release_;
};

TEST_F(CardTest, ThreadSlotsStartStopAndRefuse) {
  Slow slots;
  EXPECT_EQ(E_FAIL, slots.StartThread(-1));
  EXPECT_EQ(E_FAIL, slots.StartThread(3));
  EXPECT_FALSE(slots.IsRunning(3));
  EXPECT_EQ(1, slots.StopThread(0)) << "never started";
  ASSERT_EQ(S_OK, slots.StartThread(0));
  EXPECT_TRUE(slots.IsRunning(0));
  EXPECT_EQ(E_FAIL, slots.StartThread(0)) << "already running";
  EXPECT_EQ(0, slots.StopThread(0));
  EXPECT_FALSE(slots.IsRunning(0));
  ASSERT_EQ(S_OK, slots.StartThread(0)) << "a stopped slot starts again";
  EXPECT_EQ(0, slots.StopThread(0));
}

TEST_F(CardTest, AThreadSlowToStopIsLoggedAfterSixtySecondsAndStillWaitedFor) {
  Slow slots;
  ASSERT_EQ(S_OK, slots.StartThread(1));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_EQ(0, slots.StopThread(1));
    stopped = true;
  });
  // The stopper waits 60 s on the clock; then it logs and waits on.
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(std::chrono::seconds(60));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !LoggedCode(qz::kMsgSystemCall).empty(); }));
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(slots.ended_);
  slots.Release();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(slots.ended_) << "the body ran to its end before StopThread returned";
  EXPECT_FALSE(slots.IsRunning(1));
}

}  // namespace
