// Small time and number helpers of the grid director, free of any object state.
#pragma once

#include "base/types.h"

#include <cstdint>

namespace qz::grid {

inline uint64_t Ticks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME FromTicks(uint64_t t) {
  return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFFu), static_cast<DWORD>(t >> 32)};
}
// ft moved by a signed number of milliseconds (never below 0).
inline FILETIME AddMs(const FILETIME& ft, int64_t ms) {
  const int64_t t = static_cast<int64_t>(Ticks(ft)) + ms * 10000;
  return FromTicks(t < 0 ? 0 : static_cast<uint64_t>(t));
}
// Milliseconds from a to b (negative when b is earlier).
inline int64_t DiffMs(const FILETIME& a, const FILETIME& b) {
  return (static_cast<int64_t>(Ticks(b)) - static_cast<int64_t>(Ticks(a))) / 10000;
}

// The first build time of a display start at `start`: its whole second, half a second on, after the start
// delay.
inline FILETIME StartBuildTime(const FILETIME& start, DWORD startDelayMs) {
  const uint64_t t = Ticks(start);
  return AddMs(FromTicks(t - t % 10000000ULL), 500 + static_cast<int64_t>(startDelayMs));
}

// A take's duration in milliseconds as the frames (thirtieths of a second) that IQZTake::Create takes, rounded
// to the nearest frame; values of 0 or less stay as they are (no duration, the standing take's -1).
inline LONG DurationMsToFrames(LONG ms) {
  if (ms <= 0) return ms;
  return static_cast<LONG>((static_cast<int64_t>(ms) * 3 + 50) / 100);
}

// A setting in seconds as milliseconds, clamped to what 32 bits hold.
inline DWORD SecondsToMs(DWORD seconds) {
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(ms);
}

}  // namespace qz::grid
