// Many threads setting, releasing and waiting on shared objects at once, for a bounded time. Checks that
// nothing is lost or taken twice (every take of an auto-reset event or semaphore count matches a set or
// release) and that the mutex excludes. Run under ThreadSanitizer in CI as well.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

using kernel_test::Handle;

TEST(Stress, SharedObjectsUnderContention) {
  constexpr int kThreads = 8;
  constexpr LONG kSemaphoreMax = 4;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);

  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle named(CreateEventW(nullptr, FALSE, FALSE, u"stress-named"));
  Handle semaphore(CreateSemaphoreW(nullptr, 0, kSemaphoreMax, nullptr));
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));

  std::atomic<int64_t> event_sets{0}, event_takes{0}, named_sets{0}, named_takes{0};
  std::atomic<int64_t> releases{0}, semaphore_takes{0}, mutex_entries{0};
  std::atomic<bool> inside{false}, overlap{false};
  int64_t guarded = 0;  // changed only while holding the mutex

  auto critical = [&] {
    if (inside.exchange(true)) overlap = true;
    ++guarded;
    mutex_entries.fetch_add(1);
    inside = false;
    ReleaseMutex(mutex);
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand rng(t + 1);
      const HANDLE any[] = {event, named, semaphore, mutex};
      const HANDLE all[] = {semaphore, mutex};
      while (std::chrono::steady_clock::now() < until) {
        switch (rng() % 6) {
          case 0:
            SetEvent(event);
            event_sets.fetch_add(1);
            break;
          case 1:
            SetEvent(named);
            named_sets.fetch_add(1);
            break;
          case 2:
            if (ReleaseSemaphore(semaphore, 1, nullptr)) releases.fetch_add(1);
            break;
          case 3:
          case 4: {
            const DWORD r = WaitForMultipleObjects(4, any, FALSE, rng() % 2);
            if (r == WAIT_OBJECT_0) event_takes.fetch_add(1);
            if (r == WAIT_OBJECT_0 + 1) named_takes.fetch_add(1);
            if (r == WAIT_OBJECT_0 + 2) semaphore_takes.fetch_add(1);
            if (r == WAIT_OBJECT_0 + 3) critical();
            ASSERT_TRUE(r < 4 || r == WAIT_TIMEOUT) << r;
            break;
          }
          case 5: {
            const DWORD r = WaitForMultipleObjects(2, all, TRUE, 1);
            if (r == WAIT_OBJECT_0) {
              semaphore_takes.fetch_add(1);
              critical();
            }
            break;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  // What is left: at most one set of each event, and the semaphore's remaining count.
  const int64_t event_left = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  const int64_t named_left = WaitForSingleObject(named, 0) == WAIT_OBJECT_0;
  int64_t semaphore_left = 0;
  while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++semaphore_left;

  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(mutex_entries.load(), guarded);
  EXPECT_EQ(releases.load(), semaphore_takes.load() + semaphore_left);
  EXPECT_LE(semaphore_left, kSemaphoreMax);
  // Sets of a set event merge, so takes may be fewer than sets, never more.
  EXPECT_LE(event_takes.load() + event_left, event_sets.load());
  EXPECT_LE(named_takes.load() + named_left, named_sets.load());
  EXPECT_GT(event_takes.load(), 0);
  EXPECT_GT(named_takes.load(), 0);
  EXPECT_GT(semaphore_takes.load(), 0);
  EXPECT_GT(mutex_entries.load(), 0);
  // Every thread ended owning nothing: another thread takes the mutex at once.
  std::thread([&] {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
    ReleaseMutex(mutex);
  }).join();
}

// Unnamed events are set and taken without the dispatcher lock while no wait is linked to them, and under
// it while one is: waits that take at once, waits that block, and wait-alls that must take both events in
// one step, all on the same two events. No set is taken twice.
TEST(Stress, EventsTakenWithAndWithoutTheDispatcher) {
  constexpr int kThreads = 8;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  Handle first(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle second(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::atomic<int64_t> sets[2] = {0, 0}, takes[2] = {0, 0}, both{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand rng(t + 100);
      const HANDLE pair[] = {first, second};
      while (std::chrono::steady_clock::now() < until) {
        switch (rng() % 5) {
          case 0:
          case 1: {
            const int i = static_cast<int>(rng() % 2);
            sets[i].fetch_add(1);
            SetEvent(pair[i]);
            break;
          }
          case 2: {
            const DWORD r = WaitForMultipleObjects(2, pair, FALSE, rng() % 2);
            ASSERT_TRUE(r < 2 || r == WAIT_TIMEOUT) << r;
            if (r < 2) takes[r].fetch_add(1);
            break;
          }
          case 3: {
            const int i = static_cast<int>(rng() % 2);
            if (WaitForSingleObject(pair[i], rng() % 2) == WAIT_OBJECT_0) takes[i].fetch_add(1);
            break;
          }
          case 4:
            if (WaitForMultipleObjects(2, pair, TRUE, 1) == WAIT_OBJECT_0) {
              takes[0].fetch_add(1);
              takes[1].fetch_add(1);
              both.fetch_add(1);
            }
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  const HANDLE pair[] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const int64_t left = WaitForSingleObject(pair[i], 0) == WAIT_OBJECT_0;
    EXPECT_LE(takes[i].load() + left, sets[i].load()) << i;
    EXPECT_GT(takes[i].load(), 0) << i;
  }
  EXPECT_GT(both.load(), 0);
}
