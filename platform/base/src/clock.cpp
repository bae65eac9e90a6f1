// The time source: real clocks in production.
#include "base/clock.h"

#include <time.h>

namespace qz {
namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDeltaSeconds = 11644473600ull;
}  // namespace

FILETIME CurrentFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ticks = (static_cast<uint64_t>(ts.tv_sec) + kEpochDeltaSeconds) * 10000000ull + ts.tv_nsec / 100;
  return TicksToFileTime(ticks);
}

}  // namespace qz

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (ft) *ft = qz::CurrentFileTime();
}
