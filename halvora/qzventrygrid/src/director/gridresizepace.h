// The pace of a resize transition (gridresize.cpp), apart from the clock and the timer that drive it: the
// counter's reading at each wake becomes whole elapsed milliseconds, a step falls due once a period of them has
// gathered, and it moves a line for every `msPerLine` of them, so late wakes make larger steps and the move
// ends on time.
//
// It also keeps the rules by which a transition gives up its waitable timer and sleeps instead: a wake that
// finds no whole millisecond passed is a zero wake; the first two in a row, or more of them than the allowance
// (80 % of the wakes the move should take, at least 2), end the timer's use, as does a timer wait that runs
// past its time-out (TimerMissed).
#pragma once

#include <algorithm>
#include <cstdint>

namespace qz::grid {

class ResizePace {
 public:
  // `lines`: the whole move; `ticksPerMs`: counter ticks per millisecond; `timer`: whether a waitable timer
  // gives the pace at the start; `counter`: the counter's reading at the start.
  ResizePace(int64_t periodMs, int64_t msPerLine, int64_t lines, int64_t ticksPerMs, bool timer, int64_t counter)
      : period_(std::max<int64_t>(periodMs, 1)),
        per_line_(std::max<int64_t>(msPerLine, 1)),
        lines_(std::max<int64_t>(lines, 0)),
        ticks_per_ms_(std::max<int64_t>(ticksPerMs, 1)),
        timer_(timer),
        last_(counter) {
    const int64_t expected_wakes = lines_ / std::max<int64_t>(period_ / per_line_, 1);
    allowance_ = expected_wakes <= 2 ? 2 : expected_wakes * 8 / 10;
  }

  // A wake with the counter reading `counter`: the lines of the step due now (0: none yet), never more than
  // the move has left.
  int64_t Wake(int64_t counter) {
    tick_carry_ += std::max<int64_t>(counter - last_, 0);
    last_ = std::max(last_, counter);
    const int64_t elapsed = tick_carry_ / ticks_per_ms_;
    tick_carry_ %= ticks_per_ms_;
    if (elapsed == 0) {
      ++zero_wakes_;
      if (previous_zero_ && !consecutive_zeros_) {
        consecutive_zeros_ = true;
        timer_ = false;
      }
      if (zero_wakes_ > allowance_) timer_ = false;
    }
    previous_zero_ = elapsed == 0;
    ms_carry_ += elapsed;
    if (ms_carry_ < period_) return 0;
    const int64_t step = std::min(ms_carry_ / per_line_, lines_ - moved_);
    ms_carry_ %= per_line_;
    moved_ += step;
    return step;
  }
  // A timer wait ended without the timer firing: sleeps from now on.
  void TimerMissed() { timer_ = false; }

  bool TimerInUse() const { return timer_; }
  bool Done() const { return moved_ >= lines_; }
  int64_t Moved() const { return moved_; }
  int64_t ZeroWakes() const { return zero_wakes_; }
  int64_t ZeroWakeAllowance() const { return allowance_; }
  bool ConsecutiveZeros() const { return consecutive_zeros_; }

 private:
  const int64_t period_;
  const int64_t per_line_;
  const int64_t lines_;
  const int64_t ticks_per_ms_;
  int64_t allowance_ = 2;
  bool timer_;
  int64_t last_;
  int64_t tick_carry_ = 0;
  int64_t ms_carry_ = 0;
  int64_t moved_ = 0;
  int64_t zero_wakes_ = 0;
  bool previous_zero_ = false;
  bool consecutive_zeros_ = false;
};

}  // namespace qz::grid
