/*
 * Compiles construction and teardown, the latter ending the answering thread.
 */
#include "tools/testing/testird.h"

namespace qz::testing {

TestIRD::TestIRD() = default;
// Destroying a still joinable answering_ would call std::terminate.
TestIRD::~TestIRD() { StopAnswering(); }

}  // namespace qz::testing
