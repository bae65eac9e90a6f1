// Pauses between attempts on a locked database.
#include "deadline.h"

#include "kernel/wait.h"

#include <algorithm>

namespace qz::ado {

bool Deadline::Pause(uint32_t ms) const {
  if (limited_) {
    const uint64_t now = MonotonicNanos();
    if (now >= at_) return false;
    const uint64_t left = (at_ - now + 999999) / 1000000;
    ms = static_cast<uint32_t>(std::min<uint64_t>(ms, left));
  }
  ::Sleep(ms);
  return true;
}

}  // namespace qz::ado
