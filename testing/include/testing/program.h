// Runs a program of build/bin as an operator would (arguments passed as they are, no shell), with the test's
// environment (so the sandbox's registry store and state directory), and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace qz::testing {

struct ProgramResult {
  int status = -1;     // exit status; 128 + signal number when killed by a signal; -1 when it could not start
  std::string output;  // standard output and standard error, interleaved as written
};

// Runs BinDir()/name with args and waits for it to end.
ProgramResult RunProgram(const std::string& name, const std::vector<std::string>& args);

}  // namespace qz::testing
