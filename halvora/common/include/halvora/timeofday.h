// Booking a time of a take's line on the scheduler: the take's promo time, the end of its act, a scene's or a
// page's play time, and a device's lead before one of them. These are times of day (the screenplay's Play_Time
// and what follows from it), so they are booked through IQZScheduleWallClock and still come when the site's
// clock shows them after the clock is set back or forward. Times counted from now (frames, scrolling, fades, a
// poll) are booked with ScheduleEvent and keep their intervals instead.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

namespace qz::halvora {

// Books the event for the time of day `at`; a scheduler without IQZScheduleWallClock books it as ScheduleEvent
// does. The result, the cookie and the error info are the scheduler's (both interfaces report on errors).
inline HRESULT ScheduleAtTimeOfDay(IQZSchedule* schedule, IUnknown* sink, FILETIME at, LONG track, LONG type,
                                   LONG* cookie) {
  if (!schedule) return E_POINTER;
  qz::ComPtr<IQZScheduleWallClock> wall;
  if (SUCCEEDED(schedule->QueryInterface(&wall)) && wall)
    return wall->ScheduleWallClockEvent(sink, at, track, type, cookie);
  return schedule->ScheduleEvent(sink, at, track, type, cookie);
}

}  // namespace qz::halvora
