// Nanoseconds as the kernel's timed calls take them.
#pragma once

#include <cstdint>
#include <ctime>

namespace qz::kernel {

inline timespec ToTimespec(uint64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000ull);
  ts.tv_nsec = static_cast<long>(ns % 1000000000ull);  // NOLINT: timespec's own field type
  return ts;
}

}  // namespace qz::kernel
