/*
 * Stores the track and priority as passed, with no range check.
 */
#include "halvora/testing/testtake.h"

namespace qz::testing {

TestTake::TestTake(LONG track, LONG priority) : track_(track), priority_(priority) {}
TestTake::~TestTake() = default;

}  // namespace qz::testing
