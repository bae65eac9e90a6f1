// CPerfStopwatch: a stopwatch on the high-resolution performance counter (QueryPerformanceCounter), read in
// microseconds, milliseconds, seconds or raw counter ticks. The scheduler times its clients' handlers and the
// heartbeat's pulses with it; the grid director times its builds.
//
// A stopwatch is reset (no start, no stop count), running (started) or stopped (started and stopped). Start is
// allowed only after a reset, so one measurement is Reset, Start, Stop, GetElapsed. Every operation returns a
// status word: 0 when it did what was asked, else the bits below; a refused operation changes nothing.
//
// Not thread-safe: one thread uses a stopwatch at a time.
#pragma once

#include "base/types.h"

#include <cstdint>

class CPerfStopwatch {
 public:
  enum Units : DWORD { kMicroseconds = 0, kMilliseconds = 1, kSeconds = 2, kTicks = 3 };

  // Status bits.
  static constexpr DWORD kBadUnits = 1;        // SetUnits: no such unit
  static constexpr DWORD kNotRunning = 2;      // Stop: the stopwatch is not running
  static constexpr DWORD kRunning = 4;         // Start, GetElapsed, Reset: the stopwatch is running
  static constexpr DWORD kNotReset = 8;        // Start: stopped and not reset since
  static constexpr DWORD kUnitsUnchanged = 32; // SetUnits: the unit was already in force
  static constexpr DWORD kNeverStarted = 64;   // GetElapsed: nothing was measured since the last reset

  // Reads the counter frequency; the unit is milliseconds.
  CPerfStopwatch();

  // Selects the unit of GetElapsed: the divisor becomes the counter frequency divided by 10^6 or 10^3 (rounded),
  // the frequency itself, or 1.
  DWORD SetUnits(DWORD units);
  DWORD Start();
  DWORD Stop();
  // Stop minus start in the unit, rounded to the nearest unit. 0 is written when the status is not 0.
  DWORD GetElapsed(uint64_t* elapsed) const;
  // Clears the start and stop counts.
  DWORD Reset();

  DWORD GetUnits() const { return units_; }

 private:
  static uint64_t Counter();

  uint64_t frequency_ = 0;  // counts per second
  uint64_t divisor_ = 1;    // counts per unit
  DWORD units_ = kMilliseconds;
  uint64_t start_ = 0;      // 0: not started since the last reset
  uint64_t stop_ = 0;       // 0: not stopped since the last start
};
