// Pauses between attempts on a locked database.
#include "deadline.h"

#include "kernel/wait.h"

#include <algorithm>

namespace qz::ado {

bool Deadline::Pause(uint32_t ms) const {
  if (!limited_) {
    ::Sleep(ms);
    return true;
  }
  // Until a clock time, so that time passing between the look and the sleep does not move the end past at_.
  const uint64_t now = MonotonicNanos();
  if (now >= at_) return false;
  SleepUntil(std::min(now + uint64_t{ms} * 1000000u, at_));
  return true;
}

}  // namespace qz::ado
