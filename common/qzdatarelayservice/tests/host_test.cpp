// The data relay service program as an operator meets it on its command line and in a terminal: what each
// command line does, which stream says what, its exit status; a failed re-installation that leaves the
// service installed before in place; and Ctrl-C or SIGTERM ending the service cleanly.
#include "base/statefiles.h"
#include "base/utf.h"
#include "eventlog/reader.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "services/services.h"
#include "testing/files.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qz::testing::ClassesValue;
using qz::testing::HasClassesKey;

using qz::testing::RunProgramApart;

const char16_t kAppIdKey[] = u"AppID\\{DABA0003-1998-11D1-B9E5-00805FCD9693}";
constexpr char kProgram[] = "QZDataRelayService";

std::string StateDir() {
  const char* state = getenv("QZ_STATE_DIR");
  return state ? state : qz::testing::SandboxDir() + "/state";
}

// The entries of the endpoint directory: published class links and server sockets.
std::vector<std::string> Endpoints() {
  std::vector<std::string> names;
  DIR* dir = opendir(qz::AccountDirectory(StateDir() + "/rpc", geteuid()).c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The texts of the event-log records the service wrote.
std::vector<std::string> ServiceEvents() {
  qz::eventlog::EventQuery query;
  query.source = u"QZDataRelayService";
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords(query, &records);
  std::vector<std::string> texts;
  for (const auto& r : records)
    if (!r.strings.empty()) texts.push_back(qz::ToUtf8(r.strings[0]));
  return texts;
}

TEST(RelayServiceProgram, EachCommandLineSaysWhatItDidOnTheRightStream) {
  const std::string damaged = qz::testing::SandboxDir() + "/damaged.db";
  std::ofstream(damaged) << std::string(4096, 'x');
  const std::string missing_dir = qz::testing::SandboxDir() + "/no/such/dir";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string registry;  // QZ_REGISTRY for this run; empty: the sandbox's store
    int status;
    std::string out;       // the start of standard output ("" for none)
    std::vector<std::string> err;  // texts standard error holds (none: it is empty)
    bool registered;       // whether the program is registered afterwards
  } cases[] = {
      {"not registered yet: cannot start", {}, "", 2, "",
       {"QZDataRelayService: cannot start: HKEY_CLASSES_ROOT\\AppID\\{DABA0003", "-RegServer"}, false},
      {"a switch that is not last on the line starts the program", {"-RegServer", "now"}, "", 2, "",
       {"QZDataRelayService: cannot start"}, false},
      {"help", {"--help"}, "", 0, "usage: QZDataRelayService -RegServer", {}, false},
      {"short help", {"-h"}, "", 0, "usage: QZDataRelayService", {}, false},
      {"a switch after a double dash", {"--RegServer"}, "", 0, "", {}, true},
      {"help when registered does not start the server", {"-h"}, "", 0, "usage:", {}, true},
      {"a unit directory that does not exist", {"--unit-dir", missing_dir, "-Service"}, "", 3, "",
       {"QZDataRelayService: cannot install the service: cannot write the unit file " + missing_dir +
            "/QZDataRelayService.service.new: a directory on the way is missing (0x80070003)"},
       true},
      {"a damaged store", {"-RegServer"}, damaged, 241, "", {"cannot register", damaged}, true},
      {"a damaged store at start", {}, damaged, 241, "", {"cannot start", damaged}, true},
      // Its directory would be a file: the reason in words, the error once.
      {"a store that cannot be made at start", {}, damaged + "/registry.db", 3, "",
       {"QZDataRelayService: cannot start: HKEY_CLASSES_ROOT\\AppID\\{DABA0003",
        ": a directory on the way is missing or cannot be made (registry store " + damaged + "/registry.db: cannot "
        "make the directory " + damaged + " (Not a directory)) (error 3)\n"},
       true},
      {"unregister", {"/UNREGSERVER"}, "", 0, "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = getenv("QZ_REGISTRY");
    if (!c.registry.empty()) setenv("QZ_REGISTRY", c.registry.c_str(), 1);
    auto r = RunProgramApart(kProgram, c.args);
    setenv("QZ_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(c.status, r.status) << r.err;
    if (c.out.empty()) {
      EXPECT_EQ("", r.out);
    } else {
      EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ("", r.err);
    }
    for (const auto& text : c.err) EXPECT_NE(std::string::npos, r.err.find(text)) << r.err;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // one line, and the store's own
    EXPECT_EQ(c.registered, ClassesValue(kAppIdKey, nullptr) != u"<no key>");
  }
}

TEST(RelayServiceProgram, AFailedReinstallationLeavesTheServiceInstalledBefore) {
  const std::string units = qz::testing::UnitDir();
  ASSERT_EQ(0, RunProgramApart(kProgram, {"--unit-dir", units, "-Service"}).status);
  const std::string unit = qz::testing::ReadWholeFile(units + "/QZDataRelayService.service");
  ASSERT_NE("", unit);

  auto r = RunProgramApart(kProgram, {"--unit-dir", units + "/missing", "-Service"});
  EXPECT_EQ(3, r.status);
  EXPECT_NE(std::string::npos, r.err.find("cannot install the service")) << r.err;
  EXPECT_EQ(unit, qz::testing::ReadWholeFile(units + "/QZDataRelayService.service"));
  qz::services::ServiceConfig config;
  ASSERT_EQ(S_OK, qz::services::ReadServiceRecord(u"QZDataRelayService", &config));
  EXPECT_EQ(qz::ToUtf16(units + "/QZDataRelayService.service"), config.unit_file);
  EXPECT_EQ(u"QZDataRelayService", ClassesValue(kAppIdKey, u"LocalService"));
  EXPECT_EQ(u"-Service", ClassesValue(kAppIdKey, u"ServiceParameters"));
  const std::vector<std::string> events = ServiceEvents();
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "Couldn't create service."));

  // Installing again where it can be written replaces the unit and leaves nothing aside.
  ASSERT_EQ(0, RunProgramApart(kProgram, {"--unit-dir", units, "-Service"}).status);
  EXPECT_EQ(unit, qz::testing::ReadWholeFile(units + "/QZDataRelayService.service"));
  EXPECT_NE(0, access((units + "/QZDataRelayService.service.new").c_str(), F_OK));
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

bool WaitUntilRunning() {
  for (int i = 0; i < 3000; ++i) {
    qz::services::ServiceState state = qz::services::ServiceState::kStopped;
    pid_t pid = 0;
    qz::services::QueryServiceState(u"QZDataRelayService", &state, &pid);
    if (state == qz::services::ServiceState::kRunning) return true;
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);
  }
  return false;
}

TEST(RelayServiceProgram, CtrlCInTheTerminalStopsItAsSigtermDoes) {
  struct Case {
    const char* what;
    bool as_service;   // registered with -Service (else -RegServer)
    bool supervised;   // started as the supervisor starts it
    bool ctrl_c;
  } cases[] = {
      {"service, Ctrl-C", true, true, true},
      {"service, SIGTERM", true, true, false},
      {"local server, Ctrl-C", false, false, true},
      // Registered as a service but started by hand: no supervisor, so a plain run with its messages on
      // standard output.
      {"service started by hand, Ctrl-C", true, false, true},
  };
  const std::string units = qz::testing::UnitDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_service) {
      ASSERT_EQ(0, RunProgramApart(kProgram, {"--unit-dir", units, "-Service"}).status);
    } else {
      ASSERT_EQ(0, RunProgramApart(kProgram, {"-RegServer"}).status);
    }
    if (c.supervised) setenv("QZ_SERVICE_NAME", "QZDataRelayService", 1);  // as the supervisor starts it
    const std::vector<std::string> before = ServiceEvents();
    const auto stopped_before = std::count(before.begin(), before.end(), "Service stopped");
    qz::testing::TerminalProgram host(kProgram, {});
    unsetenv("QZ_SERVICE_NAME");
    ASSERT_TRUE(host.Started());
    if (c.supervised) {
      ASSERT_TRUE(WaitUntilRunning()) << host.screen();
    } else {
      ASSERT_TRUE(host.WaitForText("Service started", 30000)) << host.screen();
    }
    EXPECT_FALSE(Endpoints().empty());  // its classes are published
    if (c.ctrl_c) {
      host.Type("\x03");
    } else {
      kill(host.pid(), SIGTERM);
    }
    EXPECT_EQ(0, host.WaitForExit(30000)) << host.screen();
    EXPECT_EQ(std::vector<std::string>{}, Endpoints());
    const std::vector<std::string> events = ServiceEvents();
    EXPECT_EQ(stopped_before + (c.supervised ? 1 : 0), std::count(events.begin(), events.end(), "Service stopped"));
  }
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

}  // namespace
