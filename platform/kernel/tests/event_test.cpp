// Events: manual and auto reset, initial state, set/reset/pulse, and threads woken by a set.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kernel_test::BlockedWaits;
using kernel_test::Handle;

namespace {

// Starts `n` threads that each wait once on `event` (INFINITE) and count their wakes.
struct Waiters {
  Waiters(HANDLE event, int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this, event] {
        started.fetch_add(1);
        if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) woken.fetch_add(1);
      });
    while (started.load() < n) SwitchToThread();
  }
  void Join() {
    for (auto& t : threads) t.join();
  }
  std::atomic<int> started{0};
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
};

}  // namespace

TEST(Event, InitialStateAndResetKinds) {
  struct Case {
    BOOL manual;
    BOOL initial;
    DWORD first;   // WaitForSingleObject(e, 0) right after creation
    DWORD second;  // and once more
  } cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // an auto-reset event is taken by the first wait
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    HANDLE e = CreateEventW(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.first, WaitForSingleObject(e, 0)) << c.manual << c.initial;
    EXPECT_EQ(c.second, WaitForSingleObject(e, 0)) << c.manual << c.initial;
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(Event, ResetClearsAManualEvent) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
  EXPECT_TRUE(SetEvent(e));
  EXPECT_TRUE(SetEvent(e));  // setting a set event changes nothing
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
  CloseHandle(e);
}

TEST(Event, ManualSetWakesEveryWaiter) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Waiters w(e, 4);
  SetEvent(e);
  w.Join();
  EXPECT_EQ(4, w.woken.load());
  CloseHandle(e);
}

TEST(Event, AutoSetWakesOneWaiterPerSet) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Waiters w(e, 3);
  for (int i = 1; i <= 3; ++i) {
    // Each set releases exactly one waiter; wait until that one is counted before the next set.
    SetEvent(e);
    while (w.woken.load() < i) SwitchToThread();
    EXPECT_EQ(i, w.woken.load());
  }
  w.Join();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));  // every set was consumed by a waiter
  CloseHandle(e);
}

TEST(Event, PulseWithNobodyWaitingIsLost) {
  for (BOOL manual : {TRUE, FALSE}) {
    HANDLE e = CreateEventW(nullptr, manual, FALSE, nullptr);
    EXPECT_TRUE(PulseEvent(e));  // nobody waits: the pulse is lost
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
    CloseHandle(e);
  }
}

// A pulse releases the threads blocked at that moment: all of them for a manual-reset event, one for an
// auto-reset event, for unnamed and named events alike. The clock then ends the waits it did not release.
TEST(Event, PulseReleasesTheWaitersOfThatMoment) {
  struct Case {
    BOOL manual;
    const char16_t* name;
    size_t released;
  } cases[] = {{TRUE, nullptr, 3}, {FALSE, nullptr, 1}, {TRUE, u"pulse-manual", 3}, {FALSE, u"pulse-auto", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " named " << (c.name != nullptr));
    qz::VirtualClock clock;
    qz::ScopedTimeSource use(clock);
    Handle e(CreateEventW(nullptr, c.manual, FALSE, c.name));
    ASSERT_NE(nullptr, e.get());
    BlockedWaits waits(clock);
    for (int i = 0; i < 3; ++i) waits.Start([&] { return WaitForSingleObject(e, 60000); });
    EXPECT_TRUE(PulseEvent(e));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));  // the pulse leaves the event reset
    clock.Advance(std::chrono::seconds(60));
    waits.Join();
    EXPECT_EQ(c.released, waits.Count(WAIT_OBJECT_0));
    EXPECT_EQ(3 - c.released, waits.Count(WAIT_TIMEOUT));
  }
}

TEST(Event, CallsOnOtherHandlesFail) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(closed);
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, semaphore, closed}) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_FALSE(PulseEvent(h));
  }
  EXPECT_FALSE(CloseHandle(closed));  // closing twice
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  CloseHandle(semaphore);
}
