/*
 * Destroying the double while listening_ is set removes it from the clock's listeners, so the
 * clock keeps no pointer to a dead object.
 */
#include "halvora/testing/scrollbufferdouble.h"

namespace qz::testing {

ScrollBufferDouble::ScrollBufferDouble() = default;
ScrollBufferDouble::~ScrollBufferDouble() {
  if (listening_) qz::RemoveClockListener(this);
}

}  // namespace qz::testing
