// Helpers shared by the kernel tests: a handle owner, and threads that are known to be blocked in a wait
// (under a virtual clock a timed wait is counted by WaitForTimedWaiters once it sleeps).
#pragma once

#include "base/clock.h"
#include "kernel/kernel.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace kernel_test {

// The helper program the process and named-object tests start.
inline std::string Helper() { return qz::testing::BinDir() + "/qzkernel_helper"; }

// WaitForMultipleObjects for any one of the handles.
inline DWORD WaitAny(std::initializer_list<HANDLE> handles, DWORD ms) {
  return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.begin(), FALSE, ms);
}

// The exit code GetExitCodeProcess gives for the process.
inline DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

// Closes its handle at the end of the scope.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  operator HANDLE() const { return h_; }

 private:
  HANDLE h_;
};

// Threads that each run one wait under an installed VirtualClock; Start returns once they all sleep.
class BlockedWaits {
 public:
  explicit BlockedWaits(qz::VirtualClock& clock) : clock_(clock) {}
  ~BlockedWaits() { Join(); }

  // Starts a thread running `wait` (which must use a time-out on the virtual clock) and returns once it
  // and every thread started before it is asleep. Its result goes to results()[i] in start order.
  // Start every thread before releasing any of them.
  void Start(std::function<DWORD()> wait) {
    const size_t index = threads_.size();
    ASSERT_LT(index, kMax);
    threads_.emplace_back([this, index, wait = std::move(wait)] { results_[index] = wait(); });
    ASSERT_TRUE(clock_.WaitForTimedWaiters(threads_.size())) << "the wait did not block";
  }
  void Join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Valid after Join.
  DWORD result(size_t i) const { return results_[i]; }
  size_t Count(DWORD result) const {
    size_t n = 0;
    for (size_t i = 0; i < threads_.size(); ++i) n += results_[i] == result;
    return n;
  }

 private:
  static constexpr size_t kMax = 16;
  qz::VirtualClock& clock_;
  std::vector<std::thread> threads_;
  DWORD results_[kMax] = {};  // each written by its own thread, read after Join
};

}  // namespace kernel_test
