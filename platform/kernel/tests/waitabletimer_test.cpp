// Waitable timers on the virtual clock: one-shot and periodic, manual and synchronisation, relative and
// absolute due times (the latter following steps of the wall clock), cancelling; one timer on the real clock.
#include "testsupport.h"

#include "testing/handles.h"

#include <gtest/gtest.h>

#include <chrono>

using kernel_test::BlockedWaits;
using kernel_test::Handle;
using namespace std::chrono_literals;

namespace {

// A negative due time means relative to now, counted in units of 100 ns, so one millisecond is
// 10000 units: 1000 ms becomes -10000000.
LARGE_INTEGER Relative(std::chrono::milliseconds ms) {
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(ms.count()) * 10000;
  return due;
}

// A positive due time is a point on the wall clock, in the same 100 ns ticks as a FILETIME. The
// value must stay above zero to be read as absolute.
LARGE_INTEGER Absolute(uint64_t filetime_ticks) {
  LARGE_INTEGER due;
  due.QuadPart = static_cast<LONGLONG>(filetime_ticks);
  return due;
}

using qz::testing::Signalled;

// Each test starts from the same wall time on its own virtual clock. clock_ must be declared
// before use_, which takes it in its constructor and is destroyed first.
class TimerTest : public ::testing::Test {
 protected:
  qz::VirtualClock clock_{qz::TicksToFileTime(133000000000000000ull)};
  qz::ScopedTimeSource use_{clock_};
};

}  // namespace

TEST_F(TimerTest, OneShotFiresOnceAtItsDueTime) {
  for (BOOL manual : {TRUE, FALSE}) {
    Handle t(CreateWaitableTimerW(nullptr, manual, nullptr));
    LARGE_INTEGER due = Relative(1000ms);
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    clock_.Advance(999ms);
    EXPECT_FALSE(Signalled(t));
    clock_.Advance(1ms);
    // For a synchronisation timer this check also takes the signal, which is why the same check on
    // the next line expects false for it and true for a manual one.
    EXPECT_TRUE(Signalled(t));
    EXPECT_EQ(manual != FALSE, Signalled(t)) << "a manual timer stays signalled, a synchronisation timer is taken";
    clock_.Advance(10s);
    EXPECT_EQ(manual != FALSE, Signalled(t)) << "no second expiry";
  }
}

TEST_F(TimerTest, PeriodicKeepsItsPhase) {
  // A synchronisation timer is used so that a successful check clears the signal and the next
  // period can be seen on its own.
  Handle t(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due = Relative(1000ms);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 300, nullptr, nullptr, FALSE));
  clock_.Advance(1000ms);
  EXPECT_TRUE(Signalled(t));
  // Expiries at 1300, 1600, 1900 ms: each is seen once.
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(299ms);
    EXPECT_FALSE(Signalled(t)) << i;
    clock_.Advance(1ms);
    EXPECT_TRUE(Signalled(t)) << i;
  }
  // A step over several periods signals once and keeps the phase (next at 2800 after 2500).
  clock_.Advance(650ms);  // now 2550
  // The step from 1900 to 2550 passes the expiries at 2200 and 2500, yet leaves a single signal to
  // take.
  EXPECT_TRUE(Signalled(t));
  EXPECT_FALSE(Signalled(t));
  // 2550 + 249 = 2799, one millisecond before the next expiry. A timer that restarted its period
  // at 2550 would fire at 2850 instead.
  clock_.Advance(249ms);
  EXPECT_FALSE(Signalled(t));
  clock_.Advance(1ms);
  EXPECT_TRUE(Signalled(t));
}

TEST_F(TimerTest, PeriodicWakesAWaitingThreadEveryPeriod) {
  Handle t(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due = Relative(100ms);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 100, nullptr, nullptr, FALSE));
  for (int tick = 0; tick < 5; ++tick) {
    BlockedWaits waits(clock_);
    // The 150 ms timeout lies beyond the 100 ms step below, so WAIT_OBJECT_0 can only come from
    // the timer.
    waits.Start([&] { return WaitForSingleObject(t, 150); });
    clock_.Advance(100ms);
    waits.Join();
    EXPECT_EQ(WAIT_OBJECT_0, waits.result(0)) << tick;
  }
}

TEST_F(TimerTest, SettingAgainRestartsAndClearsTheSignal) {
  Handle t(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  LARGE_INTEGER due = Relative(10ms);
  SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  clock_.Advance(10ms);
  EXPECT_TRUE(Signalled(t));
  due = Relative(50ms);
  SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  // Checks do not clear a manual timer, so only the second SetWaitableTimer can have removed the
  // signal.
  EXPECT_FALSE(Signalled(t));
  clock_.Advance(49ms);
  EXPECT_FALSE(Signalled(t));
  clock_.Advance(1ms);
  EXPECT_TRUE(Signalled(t));
}

TEST_F(TimerTest, CancelStopsExpiriesButKeepsTheSignal) {
  Handle t(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  LARGE_INTEGER due = Relative(10ms);
  SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  EXPECT_TRUE(CancelWaitableTimer(t));
  clock_.Advance(1s);
  EXPECT_FALSE(Signalled(t));

  // due still holds 10 ms, which counts from this call and not from the first one.
  SetWaitableTimer(t, &due, 10, nullptr, nullptr, FALSE);
  clock_.Advance(10ms);
  // This time the cancel comes after the first expiry, so the signal is already there and has to
  // survive it.
  EXPECT_TRUE(CancelWaitableTimer(t));
  EXPECT_TRUE(Signalled(t));
}

TEST_F(TimerTest, AbsoluteDueTimeFollowsTheWallClock) {
  const uint64_t now = qz::FileTimeToTicks(qz::CurrentFileTime());
  const uint64_t in_10s = now + 10 * 10000000ull;
  Handle absolute(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  Handle relative(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  LARGE_INTEGER a = Absolute(in_10s), r = Relative(10s);
  SetWaitableTimer(absolute, &a, 0, nullptr, nullptr, FALSE);
  SetWaitableTimer(relative, &r, 0, nullptr, nullptr, FALSE);

  // Stepping the wall clock past the due time fires the absolute timer at once; the relative one waits
  // for the monotonic clock.
  clock_.SetWallTime(qz::TicksToFileTime(in_10s));
  EXPECT_TRUE(Signalled(absolute));
  EXPECT_FALSE(Signalled(relative));
  clock_.Advance(10s);
  EXPECT_TRUE(Signalled(relative));

  // A step back delays it by as much; a due time already past fires at once.
  const uint64_t wall = qz::FileTimeToTicks(qz::CurrentFileTime());
  // Due 5 s ahead, then the wall clock goes back 5 s: the timer is now 10 s away, so 9 s is too
  // early and one more second fires it.
  a = Absolute(wall + 5 * 10000000ull);
  SetWaitableTimer(absolute, &a, 0, nullptr, nullptr, FALSE);
  clock_.SetWallTime(qz::TicksToFileTime(wall - 5 * 10000000ull));
  clock_.Advance(9s);
  EXPECT_FALSE(Signalled(absolute));
  clock_.Advance(1s);
  EXPECT_TRUE(Signalled(absolute));
  // One tick is the smallest absolute time, far behind the wall clock.
  a = Absolute(1);
  SetWaitableTimer(absolute, &a, 0, nullptr, nullptr, FALSE);
  EXPECT_TRUE(Signalled(absolute));
}

TEST_F(TimerTest, BadArguments) {
  Handle t(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due = Relative(1ms);
  struct Case {
    const LARGE_INTEGER* due;
    LONG period;
    PTIMERAPCROUTINE routine;
    DWORD error;
  } cases[] = {
      {nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
      {&due, -1, nullptr, ERROR_INVALID_PARAMETER},
      {&due, 0, [](LPVOID, DWORD, DWORD) {}, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    // Clears the error left by the previous case, so the check below sees only this call's result.
    SetLastError(0);
    EXPECT_FALSE(SetWaitableTimer(t, c.due, c.period, c.routine, nullptr, FALSE));
    EXPECT_EQ(c.error, GetLastError());
  }
  // A valid handle of the wrong kind must be refused like a bad one.
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(SetWaitableTimer(e, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(nullptr, CreateWaitableTimerW(nullptr, FALSE, u"named"));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
}

TEST(RealClockTimer, FiresWithoutAVirtualClock) {
  Handle t(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due = Relative(20ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(t, &due, 20, nullptr, nullptr, FALSE));
  // The first wait ends after the 20 ms due time and the second after the 20 ms period, hence the
  // 40 ms below. The 5000 ms timeout only keeps a failure from hanging; lateness is not checked,
  // since a busy machine may add some.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}
