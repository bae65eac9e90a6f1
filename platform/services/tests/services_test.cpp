// Tests of the service manager layer: service records, names refused before anything is touched, and the
// state a service reports through its pid file.
#include "services/services.h"

#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/sandbox.h"
#include "testing/servicehelper.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace qz::services;

TEST(ServiceRecord, WritesTheRecordAndReadsItBack) {
  ServiceConfig config{u"QZTestService", u"QZTestService", u"/opt/ventry/bin/QZTestService"};
  ASSERT_EQ(S_OK, RecordService(config));
  EXPECT_TRUE(IsServiceRecorded(u"QZTestService"));

  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\QZTestService",
                                         0, KEY_READ, &key));
  std::u16string image, account;
  DWORD start = 0, type = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(key, u"ImagePath", &image));
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(key, u"ObjectName", &account));
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key, u"Start", &start));
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key, u"Type", &type));
  RegCloseKey(key);
  EXPECT_EQ(u"\"/opt/ventry/bin/QZTestService\"", image);
  EXPECT_EQ(u"LocalSystem", account);
  EXPECT_EQ(2u, start);
  EXPECT_EQ(0x10u, type);

  ServiceConfig read;
  ASSERT_EQ(S_OK, ReadServiceRecord(u"QZTestService", &read));
  EXPECT_EQ(config.program, read.program);

  EXPECT_EQ(S_OK, RemoveServiceRecord(u"QZTestService"));
  EXPECT_FALSE(IsServiceRecorded(u"QZTestService"));
  EXPECT_EQ(S_OK, RemoveServiceRecord(u"QZTestService"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST), ReadServiceRecord(u"QZTestService", &read));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST), StartService(u"QZTestService"));
}

TEST(ServiceRecord, RefusesNamesAndProgramsThatCouldReachElsewhere) {
  struct Case {
    const char16_t* name;
    const char16_t* program;
  } cases[] = {
      {u"", u"/bin/true"},          {u"..", u"/bin/true"},        {u"a/b", u"/bin/true"},
      {u"a\\b", u"/bin/true"},      {u"a b", u"/bin/true"},       {u"QZ", u"relative/prog"},
      {u"QZ", u""},                 {u"QZ", u"/bin/\"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(E_INVALIDARG, RecordService(ServiceConfig{c.name, c.name, c.program}));
  }
  ServiceState state;
  EXPECT_EQ(E_INVALIDARG, ReportServiceState(u"../x", ServiceState::kRunning));
  EXPECT_EQ(E_INVALIDARG, QueryServiceState(u"../x", &state, nullptr));
}

TEST(ServiceState, FollowsTheReportsOfTheServiceProcess) {
  ServiceState state = ServiceState::kRunning;
  pid_t pid = -1;
  ASSERT_EQ(S_OK, QueryServiceState(u"QZTestService", &state, &pid));
  EXPECT_EQ(ServiceState::kStopped, state);
  EXPECT_EQ(0, pid);

  ASSERT_EQ(S_OK, ReportServiceState(u"QZTestService", ServiceState::kStartPending));
  ASSERT_EQ(S_OK, QueryServiceState(u"QZTestService", &state, &pid));
  EXPECT_EQ(ServiceState::kStartPending, state);
  EXPECT_EQ(getpid(), pid);
  ASSERT_EQ(S_OK, ReportServiceState(u"QZTestService", ServiceState::kRunning));
  ASSERT_EQ(S_OK, QueryServiceState(u"QZTestService", &state, &pid));
  EXPECT_EQ(ServiceState::kRunning, state);
  ASSERT_EQ(S_OK, ReportServiceState(u"QZTestService", ServiceState::kStopped));
  ASSERT_EQ(S_OK, QueryServiceState(u"QZTestService", &state, &pid));
  EXPECT_EQ(ServiceState::kStopped, state);
  EXPECT_EQ(S_FALSE, StopService(u"QZTestService"));
}

TEST(ServiceState, AServiceThatDiedWithoutReportingCountsAsStopped) {
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  if (child == 0) {
    ReportServiceState(u"QZTestService", ServiceState::kRunning);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ServiceState state;
  pid_t pid = 0;
  ASSERT_EQ(S_OK, QueryServiceState(u"QZTestService", &state, &pid));
  EXPECT_EQ(ServiceState::kRunning, state);
  EXPECT_EQ(child, pid);

  EXPECT_EQ(S_OK, StopService(u"QZTestService"));  // SIGTERM ends it without a report
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(S_OK, QueryServiceState(u"QZTestService", &state, &pid));
  EXPECT_EQ(ServiceState::kStopped, state);
}

// A service's program comes only from the allowed program directories, and runs without the loader's
// variables in its environment.
TEST(ServiceStart, OnlyAllowedProgramsRunAndWithoutLoaderVariables) {
  const std::string dir = qz::testing::SandboxDir() + "/programs";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  const std::string script = dir + "/record-env", seen = qz::testing::SandboxDir() + "/env.txt";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nenv > " << seen << ".part && mv " << seen << ".part " << seen << "\n";
  }
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  setenv("QZ_PROGRAM_PATH", dir.c_str(), 1);
  setenv("LD_LIBRARY_PATH", "/nonexistent-loader-dir", 1);

  const struct {
    const char16_t* name;
    std::u16string program;
    HRESULT hr;
  } cases[] = {
      {u"QZOutside", u"/usr/bin/env", E_ACCESSDENIED},
      {u"QZThroughDots", qz::ToUtf16(dir) + u"/../../../../usr/bin/env", E_ACCESSDENIED},
      {u"QZMissing", qz::ToUtf16(dir) + u"/none", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {u"QZRecordEnv", qz::ToUtf16(script), S_OK},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(S_OK, RecordService(ServiceConfig{c.name, c.name, c.program}));
    EXPECT_EQ(c.hr, StartService(c.name)) << qz::ToUtf8(c.program);
  }
  for (int i = 0; i < 3000 && access(seen.c_str(), F_OK) != 0; ++i) poll(nullptr, 0, 10);
  std::ifstream in(seen);
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, env.find("QZ_SERVICE_NAME=QZRecordEnv\n")) << env;
  EXPECT_EQ(std::string::npos, env.find("LD_LIBRARY_PATH")) << env;
  unsetenv("LD_LIBRARY_PATH");
}

// Restart, delayed start and reboot go through the helper program with plain arguments; a recording helper
// shows what each call asked for. Unrecorded services and bad names are refused before anything runs.
TEST(ServiceHelper, EachRequestRunsTheHelperWithItsArguments) {
  qz::testing::UseRecordingServiceHelper();
  ASSERT_EQ(S_OK, RecordService(ServiceConfig{u"QZHelped", u"QZHelped", u"/opt/ventry/bin/QZHelped"}));

  EXPECT_EQ(E_INVALIDARG, RestartService(u"../QZHelped", 10));
  EXPECT_EQ(E_INVALIDARG, StartServiceAfter(u"QZ Helped", 10));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST), RestartService(u"QZNotRecorded", 10));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST), StartServiceAfter(u"QZNotRecorded", 10));

  EXPECT_EQ(S_OK, RestartService(u"QZHelped", 10000));
  EXPECT_EQ(qz::testing::RecordedServiceHelperCalls(1), (std::vector<std::string>{"restart QZHelped 10000"}));
  EXPECT_EQ(S_OK, StartServiceAfter(u"QZHelped", 0));
  EXPECT_EQ(qz::testing::RecordedServiceHelperCalls(2),
            (std::vector<std::string>{"restart QZHelped 10000", "start QZHelped 0"}));
  EXPECT_EQ(S_OK, RequestReboot(5000));
  EXPECT_EQ(qz::testing::RecordedServiceHelperCalls(3),
            (std::vector<std::string>{"restart QZHelped 10000", "start QZHelped 0", "reboot 5000"}));
  unsetenv("QZ_SERVICE_HELPER");
}

// The variable that names a recording helper reaches only programs of the allowed program directories.
TEST(ServiceHelper, AHelperOutsideTheProgramDirectoriesIsRefused) {
  ASSERT_EQ(S_OK, RecordService(ServiceConfig{u"QZHelped", u"QZHelped", u"/opt/ventry/bin/QZHelped"}));
  for (const char* helper : {"/usr/bin/env", "qzrecordingservicehelper", "/nonexistent/qzservicehelper"}) {
    SCOPED_TRACE(helper);
    setenv("QZ_SERVICE_HELPER", helper, 1);
    EXPECT_EQ(E_ACCESSDENIED, RestartService(u"QZHelped", 0));
    EXPECT_EQ(E_ACCESSDENIED, RequestReboot(0));
  }
  unsetenv("QZ_SERVICE_HELPER");
}

namespace {

// A service program that leaves a mark each time it is started.
struct MarkingService {
  std::string mark = qz::testing::SandboxDir() + "/started.txt";
  std::u16string program;
  MarkingService() {
    const std::string dir = qz::testing::SandboxDir() + "/programs";
    mkdir(dir.c_str(), 0755);
    const std::string script = dir + "/mark-start";
    std::ofstream(script) << "#!/bin/sh\necho \"$QZ_SERVICE_NAME\" >> " << mark << "\n";
    chmod(script.c_str(), 0755);
    setenv("QZ_PROGRAM_PATH", dir.c_str(), 1);
    program = qz::ToUtf16(script);
  }
  // Until the program has written its whole line (the shell makes the file before it writes to it).
  bool WaitStarted(int timeout_ms) const {
    const auto written = [&] {
      std::ifstream in(mark);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return !text.empty() && text.back() == '\n';
    };
    for (int i = 0; i < timeout_ms / 10 && !written(); ++i) poll(nullptr, 0, 10);
    return written();
  }
};

}  // namespace

// The real helper, for a service the layer runs: a restart stops the running service, waits for it to go,
// and starts it again; a delayed start starts a stopped service.
TEST(ServiceHelper, TheHelperStopsAndStartsAServiceOfTheLayer) {
  unsetenv("QZ_SERVICE_HELPER");
  MarkingService service;
  ASSERT_EQ(S_OK, RecordService(ServiceConfig{u"QZRestarted", u"QZRestarted", service.program}));
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  if (child == 0) {
    ReportServiceState(u"QZRestarted", ServiceState::kRunning);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));

  ASSERT_EQ(S_OK, RestartService(u"QZRestarted", 50));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));  // stopped by the helper
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(service.WaitStarted(10000));
  std::ifstream in(service.mark);
  std::string line;
  EXPECT_TRUE(std::getline(in, line) && line == "QZRestarted");
  unlink(service.mark.c_str());

  ASSERT_EQ(S_OK, StartServiceAfter(u"QZRestarted", 50));
  EXPECT_TRUE(service.WaitStarted(10000));
}

// A service moves to another account in its record and in the [Service] section of the unit the site wrote
// (here into the sandbox as its unit directory); the rest of the unit stays as it was, a unit without User=
// gains one, and bad accounts change nothing.
TEST(ServiceAccount, TheRecordAndTheUnitNameTheNewAccount) {
  qz::testing::UseRecordingServiceHelper();
  const std::string units = qz::testing::SandboxDir();
  const std::string unit = units + "/QZMoved.service";
  const std::string before =
      "[Unit]\nDescription=QZMoved\n\n[Service]\nType=notify\nExecStart=\"/opt/ventry/bin/QZMoved\"\n"
      "User=ventry\nKillSignal=SIGTERM\n\n[Install]\nWantedBy=multi-user.target\n";
  std::ofstream(unit) << before;
  ServiceConfig config{u"QZMoved", u"QZMoved", u"/opt/ventry/bin/QZMoved", u"ventry"};
  config.unit_file = qz::ToUtf16(unit);
  ASSERT_EQ(S_OK, RecordService(config));
  auto read_unit = [&] {
    std::ifstream in(unit);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  ASSERT_EQ(S_OK, ChangeServiceAccount(u"QZMoved", u"svc_media", units));
  ServiceConfig read;
  ASSERT_EQ(S_OK, ReadServiceRecord(u"QZMoved", &read));
  EXPECT_EQ(u"svc_media", read.account);
  std::string expected = before;
  expected.replace(expected.find("User=ventry"), 11, "User=svc_media");
  EXPECT_EQ(expected, read_unit());

  // A unit written for root has no User= line: it gains one at the end of [Service].
  std::ofstream(unit, std::ios::trunc) << "[Unit]\nDescription=QZMoved\n\n[Service]\nExecStart=/x\n\n[Install]\n"
                                          "WantedBy=multi-user.target\n";
  ASSERT_EQ(S_OK, ChangeServiceAccount(u"QZMoved", u"ventry", units));
  EXPECT_EQ("[Unit]\nDescription=QZMoved\n\n[Service]\nExecStart=/x\nUser=ventry\n\n[Install]\n"
            "WantedBy=multi-user.target\n",
            read_unit());

  for (const char16_t* account : {u"", u"-x", u"a b", u"root\nExecStart=/bin/sh", u"a/b"})
    EXPECT_EQ(E_INVALIDARG, ChangeServiceAccount(u"QZMoved", account, units));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST), ChangeServiceAccount(u"QZNotThere", u"ventry", units));
  ASSERT_EQ(S_OK, ReadServiceRecord(u"QZMoved", &read));
  EXPECT_EQ(u"ventry", read.account);

  // A unit that cannot be rewritten leaves the record as it was.
  unlink(unit.c_str());
  ASSERT_EQ(0, symlink("/etc/hostname", unit.c_str()));
  EXPECT_TRUE(FAILED(ChangeServiceAccount(u"QZMoved", u"svc_media", units)));
  ASSERT_EQ(S_OK, ReadServiceRecord(u"QZMoved", &read));
  EXPECT_EQ(u"ventry", read.account);
  // systemd was told to read the units again after each change, and only then.
  EXPECT_EQ(qz::testing::RecordedServiceHelperCalls(2), (std::vector<std::string>{"reload", "reload"}));
  unsetenv("QZ_SERVICE_HELPER");
}

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// A scratch root with the site's unit directory (<root>/etc/systemd/system) and the package's
// (<root>/usr/lib/systemd/system); Record makes the unit file `unit_file` with kUnit and records the service
// QZMoved with it.
struct UnitRoot {
  static constexpr char kUnit[] = "[Unit]\nDescription=QZMoved\n\n[Service]\nExecStart=/x\nUser=ventry\n\n[Install]\n"
                                  "WantedBy=multi-user.target\n";
  std::string root = qz::testing::SandboxDir() + "/root";
  std::string site = root + "/etc/systemd/system";
  std::string package = root + "/usr/lib/systemd/system";
  std::string drop_ins = site + "/QZMoved.service.d";
  std::string drop_in = drop_ins + "/override.conf";
  UnitRoot() {
    for (const std::string& dir : {site, package, root + "/etc/systemd/system-old"})
      std::filesystem::create_directories(dir);
  }
  void Record(const std::string& unit_file) const {
    std::ofstream(unit_file, std::ios::trunc) << kUnit;
    ServiceConfig config{u"QZMoved", u"QZMoved", u"/opt/ventry/bin/QZMoved", u"ventry"};
    config.unit_file = qz::ToUtf16(unit_file);
    ASSERT_EQ(S_OK, RecordService(config));
  }
  std::u16string Account() const {
    ServiceConfig read;
    EXPECT_EQ(S_OK, ReadServiceRecord(u"QZMoved", &read));
    return read.account;
  }
};

}  // namespace

// Which file takes the account: the unit itself when the site wrote it into its unit directory, else a
// drop-in there; the package's unit, which an upgrade would put back, stays as it was.
TEST(ServiceAccount, AUnitTheSiteDidNotWriteKeepsItsTextAndGainsADropIn) {
  qz::testing::UseRecordingServiceHelper();
  const UnitRoot units;
  const struct {
    const char* what;
    std::string unit_file, unit_dir;
    bool drop_in;
  } cases[] = {
      {"the package's unit", units.package + "/QZMoved.service", units.site, true},
      {"a unit in a directory whose name starts with the site's",
       units.root + "/etc/systemd/system-old/QZMoved.service", units.site, true},
      {"the package's unit, the site's directory with a trailing slash", units.package + "/QZMoved.service",
       units.site + "/", true},
      {"the site's own unit", units.site + "/QZMoved.service", units.site, false},
      {"the site's own unit, its directory with a trailing slash", units.site + "/QZMoved.service", units.site + "/",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(units.drop_ins);
    std::filesystem::remove(units.site + "/QZMoved.service");
    units.Record(c.unit_file);
    ASSERT_EQ(S_OK, ChangeServiceAccount(u"QZMoved", u"svc_media", c.unit_dir));
    EXPECT_EQ(u"svc_media", units.Account());
    std::string expected = UnitRoot::kUnit;
    if (c.drop_in) {
      EXPECT_EQ(expected, ReadText(c.unit_file));
      EXPECT_EQ("[Service]\nUser=svc_media\n", ReadText(units.drop_in));
      struct stat st{};
      ASSERT_EQ(0, stat(units.drop_in.c_str(), &st));
      EXPECT_EQ(0644u, st.st_mode & 07777);
    } else {
      expected.replace(expected.find("User=ventry"), 11, "User=svc_media");
      EXPECT_EQ(expected, ReadText(c.unit_file));
      EXPECT_FALSE(std::filesystem::exists(units.drop_ins));
    }
  }
  EXPECT_EQ(qz::testing::RecordedServiceHelperCalls(5), std::vector<std::string>(5, "reload"));
  unsetenv("QZ_SERVICE_HELPER");
}

// A drop-in already there (an operator's `systemctl edit`) keeps its other lines. A drop-in or drop-in
// directory that is a symbolic link, a unit directory that is missing, relative or empty: nothing is written
// anywhere, the record stays as it was and systemd is not told.
TEST(ServiceAccount, TheDropInKeepsItsOtherLinesAndIsNeverWrittenThroughALink) {
  qz::testing::UseRecordingServiceHelper();
  const UnitRoot units;
  const std::string unit = units.package + "/QZMoved.service";
  units.Record(unit);
  ASSERT_EQ(0, mkdir(units.drop_ins.c_str(), 0755));
  std::ofstream(units.drop_in) << "[Service]\nNice=-5\nUser=ventry\nEnvironment=A=1\n";
  ASSERT_EQ(S_OK, ChangeServiceAccount(u"QZMoved", u"svc_media", units.site));
  EXPECT_EQ("[Service]\nNice=-5\nUser=svc_media\nEnvironment=A=1\n", ReadText(units.drop_in));
  EXPECT_EQ(UnitRoot::kUnit, ReadText(unit));
  ASSERT_EQ(S_OK, ChangeServiceAccount(u"QZMoved", u"ventry", units.site));
  EXPECT_EQ(qz::testing::RecordedServiceHelperCalls(2), (std::vector<std::string>{"reload", "reload"}));

  const std::string elsewhere = units.root + "/elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
  const std::string planted = elsewhere + "/override.conf";
  std::ofstream(planted) << "[Service]\nUser=ventry\n";
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string unit_dir;
    HRESULT hr;  // S_OK: any failure
  } cases[] = {
      {"the drop-in is a link",
       [&] {
         std::filesystem::remove(units.drop_in);
         std::filesystem::create_symlink(planted, units.drop_in);
       },
       units.site, S_OK},
      {"the drop-in directory is a link",
       [&] {
         std::filesystem::remove_all(units.drop_ins);
         std::filesystem::create_directory_symlink(elsewhere, units.drop_ins);
       },
       units.site, S_OK},
      {"the unit directory is missing", [] {}, units.root + "/nowhere", S_OK},
      {"the unit directory is relative", [] {}, "etc/systemd/system", E_INVALIDARG},
      {"the unit directory is empty", [] {}, "", E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const HRESULT hr = ChangeServiceAccount(u"QZMoved", u"svc_media", c.unit_dir);
    if (c.hr == S_OK) {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    } else {
      EXPECT_EQ(c.hr, hr);
    }
    EXPECT_EQ(u"ventry", units.Account());
    EXPECT_EQ("[Service]\nUser=ventry\n", ReadText(planted));
    EXPECT_EQ(std::vector<std::string>{"override.conf"}, NamesIn(elsewhere));
    EXPECT_EQ(UnitRoot::kUnit, ReadText(unit));
  }
  EXPECT_FALSE(std::filesystem::exists(units.root + "/nowhere"));
  EXPECT_EQ(2u, qz::testing::RecordedServiceHelperCalls(3, 300).size());
  unsetenv("QZ_SERVICE_HELPER");
}
