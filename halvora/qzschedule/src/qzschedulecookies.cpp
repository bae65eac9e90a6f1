// The process's schedule cookies; see qzscheduleentry.h.
#include "qzscheduleentry.h"

#include <mutex>
#include <unordered_set>

namespace qzschedule {
namespace {

struct Cookies {
  std::mutex mutex;
  uint32_t counter = 0;            // guarded by mutex: the last value handed out
  std::unordered_set<LONG> held;   // guarded by mutex: cookies of entries that still exist
  bool wrapped = false;            // guarded by mutex: the counter has passed 2^32 - 1 at least once
};

Cookies& TheCookies() {
  static Cookies* cookies = new Cookies;  // used by entries until the very end of the process
  return *cookies;
}

}  // namespace

LONG TakeCookie() {
  Cookies& c = TheCookies();
  std::lock_guard lock(c.mutex);
  for (;;) {
    if (++c.counter == 0) c.wrapped = true;
    const LONG cookie = static_cast<LONG>(c.counter);
    if (cookie == -1) continue;
    // Before the first wrap every value is new; after it a value may still be held by a queued entry.
    if (c.wrapped && c.held.contains(cookie)) continue;
    c.held.insert(cookie);
    return cookie;
  }
}

void ReleaseCookie(LONG cookie) {
  Cookies& c = TheCookies();
  std::lock_guard lock(c.mutex);
  c.held.erase(cookie);
}

void SetCookieCounter(LONG counter) {
  Cookies& c = TheCookies();
  std::lock_guard lock(c.mutex);
  // Moving the counter may skip a wrap: from here on every value is checked.
  c.counter = static_cast<uint32_t>(counter);
  c.wrapped = true;
}

}  // namespace qzschedule
