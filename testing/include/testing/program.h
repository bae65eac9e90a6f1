// Runs a program of build/bin as an operator would (arguments passed as they are, no shell), with the test's
// environment (so the sandbox's registry store and state directory), and collects what it printed.
#pragma once

#include "testing/runas.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qz::testing {

struct ProgramResult {
  int status = -1;     // exit status; 128 + signal number when killed by a signal; -1 when it could not start
  std::string output;  // RunProgram: standard output and standard error, interleaved as written
  std::string out;     // RunProgramApart: standard output
  std::string err;     // RunProgramApart: standard error
};

// The folder a program installing itself as a service writes its unit into in a test (its --unit-dir), in the
// sandbox; made when missing.
inline std::string UnitDir() {
  const std::string units = SandboxDir() + "/units";
  std::filesystem::create_directories(units);
  return units;
}

// Runs BinDir()/name with args and waits for it to end. Standard input is empty (/dev/null).
ProgramResult RunProgram(const std::string& name, const std::vector<std::string>& args);

// The same with `input` on standard input (a pipe, not a terminal), and the two output streams kept apart.
ProgramResult RunProgramApart(const std::string& name, const std::vector<std::string>& args,
                              const std::string& input = {});

// Starts BinDir()/name with args and the test's environment, standard input empty (/dev/null), and returns at
// once: the child's pid, -1 when it could not start. The test reaps it (WaitForExit, testing/wait.h).
pid_t StartProgram(const std::string& name, const std::vector<std::string>& args);

// Runs the registry tool (qzreg) with args, as an operator changing a setting from another process; a status other
// than 0 fails the test. Its exit status.
inline int RunQzReg(const std::vector<std::string>& args) {
  const ProgramResult result = RunProgram("qzreg", args);
  EXPECT_EQ(0, result.status) << result.output;
  return result.status;
}

// Runs a tool of the machine (a name looked up on PATH, or a path) with args, as RunProgramApart does.
ProgramResult RunTool(const std::string& tool, const std::vector<std::string>& args);

// RunProgramApart as another account (this process is root; the ids need no account of the machine), with the
// leak check off, which cannot inspect a process whose account changed. Exit status 70: the account was not taken.
ProgramResult RunProgramApartAs(const RunAs& account, const std::string& name, const std::vector<std::string>& args);

// A program running on a pseudo-terminal of its own, as in an operator's shell: the terminal is its
// controlling terminal and its standard input, output and error, and the program is the terminal's
// foreground process group (so typing Ctrl-C sends it SIGINT). Killed when the object goes away.
class TerminalProgram {
 public:
  TerminalProgram(const std::string& name, const std::vector<std::string>& args);
  ~TerminalProgram();
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Types text at the terminal ("\x03" is Ctrl-C).
  void Type(const std::string& text);
  // Waits up to timeout_ms until what the program wrote to the terminal holds `text`.
  bool WaitForText(const std::string& text, int timeout_ms);
  // Waits up to timeout_ms for the program to end and returns its status as ProgramResult does (-1 when it
  // is still running).
  int WaitForExit(int timeout_ms);
  // Everything written to the terminal so far (line ends as the terminal gives them: "\r\n").
  const std::string& screen() const { return screen_; }

 private:
  void Drain(int timeout_ms);
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string screen_;
};

}  // namespace qz::testing
