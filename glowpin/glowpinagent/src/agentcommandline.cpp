// The agent program's command line (see agentcommandline.h).
#include "agentcommandline.h"

#include "base/utf.h"
#include "kernel/process.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qz::agent {

namespace {

bool IsPlainName(std::string_view name, size_t limit) {
  return !name.empty() && name.size() <= limit && name[0] != '-' && name[0] != '.' &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '@';
         });
}

}  // namespace

bool ParseAgentCommandLine(int argc, char** argv, AgentCommandLine* out) {
  *out = AgentCommandLine{};
  std::string unit_dir;
  // "--unit-dir DIR" is taken out before getopt sees the rest.
  std::vector<char*> args = {argc > 0 ? argv[0] : const_cast<char*>("glowpinagent")};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unit-dir") == 0 && i + 1 < argc) {
      unit_dir = argv[++i];
    } else if (std::strncmp(argv[i], "--unit-dir=", 11) == 0) {
      unit_dir = argv[i] + 11;
    } else {
      args.push_back(argv[i]);
    }
  }
  args.push_back(nullptr);
  int actions = 0;
  bool password = false;
  bool usage = false;
  std::string account;
  optind = 0;  // a full re-initialisation (GNU)
  opterr = 0;
  int option = 0;
  while ((option = getopt(static_cast<int>(args.size() - 1), args.data(), "?n:p:rsu")) != -1) {
    switch (option) {
      case 'n':
        account = optarg;
        break;
      case 'p':
        // No service password is kept on this platform: the text leaves memory and the process's arguments.
        std::memset(optarg, 'x', std::strlen(optarg));
        password = true;
        break;
      case 'r':
        out->action = AgentCommandLine::Action::kRegister;
        ++actions;
        break;
      case 's':
        out->action = AgentCommandLine::Action::kService;
        ++actions;
        break;
      case 'u':
        out->action = AgentCommandLine::Action::kUnregister;
        ++actions;
        break;
      default:
        usage = true;
        break;
    }
  }
  if (optind < static_cast<int>(args.size() - 1)) usage = true;  // words that are no option
  if (usage || actions > 1 || (!account.empty() && !password)) return false;
  if (!account.empty()) {
    if (account.starts_with(".\\")) account.erase(0, 2);
    if (!IsPlainName(account, 32)) return false;
    out->account = qz::ToUtf16(account);
  }
  switch (out->action) {
    case AgentCommandLine::Action::kRegister:
      out->frame_arguments = {"-RegServer"};
      break;
    case AgentCommandLine::Action::kService:
      if (!unit_dir.empty()) out->frame_arguments = {"--unit-dir", unit_dir};
      out->frame_arguments.push_back("-Service");
      break;
    case AgentCommandLine::Action::kUnregister:
      out->frame_arguments = {"-UnregServer"};
      break;
    case AgentCommandLine::Action::kRun:
      break;
  }
  return true;
}

DWORD PriorityClassOf(std::u16string_view priority) {
  if (priority.size() >= 16) return HIGH_PRIORITY_CLASS;
  std::string lower = qz::ToUtf8(priority);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "idle") return IDLE_PRIORITY_CLASS;
  if (lower == "normal") return NORMAL_PRIORITY_CLASS;
  if (lower == "realtime") return REALTIME_PRIORITY_CLASS;
  return HIGH_PRIORITY_CLASS;
}

std::string DependencyLines(std::u16string_view unit) {
  std::string name = qz::ToUtf8(unit);
  if (!IsPlainName(name, 200)) return {};
  if (name.find('.') == std::string::npos) name += ".service";
  return "After=" + name + "\nWants=" + name + "\n";
}

}  // namespace qz::agent
