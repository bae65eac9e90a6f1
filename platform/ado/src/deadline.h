// The time limit of one database operation (a command time-out or a connection time-out), on the platform's
// time source: a test that installs a virtual clock decides when a wait for a locked database runs out.
#pragma once

#include "base/clock.h"

#include <cstdint>

namespace qz::ado {

class Deadline {
 public:
  // No limit.
  Deadline() = default;
  // `seconds` from now; 0 or less means no limit.
  static Deadline In(int32_t seconds) {
    Deadline d;
    if (seconds > 0) {
      d.limited_ = true;
      d.at_ = MonotonicNanos() + static_cast<uint64_t>(seconds) * 1000000000ull;
    }
    return d;
  }

  bool Expired() const { return limited_ && MonotonicNanos() >= at_; }

  // Pauses for up to `ms` milliseconds, never past the deadline. False when the deadline has passed.
  bool Pause(uint32_t ms) const;

 private:
  bool limited_ = false;
  uint64_t at_ = 0;  // monotonic nanoseconds
};

}  // namespace qz::ado
