// The rotation's query window and the texts of its stored-procedure calls: pure rules of the grid director's
// rotation cache, kept apart so that they read (and test) as the tables they are.
#pragma once

#include "base/types.h"

#include <string>

namespace qz::grid {

// The start of the header slot that shows `time`: slots of `minutesPerSlot` counted from the top of the hour,
// each shown from `advanceMinutes` before it begins; moved by `slots` slots; milliseconds removed. The caller
// makes sure minutesPerSlot is at least 1.
FILETIME HeaderSlotStart(const FILETIME& time, LONG minutesPerSlot, LONG advanceMinutes, LONG slots);

// The query window of a reference time: the header slot's start on a whole minute, and that plus the shown
// slots.
struct QueryWindow {
  FILETIME begin;
  FILETIME end;
};
QueryWindow QueryTimes(const FILETIME& reference, LONG minutesPerSlot, LONG advanceMinutes, LONG timeslots);

// "MM/DD/YYYY hh:mm" of a UTC time, as the rotation procedures take it.
std::u16string WindowText(const FILETIME& time);

// The command text of query attempt 1, 2 or 3 for a window, the act and the reset flag.
std::u16string RotationQuery(int attempt, bool backupProcedure, const QueryWindow& window, LONG actId, bool reset);

}  // namespace qz::grid
