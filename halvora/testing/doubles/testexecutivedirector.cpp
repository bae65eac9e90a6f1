/*
 * Hands the call recorder to the DispatchRecording base under the name "director"; that base is
 * built before diagnostics_ is set.
 */
#include "halvora/testing/testexecutivedirector.h"

namespace qz::testing {

TestExecutiveDirector::TestExecutiveDirector(CallRecorder* calls, IQZDiagnostics* diagnostics)
    : DispatchRecording(calls, "director"), diagnostics_(diagnostics) {}
TestExecutiveDirector::~TestExecutiveDirector() = default;

}  // namespace qz::testing
