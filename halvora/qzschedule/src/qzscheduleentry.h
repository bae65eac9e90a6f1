// The scheduler's entries and queues, and the process's cookies.
//
// Cookies come from one counter per process, shared by every scheduler object: the first is 1, -1 is never
// handed out (it means "no cookie"), and after the counter wraps a value still held by a queued entry of any
// scheduler is skipped, so no two queued events ever share a cookie. An entry holds its cookie from scheduling
// until it is destroyed; a periodic event keeps its cookie (and its entry) for all its periods.
//
// Queues: the asynchronous queue is ordered by target time, equal times in scheduling order. Each track's
// synchronous queue is ordered by one strict rule: type 3 entries first, by time, equal times newest first;
// then types 4 and 5 together, by time, equal times in scheduling order.
#pragma once

#include "base/types.h"
#include "com/unknown.h"
#include "idl/halvora.h"

#include <cstdint>
#include <map>
#include <utility>

namespace qzschedule {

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
  uint64_t target = 0;  // FILETIME ticks, UTC
  CookieHold cookie;
  DWORD interval = 0;   // milliseconds; periodic events only
  qz::ComPtr<IQZScheduleEvent> sink;
  uint64_t sequence = 0;  // scheduling order within the scheduler

  LONG Cookie() const { return cookie.Get(); }
};

// The asynchronous queue: by target time; emplace puts an entry after those with the same time.
using AsyncQueue = std::multimap<uint64_t, ScheduleEntry>;

// The place of an entry in its track's queue.
struct SyncKey {
  int rank;           // 0 for type 3, 1 for types 4 and 5
  uint64_t target;
  uint64_t order;     // the sequence (types 4, 5) or its complement (type 3: newest first)
  friend bool operator<(const SyncKey& a, const SyncKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.target != b.target) return a.target < b.target;
    return a.order < b.order;
  }
};
inline SyncKey SyncKeyOf(const ScheduleEntry& e) {
  const int rank = e.type == SET_SyncUpdate_e ? 0 : 1;
  return SyncKey{rank, e.target, rank == 0 ? ~e.sequence : e.sequence};
}
using TrackQueue = std::map<SyncKey, ScheduleEntry>;
using SyncQueues = std::map<LONG, TrackQueue>;  // by track, ascending

// The sync lock of one track.
struct TrackLockInfo {
  LONG count = 0;           // accepted synchronous deliveries not yet released
  LONG locked_cookie = 0;   // the cookie of the last synchronous event delivered
  bool reported = false;    // "missed a sync event" was logged during the current lock
  uint64_t lock_time = 0;   // the target time of the event that took the lock
  uint64_t last_report = 0; // when that warning was last logged (wall ticks)
};

}  // namespace qzschedule
