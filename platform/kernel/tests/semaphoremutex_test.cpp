// Semaphores (counts and limits) and mutexes (ownership, recursion, release by the owner only).
#include "testsupport.h"

#include <gtest/gtest.h>

#include <thread>

using kernel_test::BlockedWaits;
using kernel_test::Handle;

// Checks semaphore and mutex calls by their return value, their last error and the state they
// leave, which zero time-out waits probe without blocking. Tests with blocked waiters install a
// VirtualClock first; BlockedWaits::Start returns once its thread sleeps, so the release that
// follows meets a real waiter. Ownership belongs to a thread, so exclusion is tried from a second
// one.
TEST(Semaphore, CreateChecksItsCounts) {
  struct Case {
    LONG initial, maximum;
    bool ok;
  } cases[] = {{0, 1, true}, {1, 1, true}, {5, 10, true}, {-1, 1, false}, {2, 1, false}, {0, 0, false}, {0, -1, false}};
  for (const Case& c : cases) {
    SetLastError(0);
    Handle s(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr));
    EXPECT_EQ(c.ok, s.get() != nullptr) << c.initial << "/" << c.maximum;
    if (!c.ok) {
      EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
  }
}

TEST(Semaphore, ReleasePastTheMaximumFailsAndChangesNothing) {
  Handle s(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(1, previous);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 2, &previous));  // 2 + 2 > 3
  EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
  // The refused call still reports the count: 2, the initial 1 plus 1, shows that it added
  // nothing.
  EXPECT_EQ(2, previous);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));  // exactly to the maximum
  // Adding 0 to 3 would not pass the maximum, so this refusal is about the argument, not the
  // limit.
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(ReleaseSemaphore(s, -1, nullptr));
  // Three counts, one per wait.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s, 0));
}

TEST(Semaphore, EachCountReleasesOneWaiter) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle s(CreateSemaphoreW(nullptr, 0, 10, nullptr));
  BlockedWaits waits(clock);
  for (int i = 0; i < 3; ++i) waits.Start([&] { return WaitForSingleObject(s, 1000); });
  EXPECT_TRUE(ReleaseSemaphore(s, 2, nullptr));
  // Reaches the 1000 ms time-out of the wait that got no count; without it Join would not return.
  clock.Advance(std::chrono::seconds(1));
  waits.Join();
  EXPECT_EQ(2u, waits.Count(WAIT_OBJECT_0));
  EXPECT_EQ(1u, waits.Count(WAIT_TIMEOUT));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s, 0));  // both counts were taken by the waiters
}

TEST(Mutex, OwnerMayEnterAgainAndMustReleaseAsOften) {
  // TRUE makes the creator the owner, which counts as the first entry; the wait below is the
  // second, so two releases are due.
  Handle m(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
  auto taken_elsewhere = [&] {
    DWORD r = 0;
    // The owner's own wait would succeed by recursion, so another thread tries, and gives back
    // what it takes.
    std::thread([&] {
      r = WaitForSingleObject(m, 0);
      if (r == WAIT_OBJECT_0) ReleaseMutex(m);
    }).join();
    return r == WAIT_OBJECT_0;
  };
  EXPECT_FALSE(taken_elsewhere());
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(taken_elsewhere());  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(taken_elsewhere());
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
}

TEST(Mutex, OnlyTheOwnerReleases) {
  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
  std::thread([&] {
    EXPECT_FALSE(ReleaseMutex(m));
    // The last error is kept per thread, so it is read in the thread whose call failed.
    EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
  }).join();
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Mutex, ReleaseHandsOverToAWaiter) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle m(CreateMutexW(nullptr, TRUE, nullptr));
  BlockedWaits waits(clock);
  waits.Start([&] {
    DWORD r = WaitForSingleObject(m, 1000);
    if (r == WAIT_OBJECT_0) ReleaseMutex(m);
    return r;
  });
  EXPECT_TRUE(ReleaseMutex(m));
  // The clock never advances here, so the 1000 ms cannot run out and only the handover ends the
  // wait.
  waits.Join();
  EXPECT_EQ(WAIT_OBJECT_0, waits.result(0));
}

TEST(Mutex, NamedMutexesAndSemaphoresAreNotProvided) {
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, u"m"));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 0, 1, u"s"));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
}
