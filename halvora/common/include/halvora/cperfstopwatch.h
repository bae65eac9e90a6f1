// CPerfStopwatch: a stopwatch on the high-resolution performance counter (QueryPerformanceCounter), read in
// microseconds, milliseconds, seconds or raw counter ticks. The scheduler times its clients' handlers and the
// heartbeat's pulses with it; the grid director times its scrolling.
//
// A stopwatch is armed (reset: no start, no stop count), running (started) or stopped (started and stopped).
// Start is allowed only when armed, so one measurement is Reset, Start, Stop, GetElapsed; GetElapsedRunning
// reads the time so far while running. Every operation returns a status word: 0 when it did what was asked,
// else one of the bits below; a refused operation changes nothing. The refusals marked "kept" are also ORed
// into a status word that lives as long as the stopwatch (GetStatus).
//
// Elapsed values are the tick difference rounded to the nearest whole unit, exact halves up; the 32-bit forms
// saturate at 0xFFFFFFFF instead of wrapping. A counter too slow for the unit (a divisor that would round to 0
// ticks) counts one tick per unit.
//
// Not thread-safe: one thread uses a stopwatch at a time.
#pragma once

#include "base/types.h"

#include <cstdint>

class CPerfStopwatch {
 public:
  enum Units : DWORD { kMicroseconds = 0, kMilliseconds = 1, kSeconds = 2, kTicks = 3 };

  // Status bits.
  static constexpr DWORD kNotRunning = 2;       // Stop, GetElapsedRunning: not running (kept)
  static constexpr DWORD kRunning = 4;          // Start, Reset: running (kept); GetElapsed: running (not kept)
  static constexpr DWORD kNotReset = 8;         // Start: stopped and not reset since (kept)
  static constexpr DWORD kBadUnits = 16;        // SetUnits: no such unit (kept)
  static constexpr DWORD kUnitsUnchanged = 32;  // SetUnits: the unit was already in force (not kept)
  static constexpr DWORD kNeverStarted = 64;    // GetElapsed: nothing measured since the last reset (not kept)

  // Reads the counter frequency; the unit is milliseconds; armed.
  CPerfStopwatch();
  // Stops a running stopwatch, then resets it.
  ~CPerfStopwatch();
  CPerfStopwatch(const CPerfStopwatch&) = delete;
  CPerfStopwatch& operator=(const CPerfStopwatch&) = delete;

  // Selects the unit of the elapsed operations: the divisor becomes the counter frequency divided by 10^6 or
  // 10^3 (rounded), the frequency itself, or 1.
  DWORD SetUnits(LONG units);
  DWORD Start();
  DWORD Stop();
  // Stop minus start in the unit. 0 is written when the status is not 0.
  DWORD GetElapsed(uint64_t* elapsed) const;
  DWORD GetElapsed(DWORD* elapsed) const;
  // Now minus start in the unit, while running (the stopwatch keeps running). 0 is written otherwise.
  DWORD GetElapsedRunning(uint64_t* elapsed);
  DWORD GetElapsedRunning(DWORD* elapsed);
  // Clears the start and stop counts and arms the stopwatch.
  DWORD Reset();

  DWORD GetUnits() const { return units_; }
  // The refusals kept since construction, ORed together.
  DWORD GetStatus() const { return status_; }

 private:
  static uint64_t Counter();
  uint64_t InUnits(uint64_t ticks) const { return (ticks + divisor_ / 2) / divisor_; }
  static DWORD Saturated(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(value); }
  DWORD Keep(DWORD code) {
    status_ |= code;
    return code;
  }

  DWORD status_ = 0;
  uint64_t frequency_ = 0;  // counts per second
  uint64_t divisor_ = 1;    // counts per unit, at least 1
  DWORD units_ = kMilliseconds;
  bool running_ = false;
  bool armed_ = true;
  uint64_t start_ = 0;      // counter at Start; 0 when armed
  uint64_t stop_ = 0;       // counter at Stop; 0 until stopped
};
