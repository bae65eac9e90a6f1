/*
 * Stores the features value for the surface as passed, without checking it.
 */
#include "halvora/testing/teststagesurface.h"

namespace qz::testing {

TestStageSurface::TestStageSurface(unsigned features) : features_(features) {}
TestStageSurface::~TestStageSurface() = default;

}  // namespace qz::testing
