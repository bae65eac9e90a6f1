// The process-wide time source. Every component reads time through it (never through the C library or
// std::chrono clocks directly), so a test can replace the real clocks with a virtual clock and run timers,
// time-outs and schedules without sleeping.
#pragma once

#include "base/types.h"

#include <cstdint>

namespace qz {

// The current UTC wall-clock time as a FILETIME (100-ns ticks since 1601-01-01).
FILETIME CurrentFileTime();

// The FILETIME <-> 64-bit tick helpers used wherever times are compared or offset.
constexpr uint64_t FileTimeToTicks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME TicksToFileTime(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace qz

// Win32 names over the same source.
void GetSystemTimeAsFileTime(FILETIME* ft);
