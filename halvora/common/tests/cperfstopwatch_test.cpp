// The performance-counter stopwatch on a virtual clock: its states, the status of refused operations, and the
// rounding of each unit.
#include "halvora/cperfstopwatch.h"

#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::nanoseconds;

// Runs the stopwatch on a virtual clock, so that elapsed time is exactly what a test advances and
// the rounding can be checked to the tick.
class StopwatchTest : public ::testing::Test {
 protected:
  StopwatchTest() : use_clock_(clock_) {}

  // Measures `step` of virtual time in the unit given.
  uint64_t Measure(DWORD units, nanoseconds step) {
    // Each measurement gets a new watch, because a stopped one would refuse Start until it is
    // reset. SetUnits is not checked, since asking for milliseconds answers kUnitsUnchanged on a
    // new watch.
    CPerfStopwatch watch;
    watch.SetUnits(units);
    EXPECT_EQ(0u, watch.Start());
    clock_.Advance(step);
    EXPECT_EQ(0u, watch.Stop());
    // The 99 is a value that no row expects, so a reading that was never written would show up as
    // a failure.
    uint64_t elapsed = 99;
    EXPECT_EQ(0u, watch.GetElapsed(&elapsed));
    return elapsed;
  }

  // The clock is declared before the time source that uses it. Members are built in this order and
  // destroyed in reverse, so the clock outlives its user.
  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_;
};

TEST_F(StopwatchTest, EachUnitRoundsToTheNearestUnit) {
  struct Row {
    DWORD units;
    nanoseconds step;
    uint64_t expected;
  } rows[] = {
      {CPerfStopwatch::kMilliseconds, nanoseconds(2'499'900), 2},  // 2.4999 ms
      {CPerfStopwatch::kMilliseconds, nanoseconds(2'500'000), 3},  // half a unit rounds up
      {CPerfStopwatch::kMicroseconds, nanoseconds(1'999'400), 1999},
      {CPerfStopwatch::kMicroseconds, nanoseconds(1'999'600), 2000},
      {CPerfStopwatch::kSeconds, nanoseconds(1'400'000'000), 1},
      {CPerfStopwatch::kSeconds, nanoseconds(1'600'000'000), 2},
      {CPerfStopwatch::kTicks, nanoseconds(1'234'500), 12345},  // the counter runs at 10 MHz
      {CPerfStopwatch::kMilliseconds, nanoseconds(0), 0},
  };
  // One tick is 100 ns, so a millisecond is 10000 ticks. The first row advances 24999 ticks, just
  // under two and a half units, and reads 2; the second advances 25000 and reads 3.
  for (const Row& r : rows) {
    EXPECT_EQ(r.expected, Measure(r.units, r.step)) << "units " << r.units << ", " << r.step.count() << " ns";
  }
}

TEST_F(StopwatchTest, StartsInMillisecondsAndReportsAnUnchangedOrUnknownUnit) {
  CPerfStopwatch watch;
  EXPECT_EQ(DWORD{CPerfStopwatch::kMilliseconds}, watch.GetUnits());
  EXPECT_EQ(CPerfStopwatch::kUnitsUnchanged, watch.SetUnits(CPerfStopwatch::kMilliseconds));
  // 4 lies just above kTicks and -1 below zero, so both ends of the range check are covered. The
  // check of GetUnits below shows that a refused value leaves the unit alone.
  EXPECT_EQ(CPerfStopwatch::kBadUnits, watch.SetUnits(4));
  EXPECT_EQ(CPerfStopwatch::kBadUnits, watch.SetUnits(-1));
  EXPECT_EQ(DWORD{CPerfStopwatch::kMilliseconds}, watch.GetUnits());
  EXPECT_EQ(0u, watch.SetUnits(CPerfStopwatch::kMicroseconds));
  EXPECT_EQ(DWORD{CPerfStopwatch::kMicroseconds}, watch.GetUnits());
}

TEST_F(StopwatchTest, RefusedOperationsReportTheStateAndChangeNothing) {
  CPerfStopwatch watch;
  uint64_t elapsed = 99;
  // Reset: nothing measured yet.
  EXPECT_EQ(CPerfStopwatch::kNeverStarted, watch.GetElapsed(&elapsed));
  // The 99 set above is overwritten: a refused reading still sets the output to zero.
  EXPECT_EQ(0u, elapsed);
  EXPECT_EQ(CPerfStopwatch::kNotRunning, watch.Stop());
  EXPECT_EQ(0u, watch.Start());
  clock_.Advance(std::chrono::milliseconds(5));
  // Running.
  EXPECT_EQ(CPerfStopwatch::kRunning, watch.Start());
  EXPECT_EQ(CPerfStopwatch::kRunning, watch.GetElapsed(&elapsed));
  EXPECT_EQ(CPerfStopwatch::kRunning, watch.Reset());
  EXPECT_EQ(0u, watch.Stop());
  // Stopped: the measurement stays until a reset; another start needs one.
  clock_.Advance(std::chrono::milliseconds(5));
  // The clock has moved another 5 ms since the first Stop. This refused Stop must not take a new
  // reading, or the elapsed time below would be 10 instead of 5.
  EXPECT_EQ(CPerfStopwatch::kNotRunning, watch.Stop());
  EXPECT_EQ(CPerfStopwatch::kNotReset, watch.Start());
  EXPECT_EQ(0u, watch.GetElapsed(&elapsed));
  EXPECT_EQ(5u, elapsed);
  EXPECT_EQ(0u, watch.Reset());
  // After the reset the old 5 ms are gone and the watch answers as if new, which also allows the
  // Start below.
  EXPECT_EQ(CPerfStopwatch::kNeverStarted, watch.GetElapsed(&elapsed));
  EXPECT_EQ(0u, watch.Start());
}

TEST_F(StopwatchTest, KeepsTheRefusalsThatChangeStateInItsStatusWord) {
  CPerfStopwatch watch;
  EXPECT_EQ(0u, watch.GetStatus());
  uint64_t elapsed = 0;
  // Answers that only describe the state are not kept.
  EXPECT_EQ(CPerfStopwatch::kNeverStarted, watch.GetElapsed(&elapsed));
  EXPECT_EQ(CPerfStopwatch::kUnitsUnchanged, watch.SetUnits(CPerfStopwatch::kMilliseconds));
  EXPECT_EQ(0u, watch.GetStatus());
  EXPECT_EQ(CPerfStopwatch::kNotRunning, watch.Stop());
  EXPECT_EQ(CPerfStopwatch::kNotRunning, watch.GetElapsedRunning(&elapsed));
  EXPECT_EQ(CPerfStopwatch::kBadUnits, watch.SetUnits(7));
  // The codes are separate bits that accumulate. kNotRunning was refused twice, by Stop and by
  // GetElapsedRunning, and still appears as one bit.
  EXPECT_EQ(CPerfStopwatch::kNotRunning | CPerfStopwatch::kBadUnits, watch.GetStatus());
  EXPECT_EQ(0u, watch.Start());
  EXPECT_EQ(CPerfStopwatch::kRunning, watch.GetElapsed(&elapsed));
  // GetElapsed has just answered kRunning, yet that bit is absent from the status word. The
  // refused Reset below is what adds it.
  EXPECT_EQ(CPerfStopwatch::kNotRunning | CPerfStopwatch::kBadUnits, watch.GetStatus());
  EXPECT_EQ(CPerfStopwatch::kRunning, watch.Reset());
  EXPECT_EQ(0u, watch.Stop());
  EXPECT_EQ(CPerfStopwatch::kNotReset, watch.Start());
  EXPECT_EQ(CPerfStopwatch::kNotRunning | CPerfStopwatch::kBadUnits | CPerfStopwatch::kRunning |
                CPerfStopwatch::kNotReset,
            watch.GetStatus());
  // A reset keeps the status word.
  EXPECT_EQ(0u, watch.Reset());
  EXPECT_EQ(CPerfStopwatch::kNotRunning | CPerfStopwatch::kBadUnits | CPerfStopwatch::kRunning |
                CPerfStopwatch::kNotReset,
            watch.GetStatus());
}

TEST_F(StopwatchTest, ReadsTheTimeSoFarWhileRunningAndAnyUnitAfterwards) {
  CPerfStopwatch watch;
  EXPECT_EQ(0u, watch.Start());
  clock_.Advance(std::chrono::microseconds(1'499));  // 14990 ticks
  DWORD so_far = 99;
  EXPECT_EQ(0u, watch.GetElapsedRunning(&so_far));
  // 1.499 ms is below one and a half units and rounds down to 1.
  EXPECT_EQ(1u, so_far);
  clock_.Advance(std::chrono::microseconds(1));  // 15000 ticks: half a millisecond rounds up
  EXPECT_EQ(0u, watch.GetElapsedRunning(&so_far));
  EXPECT_EQ(2u, so_far);
  clock_.Advance(std::chrono::milliseconds(2'000));
  EXPECT_EQ(0u, watch.Stop());
  DWORD elapsed = 0;
  EXPECT_EQ(0u, watch.GetElapsed(&elapsed));
  // The total is 1.5 ms + 2000 ms = 2001.5 ms, which rounds up to 2002. The readings taken while
  // running did not move the start.
  EXPECT_EQ(2002u, elapsed);
  EXPECT_EQ(0u, watch.SetUnits(CPerfStopwatch::kSeconds));  // the same measurement in seconds
  EXPECT_EQ(0u, watch.GetElapsed(&elapsed));
  // 2.0015 s rounds to 2. The conversion starts from the ticks again, not from the 2002 ms read
  // before.
  EXPECT_EQ(2u, elapsed);
}

TEST_F(StopwatchTest, ThirtyTwoBitReadingsSaturateInsteadOfWrapping) {
  CPerfStopwatch watch;
  watch.SetUnits(CPerfStopwatch::kTicks);
  EXPECT_EQ(0u, watch.Start());
  clock_.Advance(std::chrono::seconds(500));  // 5 * 10^9 ticks, beyond 32 bits
  DWORD running = 0;
  EXPECT_EQ(0u, watch.GetElapsedRunning(&running));
  // A plain cast to 32 bits would give 5,000,000,000 - 4,294,967,296 = 705,032,704, which looks
  // like a valid reading. The largest DWORD shows that the value did not fit.
  EXPECT_EQ(0xFFFFFFFFu, running);
  EXPECT_EQ(0u, watch.Stop());
  DWORD narrow = 0;
  uint64_t wide = 0;
  EXPECT_EQ(0u, watch.GetElapsed(&narrow));
  EXPECT_EQ(0u, watch.GetElapsed(&wide));
  EXPECT_EQ(0xFFFFFFFFu, narrow);
  EXPECT_EQ(5'000'000'000u, wide);
}

}  // namespace
