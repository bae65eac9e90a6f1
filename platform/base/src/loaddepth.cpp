/*
 * Hands out a mutable reference to a per-thread counter starting at zero.
 */
#include "base/loaddepth.h"

namespace qz {

int& ObjectLoadDepth() {
  thread_local int depth = 0;
  return depth;
}

}  // namespace qz
