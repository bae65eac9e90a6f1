// The operator's guide's receiving site (docs/operators.md), followed as an operator would: the command lines of
// its section "The receiving site" run as printed (from the top of the tree, the build directory standing for `build` and `build-release`)
// in a network namespace of the test's own. The first starts the site; the others (the head end, qzheadend,
// sending a file by multicast and one over TCP, a clock command, a time-zone and a restart command, and a
// registry command below the demo's root for them, and the reader's checks) run while it runs, each until it succeeds, as a reader would run a check
// again a moment later. The files have gone through the inbound directory the housekeeping cleans and left
// nothing there. Then Ctrl-C: the files are in the media directory, the clock command and the stop's clock setting are in the machine log (the recording
// backend), and the section's log line, run again, reads a healthy start, transfers and stop with no error.
#include "../catchbayprocess.h"

#include "testing/program.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace catchbaytest;
using namespace std::chrono_literals;

std::string SourceTop() { return QZ_SOURCE_TOP; }
std::string BuildDir() { return std::filesystem::weakly_canonical(qz::testing::BinDir() + "/..").string(); }

// The indented command lines of one section of the operator's guide, in order.
std::vector<std::string> SectionCommands(const std::string& heading) {
  std::vector<std::string> commands;
  std::istringstream readme(qz::testing::ReadWholeFile(SourceTop() + "/docs/operators.md"));
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == "## " + heading;
    if (!inside || line.rfind("    ", 0) != 0) continue;
    std::string command = line.substr(line.find_first_not_of(' '));
    const size_t comment = command.find("  #");
    if (comment != std::string::npos) command.erase(command.find_last_not_of(' ', comment) + 1);
    if (!command.empty()) commands.push_back(command);
  }
  return commands;
}

// A command line as printed, with this test's build directory for the words `build` and `build-release` (the
// guide's trees: `make` builds the one, `make run` and `make receive` the other).
std::string InThisBuild(const std::string& command) {
  static const std::regex word("(^|[ =])build(-release)?(/|$| )");
  return std::regex_replace(command, word, "$1" + BuildDir() + "$3");
}

// Runs a command line through bash (as a terminal would) from the top of the tree, in a process group of its own as a terminal
// runs a job (Ctrl-C is SIGINT to the group); standard output and error into `output`.
pid_t StartShell(const std::string& command, const std::string& output) {
  std::string sh = "/bin/bash", c = "-c", text = command;
  char* argv[] = {sh.data(), c.data(), text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, SourceTop().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The stop signals as a job of a terminal has them, whatever the test was started under (nohup ignores SIGHUP).
  sigset_t stops;
  sigemptyset(&stops);
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, stop);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/bash", &actions, &attributes, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs a command line as printed until it exits with 0 or `deadline` has passed; its last exit status, and
// its last output in `output`.
int RunUntilDone(const std::string& command, const std::string& output, std::chrono::seconds deadline) {
  int status = -1;
  qz::testing::WaitUntil(
      [&] {
        const pid_t pid = StartShell(InThisBuild(command), output);
        status = pid > 0 ? WaitForExit(pid, 120000) : -1;
        return status == 0;
      },
      deadline);
  return status;
}

class ReceivingSite : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = qz::testing::EnterPrivateNetwork(qz::testing::Multicast::kOn);
    if (!why.empty()) GTEST_SKIP() << "the site needs a private network namespace: " << why;
  }
};

TEST_F(ReceivingSite, TheReadmeWalkThroughSendsFilesAndACommand) {
  const std::vector<std::string> commands = SectionCommands("The receiving site");
  ASSERT_GE(commands.size(), 3u) << "the guide's section \"The receiving site\" shows its command lines";
  ASSERT_EQ(0u, commands[0].rfind("db/demo/run-receive build-release", 0)) << commands[0];
  ASSERT_NE(std::string::npos, commands.back().find("qzeventlog")) << commands.back();
  const std::string run = BuildDir() + "/receive-run";
  const std::string site_output = qz::testing::SandboxDir() + "/run-receive.txt";

  // The site, as printed: it runs in the foreground until Ctrl-C.
  const pid_t site = StartShell(InThisBuild(commands[0]), site_output);
  ASSERT_GT(site, 0);
  // The site's process group goes with the test, however it leaves.
  struct Job {
    pid_t group;
    ~Job() {
      if (group > 0) {
        kill(-group, SIGKILL);
        waitpid(group, nullptr, 0);
      }
    }
  } job{site};
  const bool started = qz::testing::WaitUntil(
      [&] { return qz::testing::ReadWholeFile(site_output).find("Service started") != std::string::npos; }, 120s);
  ASSERT_TRUE(started) << qz::testing::ReadWholeFile(site_output);

  // The head end's lines and the reader's checks, in order, while the site runs.
  for (size_t i = 1; i < commands.size(); ++i) {
    const std::string output = qz::testing::SandboxDir() + "/command-" + std::to_string(i) + ".txt";
    EXPECT_EQ(0, RunUntilDone(commands[i], output, 120s))
        << commands[i] << "\n" << qz::testing::ReadWholeFile(output) << "\nthe site:\n" << qz::testing::ReadWholeFile(site_output);
  }
  // What they showed: the file has landed whole, the clock, time-zone and restart commands are in the machine
  // log, and the zone is in the site's zone file.
  const std::string machine_log = run + "/machine.log";
  EXPECT_EQ(qz::testing::ReadWholeFile(SourceTop() + "/README.md"), qz::testing::ReadWholeFile(run + "/d/media/README.md"));
  EXPECT_EQ(qz::testing::ReadWholeFile(SourceTop() + "/db/demo/README.md"), qz::testing::ReadWholeFile(run + "/d/media/demo-README.md"));
  EXPECT_NE(std::string::npos, qz::testing::ReadWholeFile(machine_log).find("SetSystemTime ")) << qz::testing::ReadWholeFile(machine_log);
  EXPECT_NE(std::string::npos, qz::testing::ReadWholeFile(machine_log).find("SetTimeZoneInformation TZ=<CST>6<CDT>5,M3.2.0/2:00:00,"
                                                          "M11.1.0/2:00:00\n"))
      << qz::testing::ReadWholeFile(machine_log);
  EXPECT_NE(std::string::npos, qz::testing::ReadWholeFile(machine_log).find("InitiateSystemShutdown delay=300 force=1 reboot=1\n"))
      << qz::testing::ReadWholeFile(machine_log);
  EXPECT_NE(std::string::npos, qz::testing::ReadWholeFile(run + "/localtime").find("\n<CST>6<CDT>5,M3.2.0/2:00:00,M11.1.0/2:00:00\n"));
  // They went through the inbound directory the receive service's housekeeping cleans, and, complete, left
  // nothing there.
  EXPECT_NE(std::string::npos, qz::testing::ReadWholeFile(run + "/receive.reg").find("\"Inbound\"=\"D:\\\\Incoming\"\n"));
  EXPECT_TRUE(std::filesystem::is_directory(run + "/d/Incoming"));
  EXPECT_TRUE(std::filesystem::is_empty(run + "/d/Incoming"));
  // The registry command below the demo's root for them: qzreg reads the value back from the site's store.
  for (size_t i = 1; i < commands.size(); ++i) {
    if (commands[i].find("qzreg query") == std::string::npos) continue;
    const std::string shown = qz::testing::ReadWholeFile(qz::testing::SandboxDir() + "/command-" + std::to_string(i) + ".txt");
    EXPECT_NE(std::string::npos, shown.find("night")) << commands[i] << "\n" << shown;
  }
  const auto records = [&] {
    const std::string text = qz::testing::ReadWholeFile(machine_log);
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto before_stop = records();

  // Ctrl-C: exit status 0, the stop's clock setting recorded too.
  kill(-site, SIGINT);
  EXPECT_EQ(0, WaitForExit(site, 60000)) << qz::testing::ReadWholeFile(site_output);
  job.group = -1;
  EXPECT_GT(records(), before_stop) << qz::testing::ReadWholeFile(machine_log);

  // The log line again, after the stop: no record is an error.
  const std::string output = qz::testing::SandboxDir() + "/log.txt";
  ASSERT_EQ(0, RunUntilDone(commands.back(), output, 60s)) << qz::testing::ReadWholeFile(output);
  std::istringstream lines(qz::testing::ReadWholeFile(output));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(std::regex_search(line, std::regex("^\\S+ \\S+ \\S+ error "))) << commands.back() << ": " << line;
  }
}

// The head end's answers to what it cannot send: bad usage (status 2, the usage) and a file that is not there
// (status 1, named); nothing of it needs a site.
TEST(HeadEnd, RefusesWhatItCannotSend) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: qzheadend"},
      {{"--version"}, 0, "qzheadend "},
      {{}, 2, "a command is needed"},
      {{"frob"}, 2, "unknown command 'frob'"},
      {{"--no-such-option"}, 2, "unknown option '--no-such-option'"},
      {{"--no-such-option", "clock"}, 2, "unknown option '--no-such-option'"},
      {{"--channel"}, 2, "--channel needs a value"},
      {{"file", "README.md", "%Media%\\x", "--no-such-option"}, 2, "unknown option '--no-such-option'"},
      {{"file", "README.md", "%Media%\\x", "--passes"}, 2, "--passes needs a value"},
      {{"file", "README.md"}, 2, "file needs SOURCE and DESTINATION"},
      {{"file", "README.md", "%Media%\\x", "--passes", "0"}, 2, "--passes needs a number"},
      {{"--channel", "239.192.42.1", "clock"}, 2, "--channel needs GROUP:PORT"},
      {{"clock", "soon"}, 2, "'soon' is not a time"},
      {{"registry", "set-dword", "SOFTWARE\\Ventry Networks\\X", "V", "many"}, 2, "set-dword needs a 32-bit number"},
      {{"registry", "rename", "K"}, 2, "registry needs one of its forms"},
      {{"stop"}, 2, "stop takes one argument"},
      {{"restart", "soon"}, 2, "restart needs a number of seconds, not 'soon'"},
      {{"restart", "-5"}, 2, "restart needs a number of seconds"},
      {{"restart", "1", "2"}, 2, "restart takes at most one argument"},
      {{"timezone", "Nowhere/Atlantis"}, 2, "'Nowhere/Atlantis' is not a time zone"},
      {{"timezone", "../../etc/passwd"}, 2, "is not a time zone"},
      {{"timezone", "UTC", "CET"}, 2, "timezone takes at most one argument"},
      {{"file", qz::testing::SandboxDir() + "/nothing", "%Media%\\x"}, 1, "/nothing is not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = qz::testing::RunProgram("qzheadend", c.args);
    EXPECT_EQ(c.status, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.said)) << r.output;
    if (c.status == 2) {
      EXPECT_NE(std::string::npos, r.output.find("usage: qzheadend")) << r.output;
    }
  }
}

// Stopped by SIGINT, SIGTERM or SIGHUP (its terminal closed) in the middle of a send (waiting before the passes
// of a multicast file, or for the site's connection over TCP), the head end leaves no scratch directory behind, and ends by that signal.
TEST(HeadEnd, AStopSignalMidSendLeavesNoScratchDirectory) {
  const std::string why = qz::testing::EnterPrivateNetwork(qz::testing::Multicast::kOn);
  if (!why.empty()) GTEST_SKIP() << "the head end's sends need a private network namespace: " << why;
  const std::string tmp = qz::testing::SandboxDir() + "/tmp";
  const std::string source = qz::testing::SandboxDir() + "/listing.bin";
  std::filesystem::create_directories(tmp);
  std::ofstream(source) << std::string(5000, 'x');
  struct Case {
    int signal;
    std::string args;
    const char* sending;  // what it prints once it is in the middle of the send
  };
  const Case cases[] = {
      {SIGINT, "file " + source + " '%Media%\\listing.bin' --wait 120", "fragments on"},
      {SIGTERM, "file " + source + " '%Media%\\listing.bin' --tcp", "over TCP from"},
      {SIGHUP, "file " + source + " '%Media%\\listing.bin' --wait 120", "fragments on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string output = qz::testing::SandboxDir() + "/headend.txt";
    const pid_t pid = StartShell("TMPDIR=" + tmp + " exec " + BuildDir() + "/bin/qzheadend " + c.args, output);
    ASSERT_GT(pid, 0);
    const bool sending = qz::testing::WaitUntil(
        [&] { return qz::testing::ReadWholeFile(output).find(c.sending) != std::string::npos; }, 60s);
    EXPECT_TRUE(sending) << qz::testing::ReadWholeFile(output);
    EXPECT_FALSE(std::filesystem::is_empty(tmp));  // its scratch directory, while it sends
    kill(pid, c.signal);
    EXPECT_EQ(128 + c.signal, WaitForExit(pid, 30000)) << qz::testing::ReadWholeFile(output);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << std::filesystem::directory_iterator(tmp)->path();
  }
}

}  // namespace
