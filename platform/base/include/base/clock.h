// The process-wide time source. Every component reads time through it (never through the C library or
// std::chrono clocks directly), so a test can replace the real clocks with a virtual clock and run timers,
// time-outs and schedules without sleeping.
//
// Two time lines come from the source:
//   - the wall clock: UTC as FILETIME ticks (100 ns since 1601-01-01); it may be stepped (an operator or the
//     clock updater sets the system time);
//   - the monotonic clock: nanoseconds from an arbitrary origin, never going back; tick counts, performance
//     counters, Sleep, wait time-outs and waitable timers run on it.
//
// The real source reads CLOCK_REALTIME and CLOCK_MONOTONIC. A VirtualClock stands still until a test moves
// it: Advance runs every deadline that falls inside the step (waitable timers, wait time-outs, Sleep), in
// time order, before it returns, and SetWallTime steps only the wall clock. Libraries that keep deadlines
// (the kernel objects) register as ClockListeners, which is how a virtual clock reaches them.
#pragma once

#include "base/types.h"

#include <chrono>
#include <cstdint>
#include <mutex>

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

// "No deadline" on the monotonic time line.
inline constexpr uint64_t kNoDeadline = UINT64_MAX;
// FILETIME ticks (100 ns since 1601-01-01 UTC) at 1970-01-01 UTC, the start of Unix time.
inline constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

// A source of wall and monotonic time.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // UTC wall-clock time in FILETIME ticks.
  virtual uint64_t WallTicks() = 0;
  // Monotonic time in nanoseconds; never decreases.
  virtual uint64_t MonotonicNanos() = 0;
  // True when time passes by itself and the monotonic line is the system's CLOCK_MONOTONIC, so a waiter may
  // sleep in the operating system until a deadline. False when time moves only when the source is moved;
  // deadlines are then met by the source telling the ClockListeners.
  virtual bool IsRealTime() const = 0;
};

// The source in force (the real clocks unless a ScopedTimeSource replaced them).
TimeSource& CurrentTimeSource();
// Shorthands for the source in force.
uint64_t MonotonicNanos();
uint64_t WallTicks();
// For threads that live as long as the process (and so may outlive an installed source): whether the real
// clocks are in force, and the real monotonic clock. Neither touches an installed source.
bool RealTimeInForce();
uint64_t RealClockMonotonicNanos();

// A move of the wall clock against the monotonic clock of this or less is no step but a slew (2 ms).
inline constexpr int64_t kClockStepTicks = 2 * 10000;

// Both clocks of the source in force, read together; the monotonic clock in 100-ns ticks.
struct ClockReading {
  uint64_t wall = 0;       // FILETIME ticks, UTC
  uint64_t monotonic = 0;  // 100-ns ticks
  // Wall minus monotonic ticks: what turns a time on one clock into the other.
  int64_t Offset() const { return static_cast<int64_t>(wall) - static_cast<int64_t>(monotonic); }
};
inline ClockReading ReadClock() {
  TimeSource& source = CurrentTimeSource();
  const uint64_t wall = source.WallTicks();
  return ClockReading{wall, source.MonotonicNanos() / 100};
}
// Whether the offset between the clocks moved from `from` to `to` by more than a slew: the wall clock was set.
inline bool IsClockStep(int64_t from, int64_t to) {
  const __int128 moved = static_cast<__int128>(to) - from;
  return moved > kClockStepTicks || moved < -kClockStepTicks;
}

// Installs a source for the whole process for the guard's lifetime and puts the previous one back after.
// Install before the threads that read time start, and remove after they have stopped.
class ScopedTimeSource {
 public:
  explicit ScopedTimeSource(TimeSource& source);
  ~ScopedTimeSource();
  ScopedTimeSource(const ScopedTimeSource&) = delete;
  ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;

 private:
  TimeSource* previous_;
};

// Something that keeps deadlines on the monotonic line and must hear when a source that does not run by
// itself reaches them. Every call may come from any thread. The calls are made under the registry's lock,
// so a listener's code must not add or remove listeners; reading the time is fine.
class ClockListener {
 public:
  virtual ~ClockListener() = default;
  // The earliest deadline the listener holds, or kNoDeadline.
  virtual uint64_t NextDeadline() = 0;
  // Monotonic time has reached `now`: do everything due at or before it.
  virtual void TimeReached(uint64_t now) = 0;
  // The wall clock was stepped; deadlines given as wall-clock times must be placed again.
  virtual void WallClockStepped() = 0;
  // A different source was installed.
  virtual void SourceChanged() = 0;
  // How many threads are blocked in a wait with a time-out on a source that does not run by itself.
  virtual size_t TimedWaiters() = 0;
};

// Listeners live for the whole process (or until removed); the registry does not own them.
void AddClockListener(ClockListener* listener);
void RemoveClockListener(ClockListener* listener);

// A clock that moves only when told to, for tests. It starts at the real time of its construction (or at
// the given wall time), so deadlines set before it was installed keep their meaning.
class VirtualClock : public TimeSource {
 public:
  VirtualClock();
  explicit VirtualClock(FILETIME start);

  uint64_t WallTicks() override;
  uint64_t MonotonicNanos() override;
  bool IsRealTime() const override { return false; }

  // Moves both clocks forward by `step`. Every deadline inside the step is met in time order, each at its
  // own time (the clocks read that time while it is handled), before Advance returns. Never sleeps.
  void Advance(std::chrono::nanoseconds step);
  // Steps the wall clock to `t`; the monotonic clock does not move. Waitable timers due at a wall-clock time
  // that is now past fire at once.
  void SetWallTime(FILETIME t);
  // Waits, in real time and at most `limit`, until at least `count` threads are blocked in timed waits on
  // this clock (so a test can advance once a worker is waiting). True when they are.
  bool WaitForTimedWaiters(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  // Moves the monotonic clock (and the wall clock with it) to `to`.
  void StepTo(uint64_t to);

  std::mutex advance_mutex_;  // serialises Advance and SetWallTime
  std::mutex mutex_;          // guards the three fields below; never held while listeners run
  uint64_t monotonic_;        // nanoseconds
  uint64_t wall_base_;        // wall ticks at monotonic_base_
  uint64_t monotonic_base_;   // wall time = wall_base_ + (monotonic_ - monotonic_base_) / 100
};

}  // namespace qz

// Win32 names over the same source.
void GetSystemTimeAsFileTime(FILETIME* ft);
// Milliseconds of the monotonic clock (GetTickCount wraps every 49.7 days, as callers expect).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The performance counter runs at 10 MHz (100-ns counts) on the monotonic clock.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
