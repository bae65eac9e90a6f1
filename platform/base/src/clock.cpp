// The time source: the real clocks, the replaceable source in force, the listener registry and the
// virtual clock that tests install.
#include "base/clock.h"

#include "base/hresult.h"
#include "base/virtualclockadjustment.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace qz {
namespace {

constexpr DWORD kErrorPrivilegeNotHeld = 1314;

uint64_t RealWallTicks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochTicks + static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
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


// The system time adjustment of the virtual clock in force (base/virtualclockadjustment.h). The wall clock
// of an installed VirtualClock is wall_base_ + X / (100 * increment) with
//   X = (m - monotonic_base_) * increment + extra + (m - anchor) * (rate adjustment - increment),
// where the rate adjustment is the adjustment while enabled and the increment otherwise, `anchor` is the
// monotonic time at which the present rate began and `extra` what earlier rates added (in ns x increment).
// One division keeps the wall clock from ever stepping back while the rate is positive.
struct AdjustmentModel {
  // Taken inside a VirtualClock's own lock (never the other way round) and never while listeners run.
  std::mutex mutex;
  DWORD increment = kVirtualClockDefaultIncrement;  // guarded by mutex
  DWORD adjustment = kVirtualClockDefaultIncrement; // guarded by mutex
  bool enabled = false;                             // guarded by mutex
  bool privilege = true;                            // guarded by mutex
  DWORD held_elsewhere = 0;                         // guarded by mutex
  uint64_t anchor = 0;                              // guarded by mutex
  __int128 extra = 0;                               // guarded by mutex
  std::vector<std::string> calls;                   // guarded by mutex

  DWORD RateAdjustment() const { return enabled ? adjustment : increment; }
  // Folds the running rate into `extra` up to monotonic time `now` and starts a new segment there.
  void Fold(uint64_t now) {
    if (now > anchor) extra += static_cast<__int128>(now - anchor) * (static_cast<__int128>(RateAdjustment()) - increment);
    anchor = std::max(anchor, now);
  }
  void Reset() {
    increment = adjustment = kVirtualClockDefaultIncrement;
    enabled = false;
    privilege = true;
    held_elsewhere = 0;
    anchor = 0;
    extra = 0;
    calls.clear();
  }
};

AdjustmentModel& Model() {
  static AdjustmentModel* model = new AdjustmentModel;
  return *model;
}

VirtualClock* InstalledVirtualClock() {
  if (RealTimeInForce()) return nullptr;
  return dynamic_cast<VirtualClock*>(&CurrentTimeSource());
}

void NotifyWallClockStepped() {
  ForEachListener([](ClockListener* l) { l->WallClockStepped(); });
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
  {
    std::lock_guard lock(Model().mutex);
    Model().Reset();
  }
  ForEachListener([](ClockListener* l) { l->SourceChanged(); });
}

ScopedTimeSource::~ScopedTimeSource() {
  SourceSlot().store(previous_, std::memory_order_release);
  {
    std::lock_guard lock(Model().mutex);
    Model().Reset();
  }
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
  const uint64_t elapsed = monotonic_ - monotonic_base_;
  if (&CurrentTimeSource() != this) return wall_base_ + elapsed / 100;
  AdjustmentModel& model = Model();
  std::lock_guard model_lock(model.mutex);
  const uint64_t since_anchor = monotonic_ > model.anchor ? monotonic_ - model.anchor : 0;
  const __int128 x = static_cast<__int128>(elapsed) * model.increment + model.extra +
                     static_cast<__int128>(since_anchor) * (static_cast<__int128>(model.RateAdjustment()) - model.increment);
  return x <= 0 ? wall_base_ : wall_base_ + static_cast<uint64_t>(x / (static_cast<__int128>(100) * model.increment));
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
    if (&CurrentTimeSource() == this) {
      std::lock_guard model_lock(Model().mutex);
      Model().extra = 0;
      Model().anchor = monotonic_;
    }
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


// ---- the virtual clock's system time adjustment ------------------------------------------------------------

bool VirtualClockInForce() { return InstalledVirtualClock() != nullptr; }

void SetVirtualClockIncrement(DWORD increment) {
  if (increment == 0) return;
  const uint64_t now = MonotonicNanos();
  {
    AdjustmentModel& model = Model();
    std::lock_guard lock(model.mutex);
    model.Fold(now);
    model.extra = model.extra * increment / model.increment;
    if (!model.enabled) model.adjustment = increment;
    model.increment = increment;
  }
  if (VirtualClockInForce()) NotifyWallClockStepped();
}

void SetVirtualClockPrivilege(bool held) {
  std::lock_guard lock(Model().mutex);
  Model().privilege = held;
}

void SetVirtualAdjustmentHeldElsewhere(DWORD adjustment) {
  std::lock_guard lock(Model().mutex);
  Model().held_elsewhere = adjustment;
}

std::vector<std::string> VirtualClockCalls() {
  std::lock_guard lock(Model().mutex);
  return Model().calls;
}

DWORD VirtualGetSystemTimeAdjustment(DWORD* adjustment, DWORD* increment, BOOL* disabled) {
  AdjustmentModel& model = Model();
  std::lock_guard lock(model.mutex);
  model.calls.push_back("GetSystemTimeAdjustment");
  if (!adjustment || !increment || !disabled) {
    model.calls.back() += " refused=" + std::to_string(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  *increment = model.increment;
  if (model.held_elsewhere) {
    *adjustment = model.held_elsewhere;
    *disabled = FALSE;
  } else {
    *adjustment = model.RateAdjustment();
    *disabled = model.enabled ? FALSE : TRUE;
  }
  return ERROR_SUCCESS;
}

DWORD VirtualSetSystemTimeAdjustment(DWORD adjustment, BOOL disabled) {
  const uint64_t now = MonotonicNanos();
  {
    AdjustmentModel& model = Model();
    std::lock_guard lock(model.mutex);
    std::string& line = model.calls.emplace_back("SetSystemTimeAdjustment adjustment=" + std::to_string(adjustment) +
                                                 " disabled=" + (disabled ? "1" : "0"));
    DWORD refused = ERROR_SUCCESS;
    if (!model.privilege) {
      refused = kErrorPrivilegeNotHeld;
    } else if (!disabled && adjustment == 0) {
      refused = ERROR_INVALID_PARAMETER;  // a clock that stands still
    }
    if (refused != ERROR_SUCCESS) {
      line += " refused=" + std::to_string(refused);
      return refused;
    }
    model.Fold(now);
    model.enabled = !disabled;
    model.adjustment = disabled ? model.increment : adjustment;
    model.held_elsewhere = 0;  // the machine has one adjustment: this call replaced the other program's
  }
  if (VirtualClockInForce()) NotifyWallClockStepped();
  return ERROR_SUCCESS;
}

DWORD VirtualSetSystemTime(uint64_t utc_ticks) {
  {
    AdjustmentModel& model = Model();
    std::lock_guard lock(model.mutex);
    std::string& line = model.calls.emplace_back("SetSystemTime " + UtcTicksText(utc_ticks));
    if (!model.privilege) {
      line += " refused=" + std::to_string(kErrorPrivilegeNotHeld);
      return kErrorPrivilegeNotHeld;
    }
  }
  VirtualClock* clock = InstalledVirtualClock();
  if (!clock) return ERROR_INVALID_FUNCTION;
  clock->SetWallTime(TicksToFileTime(utc_ticks));
  return ERROR_SUCCESS;
}

std::string UtcTicksText(uint64_t ticks) {
  // The civil date (proleptic Gregorian) of a day count that starts at 0000-03-01.
  const uint64_t seconds = ticks / 10000000ull;
  const uint64_t fraction = ticks % 10000000ull;
  const int64_t days = static_cast<int64_t>(seconds / 86400) + 584694;  // 1601-01-01 counted from 0000-03-01
  const uint64_t of_day = seconds % 86400;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02llu:%02llu:%02llu.%07llu", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day),
                static_cast<unsigned long long>(of_day / 3600), static_cast<unsigned long long>(of_day / 60 % 60),
                static_cast<unsigned long long>(of_day % 60), static_cast<unsigned long long>(fraction));
  return text;
}

uint64_t MonotonicNanosForWallTicks(uint64_t wall_ticks) {
  unsigned __int128 nanos = static_cast<unsigned __int128>(wall_ticks) * 100;
  if (VirtualClockInForce()) {
    AdjustmentModel& model = Model();
    std::lock_guard lock(model.mutex);
    const DWORD rate = model.RateAdjustment();
    nanos = (nanos * model.increment + rate - 1) / rate;  // rounded up: the wall clock has got there
  }
  return nanos >= kNoDeadline ? kNoDeadline - 1 : static_cast<uint64_t>(nanos);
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
