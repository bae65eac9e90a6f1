// The agent program's command line, its priority and the service unit's dependency lines.
#include "agentcommandline.h"

#include "base/utf.h"
#include "kernel/process.h"
#include "testing/libraries.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qz::agent::AgentCommandLine;
using Action = AgentCommandLine::Action;

// The outcome of one parse, with the arguments as they stood once the parser had returned.
struct Parsed {
  bool usable = false;
  AgentCommandLine line;
  // Copied after the call, so it shows what the parser wrote into the argument buffers themselves.
  std::vector<std::string> argv_after;
};

// Takes the arguments by value because the parser may overwrite them in place; the caller's table
// rows stay as written.
Parsed Parse(std::vector<std::string> args) {
  // The program name takes slot 0 as in a real argv. It goes in before the pointers are taken,
  // since a later insert could move the strings and leave those pointers dangling.
  args.insert(args.begin(), "glowpinagent");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Parsed parsed;
  parsed.usable = qz::agent::ParseAgentCommandLine(static_cast<int>(argv.size()), argv.data(), &parsed.line);
  for (char* a : argv) parsed.argv_after.emplace_back(a);
  return parsed;
}

// Each row is one command line. A repeated action counts as two, so "-u -u" is refused like "-r
// -s", and the account ".\backhaul" comes out as "backhaul".
TEST(AgentCommandLineTest, ActionsAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    bool usable;
    Action action;
    // What main passes to the service host after argv[0], compared in order: "-s --unit-dir
    // /tmp/units" becomes "--unit-dir /tmp/units -Service", the action last. The account and
    // password are not among them.
    std::vector<std::string> frame;
    std::u16string account;
  } cases[] = {
      {{}, true, Action::kRun, {}, u""},
      {{"-r"}, true, Action::kRegister, {"-RegServer"}, u""},
      {{"-u"}, true, Action::kUnregister, {"-UnregServer"}, u""},
      {{"-s"}, true, Action::kService, {"-Service"}, u""},
      {{"-s", "--unit-dir", "/tmp/units"}, true, Action::kService, {"--unit-dir", "/tmp/units", "-Service"}, u""},
      {{"-n", "backhaul", "-p", "secret", "-s"}, true, Action::kService, {"-Service"}, u"backhaul"},
      {{"-n", ".\\backhaul", "-p", "secret", "-s"}, true, Action::kService, {"-Service"}, u"backhaul"},
      {{"-n", "backhaul", "-s"}, false, Action::kRun, {}, u""},              // -n without -p
      {{"-r", "-s"}, false, Action::kRun, {}, u""},                          // two actions
      {{"-u", "-u"}, false, Action::kRun, {}, u""},
      {{"-s", "-u"}, false, Action::kRun, {}, u""},
      {{"-?"}, false, Action::kRun, {}, u""},
      {{"-x"}, false, Action::kRun, {}, u""},
      {{"stray"}, false, Action::kRun, {}, u""},
      {{"-n", "bad;name", "-p", "x", "-s"}, false, Action::kRun, {}, u""},  // no plain user name for the unit
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(c.usable, parsed.usable) << joined;
    // For a refused line only the refusal counts; the action, frame and account in those rows are
    // fillers and are not compared.
    if (!c.usable || !parsed.usable) continue;
    EXPECT_EQ(c.action, parsed.line.action) << joined;
    EXPECT_EQ(c.frame, parsed.line.frame_arguments) << joined;
    EXPECT_EQ(c.account, parsed.line.account) << joined;
  }
}

// A process's arguments can be read by other processes, so the password must be gone from the
// buffers themselves, not merely left out of the parsed result.
TEST(AgentCommandLineTest, PasswordLeavesTheArguments) {
  const Parsed parsed = Parse({"-n", "backhaul", "-p", "Svc-Secret-42", "-s"});
  ASSERT_TRUE(parsed.usable);
  for (const auto& a : parsed.argv_after) EXPECT_EQ(std::string::npos, a.find("Svc-Secret-42")) << a;
}

// Priority names match in any letter case and as a whole: "idle" is found, while "below normal",
// "realtimerealtime" and an empty text all give the high class.
TEST(AgentCommandLineTest, PriorityAndDependencies) {
  struct Case {
    const char16_t* text;
    DWORD priority;
  } cases[] = {{u"REALTIME", REALTIME_PRIORITY_CLASS}, {u"idle", IDLE_PRIORITY_CLASS}, {u"Normal", NORMAL_PRIORITY_CLASS},
               {u"high", HIGH_PRIORITY_CLASS},         {u"below normal", HIGH_PRIORITY_CLASS},
               {u"", HIGH_PRIORITY_CLASS},             {u"realtimerealtime", HIGH_PRIORITY_CLASS}};
  for (const auto& c : cases) EXPECT_EQ(c.priority, qz::agent::PriorityClassOf(c.text)) << qz::ToUtf8(c.text);

  // A bare name gets ".service" added; one that has a unit suffix already, such as "db.target", is
  // kept as it is.
  EXPECT_EQ("After=postgresql.service\nWants=postgresql.service\n", qz::agent::DependencyLines(u"postgresql"));
  EXPECT_EQ("After=db.target\nWants=db.target\n", qz::agent::DependencyLines(u"db.target"));
  EXPECT_EQ("", qz::agent::DependencyLines(u""));
  // A line break in the registry value would add a line of its own to the unit file, here an
  // ExecStart, so such a name gives no dependency lines at all.
  EXPECT_EQ("", qz::agent::DependencyLines(u"x\nExecStart=/bin/sh"));
}

// The program installs its unit (-s) with the account and the database's unit, and -u takes it away.
TEST(AgentCommandLineTest, ServiceUnitTextAndRemoval) {
  const std::string units = qz::testing::SandboxDir() + "/units";
  std::filesystem::create_directories(units);
  const std::string program = qz::testing::BinDir() + "/glowpinagent";
  const std::string out = qz::testing::SandboxDir() + "/agent-out.txt";
  // The output goes to a file so that a failed run can show what the program printed.
  ASSERT_EQ(0, std::system((program + " -n backhaul -p Svc-Secret-42 -s --unit-dir " + units + " >" + out + " 2>&1").c_str()))
      << std::ifstream(out).rdbuf();
  std::ifstream unit(units + "/GlowpinAgent.service");
  ASSERT_TRUE(unit.good());
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("User=backhaul")) << text.str();
  EXPECT_NE(std::string::npos, text.str().find("Type=notify")) << text.str();
  EXPECT_EQ(std::string::npos, text.str().find("Svc-Secret-42"));
  // No --unit-dir is given here, yet the unit must vanish from the directory chosen at
  // installation.
  ASSERT_EQ(0, std::system((program + " -u >" + out + " 2>&1").c_str())) << std::ifstream(out).rdbuf();
  EXPECT_FALSE(std::filesystem::exists(units + "/GlowpinAgent.service"));
  // -n without -p: the usage, exit 0, nothing installed.
  ASSERT_EQ(0, std::system((program + " -n backhaul -s --unit-dir " + units + " >" + out + " 2>&1").c_str()));
  // The removal above left this path empty, so a unit found here could only come from the refused
  // command. The exit code cannot tell, as printing the usage also returns 0.
  EXPECT_FALSE(std::filesystem::exists(units + "/GlowpinAgent.service"));
}

}  // namespace

TEST(AgentProgram, HelpPrintsTheUsageAndVersionTheVersion) {
  const auto help = qz::testing::RunProgram("glowpinagent", {"--help"});
  EXPECT_EQ(0, help.status);
  // Position 0, not merely found: the usage must be the first thing printed.
  EXPECT_EQ(0u, help.output.find("Usage: glowpinagent")) << help.output;
  const auto version = qz::testing::RunProgramApart("glowpinagent", {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_TRUE(version.out.starts_with("glowpinagent ") && version.out.ends_with("\n")) << version.out;
  EXPECT_EQ(std::string::npos, version.out.find("Usage")) << version.out;
}

// An agent whose key lacks a setting stops, and its one line on standard error names the setting's key and value,
// as the event log's record does (not only the failing read and its code).
TEST(AgentProgram, AFailedStartNamesTheMissingSettingOnItsOneLine) {
  // The program creates the logger before the agent, so without QZLogger registered the run would
  // end before the agent reads its settings.
  for (const char* library : {"QZLogger", "QZDiagnostics", "QZDBConnectionPool", "QZTelePrompter", "QZPropertyManager",
                              "QZCompressor", "QZConnection", "QZConnectionManager", "QZDBNotification"})
    qz::testing::RegisterLibrary(library);
  // Only the logger's sink is set up; the agent's own settings are left out, which is what makes
  // its start fail.
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent\\Logger\\Sinks\\EventLog]\n"
      "\"CLSID\"=\"{DABAC04D-1998-11D1-B9E5-00805FCD9693}\"\n\"EventSource\"=\"GlowpinAgent\"\n");
  ASSERT_EQ(0, qz::testing::RunProgram("glowpinagent", {"-r"}).status);
  const auto run = qz::testing::RunProgramApart("glowpinagent", {});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  const size_t line = run.err.find("GlowpinAgent did not run: ");
  ASSERT_NE(std::string::npos, line) << run.err;
  // Cuts from the message's start to the end of its line, so the checks below cannot be met by
  // text on another line. With no line break the length is still past the end, and substr stops at
  // the end of the text.
  const std::string said = run.err.substr(line, run.err.find('\n', line) - line);
  EXPECT_NE(std::string::npos, said.find("KEY=")) << said;
  EXPECT_NE(std::string::npos, said.find("GlowpinAgent")) << said;
  EXPECT_NE(std::string::npos, said.find("VALUE=")) << said;
}
