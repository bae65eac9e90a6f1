// The logger service program on its command line and in a terminal: a switch counts only as the last thing
// on the line; registered as a service it runs as one under the supervisor, and started by hand it falls back
// to a plain local server; either way Ctrl-C stops it with exit status 0.
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/guid.h"
#include "eventlog/reader.h"
#include "idl/qzloggerservice.h"
#include "services/services.h"
#include "testing/files.h"
#include "testing/libraries.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qz::testing::ClassesValue;
using qz::testing::RunProgramApart;

constexpr char kProgram[] = "QZLoggerService";
const char16_t kAppIdKey[] = u"AppID\\{DABA0002-1998-11D1-B9E5-00805FCD9693}";

using qz::testing::ReadWholeFile;

// The pid of the process serving QZLogItem, 0 when none publishes it.
pid_t ServerPid() {
  const std::string link =
      qz::AccountDirectory(qz::StateDirectory() + "/rpc", geteuid()) + "/" + qz::ToUtf8(qz::GuidToString(CLSID_QZLogItem));
  char target[64];
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return 0;
  const std::string name(target, static_cast<size_t>(n));
  return name.rfind("server.", 0) == 0 ? static_cast<pid_t>(std::stoi(name.substr(7))) : 0;
}

size_t ServiceStoppedRecords() {
  qz::eventlog::EventQuery query;
  query.source = u"QZLoggerService";
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords(query, &records);
  return static_cast<size_t>(std::count_if(records.begin(), records.end(), [](const auto& r) {
    return !r.strings.empty() && r.strings[0] == u"Service stopped";
  }));
}

// The libraries the service's logger needs, and its configuration: one sink, the event log.
void ConfigureLogger() {
  for (const char* library : {"QZLogger", "QZDBConnectionPool"}) qz::testing::RegisterLibrary(library);
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\QZLoggerService\Logger\Sinks\EventLog]
    "CLSID"="{DABAC04D-1998-11D1-B9E5-00805FCD9693}"
    "EventSource"="QZLoggerService"
  )");
}

TEST(LoggerServiceProgram, ASwitchCountsOnlyAsTheLastThingOnTheLine) {
  ConfigureLogger();
  const std::string units = qz::testing::UnitDir();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char16_t* app_id;         // the AppID key's default value afterwards
    const char16_t* local_service;  // its LocalService afterwards
  } cases[] = {
      {"a switch followed by a word starts the program, which is not registered", {"-RegServer", "now"}, 2,
       u"<no key>", u"<no key>"},
      {"a plain local server, any letter case, after a slash", {"/regserver"}, 0, u"QZLoggerService", u"<no value>"},
      {"a service, after two dashes", {"--unit-dir", units, "--SERVICE"}, 0, u"QZLoggerService", u"QZLoggerService"},
      {"removing it", {"-UnregServer"}, 0, u"<no key>", u"<no key>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = RunProgramApart(kProgram, c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.app_id, ClassesValue(kAppIdKey, nullptr));
    EXPECT_EQ(c.local_service, ClassesValue(kAppIdKey, u"LocalService"));
  }
  EXPECT_FALSE(qz::services::IsServiceRecorded(u"QZLoggerService"));
  EXPECT_NE(0, access((units + "/QZLoggerService.service").c_str(), F_OK));

  // Registered as a service, a switch that is not last does not remove it: the program starts instead.
  ASSERT_EQ(0, RunProgramApart(kProgram, {"--unit-dir", units, "-Service"}).status);
  ASSERT_NE(std::string::npos, ReadWholeFile(units + "/QZLoggerService.service").find("ExecStart="));
  qz::testing::TerminalProgram started(kProgram, {"-UnregServer", "-Embedding"});
  ASSERT_TRUE(started.Started());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ServerPid() == started.pid() || started.WaitForExit(0) >= 0; },
                                     std::chrono::milliseconds(60000)));
  ASSERT_EQ(started.pid(), ServerPid()) << started.screen();
  started.Type("\x03");
  EXPECT_EQ(0, started.WaitForExit(60000)) << started.screen();
  EXPECT_TRUE(qz::services::IsServiceRecorded(u"QZLoggerService"));
  EXPECT_EQ(u"QZLoggerService", ClassesValue(kAppIdKey, u"LocalService"));
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

TEST(LoggerServiceProgram, AServiceRunsUnderTheSupervisorAndFallsBackToAPlainRunWhenStartedByHand) {
  ConfigureLogger();
  const std::string units = qz::testing::UnitDir();
  ASSERT_EQ(0, RunProgramApart(kProgram, {"--unit-dir", units, "-Service"}).status);
  struct Case {
    const char* what;
    bool supervised;  // started as the supervisor starts it (QZ_SERVICE_NAME)
  } cases[] = {{"under the supervisor", true}, {"by hand", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t stopped_before = ServiceStoppedRecords();
    if (c.supervised) setenv("QZ_SERVICE_NAME", "QZLoggerService", 1);
    qz::testing::TerminalProgram host(kProgram, {});
    unsetenv("QZ_SERVICE_NAME");
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return ServerPid() == host.pid() || host.WaitForExit(0) >= 0; },
                                       std::chrono::milliseconds(60000)));
    ASSERT_EQ(host.pid(), ServerPid()) << host.screen();
    qz::services::ServiceState state = qz::services::ServiceState::kStopped;
    if (c.supervised) {
      EXPECT_TRUE(qz::testing::WaitUntil(
          [&] {
            pid_t pid = 0;
            qz::services::QueryServiceState(u"QZLoggerService", &state, &pid);
            return state == qz::services::ServiceState::kRunning && pid == host.pid();
          },
          std::chrono::milliseconds(60000)));
    } else {
      qz::services::QueryServiceState(u"QZLoggerService", &state, nullptr);
      EXPECT_NE(qz::services::ServiceState::kRunning, state);
    }
    host.Type("\x03");
    EXPECT_EQ(0, host.WaitForExit(60000)) << host.screen();
    // The frame's own messages: the event log under the supervisor, the terminal otherwise.
    EXPECT_EQ(stopped_before + (c.supervised ? 1 : 0), ServiceStoppedRecords());
  }
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}


// A logger that cannot open its sinks names them in one line on standard error, also when standard error is
// no terminal: under the supervisor (standard error goes to the journal, the frame's messages to the event log)
// and started by hand.
TEST(LoggerServiceProgram, ARunThatCannotOpenItsSinksNamesThemInOneLineOnStandardError) {
  for (const char* library : {"QZLogger", "QZDBConnectionPool"}) qz::testing::RegisterLibrary(library);
  const std::string units = qz::testing::UnitDir();
  ASSERT_EQ(0, RunProgramApart(kProgram, {"--unit-dir", units, "-Service"}).status);
  struct Case {
    const char* what;
    bool supervised;  // started as the supervisor starts it (QZ_SERVICE_NAME)
  } cases[] = {{"under the supervisor", true}, {"by hand", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.supervised) setenv("QZ_SERVICE_NAME", "QZLoggerService", 1);
    const auto r = RunProgramApart(kProgram, {});
    unsetenv("QZ_SERVICE_NAME");
    EXPECT_EQ(1, r.status) << r.err;
    std::istringstream lines(r.err);
    std::string line, named;
    while (std::getline(lines, line)) {
      if (line.find("Open Sinks Key") != std::string::npos &&
          line.find("KEY=Software\\Ventry Networks\\QZLoggerService\\Logger\\Sinks") != std::string::npos)
        named = line;
    }
    EXPECT_NE("", named) << r.err;
  }
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

}  // namespace
