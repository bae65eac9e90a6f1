// CPerfStopwatch: see cperfstopwatch.h.
#include "halvora/cperfstopwatch.h"

#include "base/clock.h"

namespace {

// Rounds a / b to the nearest integer (b > 0); at least 1, so that a unit is always a whole number of ticks.
uint64_t DivideRounded(uint64_t a, uint64_t b) {
  // Adding half of b before dividing rounds to nearest. At 10,000,000 ticks a second, milliseconds
  // give (10,000,000 + 500) / 1000 = 10000. A counter of 400 ticks a second gives (400 + 500) /
  // 1000 = 0, which is raised to 1 so that the divisor is never zero.
  const uint64_t q = (a + b / 2) / b;
  return q == 0 ? 1 : q;
}

}  // namespace

CPerfStopwatch::CPerfStopwatch() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  frequency_ = frequency.QuadPart > 0 ? static_cast<uint64_t>(frequency.QuadPart) : 1;
  units_ = kTicks;  // so that the next call changes it
  SetUnits(kMilliseconds);
  Reset();
}

CPerfStopwatch::~CPerfStopwatch() {
  // Reset refuses while the watch runs, so a running watch has to be stopped first.
  if (running_) Stop();
  Reset();
}

uint64_t CPerfStopwatch::Counter() {
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  return count.QuadPart > 0 ? static_cast<uint64_t>(count.QuadPart) : 0;
}

DWORD CPerfStopwatch::SetUnits(LONG units) {
  // The parameter is signed so that a negative value is caught here, before the cast below could
  // turn it into a large unsigned one.
  if (units < 0 || units > static_cast<LONG>(kTicks)) return Keep(kBadUnits);
  if (static_cast<DWORD>(units) == units_) return kUnitsUnchanged;
  switch (units) {
    case kMicroseconds:
      divisor_ = DivideRounded(frequency_, 1000000);
      break;
    case kMilliseconds:
      divisor_ = DivideRounded(frequency_, 1000);
      break;
    case kSeconds:
      divisor_ = frequency_;
      break;
    default:
      divisor_ = 1;
      break;
  }
  // start_ and stop_ stay in raw ticks, so a finished measurement can be read again in another
  // unit.
  units_ = static_cast<DWORD>(units);
  return 0;
}

DWORD CPerfStopwatch::Start() {
  if (running_) return Keep(kRunning);
  if (!armed_) return Keep(kNotReset);
  start_ = Counter();
  running_ = true;
  // Only Reset arms the watch again, so a Start after Stop answers kNotReset instead of
  // overwriting the measurement.
  armed_ = false;
  return 0;
}

DWORD CPerfStopwatch::Stop() {
  if (!running_) return Keep(kNotRunning);
  stop_ = Counter();
  running_ = false;
  return 0;
}

DWORD CPerfStopwatch::GetElapsed(uint64_t* elapsed) const {
  if (elapsed) *elapsed = 0;
  // The refusals here are returned without Keep, so asking too early leaves no trace in the status
  // word.
  if (armed_) return kNeverStarted;
  if (running_) return kRunning;
  if (elapsed) *elapsed = InUnits(stop_ - start_);
  return 0;
}

DWORD CPerfStopwatch::GetElapsed(DWORD* elapsed) const {
  uint64_t wide = 0;
  const DWORD code = GetElapsed(&wide);
  if (elapsed) *elapsed = Saturated(wide);
  return code;
}

DWORD CPerfStopwatch::GetElapsedRunning(uint64_t* elapsed) {
  if (elapsed) *elapsed = 0;
  if (!running_) return Keep(kNotRunning);
  const uint64_t now = Counter();
  if (elapsed) *elapsed = InUnits(now - start_);
  return 0;
}

DWORD CPerfStopwatch::GetElapsedRunning(DWORD* elapsed) {
  uint64_t wide = 0;
  const DWORD code = GetElapsedRunning(&wide);
  if (elapsed) *elapsed = Saturated(wide);
  return code;
}

DWORD CPerfStopwatch::Reset() {
  if (running_) return Keep(kRunning);
  start_ = 0;
  stop_ = 0;
  armed_ = true;
  return 0;
}
