// The time source: the real clocks, the replaceable source in force, the listener registry and the
// virtual clock that tests install.
#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <time.h>
#include <vector>

namespace qz {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDeltaSeconds = 11644473600ull;

uint64_t RealWallTicks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<uint64_t>(ts.tv_sec) + kEpochDeltaSeconds) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

uint64_t RealMonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

class RealClock final : public TimeSource {
 public:
  uint64_t WallTicks() override { return RealWallTicks(); }
  uint64_t MonotonicNanos() override { return RealMonotonicNanos(); }
  bool IsRealTime() const override { return true; }
};

// Process-wide state, never destroyed: threads may read time while the process exits.
TimeSource& RealSource() {
  static RealClock* clock = new RealClock;
  return *clock;
}

std::atomic<TimeSource*>& SourceSlot() {
  static std::atomic<TimeSource*>* slot = new std::atomic<TimeSource*>(&RealSource());
  return *slot;
}

struct ListenerRegistry {
  // Held while listeners are called, so a listener is never removed in the middle of a call. Listener code
  // must not add or remove listeners.
  std::mutex mutex;
  std::vector<ClockListener*> listeners;  // guarded by mutex
};

ListenerRegistry& Listeners() {
  static ListenerRegistry* registry = new ListenerRegistry;
  return *registry;
}

template <class F>
void ForEachListener(F&& f) {
  ListenerRegistry& r = Listeners();
  std::lock_guard lock(r.mutex);
  for (ClockListener* l : r.listeners) f(l);
}

uint64_t EarliestListenerDeadline() {
  uint64_t next = kNoDeadline;
  ForEachListener([&](ClockListener* l) { next = std::min(next, l->NextDeadline()); });
  return next;
}

}  // namespace

FILETIME CurrentFileTime() { return TicksToFileTime(CurrentTimeSource().WallTicks()); }

TimeSource& CurrentTimeSource() { return *SourceSlot().load(std::memory_order_acquire); }
uint64_t MonotonicNanos() { return CurrentTimeSource().MonotonicNanos(); }
uint64_t WallTicks() { return CurrentTimeSource().WallTicks(); }
bool RealTimeInForce() { return SourceSlot().load(std::memory_order_acquire) == &RealSource(); }
uint64_t RealClockMonotonicNanos() { return RealMonotonicNanos(); }

ScopedTimeSource::ScopedTimeSource(TimeSource& source)
    : previous_(SourceSlot().exchange(&source, std::memory_order_acq_rel)) {
  ForEachListener([](ClockListener* l) { l->SourceChanged(); });
}

ScopedTimeSource::~ScopedTimeSource() {
  SourceSlot().store(previous_, std::memory_order_release);
  ForEachListener([](ClockListener* l) { l->SourceChanged(); });
}

void AddClockListener(ClockListener* listener) {
  ListenerRegistry& r = Listeners();
  std::lock_guard lock(r.mutex);
  if (std::find(r.listeners.begin(), r.listeners.end(), listener) == r.listeners.end()) r.listeners.push_back(listener);
}

void RemoveClockListener(ClockListener* listener) {
  ListenerRegistry& r = Listeners();
  std::lock_guard lock(r.mutex);
  r.listeners.erase(std::remove(r.listeners.begin(), r.listeners.end(), listener), r.listeners.end());
}

// ---- VirtualClock ---------------------------------------------------------------------------------------

VirtualClock::VirtualClock()
    : monotonic_(RealMonotonicNanos()), wall_base_(RealWallTicks()), monotonic_base_(monotonic_) {}

VirtualClock::VirtualClock(FILETIME start)
    : monotonic_(RealMonotonicNanos()), wall_base_(FileTimeToTicks(start)), monotonic_base_(monotonic_) {}

uint64_t VirtualClock::WallTicks() {
  std::lock_guard lock(mutex_);
  return wall_base_ + (monotonic_ - monotonic_base_) / 100;
}

uint64_t VirtualClock::MonotonicNanos() {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void VirtualClock::StepTo(uint64_t to) {
  std::lock_guard lock(mutex_);
  monotonic_ = std::max(monotonic_, to);
}

void VirtualClock::Advance(std::chrono::nanoseconds step) {
  if (step.count() <= 0) return;
  std::lock_guard advancing(advance_mutex_);
  const uint64_t start = MonotonicNanos();
  const uint64_t delta = static_cast<uint64_t>(step.count());
  const uint64_t target = delta > kNoDeadline - 1 - start ? kNoDeadline - 1 : start + delta;
  // Listeners act on deadlines of the source in force only.
  const bool installed = &CurrentTimeSource() == this;
  if (installed) {
    uint64_t notified_at = kNoDeadline;
    for (;;) {
      const uint64_t next = EarliestListenerDeadline();
      if (next > target) break;
      const uint64_t now = std::max(next, MonotonicNanos());
      if (now == notified_at) break;  // a deadline its listener did not clear; the final call below retries it
      StepTo(now);
      ForEachListener([&](ClockListener* l) { l->TimeReached(now); });
      notified_at = now;
    }
  }
  StepTo(target);
  if (installed) ForEachListener([&](ClockListener* l) { l->TimeReached(target); });
}

void VirtualClock::SetWallTime(FILETIME t) {
  std::lock_guard advancing(advance_mutex_);
  {
    std::lock_guard lock(mutex_);
    wall_base_ = FileTimeToTicks(t);
    monotonic_base_ = monotonic_;
  }
  if (&CurrentTimeSource() == this) ForEachListener([](ClockListener* l) { l->WallClockStepped(); });
}

bool VirtualClock::WaitForTimedWaiters(size_t count, std::chrono::milliseconds limit) {
  // Real time on purpose: this is the test waiting for its worker threads, not the code under test.
  const uint64_t give_up = RealMonotonicNanos() + static_cast<uint64_t>(limit.count()) * 1000000ull;
  for (;;) {
    size_t waiting = 0;
    ForEachListener([&](ClockListener* l) { waiting += l->TimedWaiters(); });
    if (waiting >= count) return true;
    if (RealMonotonicNanos() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace qz

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (ft) *ft = qz::CurrentFileTime();
}

DWORD GetTickCount() { return static_cast<DWORD>(qz::MonotonicNanos() / 1000000ull); }

ULONGLONG GetTickCount64() { return qz::MonotonicNanos() / 1000000ull; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(qz::MonotonicNanos() / 100);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 10000000;
  return TRUE;
}
