/*
 * Holds the out-of-line, defaulted constructor and destructor of TestEngineRoot.
 */
#include "halvora/testing/testengineroot.h"

namespace qz::testing {

TestEngineRoot::TestEngineRoot() = default;
TestEngineRoot::~TestEngineRoot() = default;

}  // namespace qz::testing
