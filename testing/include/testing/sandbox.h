// The per-process test sandbox: a temporary directory that holds this test's registry store, named objects,
// event log and any other state that would otherwise be shared with the machine. The test main creates it
// before the first test and removes it at exit; child processes started by a test inherit it through the
// environment (QZ_REGISTRY and QZ_STATE_DIR). A test program run with more than one case selected runs each
// case in a process of its own (testing/src/test_main.cpp), so every case starts from an empty sandbox.
#pragma once
#include <string>

namespace qz::testing {

// The sandbox directory of this test process (no trailing slash).
const std::string& SandboxDir();

// The directory holding the test programs and helper programs (build/bin).
std::string BinDir();

}  // namespace qz::testing
