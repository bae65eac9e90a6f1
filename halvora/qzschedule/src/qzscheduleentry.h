// The scheduler's entries and queues, and the process's cookies.
//
// Cookies come from one counter per process, shared by every scheduler object: the first is 1, -1 is never
// handed out (it means "no cookie"), and after the counter wraps a value still held by a queued entry of any
// scheduler is skipped, so no two queued events ever share a cookie. An entry holds its cookie from scheduling
// until it is destroyed; a periodic event keeps its cookie (and its entry) for all its periods.
//
// Queues: the asynchronous queue is ordered by due time, equal times in scheduling order. Each track's
// synchronous queue is ordered by one strict rule: type 3 entries first, by time, equal times newest first;
// then types 4 and 5 together, by time, equal times in scheduling order.
//
// Time: an entry is due on the monotonic clock. Its target, a wall-clock time, is turned into a monotonic due
// time once, when it is booked, from the offset between the two clocks at that moment. When the wall clock is
// stepped (the offset moves by more than kClockStepTicks), an entry booked for a wall time is placed again
// from its target, so it still comes when the wall clock shows it; every other entry keeps its due time, so it
// still comes after the interval it was booked for, and its target moves with the wall clock instead (the
// time handed to its client is in the wall clock's new reckoning).
#pragma once

#include "base/clock.h"
#include "base/types.h"
#include "com/unknown.h"
#include "idl/halvora.h"

#include <cstdint>
#include <map>
#include <utility>

namespace qz::schedule {

// ---- the two clocks ------------------------------------------------------------------------------------------

// The clocks read together and what is a step of the wall clock: ClockReading, ReadClock and IsClockStep of
// base/clock.h.

// A time on one clock moved by an offset (signed), held within the unsigned 64-bit range.
inline uint64_t Shifted(uint64_t ticks, int64_t by) {
  const __int128 moved = static_cast<__int128>(ticks) + by;
  return moved < 0 ? 0 : moved > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(moved);
}

// ---- cookies -------------------------------------------------------------------------------------------------

// The next free cookie, held until Release. Thread-safe.
LONG TakeCookie();
void ReleaseCookie(LONG cookie);
// The counter's value (the last cookie handed out); only for tests.
void SetCookieCounter(LONG counter);

// A cookie held for the life of the holder; moves with it.
class CookieHold {
 public:
  CookieHold() = default;
  explicit CookieHold(LONG cookie) : cookie_(cookie), held_(true) {}
  ~CookieHold() {
    if (held_) ReleaseCookie(cookie_);
  }
  CookieHold(CookieHold&& other) noexcept : cookie_(other.cookie_), held_(std::exchange(other.held_, false)) {}
  CookieHold& operator=(CookieHold&& other) noexcept {
    if (this != &other) {
      if (held_) ReleaseCookie(cookie_);
      cookie_ = other.cookie_;
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  LONG Get() const { return cookie_; }

 private:
  LONG cookie_ = -1;
  bool held_ = false;
};

// ---- entries ----------------------------------------------------------------------------------------------------

// One scheduled event, owned by the queue that holds it (or by the pass delivering it).
struct ScheduleEntry {
  LONG track = 0;
  LONG type = 0;
  uint64_t target = 0;  // FILETIME ticks, UTC: the time handed to the client
  uint64_t due = 0;     // monotonic ticks: when the entry is due; the queues' order
  int64_t offset = 0;   // the clocks' offset (ClockReading::Offset) that target and due were placed with
  bool follows_wall = false;  // booked for a wall time: placed again from its target when the wall clock steps
  CookieHold cookie;
  DWORD interval = 0;   // milliseconds; periodic events only
  qz::ComPtr<IQZScheduleEvent> sink;
  uint64_t sequence = 0;  // scheduling order within the scheduler

  LONG Cookie() const { return cookie.Get(); }

  // Places the entry from its target at a booking.
  void Place(int64_t now_offset) {
    offset = now_offset;
    due = Shifted(target, -now_offset);
  }
  // Brings the entry to the clocks' offset now. True when its due time changed (it follows the wall clock and
  // the clock was stepped): its queue must take it out and put it in again.
  bool FollowClock(int64_t now_offset) {
    if (!IsClockStep(offset, now_offset)) return false;
    if (follows_wall) {
      const uint64_t before = due;
      Place(now_offset);
      return due != before;
    }
    target = Shifted(due, now_offset);
    offset = now_offset;
    return false;
  }
};

// The asynchronous queue: by due time; emplace puts an entry after those with the same time.
using AsyncQueue = std::multimap<uint64_t, ScheduleEntry>;

// The place of an entry in its track's queue.
struct SyncKey {
  int rank;           // 0 for type 3, 1 for types 4 and 5
  uint64_t due;
  uint64_t order;     // the sequence (types 4, 5) or its complement (type 3: newest first)
  friend bool operator<(const SyncKey& a, const SyncKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.due != b.due) return a.due < b.due;
    return a.order < b.order;
  }
};
inline SyncKey SyncKeyOf(const ScheduleEntry& e) {
  const int rank = e.type == SET_SyncUpdate_e ? 0 : 1;
  return SyncKey{rank, e.due, rank == 0 ? ~e.sequence : e.sequence};
}
using TrackQueue = std::map<SyncKey, ScheduleEntry>;
using SyncQueues = std::map<LONG, TrackQueue>;  // by track, ascending

// The sync lock of one track.
struct TrackLockInfo {
  LONG count = 0;           // accepted synchronous deliveries not yet released
  LONG locked_cookie = 0;   // the cookie of the last synchronous event delivered
  bool reported = false;    // "missed a sync event" was logged during the current lock
  uint64_t lock_time = 0;   // the target time of the event that took the lock
  uint64_t last_report = 0; // when that warning was last logged (monotonic ticks)
};

}  // namespace qz::schedule
