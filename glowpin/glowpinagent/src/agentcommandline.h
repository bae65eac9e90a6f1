// The agent program's command line, its process priority and the [Unit] lines of its service.
#pragma once

#include "base/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qz::agent {

inline constexpr char kUsage[] =
    "Usage: glowpinagent [-r | -s | -u] [-n account -p password] [--unit-dir DIR]\n"
    "  -r  register the agent as a local server\n"
    "  -s  register the agent and install its service (running as -n's account, else root)\n"
    "  -u  remove the registration and the service\n"
    "  no action: run the agent\n";

struct AgentCommandLine {
  enum class Action { kRun, kRegister, kService, kUnregister };
  Action action = Action::kRun;
  std::u16string account;                    // -n; empty: root
  std::vector<std::string> frame_arguments;  // what the service host frame is given
};

// Reads argv with getopt "?n:p:rsu" and "--unit-dir DIR" (for -s). A -p value is overwritten in argv at once
// and kept nowhere. False (print the usage, exit 0) for "-?", an unknown option, -n without -p, an account
// that is no plain user name, or more than one action.
bool ParseAgentCommandLine(int argc, char** argv, AgentCommandLine* out);

// The process priority class the agent key's Priority value names ("idle", "normal", "high", "realtime" in
// any case); anything else, or nothing, is high.
DWORD PriorityClassOf(std::u16string_view priority);

// "After=" and "Wants=" lines for the unit named (a plain unit name, ".service" added when it has no suffix);
// nothing for an empty or unusable name.
std::string DependencyLines(std::u16string_view unit);

}  // namespace qz::agent
