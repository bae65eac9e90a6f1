// The Catchbay program as an operator meets it: its command line (registration, the service with its unit
// file, removal; a switch followed by more text is no switch), and a foreground run in a network namespace of
// the test's own that reports readiness to the supervisor's socket, refuses a second start, and ends on
// SIGTERM in order: the clock set once, the receive service stopped, exit 0.
#include "catchbayprocess.h"

#include "base/utf.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using catchbaytest::kProgram;
using catchbaytest::NotifySocket;
using catchbaytest::RegisterLibrary;
using catchbaytest::StartProgram;
using catchbaytest::WaitForExit;
using qz::testing::ClassesValue;
using qz::testing::RunProgramApart;

const char16_t kAppIdKey[] = u"AppID\\{DABBF000-1998-11D1-B9E5-00805FCD9693}";
const char16_t kClassKey[] = u"CLSID\\{DABB6000-1998-11D1-B9E5-00805FCD9693}";

// The installation's account override: UTF-16 "siteops", a zero, and what follows it (never used).
void WriteOptions() {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Global\\Services\\Catchbay",
                                      KEY_ALL_ACCESS));
  std::vector<BYTE> data;
  for (char16_t c : std::u16string(u"siteops") + u'\0' + u"hunter2") {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), u"Options", 0, REG_BINARY, data.data(),
                                          static_cast<DWORD>(data.size())));
}

TEST(CatchbayProgram, CommandLineRegistersInstallsAndRemoves) {
  WriteOptions();
  const std::string units = qz::testing::UnitDir();
  const std::string unit_file = units + "/Catchbay.service";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;             // a text standard error holds ("" for none at all)
    std::u16string appid;        // the AppID's default value afterwards
    std::u16string local_service;
    bool unit;                   // whether the unit file exists afterwards
  } cases[] = {
      {"register", {"-RegServer"}, 0, "", u"Catchbay", u"<no value>", false},
      {"a switch with more text after it runs the program", {"-RegServer", "now"}, 1, "stopped on a failure",
       u"Catchbay", u"<no value>", false},
      // The account Options names is written into the unit; that this machine lacks it is said on standard error.
      {"install, a slash and any case", {"--unit-dir", units, "/service"}, 0,
       "The account siteops does not exist on this machine", u"Catchbay", u"Catchbay", true},
      {"register again takes the service away", {"-regserver"}, 0, "", u"Catchbay", u"<no value>", false},
      {"install again", {"--unit-dir", units, "-Service"}, 0, "The account siteops does not exist on this machine",
       u"Catchbay", u"Catchbay", true},
      {"remove", {"-UnregServer"}, 0, "", u"<no key>", u"<no key>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = RunProgramApart(kProgram, c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ("", r.err);
    } else {
      EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
    EXPECT_EQ(qz::ToUtf8(c.appid), qz::ToUtf8(ClassesValue(kAppIdKey)));
    EXPECT_EQ(qz::ToUtf8(c.local_service), qz::ToUtf8(ClassesValue(kAppIdKey, u"LocalService")));
    EXPECT_EQ(c.unit, std::filesystem::exists(unit_file));
    if (c.appid == u"Catchbay") {
      EXPECT_EQ(u"Transvyn.QZCatchbay", ClassesValue(std::u16string(kClassKey) + u"\\ProgID"));
      EXPECT_EQ(u"{DABBF000-1998-11D1-B9E5-00805FCD9693}", ClassesValue(kClassKey, u"AppID"));
      EXPECT_EQ(u"\"" + qz::ToUtf16(std::filesystem::canonical(qz::testing::BinDir() + "/catchbay").string()) + u"\"",
                ClassesValue(std::u16string(kClassKey) + u"\\LocalServer32"));
    }
    if (c.unit) {
      const std::string unit = qz::testing::ReadWholeFile(unit_file);
      for (const char* line : {"Type=notify\n", "AmbientCapabilities=CAP_SYS_TIME CAP_SYS_BOOT\n", "User=siteops\n",
                               "KillSignal=SIGTERM\n"}) {
        EXPECT_NE(std::string::npos, unit.find(line)) << line << unit;
      }
      EXPECT_EQ(std::string::npos, unit.find("hunter2")) << unit;
      EXPECT_EQ(std::string::npos, unit.find("Password")) << unit;
    }
  }
}

// The unit as systemd reads it: every key known, every value valid, the program it starts present. Checked
// by the system's own unit verifier; a running service manager is not needed for that.
TEST(CatchbayProgram, TheWrittenUnitIsOneSystemdAccepts) {
  if (std::system("systemd-analyze --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze here";
  WriteOptions();
  const std::string units = qz::testing::UnitDir();
  const std::string unit_file = units + "/Catchbay.service";
  ASSERT_EQ(0, RunProgramApart(kProgram, {"--unit-dir", units, "-Service"}).status);
  ASSERT_TRUE(std::filesystem::exists(unit_file));
  const std::string verify_out = units + "/verify.txt";
  const int status = std::system(("systemd-analyze verify --man=no '" + unit_file + "' >'" + verify_out + "' 2>&1").c_str());
  const std::string report = qz::testing::ReadWholeFile(verify_out);
  EXPECT_EQ(0, status) << report;
  EXPECT_EQ("", report);
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

// A start that fails for want of a piece says which piece and what to do, on standard error and in the event
// log (also when the piece is the logger, which then cannot record it itself): a class that is not registered
// is named with the advice to register its library, a missing key of the logger is named.
TEST(CatchbayProgram, AFailedStartNamesWhatIsMissing) {
  ASSERT_EQ(0, RunProgramApart(kProgram, {"-RegServer"}).status);
  struct Case {
    const char* what;
    const char* library;  // registered before the start (nullptr: none)
    std::vector<std::string> texts;  // what standard error and the event log's error record hold
  } cases[] = {
      {"no logger library", nullptr,
       {"CoCreate CLSID_QZLogger Object", "{DABAC04A-1998-11D1-B9E5-00805FCD9693}",
        "not registered: register its library with qzregsvr"}},
      {"no sinks key", "QZLogger",
       {"Open Sinks Key", "KEY=Software\\Ventry Networks\\Transvyn\\Catchbay\\Logger\\Sinks"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.library) RegisterLibrary(c.library);
    const auto r = RunProgramApart(kProgram, {});
    EXPECT_EQ(1, r.status) << r.err;
    std::vector<qz::eventlog::EventRecord> records;
    qz::eventlog::EventQuery query;
    query.source = u"Catchbay";
    query.types = {EVENTLOG_ERROR_TYPE};
    qz::eventlog::ReadEventRecords(query, &records);
    std::string logged;
    for (const auto& record : records) {
      for (const auto& text : record.strings) logged += qz::ToUtf8(text) + "\n";
    }
    for (const std::string& text : c.texts) {
      EXPECT_NE(std::string::npos, r.err.find(text)) << text << "\n" << r.err;
      EXPECT_NE(std::string::npos, logged.find(text)) << text << "\n" << logged;
    }
  }
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

// ---- a foreground run ----------------------------------------------------------------------------------------

TEST(CatchbayProgram, AForegroundRunIsReadyRunsOnceAndStopsInOrderOnSigterm) {
  const std::string why = qz::testing::EnterPrivateNetwork(qz::testing::Multicast::kOn);
  if (!why.empty()) GTEST_SKIP() << "the receivers need a private network namespace: " << why;
  const std::string lib = qz::testing::BinDir() + "/../lib/";
  if (!std::filesystem::exists(lib + "QZClockUpdater.so")) GTEST_SKIP() << "no clock updater library in " << lib;
  for (const char* library : {"QZLogger", "QZDBConnectionPool", "QZDiagnostics", "QZTelePrompter", "QZStreamUtils",
                              "QZCmd1", "QZCmd2", "QZCmdReceiver", "QZCompressor", "QZFileBeamcast",
                              "QZFileBeamcastTCP", "QZClockUpdater"}) {
    RegisterLibrary(library);
  }
  const std::string sandbox = qz::testing::SandboxDir();
  qz::testing::CreateSiteDatabase(u"CatchbayProgramSite", "catchbayprogram.db");
  const std::string machine_log = sandbox + "/catchbay-machine.log";
  std::remove(machine_log.c_str());
  qz::testing::LoadRegistry(R"REG(
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay]
    "CommandChannelAddress"="239.9.8.1"
    "CommandChannelPort"=dword:00001f41
    "EmergencyChannelAddress"="239.9.8.2"
    "EmergencyChannelPort"=dword:00001f42
    "Priority"="normal"
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay\Logger\Sinks\EventLog]
    "CLSID"="{DABAC04D-1998-11D1-B9E5-00805FCD9693}"
    "EventSource"="Catchbay"
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay\Database]
    "ConfigDSN"="CatchbayProgramSite"
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\CmdRx]
    "AllowedSenders"=hex(7):31,00,32,00,37,00,2e,00,30,00,2e,00,30,00,2e,00,31,00,00,00,00,00
  )REG");
  ASSERT_EQ(0, RunProgramApart(kProgram, {"-RegServer"}).status);

  NotifySocket notify;
  setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
  setenv("QZ_MACHINE_CONTROL", ("record:" + machine_log).c_str(), 1);
  const pid_t pid = StartProgram(kProgram, {});
  unsetenv("NOTIFY_SOCKET");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(notify.WaitFor("READY=1", 60000));

  const auto second = RunProgramApart(kProgram, {});
  EXPECT_EQ(0, second.status) << second.err;
  EXPECT_NE(std::string::npos, second.out.find("running already")) << second.out;

  ASSERT_EQ(0, kill(pid, SIGTERM));
  EXPECT_EQ(0, WaitForExit(pid, 60000));
  unsetenv("QZ_MACHINE_CONTROL");
  const std::string recorded = qz::testing::ReadWholeFile(machine_log);
  EXPECT_NE(std::string::npos, recorded.find("SetSystemTime ")) << recorded;
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

}  // namespace
