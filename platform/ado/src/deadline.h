// The time limit of one database operation (a command time-out or a connection time-out), with the pause
// used between attempts on a locked database.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace qz::ado {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No limit.
  Deadline() = default;
  // `seconds` from now; 0 or less means no limit.
  static Deadline In(int32_t seconds) {
    Deadline d;
    if (seconds > 0) {
      d.limited_ = true;
      d.at_ = Clock::now() + std::chrono::seconds(seconds);
    }
    return d;
  }

  bool Expired() const { return limited_ && Clock::now() >= at_; }

  // Pauses for up to `ms` milliseconds, never past the deadline. False when the deadline has passed.
  bool Pause(int ms) const {
    auto wait = std::chrono::milliseconds(ms);
    if (limited_) {
      auto now = Clock::now();
      if (now >= at_) return false;
      wait = std::min<std::chrono::milliseconds>(wait, std::chrono::duration_cast<std::chrono::milliseconds>(at_ - now) +
                                                          std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(wait);
    return true;
  }

 private:
  bool limited_ = false;
  Clock::time_point at_{};
};

}  // namespace qz::ado
