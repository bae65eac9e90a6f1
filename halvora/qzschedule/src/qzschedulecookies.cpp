// The process's schedule cookies; see qzscheduleentry.h.
#include "qzscheduleentry.h"

#include <mutex>
#include <vector>

namespace qz::schedule {
namespace {

// The cookies of entries that still exist: an open-addressing set (linear probing), so taking and giving back a
// cookie allocates nothing in the steady state.
class HeldCookies {
 public:
  HeldCookies() : slots_(kInitialSlots, kEmpty) {}

  bool Contains(LONG cookie) const {
    for (size_t i = Home(cookie);; i = (i + 1) & Mask()) {
      if (slots_[i] == kEmpty) return false;
      if (slots_[i] == cookie) return true;
    }
  }
  void Insert(LONG cookie) {
    if ((used_ + 1) * 2 > slots_.size()) Rehash(size_ * 4 > slots_.size() ? slots_.size() * 2 : slots_.size());
    size_t i = Home(cookie);
    while (slots_[i] != kEmpty && slots_[i] != kGone) i = (i + 1) & Mask();
    if (slots_[i] == kEmpty) ++used_;
    slots_[i] = cookie;
    ++size_;
  }
  void Erase(LONG cookie) {
    for (size_t i = Home(cookie);; i = (i + 1) & Mask()) {
      if (slots_[i] == kEmpty) return;
      if (slots_[i] == cookie) {
        slots_[i] = kGone;
        --size_;
        return;
      }
    }
  }

 private:
  static constexpr int64_t kEmpty = INT64_MIN;
  static constexpr int64_t kGone = INT64_MIN + 1;
  static constexpr size_t kInitialSlots = 1024;

  size_t Mask() const { return slots_.size() - 1; }
  size_t Home(LONG cookie) const {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(cookie)) * 0x9E3779B97F4A7C15ull) >> 20) &
           Mask();
  }
  // Rebuilds the table with `slots` slots (a power of two), dropping the tombstones.
  void Rehash(size_t slots) {
    std::vector<int64_t> old(slots, kEmpty);
    old.swap(slots_);
    used_ = size_ = 0;
    for (int64_t v : old)
      if (v != kEmpty && v != kGone) Insert(static_cast<LONG>(v));
  }

  std::vector<int64_t> slots_;
  size_t size_ = 0;  // cookies held
  size_t used_ = 0;  // slots not empty (cookies and tombstones)
};

struct Cookies {
  std::mutex mutex;
  uint32_t counter = 0;  // guarded by mutex: the last value handed out
  HeldCookies held;      // guarded by mutex
  bool wrapped = false;  // guarded by mutex: the counter has passed 2^32 - 1 at least once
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
    if (c.wrapped && c.held.Contains(cookie)) continue;
    c.held.Insert(cookie);
    return cookie;
  }
}

void ReleaseCookie(LONG cookie) {
  Cookies& c = TheCookies();
  std::lock_guard lock(c.mutex);
  c.held.Erase(cookie);
}

void SetCookieCounter(LONG counter) {
  Cookies& c = TheCookies();
  std::lock_guard lock(c.mutex);
  // Moving the counter may skip a wrap: from here on every value is checked.
  c.counter = static_cast<uint32_t>(counter);
  c.wrapped = true;
}

}  // namespace qz::schedule
