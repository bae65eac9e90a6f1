// CPerfStopwatch: see cperfstopwatch.h.
#include "halvora/cperfstopwatch.h"

#include "base/clock.h"

namespace {

// Rounds a / b to the nearest integer (b > 0); at least 1.
uint64_t DivideRounded(uint64_t a, uint64_t b) {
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
}

uint64_t CPerfStopwatch::Counter() {
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  // A counter of 0 would read as "not started": the counter counts from the process's monotonic origin, so it
  // is 0 at most at its very first tick.
  return count.QuadPart > 0 ? static_cast<uint64_t>(count.QuadPart) : 1;
}

DWORD CPerfStopwatch::SetUnits(DWORD units) {
  if (units > kTicks) return kBadUnits;
  if (units == units_) return kUnitsUnchanged;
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
  units_ = units;
  return 0;
}

DWORD CPerfStopwatch::Start() {
  if (start_ != 0 && stop_ == 0) return kRunning;
  if (start_ != 0) return kNotReset;
  start_ = Counter();
  return 0;
}

DWORD CPerfStopwatch::Stop() {
  if (start_ == 0 || stop_ != 0) return kNotRunning;
  stop_ = Counter();
  return 0;
}

DWORD CPerfStopwatch::GetElapsed(uint64_t* elapsed) const {
  if (elapsed) *elapsed = 0;
  if (start_ == 0) return kNeverStarted;
  if (stop_ == 0) return kRunning;
  if (elapsed) *elapsed = (stop_ - start_ + divisor_ / 2) / divisor_;
  return 0;
}

DWORD CPerfStopwatch::Reset() {
  if (start_ != 0 && stop_ == 0) return kRunning;
  start_ = 0;
  stop_ = 0;
  return 0;
}
