// The system time adjustment of the virtual clock in force, behind the machine-control library's
// GetSystemTimeAdjustment, SetSystemTimeAdjustment and SetSystemTime while a test runs on a virtual clock.
//
// The model has a tick (the 100-ns units the clock adds at each clock interrupt, 156,250 unless a test sets
// another), an adjustment and an enabled flag. While the adjustment is enabled the wall clock runs at
// adjustment/tick against the monotonic clock; disabling it puts the rate back to 1. Setting the time steps
// the wall clock (waitable timers due at a wall-clock time follow it; monotonic time does not move). Every
// call is recorded as one line. Two switches let a test see the failures a site sees: without the
// system-time privilege the changing calls fail with 1314, and another program may hold an adjustment (the
// query then reports it enabled at that value). Installing or removing a time source starts the model
// again from its defaults.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

inline constexpr DWORD kVirtualClockDefaultIncrement = 156250;

// True while the source in force is a virtual clock.
bool VirtualClockInForce();

// Test settings of the model.
void SetVirtualClockIncrement(DWORD increment);
void SetVirtualClockPrivilege(bool held);
// Non-zero: another program holds the adjustment enabled at this value; 0: nobody does.
void SetVirtualAdjustmentHeldElsewhere(DWORD adjustment);
// The calls made since the source was installed, one line each, in order:
//   "GetSystemTimeAdjustment"
//   "SetSystemTimeAdjustment adjustment=<n> disabled=<0|1>"
//   "SetSystemTime <YYYY-MM-DD hh:mm:ss.fffffff>" (UTC)
// A refused call ends with " refused=<error>".
std::vector<std::string> VirtualClockCalls();

// The calls, each returning ERROR_SUCCESS or the Win32 error.
DWORD VirtualGetSystemTimeAdjustment(DWORD* adjustment, DWORD* increment, BOOL* disabled);
DWORD VirtualSetSystemTimeAdjustment(DWORD adjustment, BOOL disabled);
DWORD VirtualSetSystemTime(uint64_t utc_ticks);

// UTC FILETIME ticks as "YYYY-MM-DD hh:mm:ss.fffffff" (the form the recorded lines use).
std::string UtcTicksText(uint64_t ticks);

// Monotonic nanoseconds until the wall clock of the source in force shows `wall_ticks` more, at the rate
// it runs at now (waitable timers due at a wall-clock time are placed with it).
uint64_t MonotonicNanosForWallTicks(uint64_t wall_ticks);

}  // namespace qz
