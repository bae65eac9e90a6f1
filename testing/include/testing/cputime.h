// How busy the test process keeps the processor while it should be idle (a thread that spins on a descriptor
// that never stops reporting shows here).
#pragma once

#include <time.h>

#include <chrono>
#include <thread>

namespace qz::testing {

// The processor time all threads of this process take over `interval` of real time, as a share of that
// interval (1.0: one core kept busy throughout).
inline double CpuShareOver(std::chrono::milliseconds interval) {
  const auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto cpu_start = cpu();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(interval);
  const auto wall = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double>(cpu() - cpu_start).count() / std::chrono::duration<double>(wall).count();
}

}  // namespace qz::testing
