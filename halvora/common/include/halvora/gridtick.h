// The ticks of a periodic timer keep the grid of its first tick: the green room's cue timer and the screenplay
// reader's poll timer, whose twins on the site's clock are set for the time of day of a tick of that grid.
#pragma once

#include <cstdint>

namespace qz::halvora {

// The first tick later than `after` of a grid whose first tick is `first` and whose period is `period` (all on
// one time line, in one unit); `first` itself while `after` lies before it.
constexpr uint64_t GridTickAfter(uint64_t first, uint64_t period, uint64_t after) {
  if (after < first || period == 0) return first;
  return first + ((after - first) / period + 1) * period;
}

}  // namespace qz::halvora
