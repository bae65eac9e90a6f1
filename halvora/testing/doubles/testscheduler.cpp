/*
 * Defines TestScheduler's defaulted constructor and destructor; TestStageManager creates one of
 * these for itself.
 */
#include "halvora/testing/testscheduler.h"

namespace qz::testing {

TestScheduler::TestScheduler() = default;
TestScheduler::~TestScheduler() = default;

}  // namespace qz::testing
