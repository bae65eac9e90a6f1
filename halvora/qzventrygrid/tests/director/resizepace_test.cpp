// The resize transition's pace: the lines each wake moves as the counter's readings come in, and when the
// transition gives up its waitable timer for sleeps.
#include "gridresizepace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qz::grid::ResizePace;

constexpr int64_t kTicksPerMs = 10000;  // the platform's counter runs at 10 MHz

struct Case {
  const char* what;
  int64_t period_ms, ms_per_line, lines;
  std::vector<int64_t> wakes_ticks;  // the counter's advance before each wake
  std::vector<int64_t> steps;        // lines moved at each wake
  int64_t zero_wakes;
  bool consecutive_zeros;
  bool timer_in_use;
  int64_t allowance;
};

TEST(ResizePace, WakesBecomeStepsOfWholeLinesAndZeroWakesEndTheTimer) {
  const int64_t ms = kTicksPerMs;
  const Case cases[] = {
      {"on time: two lines every 32 ms", 32, 16, 6, {32 * ms, 32 * ms, 32 * ms}, {2, 2, 2}, 0, false, true, 2},
      {"a late wake makes a larger step", 32, 16, 40, {32 * ms, 80 * ms}, {2, 5}, 0, false, true, 16},
      {"early wakes gather until a period has passed, the remainder carried", 32, 16, 40,
       {20 * ms, 20 * ms, 24 * ms}, {0, 2, 2}, 0, false, true, 16},
      {"fractions of a millisecond carry over", 1, 1, 10, {ms / 2, ms / 2, ms}, {0, 1, 1}, 1, false, true, 8},
      {"the last step is cut to what is left", 32, 16, 3, {64 * ms}, {3}, 0, false, true, 2},
      {"two zero wakes in a row end the timer's use", 32, 16, 40, {32 * ms, 0, 0, 32 * ms}, {2, 0, 0, 2}, 2, true,
       false, 16},
      {"zero wakes apart, beyond the allowance, end it too", 32, 16, 2, {0, ms, 0, ms, 0}, {0, 0, 0, 0, 0}, 3, false,
       false, 2},
      {"zero wakes within the allowance keep it", 32, 16, 40, {0, 32 * ms, 0, 32 * ms}, {0, 2, 0, 2}, 2, false, true,
       16},
      {"a fast move of 180 lines allows 144 zero wakes", 1, 1, 180, {ms}, {1}, 0, false, true, 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t counter = 5000000;
    ResizePace pace(c.period_ms, c.ms_per_line, c.lines, kTicksPerMs, true, counter);
    std::vector<int64_t> steps;
    for (int64_t advance : c.wakes_ticks) {
      counter += advance;
      steps.push_back(pace.Wake(counter));
    }
    EXPECT_EQ(c.steps, steps);
    EXPECT_EQ(c.zero_wakes, pace.ZeroWakes());
    EXPECT_EQ(c.consecutive_zeros, pace.ConsecutiveZeros());
    EXPECT_EQ(c.timer_in_use, pace.TimerInUse());
    EXPECT_EQ(c.allowance, pace.ZeroWakeAllowance());
  }
}

TEST(ResizePace, AMoveEndsWhenAllItsLinesAreMovedAndAMissedTimerIsNotTakenBack) {
  ResizePace pace(32, 16, 4, kTicksPerMs, true, 0);
  EXPECT_FALSE(pace.Done());
  EXPECT_EQ(2, pace.Wake(32 * kTicksPerMs));
  pace.TimerMissed();  // the wait ran past its time-out
  EXPECT_FALSE(pace.TimerInUse());
  EXPECT_EQ(2, pace.Wake(64 * kTicksPerMs));
  EXPECT_TRUE(pace.Done());
  EXPECT_EQ(4, pace.Moved());
  EXPECT_FALSE(pace.TimerInUse());

  // Without a timer from the start the pace is the same, and a counter that seems to go back moves nothing.
  ResizePace sleeping(32, 16, 4, kTicksPerMs, false, 1000000);
  EXPECT_FALSE(sleeping.TimerInUse());
  EXPECT_EQ(0, sleeping.Wake(0));
  EXPECT_EQ(2, sleeping.Wake(1000000 + 32 * kTicksPerMs));
}

}  // namespace
