// Waits: wait-any over every kind of object and its lowest-index rule, wait-all's all-or-nothing taking,
// abandoned mutexes, time-outs on the virtual clock, and the errors of bad arguments.
#include "testsupport.h"

#include "kernel/descriptorwait.h"

#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using kernel_test::BlockedWaits;
using kernel_test::Handle;
using namespace std::chrono_literals;

using kernel_test::WaitAny;

namespace {

DWORD WaitAll(std::initializer_list<HANDLE> handles, DWORD ms) {
  return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.begin(), TRUE, ms);
}

LONG SemaphoreCount(HANDLE s) {
  // Reads the count without changing it: a release of the maximum fails and reports the count.
  LONG previous = -1;
  ReleaseSemaphore(s, 0x7FFFFFFF, &previous);
  return previous;
}

// Whether the thread is seen asleep ('S' in its /proc status) twenty looks in a row within ten seconds. A
// thread that keeps waking itself is seen so at most for a look or two (when it waits for a lock).
bool FallsAsleep(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto until = std::chrono::steady_clock::now() + 10s;
  int asleep = 0;
  while (asleep < 20 && std::chrono::steady_clock::now() < until) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');  // the name in parentheses may hold spaces
    asleep = end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S' ? asleep + 1 : 0;
  }
  return asleep == 20;
}

DWORD WaitOnEvent(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0 ? 5 : 6; }

}  // namespace

// Six kinds of object, signalled one at a time from the highest index down: each time the wait reports the
// newly signalled object, which is the lowest signalled one.
TEST(Wait, AnyOverEveryKindReportsTheLowestSignalledIndex) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle semaphore(CreateSemaphoreW(nullptr, 0, 5, nullptr));
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  Handle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  Handle thread_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle thread(CreateThread(nullptr, 0, WaitOnEvent, thread_stop.get(), 0, nullptr));
  Handle process(qz::SpawnProcess({qz::testing::BinDir() + "/qzkernel_helper", "sleep"}));
  ASSERT_NE(nullptr, process.get());

  // A thread owns the mutex until told to let go.
  Handle mutex_taken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle mutex_release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(mutex_taken);
    WaitForSingleObject(mutex_release, INFINITE);
    ReleaseMutex(mutex);
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex_taken, INFINITE));

  const HANDLE all[] = {event, semaphore, mutex, timer, thread, process};
  auto wait_any = [&](DWORD ms) { return WaitForMultipleObjects(6, all, FALSE, ms); };
  EXPECT_EQ(WAIT_TIMEOUT, wait_any(0));

  EXPECT_TRUE(TerminateProcess(process, 3));
  EXPECT_EQ(WAIT_OBJECT_0 + 5, wait_any(INFINITE));
  SetEvent(thread_stop);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  EXPECT_EQ(WAIT_OBJECT_0 + 4, wait_any(0));
  LARGE_INTEGER due;
  due.QuadPart = -10000;  // 1 ms
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
  clock.Advance(1ms);
  EXPECT_EQ(WAIT_OBJECT_0 + 3, wait_any(0));
  SetEvent(mutex_release);
  owner.join();
  EXPECT_EQ(WAIT_OBJECT_0 + 2, wait_any(0));  // now owned by this thread
  EXPECT_TRUE(ReleaseMutex(mutex));
  ReleaseSemaphore(semaphore, 1, nullptr);
  EXPECT_EQ(WAIT_OBJECT_0 + 1, wait_any(0));
  SetEvent(event);
  EXPECT_EQ(WAIT_OBJECT_0 + 0, wait_any(0));
}

TEST(Wait, AnyTakesOnlyTheObjectItReports) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle s1(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  Handle e(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle s2(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitAny({a, s1, e, s2}, 0));
  EXPECT_EQ(0, SemaphoreCount(s1));
  EXPECT_EQ(1, SemaphoreCount(s2));
  EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitAny({a, s1, e, s2}, 0));  // the auto-reset event, taken
  EXPECT_EQ(WAIT_OBJECT_0 + 3, WaitAny({a, s1, e, s2}, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitAny({a, s1, e, s2}, 0));
}

TEST(Wait, AllTakesEveryObjectOrNone) {
  Handle e1(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle s(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  Handle e2(CreateEventW(nullptr, FALSE, FALSE, nullptr));

  EXPECT_EQ(WAIT_TIMEOUT, WaitAll({e1, s, m, e2}, 0));
  // Nothing was taken: the event is still set, the count still 1, and another thread can take the mutex.
  EXPECT_EQ(1, SemaphoreCount(s));
  std::thread([&] {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
    ReleaseMutex(m);
  }).join();

  SetEvent(e2);
  EXPECT_EQ(WAIT_OBJECT_0, WaitAll({e1, s, m, e2}, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e1, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e2, 0));
  EXPECT_EQ(0, SemaphoreCount(s));
  EXPECT_TRUE(ReleaseMutex(m));  // the wait made this thread the owner
}

// A wait-all that can be satisfied at once over unnamed events, from each set of them signalled beforehand:
// it takes every auto-reset event when all are signalled and nothing otherwise, whether or not another wait
// is linked to them (one blocked wait-all on the first event and one never set keeps it watched).
TEST(Wait, AllOverEventsTakesAllOrNothing) {
  struct Case {
    const char* what;
    bool set[4];  // auto, auto, manual, manual
  };
  const Case cases[] = {
      {"all set", {true, true, true, true}},
      {"an auto-reset one missing", {true, false, true, true}},
      {"the first missing", {false, true, true, true}},
      {"a manual-reset one missing", {true, true, true, false}},
      {"only the first", {true, false, false, false}},
      {"none", {false, false, false, false}},
  };
  for (const bool watched : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (watched ? ", watched" : ""));
      qz::VirtualClock clock;
      qz::ScopedTimeSource use(clock);
      Handle e[4] = {Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)), Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
                     Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)), Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
      Handle never(CreateEventW(nullptr, FALSE, FALSE, nullptr));
      BlockedWaits waits(clock);
      if (watched) waits.Start([&] { return WaitAll({e[0], never}, 60000); });
      for (int i = 0; i < 4; ++i)
        if (c.set[i]) SetEvent(e[i]);
      const bool all = c.set[0] && c.set[1] && c.set[2] && c.set[3];
      EXPECT_EQ(all ? WAIT_OBJECT_0 : WAIT_TIMEOUT, WaitAll({e[0], e[1], e[2], e[3]}, 0));
      if (watched) {
        EXPECT_TRUE(clock.WaitForTimedWaiters(1, 0ms));  // the other wait still blocks
        clock.Advance(60s);
        waits.Join();
        EXPECT_EQ(WAIT_TIMEOUT, waits.result(0));
      }
      for (int i = 0; i < 4; ++i) {
        const bool left_set = c.set[i] && !(all && i < 2);  // a satisfied wait takes the auto-reset ones only
        EXPECT_EQ(left_set ? WAIT_OBJECT_0 : WAIT_TIMEOUT, WaitForSingleObject(e[i], 0)) << "event " << i;
      }
    }
  }
}

// A wait-all that looks at three events while another thread, at the same moment, takes one of them, resets
// the manual-reset one or sets the one still missing. Every round must end as if one of the two had gone
// first: exactly one side gets an event both raced for (never neither), the wait-all takes every auto-reset
// event or leaves them all, and what the other side did is neither lost nor undone.
TEST(Wait, AllOverEventsRacingOtherChanges) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle m(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  enum Other { kTakeFirst, kTakeLast, kReset, kSetLast };
  struct Race {
    const char* what;
    Other other;
  };
  const Race races[] = {{"take the first", kTakeFirst}, {"take the last", kTakeLast}, {"reset", kReset},
                        {"set the last", kSetLast}};
  for (const Race& race : races) {
    constexpr int kRounds = 2000;
    std::atomic<int> go{0};
    std::atomic<int> arrived{0};
    std::vector<DWORD> waited(kRounds), other(kRounds);
    // Each round both threads start when `go` reaches the round's number, and report back through `arrived`.
    auto start = [&](int round) {
      for (int g = go.load(std::memory_order_acquire); g < round; g = go.load(std::memory_order_acquire))
        go.wait(g, std::memory_order_acquire);
    };
    auto done = [&] {
      arrived.fetch_add(1, std::memory_order_acq_rel);
      arrived.notify_all();
    };
    std::thread waiter([&] {
      for (int r = 1; r <= kRounds; ++r) {
        start(r);
        waited[r - 1] = WaitAll({a, m, b}, 0);
        done();
      }
    });
    std::thread racer([&] {
      for (int r = 1; r <= kRounds; ++r) {
        start(r);
        switch (race.other) {
          case kTakeFirst: other[r - 1] = WaitForSingleObject(a, 0); break;
          case kTakeLast: other[r - 1] = WaitForSingleObject(b, 0); break;
          case kReset: other[r - 1] = ResetEvent(m) ? WAIT_OBJECT_0 : WAIT_FAILED; break;
          case kSetLast: other[r - 1] = SetEvent(b) ? WAIT_OBJECT_0 : WAIT_FAILED; break;
        }
        done();
      }
    });
    std::string wrong;  // the first round that went wrong
    for (int r = 1; r <= kRounds; ++r) {
      SetEvent(a);
      SetEvent(m);
      if (race.other != kSetLast) SetEvent(b);
      arrived.store(0, std::memory_order_release);
      go.store(r, std::memory_order_release);
      go.notify_all();
      for (int n = arrived.load(std::memory_order_acquire); n < 2; n = arrived.load(std::memory_order_acquire))
        arrived.wait(n, std::memory_order_acquire);
      const DWORD w = waited[r - 1];
      const DWORD o = other[r - 1];
      const bool took_all = w == WAIT_OBJECT_0;
      const bool a_left = WaitForSingleObject(a, 0) == WAIT_OBJECT_0;
      const bool b_left = WaitForSingleObject(b, 0) == WAIT_OBJECT_0;
      bool sound = took_all || w == WAIT_TIMEOUT;
      switch (race.other) {
        case kTakeFirst:
          sound = sound && took_all != (o == WAIT_OBJECT_0) && !a_left && b_left == !took_all;
          break;
        case kTakeLast:
          sound = sound && took_all != (o == WAIT_OBJECT_0) && a_left == !took_all && !b_left;
          break;
        case kReset:
        case kSetLast:
          sound = sound && o == WAIT_OBJECT_0 && a_left == !took_all && b_left == !took_all;
          break;
      }
      if (race.other == kReset) sound = sound && WaitForSingleObject(m, 0) == WAIT_TIMEOUT;
      if (!sound && wrong.empty()) {
        wrong = std::string(race.what) + ", round " + std::to_string(r) + ": wait-all " + std::to_string(w) +
                ", other side " + std::to_string(o) + ", first left " + std::to_string(a_left) + ", last left " +
                std::to_string(b_left);
      }
    }
    waiter.join();
    racer.join();
    EXPECT_EQ("", wrong);
  }
}

// A wait-all that may find everything set or may have to sleep, round after round against a thread setting
// its events one after the other: every round ends with the wait satisfied, none with its time-out.
TEST(Wait, AllIsWokenWhetherItLooksOrSleeps) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle turn(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  constexpr int kRounds = 2000;
  std::thread setter([&] {
    for (int r = 0; r < kRounds; ++r) {
      SetEvent(a);
      if (r % 3 == 0) SwitchToThread();
      SetEvent(c);
      SetEvent(b);
      WaitForSingleObject(turn, INFINITE);
      ResetEvent(c);
    }
  });
  int satisfied = 0;
  DWORD first_other = WAIT_OBJECT_0;
  for (int r = 0; r < kRounds; ++r) {
    const DWORD w = WaitAll({a, b, c}, 10000);
    if (w == WAIT_OBJECT_0)
      ++satisfied;
    else if (first_other == WAIT_OBJECT_0)
      first_other = w;
    SetEvent(turn);
  }
  setter.join();
  EXPECT_EQ(kRounds, satisfied) << "first other result " << first_other;
}

// Named events change outside this process's lock, so a wait-all takes them first and gives back what it
// took when a later one is not there.
TEST(Wait, AllOverNamedEventsGivesBackWhatItTook) {
  Handle first(CreateEventW(nullptr, FALSE, TRUE, u"wait-all-first"));
  Handle second(CreateEventW(nullptr, FALSE, FALSE, u"wait-all-second"));
  Handle local(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WAIT_TIMEOUT, WaitAll({local, first, second}, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));  // given back, then taken here
  SetEvent(first);
  SetEvent(second);
  EXPECT_EQ(WAIT_OBJECT_0, WaitAll({local, first, second}, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitAny({first, second}, 0));
}

// A blocked wait-all over named events takes the one that is there and gives it back each time it looks. Its
// own give-back must not wake it again: it sleeps like any other blocked wait instead of looking over and over
// for as long as it waits, and what it gave back stays free for others to take.
TEST(Wait, BlockedAllOverNamedEventsSleeps) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle first(CreateEventW(nullptr, FALSE, TRUE, u"sleeping-all-first"));
  Handle second(CreateEventW(nullptr, FALSE, FALSE, u"sleeping-all-second"));
  std::atomic<pid_t> tid{0};
  BlockedWaits waits(clock);
  waits.Start([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    return WaitAll({first, second}, 60000);
  });
  EXPECT_TRUE(FallsAsleep(tid));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));  // given back, then taken here
  EXPECT_TRUE(FallsAsleep(tid));
  SetEvent(first);
  EXPECT_TRUE(FallsAsleep(tid));
  SetEvent(second);
  waits.Join();
  EXPECT_EQ(WAIT_OBJECT_0, waits.result(0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitAny({first, second}, 0));  // both taken by the wait-all
}

// A blocked wait-all leaves the objects that are ready to others until the last one comes.
TEST(Wait, BlockedAllLeavesReadyObjectsToOthers) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle e1(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle e2(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  BlockedWaits waits(clock);
  waits.Start([&] { return WaitAll({e1, e2}, 60000); });
  SetEvent(e1);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e1, 0));  // still free for this thread to take
  SetEvent(e1);
  SetEvent(e2);
  waits.Join();
  EXPECT_EQ(WAIT_OBJECT_0, waits.result(0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitAny({e1, e2}, 0));  // both taken by the wait-all
}

TEST(Wait, AbandonedMutexIsReportedOnceWithItsIndex) {
  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  Handle m2(CreateMutexW(nullptr, FALSE, nullptr));
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread([&] {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m2, 0));
  }).join();  // ends owning both

  EXPECT_EQ(WAIT_ABANDONED_0 + 1, WaitAny({e, m}, 0));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitAny({e, m}, 0));  // owned now; the abandonment was reported once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  SetEvent(e);
  EXPECT_EQ(WAIT_ABANDONED_0 + 2, WaitAll({e, m, m2}, 0));
  EXPECT_TRUE(ReleaseMutex(m2));
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Wait, TimeOutsFollowTheVirtualClock) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  BlockedWaits waits(clock);
  waits.Start([&] { return WaitForSingleObject(e, 1000); });
  waits.Start([] {
    Sleep(1500);
    return DWORD{0};
  });
  clock.Advance(999ms);
  EXPECT_TRUE(clock.WaitForTimedWaiters(2, 0ms));  // neither is due yet
  clock.Advance(1ms);
  EXPECT_TRUE(clock.WaitForTimedWaiters(1, 0ms));
  EXPECT_FALSE(clock.WaitForTimedWaiters(2, 0ms));
  clock.Advance(500ms);
  waits.Join();
  EXPECT_EQ(WAIT_TIMEOUT, waits.result(0));
}

// A wait until a clock time ends when the clock reaches it, however much of the way the clock went before the
// wait began; one already past only looks, and a signal still ends it first.
TEST(Wait, UntilADeadlineCountsFromTheClockNotFromTheWait) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const uint64_t deadline = qz::MonotonicNanos() + 100'000'000;  // 100 ms on
  clock.Advance(60ms);  // most of the way, before anyone waits
  BlockedWaits waits(clock);
  waits.Start([&] { return qz::WaitForSingleObjectUntil(e, deadline); });
  DWORD forEver = 0;
  std::thread untimed([&] { forEver = qz::WaitForSingleObjectUntil(e, qz::kNoDeadline); });
  clock.Advance(39ms);
  EXPECT_TRUE(clock.WaitForTimedWaiters(1, 0ms));
  clock.Advance(1ms);  // 100 ms since the deadline was worked out
  EXPECT_FALSE(clock.WaitForTimedWaiters(1, 0ms));
  waits.Join();
  EXPECT_EQ(WAIT_TIMEOUT, waits.result(0));
  clock.Advance(1h);
  ASSERT_TRUE(SetEvent(e));
  untimed.join();
  EXPECT_EQ(WAIT_OBJECT_0, forEver);

  EXPECT_EQ(WAIT_TIMEOUT, qz::WaitForSingleObjectUntil(e, deadline));
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(WAIT_OBJECT_0, qz::WaitForSingleObjectUntil(e, deadline));
  EXPECT_EQ(WAIT_FAILED, qz::WaitForSingleObjectUntil(nullptr, qz::kNoDeadline));
}

// The same for several objects and for a sleep: waits begun 60 ms into a 100 ms span end together when the
// clock reaches its end, a signal ends a wait-any or completes a wait-all first, and a past deadline only looks.
TEST(Wait, ManyAndSleepUntilADeadlineCountFromTheClockNotFromTheWait) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const HANDLE both[] = {a, b};
  const uint64_t deadline = qz::MonotonicNanos() + 100'000'000;
  clock.Advance(60ms);
  BlockedWaits waits(clock);
  waits.Start([&] { return qz::WaitForMultipleObjectsUntil(2, both, FALSE, deadline); });
  waits.Start([&] { return qz::WaitForMultipleObjectsUntil(2, both, TRUE, deadline); });
  waits.Start([&] {
    qz::SleepUntil(deadline);
    return DWORD{WAIT_TIMEOUT};
  });
  clock.Advance(39ms);
  EXPECT_TRUE(clock.WaitForTimedWaiters(3, 0ms));
  clock.Advance(1ms);
  waits.Join();
  EXPECT_EQ(3u, waits.Count(WAIT_TIMEOUT));

  // Signals, with the deadline far off and then already past.
  for (const uint64_t until : {qz::MonotonicNanos() + uint64_t{3'600'000'000'000}, deadline}) {
    SCOPED_TRACE(until == deadline ? "past" : "far off");
    ASSERT_TRUE(SetEvent(b));
    EXPECT_EQ(WAIT_OBJECT_0 + 1, qz::WaitForMultipleObjectsUntil(2, both, FALSE, until));
    EXPECT_EQ(WAIT_TIMEOUT, qz::WaitForMultipleObjectsUntil(2, both, FALSE, deadline));  // b was taken
    ASSERT_TRUE(SetEvent(a));
    EXPECT_EQ(WAIT_TIMEOUT, qz::WaitForMultipleObjectsUntil(2, both, TRUE, deadline));
    ASSERT_TRUE(SetEvent(b));
    EXPECT_EQ(WAIT_OBJECT_0, qz::WaitForMultipleObjectsUntil(2, both, TRUE, until));
    EXPECT_EQ(WAIT_OBJECT_0, qz::WaitForMultipleObjectsUntil(1, both, FALSE, until));  // manual reset: still set
    ASSERT_TRUE(ResetEvent(a));
  }
  // For ever: a signal given later ends it.
  std::thread untimed([&] {
    EXPECT_EQ(WAIT_OBJECT_0 + 1, qz::WaitForMultipleObjectsUntil(2, both, FALSE, qz::kNoDeadline));
  });
  clock.Advance(1h);
  ASSERT_TRUE(SetEvent(b));
  untimed.join();
  qz::SleepUntil(deadline);  // past: returns at once

  SetLastError(0);
  EXPECT_EQ(WAIT_FAILED, qz::WaitForMultipleObjectsUntil(0, both, FALSE, deadline));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  const HANDLE twice[] = {a, a};
  EXPECT_EQ(WAIT_FAILED, qz::WaitForMultipleObjectsUntil(2, twice, TRUE, qz::kNoDeadline));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  const HANDLE bad[] = {a, nullptr};
  EXPECT_EQ(WAIT_FAILED, qz::WaitForMultipleObjectsUntil(2, bad, FALSE, qz::kNoDeadline));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

// Deadlines inside one Advance are met in time order: the wait due first times out before the timer fires,
// so the timer goes to the wait that was still there, though the other waited on it longer.
TEST(Wait, OneAdvanceMeetsDeadlinesInTimeOrder) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due;
  due.QuadPart = -200 * 10000LL;
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  BlockedWaits waits(clock);
  waits.Start([&] { return WaitForSingleObject(timer, 100); });  // first in line, due at 100 ms
  waits.Start([&] { return WaitForSingleObject(timer, 300); });
  clock.Advance(1s);
  waits.Join();
  EXPECT_EQ(WAIT_TIMEOUT, waits.result(0));
  EXPECT_EQ(WAIT_OBJECT_0, waits.result(1));
}

// A wait-any that watches a descriptor as well: its readiness ends the wait after the objects (a signalled one
// comes first and is taken), a signal or the clock's deadline ends a wait that sleeps in poll, a deadline
// already past still looks at the descriptor, and named events, which such a wait cannot sleep on, are refused.
TEST(Wait, AnyWatchingADescriptor) {
  int pipe_fds[2];
  ASSERT_EQ(0, pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK));
  auto drain = [&] {
    char buf[16];
    while (read(pipe_fds[0], buf, sizeof buf) > 0) {
    }
  };
  Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle named(CreateEventW(nullptr, TRUE, TRUE, u"descriptor-wait"));
  const HANDLE one[] = {e};
  const HANDLE with_named[] = {e, named};
  auto wait = [&](const HANDLE* handles, DWORD count, short* revents, uint64_t deadline) {
    return qz::WaitForMultipleObjectsOrDescriptorUntil(count, handles, pipe_fds[0], POLLIN, revents, deadline);
  };
  short revents = -1;
  EXPECT_EQ(WAIT_TIMEOUT, wait(one, 1, &revents, 0));  // only a look
  ASSERT_EQ(1, write(pipe_fds[1], "x", 1));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, wait(one, 1, &revents, 0));
  EXPECT_TRUE(revents & POLLIN);
  EXPECT_EQ(WAIT_OBJECT_0 + 1, wait(one, 1, &revents, qz::kNoDeadline));
  SetEvent(e);
  EXPECT_EQ(WAIT_OBJECT_0, wait(one, 1, &revents, qz::kNoDeadline));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));  // the auto-reset event was taken
  SetLastError(0);
  EXPECT_EQ(WAIT_FAILED, wait(with_named, 2, &revents, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(named, 0));  // refused before anything was taken or looked at
  drain();

  {
    qz::VirtualClock clock;
    qz::ScopedTimeSource use(clock);
    Handle e2(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle e3(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE two[] = {e2};
    const HANDLE three[] = {e3};
    const uint64_t now = qz::CurrentTimeSource().MonotonicNanos();
    short unused[3];
    BlockedWaits waits(clock);
    waits.Start([&] { return wait(one, 1, &unused[0], now + 3'000'000'000ull); });
    waits.Start([&] { return wait(two, 1, &unused[1], now + 1'000'000'000ull); });
    waits.Start([&] { return wait(three, 1, &unused[2], now + 3'000'000'000ull); });
    SetEvent(e);                 // ends the first
    clock.Advance(1000ms);       // the second's deadline
    EXPECT_TRUE(clock.WaitForTimedWaiters(1));
    ASSERT_EQ(1, write(pipe_fds[1], "y", 1));  // the third, whose event stays unset
    waits.Join();
    EXPECT_EQ(WAIT_OBJECT_0, waits.result(0));
    EXPECT_EQ(WAIT_TIMEOUT, waits.result(1));
    EXPECT_EQ(WAIT_OBJECT_0 + 1, waits.result(2));
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(Wait, RealClockTimeOut) {
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Wait, BadArgumentsFail) {
  Handle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle closed_source(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE closed = closed_source.get();
  DuplicateHandle(GetCurrentProcess(), closed, GetCurrentProcess(), nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : many) h = e;

  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  };
  const HANDLE bad_second[] = {e, closed};
  const HANDLE pseudo[] = {GetCurrentThread()};
  const HANDLE twice[] = {e, e};
  Handle unset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const HANDLE twice_around_unset[] = {e, unset, e};
  // Twenty distinct events, the last named again at the end.
  std::deque<Handle> distinct;
  std::vector<HANDLE> twice_among_many;
  for (int i = 0; i < 20; ++i) twice_among_many.push_back(distinct.emplace_back(CreateEventW(nullptr, TRUE, TRUE, nullptr)));
  twice_among_many.push_back(twice_among_many.back());
  const Case cases[] = {
      {"no handles", 0, many, FALSE, ERROR_INVALID_PARAMETER},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"closed handle", 2, bad_second, FALSE, ERROR_INVALID_HANDLE},
      {"pseudo-handle", 1, pseudo, FALSE, ERROR_INVALID_HANDLE},
      {"same object twice in wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {"same object twice in a wait-all that could not be satisfied", 3, twice_around_unset, TRUE, ERROR_INVALID_PARAMETER},
      {"same object twice among many in wait-all", static_cast<DWORD>(twice_among_many.size()), twice_among_many.data(),
       TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(c.count, c.handles, c.all, 0)) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
  }
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(closed, 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // A wait-any may name one object twice, and all 64 slots may be used.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, twice, FALSE, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0));
}
