// The service monitor with real services of the service manager layer, a real probe process (a local server
// whose diagnostics registry lists 20 objects, a registry nested two levels down and registries that list
// their parents), the site database's job procedure on SQLite and, for the check interval, the virtual clock.
#include "ado/providers.h"
#include "base/clock.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/activation.h"
#include "idl/glowpin/datasinks.h"
#include "idl/qzcommon.h"
#include "services/services.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/libraries.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"
#include "testing/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qz::ComPtr;
using qz::services::ServiceState;
using qz::testing::ItemRecord;

constexpr char kProbeClsid[] = "{6B1E0C42-3F7A-4D19-8E25-9A7C3D5B1F60}";
constexpr char kMonitorKey[] = R"(SOFTWARE\Ventry Networks\GlowpinAgent\Datasinks\Service Monitor)";
constexpr char16_t kMonitorKey16[] = uR"(SOFTWARE\Ventry Networks\GlowpinAgent\Datasinks\Service Monitor)";
constexpr char kPassword[] = "Pw-7Q!never-logged";

class ServiceMonitor : public ::testing::Test {
 protected:
  // The job procedure wakes the agent through the site's event notifier.
  static void SetUpTestSuite() { qz::testing::RegisterLibrary("QZDBNotification"); }

  void SetUp() override {
    database_ = qz::testing::CreateSiteDatabase(u"MonitorDB", "monitor.db");
    db_ = qz::ado::OpenSqliteSession(database_, 30);
    const std::string service = qz::testing::BinDir() + "/qzdatasinks_testservice";
    for (const char16_t* name : {u"QZProbedService", u"QZStoppedService"}) {
      ASSERT_EQ(S_OK, qz::services::RecordService({name, name, qz::ToUtf16(service)}));
    }
    qz::testing::LoadRegistry(std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + kProbeClsid + "\\LocalServer32]\n@=\"" +
                              qz::testing::BinDir() + "/qzdatasinks_testprobe\"\n");
  }
  void TearDown() override { qz::services::StopService(u"QZProbedService"); }

  // The monitor's key: its settings and one sub-key per service ("name" or "name=probe class").
  static void Configure(const std::string& check_interval, const std::vector<std::string>& services) {
    std::string text = std::string("[HKEY_LOCAL_MACHINE\\") + kMonitorKey + "]\n";
    if (!check_interval.empty()) text += "\"Check Interval\"=dword:" + check_interval + "\n";
    text += std::string("\"DSN\"=\"MonitorDB\"\n\"UID\"=\"agent\"\n\"PWD\"=\"") + kPassword + "\"\n";
    int n = 0;
    for (const std::string& s : services) {
      text += std::string("[HKEY_LOCAL_MACHINE\\") + kMonitorKey + "\\Service " + std::to_string(++n) + "]\n";
      const size_t eq = s.find('=');
      text += "\"Name\"=\"" + s.substr(0, eq) + "\"\n";
      if (eq != std::string::npos) text += "\"MonitorCLSID\"=\"" + s.substr(eq + 1) + "\"\n";
    }
    qz::testing::LoadRegistry(text);
  }

  static void StartProbedService() {
    ASSERT_EQ(S_OK, qz::services::StartService(u"QZProbedService"));
    ASSERT_TRUE(qz::testing::WaitUntil([] {
      ServiceState state{};
      pid_t pid = 0;
      return SUCCEEDED(qz::services::QueryServiceState(u"QZProbedService", &state, &pid)) &&
             state == ServiceState::kRunning;
    }));
  }

  static ComPtr<IQZDatasink> NewMonitor() {
    ComPtr<IQZDatasink> monitor;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZServiceMonitor, &monitor, CLSCTX_INPROC_SERVER));
    return monitor;
  }

  std::vector<std::string> Jobs() {
    std::vector<std::string> jobs;
    const auto result = db_->ExecuteText(u"SELECT job_name FROM backhaul_job ORDER BY job_id");
    for (const auto& row : result.sets.at(0).rows) jobs.push_back(qz::ToUtf8(row[0].AsText()));
    return jobs;
  }


  // No logged item, in any context or parameter, holds the database password.
  void ExpectNoPassword() {
    const std::u16string password = qz::ToUtf16(kPassword);
    for (const auto& item : logger_.Items()) {
      ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
      for (const auto& c : r.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(password));
      for (const auto& [name, value] : r.params) {
        EXPECT_EQ(std::u16string::npos, value.find(password)) << qz::ToUtf8(name);
      }
    }
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedTestConnectionPool pool_;
  std::string database_;
  std::unique_ptr<qz::ado::Session> db_;
};

// One pass over a running service with a probe and a stopped one: the ".mon" file byte for byte, every status
// of the probe's objects, only the first 16 objects of a registry, each object asked once although registries
// list themselves and their parents, and the job that a failed object inserts in the same pass.
TEST_F(ServiceMonitor, OnePassOverProbesAndServicesGivesTheFileAndTheJob) {
  StartProbedService();
  Configure("000927c0", {std::string("QZProbedService=") + kProbeClsid, "QZStoppedService"});
  ComPtr<IQZDatasink> monitor = NewMonitor();
  ASSERT_EQ(S_OK, monitor->Create(kMonitorKey16));
  // Status 100 and -1 insert the job at the end of the pass that finds them.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !Jobs().empty(); }, 60s));
  ASSERT_EQ(S_OK, monitor->Destroy());
  EXPECT_EQ(std::vector<std::string>{"Service Monitor"}, Jobs());

  const struct {
    const char* name;
    const char* text;
  } expected[] = {
      {"QZProbedService", "Object running normally."},  // the probe's own answer replaces "Service is running."
      {"QZStoppedService", "Service has been stopped."},
      {"a-deep", "Object running normally."},  // two levels below the probe
      {"a-inner", "Object running in a degraded state - level 5"},
      {"a-nested", "Object running normally."},
      {"b-loop", "Object running normally."},
      {"c-status0", "Object running normally."},
      {"d-status5", "Object running in a degraded state - level 5"},
      {"e-status100", "Object failed diagnostic test."},
      {"f-status-1", "Object failed diagnostic test."},
      {"g-timeout", "Object timed out."},
      {"h01", "Object running normally."},
      {"h02", "Object running normally."},
      {"h03", "Object running normally."},
      {"h04", "Object running normally."},
      {"h05", "Object running normally."},
      {"h06", "Object running normally."},
      {"h07", "Object running normally."},
      {"h08", "Object running normally."},
      {"h09", "Object running normally."},  // the 16th object of the probe's registry; h10 to h13 are not asked
  };
  std::string file;
  for (const auto& e : expected) file += std::string(e.name) + ";" + e.text + "|";
  const std::string path = qz::testing::SandboxDir() + "/status.mon";
  ASSERT_EQ(S_OK, monitor->DumpDataToFile(qz::ToUtf16(path).c_str()));
  EXPECT_EQ(file, qz::testing::ReadWholeFile(path));

  // Each object was asked once: the registries that list themselves and their parents end the walk there.
  std::map<std::string, int> asked;
  std::ifstream calls(qz::StateDirectory() + "/probe-calls.txt");
  for (std::string line; std::getline(calls, line);) ++asked[line];
  std::map<std::string, int> once;
  for (const char* name : {"root", "a-nested", "a-inner", "a-deep", "b-loop", "c-status0", "d-status5", "e-status100",
                           "f-status-1", "g-timeout", "h01", "h02", "h03", "h04", "h05", "h06", "h07", "h08", "h09"}) {
    once[name] = 1;
  }
  EXPECT_EQ(once, asked);

  // The logged records of the pass.
  const struct {
    DWORD code;
    const char* name;
    const char* param;
    const char* value;
  } records[] = {
      {0x4004600F, "QZStoppedService", nullptr, nullptr},
      {0x80046011, "d-status5", "LEVEL", "5"},
      {0xC0046012, "e-status100", "STATUS", "100"},
      {0xC0046012, "f-status-1", "STATUS", "-1"},
      {0xC0046013, "g-timeout", nullptr, nullptr},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    bool seen = false;
    for (const ItemRecord& item : logger_.Records(r.code)) {
      if (item.Param(u"NAME") != qz::ToUtf16(r.name)) continue;
      seen = true;
      EXPECT_EQ(3, item.category);
      if (r.param) {
        EXPECT_EQ(qz::ToUtf16(r.value), item.Param(qz::ToUtf16(r.param)));
      }
    }
    EXPECT_TRUE(seen);
  }
  // The time-out's own record; its chained failure is logged beside it.
  EXPECT_EQ(1u, logger_.Records(0xC0046013).size());
  ExpectNoPassword();
}

// A stopped service inserts no job in the first pass, none in a pass 9 minutes after the last insert and one
// in a pass 11 minutes after it, with a check interval of 10 minutes; an insert the database refuses is
// tried again at the next pass. Time runs on the virtual clock: the wall clock is stepped so that the passes, one interval apart
// on the monotonic clock, fall at those distances from the insert.
TEST_F(ServiceMonitor, AStoppedServiceInsertsAJobOnlyOnceTheIntervalHasPassed) {
  Configure("000927c0", {"QZStoppedService"});
  const FILETIME start = qz::CurrentFileTime();
  qz::VirtualClock clock(start);
  qz::ScopedTimeSource time(clock);
  auto minutes = [&](int m) {
    return qz::TicksToFileTime(qz::FileTimeToTicks(start) + static_cast<uint64_t>(m) * 60 * 10000000);
  };
  ComPtr<IQZDatasink> monitor = NewMonitor();
  ASSERT_EQ(S_OK, monitor->Create(kMonitorKey16));
  // Waits until pass number `passes` has ended: it logged its record, and the thread waits again.
  size_t passes = 1;
  auto pass_ended = [&] {
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return logger_.Records(0x4004600F).size() == passes; }));
    ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  };
  // A pass at `at` minutes after Create (the clock moves one interval on the monotonic line).
  auto pass_at = [&](int at) {
    clock.SetWallTime(minutes(at - 10));
    clock.Advance(10min);
    ++passes;
    pass_ended();
  };
  pass_ended();
  EXPECT_TRUE(Jobs().empty());  // the first pass, at once
  pass_at(9);
  EXPECT_TRUE(Jobs().empty());
  pass_at(11);
  EXPECT_EQ(std::vector<std::string>{"Service Monitor"}, Jobs());
  pass_at(20);  // 9 minutes after that insert
  EXPECT_EQ(1u, Jobs().size());
  db_->ExecuteText(u"ALTER TABLE backhaul_job RENAME TO backhaul_job_away");
  pass_at(22);
  db_->ExecuteText(u"ALTER TABLE backhaul_job_away RENAME TO backhaul_job");
  EXPECT_EQ(1u, Jobs().size());  // the insert failed: logged, and tried again at the next pass
  pass_at(23);
  EXPECT_EQ(2u, Jobs().size());
  EXPECT_EQ(S_OK, monitor->Destroy());
  ExpectNoPassword();
}

// A dump made at once after Create (as the agent makes it, the monitor created for the run) holds the first
// pass, not an empty table; so does one made after the monitor has stopped.
TEST_F(ServiceMonitor, ADumpRightAfterCreateHoldsTheFirstPass) {
  StartProbedService();
  Configure("000927c0", {std::string("QZProbedService=") + kProbeClsid, "QZStoppedService"});
  ComPtr<IQZDatasink> monitor = NewMonitor();
  ASSERT_EQ(S_OK, monitor->Create(kMonitorKey16));
  const std::string path = qz::testing::SandboxDir() + "/first.mon";
  ASSERT_EQ(S_OK, monitor->DumpDataToFile(qz::ToUtf16(path).c_str()));
  const std::string first = qz::testing::ReadWholeFile(path);
  EXPECT_NE(std::string::npos, first.find("QZStoppedService;Service has been stopped.|")) << first;
  EXPECT_NE(std::string::npos, first.find("QZProbedService;Object running normally.|")) << first;
  ASSERT_EQ(S_OK, monitor->Destroy());
  std::filesystem::remove(path);
  ASSERT_EQ(S_OK, monitor->DumpDataToFile(qz::ToUtf16(path).c_str()));
  EXPECT_EQ(first, qz::testing::ReadWholeFile(path));
}

// A service sub-key that cannot be read (no Name: an empty key, as a head end's command could leave) is passed
// over with one record; the services beside it are still watched.
TEST_F(ServiceMonitor, AnUnreadableServiceKeyIsPassedOver) {
  Configure("000927c0", {"QZStoppedService"});
  qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kMonitorKey + "\\Service 0]\n");
  ComPtr<IQZDatasink> monitor = NewMonitor();
  ASSERT_EQ(S_OK, monitor->Create(kMonitorKey16));
  const std::string path = qz::testing::SandboxDir() + "/passed.mon";
  ASSERT_EQ(S_OK, monitor->DumpDataToFile(qz::ToUtf16(path).c_str()));
  const std::string text = qz::testing::ReadWholeFile(path);
  EXPECT_NE(std::string::npos, text.find("QZStoppedService;Service has been stopped.|")) << text;
  size_t passed_over = 0;
  for (const ItemRecord& item : logger_.Records(0xC000100A)) {
    passed_over += item.Param(u"VALUE") == u"Name" ? 1 : 0;
  }
  EXPECT_EQ(1u, passed_over);
  ASSERT_EQ(S_OK, monitor->Destroy());
}

// A check interval below one second counts as one second (0 made the passes follow each other without a
// pause), with one warning.
TEST_F(ServiceMonitor, ACheckIntervalBelowASecondCountsAsASecond) {
  Configure("00000000", {"QZStoppedService"});
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  ComPtr<IQZDatasink> monitor = NewMonitor();
  ASSERT_EQ(S_OK, monitor->Create(kMonitorKey16));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return logger_.Records(0x4004600F).size() == 1; }));
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  clock.Advance(999ms);
  EXPECT_EQ(1u, logger_.Records(0x4004600F).size());
  clock.Advance(1ms);
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return logger_.Records(0x4004600F).size() == 2; }));
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  EXPECT_EQ(S_OK, monitor->Destroy());
  const auto warnings = logger_.Records(0x80046010);
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(u"0", warnings[0].Param(u"Check Interval"));
  EXPECT_EQ(u"1000", warnings[0].Param(u"Used"));
}

// Configurations Create refuses, with the item it leaves, and no thread started.
TEST_F(ServiceMonitor, CreateRefusesBrokenConfigurations) {
  const struct {
    const char* what;
    std::string interval;
    std::vector<std::string> services;
    HRESULT hr;
    DWORD code;  // of the item's origin
    const char16_t* step;
  } cases[] = {
      {"no Check Interval", "", {"QZStoppedService"}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0xC000100A,
       u"QueryValue"},
      {"a service that is not recorded", "000003e8", {"QZNoSuchService"},
       HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST), 0xC0001033, u"Open Service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMonitorKey16);
    Configure(c.interval, c.services);
    ComPtr<IQZDatasink> monitor = NewMonitor();
    EXPECT_EQ(c.hr, monitor->Create(kMonitorKey16));
    const ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, item.code);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(c.step, item.contexts[0].description);
    EXPECT_EQ(S_OK, monitor->Destroy());
  }
  ComPtr<IQZDatasink> monitor = NewMonitor();
  EXPECT_EQ(E_INVALIDARG, monitor->Create(nullptr));
  EXPECT_EQ(u"pwszRegKey", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_TRUE(logger_.Records(0x4004600F).empty());  // no pass ran
  ExpectNoPassword();
}

// Error info is promised for the sink, the service methods and the check pass's own identifier, nothing else.
TEST_F(ServiceMonitor, ErrorInfoIsPromisedForItsInterfacesAndTheCheckPass) {
  ComPtr<IQZDatasink> monitor = NewMonitor();
  ComPtr<ISupportErrorInfo> support = monitor.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZDatasink));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZService));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZServiceMonitorCheck));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZMonitor));
}

// The ".mon" path: a path without a "." gets the extension, one with a "." anywhere does not (the sandbox's own
// name holds one, so a path without one is given in Windows form, below a mapped drive); an empty table
// gives an empty file, appended to; a Windows-form path is mapped; a link, a directory or a named pipe in the file's
// place is refused at once without touching what it names, and so is a link on the way.
TEST_F(ServiceMonitor, TheStatusFileIsAppendedOnlyToARegularFileReachedWithoutLinks) {
  Configure("000927c0", {});
  const std::string dir = qz::testing::SandboxDir();
  fs::create_directories(dir + "/d/Status");
  fs::create_directories(dir + "/run.1");
  fs::create_directories(dir + "/outside");
  std::ofstream(dir + "/outside/target") << "kept";
  fs::create_symlink(dir + "/outside/target", dir + "/link.mon");
  fs::create_symlink(dir + "/outside", dir + "/d/Status/escape");
  fs::create_symlink(dir + "/outside", dir + "/escape");
  ASSERT_EQ(0, mkfifo((dir + "/run.1/planted.mon").c_str(), 0600));  // a writer of it would wait for a reader
  qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"") +
                            dir + "/d\"\n");
  ComPtr<IQZDatasink> monitor = NewMonitor();
  ASSERT_EQ(S_OK, monitor->Create(kMonitorKey16));

  const struct {
    std::string given;
    std::string written;  // empty: refused
  } cases[] = {
      {dir + "/run.1/plain", dir + "/run.1/plain"},
      {"D:\\status\\today", dir + "/d/Status/today.mon"},
      {dir + "/link.mon", ""},
      {dir + "/run.1", ""},
      {"D:\\Status\\escape\\target", ""},
      {dir + "/escape/target", ""},
      {dir + "/run.1/planted.mon", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const HRESULT hr = monitor->DumpDataToFile(qz::ToUtf16(c.given).c_str());
    if (c.written.empty()) {
      EXPECT_EQ(HRESULT_FROM_WIN32(2), hr);
      const ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(0xC004600Cu, item.code);
      EXPECT_EQ(u"ofstream.open failed: A possibly recoverable formatting or conversion error",
                item.contexts.at(0).description);
    } else {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(S_OK, monitor->DumpDataToFile(qz::ToUtf16(c.given).c_str()));  // appended: still empty
      struct stat st {};
      ASSERT_EQ(0, lstat(c.written.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(0, st.st_size);
    }
  }
  EXPECT_EQ("kept", qz::testing::ReadWholeFile(dir + "/outside/target"));
  EXPECT_FALSE(fs::exists(dir + "/outside/target.mon"));
  EXPECT_EQ(S_OK, monitor->Destroy());
}

}  // namespace
