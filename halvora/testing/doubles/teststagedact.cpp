/*
 * Keeps the take, rectangle and faults value as passed, without normalizing the rectangle or
 * acting on the faults.
 */
#include "halvora/testing/teststagedact.h"

namespace qz::testing {

TestStagedAct::TestStagedAct(IQZTake* take, RECT rect, unsigned faults) : take_(take), rect_(rect), faults_(faults) {}
TestStagedAct::~TestStagedAct() = default;

}  // namespace qz::testing
