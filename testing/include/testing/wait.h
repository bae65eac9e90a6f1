// Waiting in tests for a condition another thread or process brings about, with a deadline in real time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qz::testing {

// Asks `done` until it answers true or `timeout` has passed; true when it did. Between asks the thread sleeps
// a short while, so a loaded machine's other threads get the processor instead of this one spinning.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qz::testing
