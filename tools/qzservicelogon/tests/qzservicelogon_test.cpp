// The service log-on tool as an administrator runs it: command lines against the recording accounts and
// machine-control backends, services recorded with unit files in a scratch root (one the site wrote into its
// unit directory, one the package's), and the real logger service, whose records the Python live monitor reads
// back. After a good run the services' Options name the account with an empty password, the site's unit and
// the package unit's drop-in say User= (the package's unit as it was), systemd is told to reload, the reboot is
// recorded, and the password is in no record, output, file the backends wrote, or registry value; the tool's
// command line no longer shows it while it runs.
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/guid.h"
#include "idl/qzloggerservice.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/serviceoptions.h"
#include "services/services.h"
#include "testing/classserver.h"
#include "testing/libraries.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/servicehelper.h"
#include "testing/wait.h"
#include "testing/pythonmonitor.h"
#include "testing/files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

namespace {

using qz::testing::ReadWholeFile;

// Every file under a directory, concatenated.
std::string ReadTree(const std::string& dir) {
  std::string all;
  DIR* d = opendir(dir.c_str());
  if (!d) return all;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) all += ReadTree(path);
    else if (S_ISREG(st.st_mode)) all += ReadWholeFile(path);
  }
  closedir(d);
  return all;
}

constexpr char kPassword[] = "Pw-7f3a9Secret";

class ServiceLogon : public ::testing::Test {
 protected:
  std::string sandbox = qz::testing::SandboxDir();
  std::string accounts = sandbox + "/accounts.txt";
  std::string machine = sandbox + "/machine.txt";
  // The site's unit directory (QZAlpha's unit, written by its installer) and the package's (QZBeta's).
  std::string site_units = sandbox + "/root/etc/systemd/system";
  std::string package_units = sandbox + "/root/usr/lib/systemd/system";

  void SetUp() override {
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(0, qz::testing::RunProgram("QZLoggerService", {"-RegServer"}).status);
    for (const char* library : {"QZLogger", "QZLWMonSink", "QZLWMonLogItem", "QZStreamUtils", "QZDBConnectionPool"})
      qz::testing::RegisterLibrary(library);
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\Software\Ventry Networks\QZLoggerService\Logger\Sinks\Monitor]
      "CLSID"="{DABAC081-1998-11D1-B9E5-00805FCD9693}"
      "FilterMethod"="Block"
    )");
    setenv("QZ_ACCOUNTS", ("record:" + accounts).c_str(), 1);
    setenv("QZ_MACHINE_CONTROL", ("record:" + machine).c_str(), 1);
    qz::testing::UseRecordingServiceHelper();
    WriteTable("");
    std::filesystem::create_directories(site_units);
    std::filesystem::create_directories(package_units);
    for (const char* name : {"QZAlpha", "QZBeta"}) {
      const std::string unit = (name == std::string("QZAlpha") ? site_units : package_units) + "/" + name + ".service";
      std::ofstream(unit) << UnitText(name);
      qz::services::ServiceConfig config{qz::ToUtf16(name), qz::ToUtf16(name),
                                         u"/opt/ventry/bin/" + qz::ToUtf16(name), u"hvservice"};
      config.unit_file = qz::ToUtf16(unit);
      ASSERT_EQ(S_OK, qz::services::RecordService(config));
    }
  }
  void TearDown() override {
    held_item_.Reset();
    monitor_.reset();
    if (const pid_t pid = qz::testing::ClassServerPid(CLSID_QZLogItem)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    CoUninitialize();
  }

  static std::string UnitText(const std::string& name) {
    return "[Unit]\nDescription=" + name + "\n\n[Service]\nExecStart=/opt/ventry/bin/" + name +
           "\nUser=hvservice\n\n[Install]\nWantedBy=multi-user.target\n";
  }

  void WriteTable(const std::string& extra) {
    std::ofstream(accounts + ".table", std::ios::trunc)
        << "account operator 1000 staff\naccount ventry 1001 ventry locked expires\n"
        << "group staff\ngroup sudo operator\ngroup users\ngroup ventry\nrunning operator\n"
        << extra;
  }

  // The monitor, watching the logger service's pipe from before the service starts.
  PythonMonitor& Monitor() {
    if (!monitor_) {
      monitor_ = std::make_unique<PythonMonitor>(
          std::vector<std::string>{"await", LiveMonitorEndpoint("QZLWMon_QZLoggerService")});
      EXPECT_TRUE(monitor_->WaitFor("waiting"));
      // The service ends when its last item is let go: the test holds one, so that every run of the tool
      // logs to the one service the monitor watches.
      EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                       held_item_.ReleaseAndGetVoidAddress()));
      EXPECT_TRUE(monitor_->WaitFor("connected"));
    }
    return *monitor_;
  }

  // The records the monitor read since the last call, once the run's last record ("code=<last>") is in.
  std::vector<std::string> RecordsUpTo(const std::string& last) {
    PythonMonitor& monitor = Monitor();
    EXPECT_TRUE(monitor.WaitFor("code=" + last, ++seen_last_[last])) << last;
    const auto lines = monitor.Lines();
    std::vector<std::string> records;
    for (size_t i = consumed_; i < lines.size(); ++i) {
      all_records_ += lines[i] + "\n";
      const size_t at = lines[i].find("code=");
      // Only the tool's records (codes 0x4801 to 0x4814); the service logs of its own too.
      if (at == std::string::npos || lines[i].compare(at + 11, 2, "48") != 0) continue;
      const size_t params = lines[i].find(" params=");
      std::string record = lines[i].substr(at + 5, 10);
      if (params != std::string::npos) {
        const size_t end = lines[i].find(" size=", params);
        const std::string text = lines[i].substr(params + 8, end == std::string::npos ? std::string::npos : end - params - 8);
        if (!text.empty()) record += " " + text;
      }
      records.push_back(record);
    }
    consumed_ = lines.size();
    return records;
  }

  std::unique_ptr<PythonMonitor> monitor_;
  qz::ComPtr<IQZLogItemDisp> held_item_;
  size_t consumed_ = 0;
  std::map<std::string, size_t> seen_last_;
  std::string all_records_;
};

}  // namespace

TEST_F(ServiceLogon, CommandLinesAndWhatEachLeaves) {
  Monitor();
  const std::string program = qz::testing::BinDir() + "/qzservicelogon";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string table_extra;  // appended to the accounts table for this run
    int status;
    std::vector<std::string> records;  // codes with parameters, in order, after 0x00004801
    std::vector<std::string> out_parts, err_parts;
  };
  const std::string usage = program + " usage:\n\n  -username \"username\"" + std::string(16, ' ') + "User to modify\n";
  const std::string usage_end = "  -reboot" + std::string(29, ' ') + "Reboot after change\n\n";
  const Row rows[] = {
      {"no arguments", {}, "", 1, {"0xC0004804", "0xC0004803"}, {usage, usage_end}, {}},
      {"-services last", {"-u", "ventry", "-services"}, "", 1, {"0xC0004805 1=-services", "0xC0004803"}, {usage}, {}},
      {"-s followed by an option", {"-u", "ventry", "-s", "-create"}, "", 1, {"0xC0004805 1=-services", "0xC0004803"},
       {usage}, {}},
      {"-p without a value", {"-u", "ventry", "-p"}, "", 1, {"0xC0004805 1=-pass", "0xC0004803"}, {usage}, {}},
      {"an unknown argument", {"-u", "ventry", "-bogus"}, "", 1, {"0xC0004803"}, {usage}, {"Unknown argument: \"-bogus\"\n"}},
      {"a user name outside the rule", {"-u", "Ventry;id", "-p", kPassword}, "", 1, {"0xC0004803"}, {usage},
       {"Invalid user name: \"Ventry;id\"\n"}},
      {"a service name outside the rule", {"-u", "ventry", "-s", "QZAlpha,../x"}, "", 1, {"0xC0004803"}, {usage},
       {"Invalid service name: \"../x\"\n"}},
      {"a relative unit directory", {"-u", "ventry", "--unit-dir", "etc/systemd/system", "-s", "QZAlpha"}, "", 1,
       {"0xC0004803"}, {usage}, {"Not an absolute directory: \"etc/systemd/system\"\n"}},
      {"--unit-dir last", {"-u", "ventry", "--unit-dir"}, "", 1, {"0xC0004805 1=--unit-dir", "0xC0004803"}, {usage}, {}},
      {"a caller outside the admin group", {"-u", "ventry", "-p", kPassword, "-s", "QZAlpha"},
       "account clerk 1002 staff\ngroup administrators clerk\nrunning clerk\n", 1,
       {"0x4000480A", "0x4000480B 1=staff", "0xC000480C", "0xC0004803"},
       {"  Username: clerk\n", "  Groups:   staff, administrators\n", "             No administrator access recognized.\n"},
       {}},
      {"a missing user without -create", {"-u", "svc_new", "-p", kPassword, "-s", "QZAlpha"}, "", 1,
       {"0x4000480A", "0x4000480B 1=staff", "0xC000480E 1=The user name could not be found.", "0xC0004803"},
       {"  Username: operator\n", "  Groups:   staff, sudo\n\n"}, {}},
      {"a good run: services in capitals with empty pieces, a missing one, -reboot before -restart",
       {"-u", "ventry", "-p", kPassword, "-SERVICES", "QZAlpha,,QZGone,QZBeta,", "-reboot", "--unit-dir", site_units,
        "-restart"},
       "", 0,
       {"0x4000480A", "0x4000480B 1=staff", "0x4000480F 1=ventry|1=User", "0x40004812 1=QZAlpha",
        "0x40004810 1=QZGone", "0x40004812 1=QZBeta", "0x00004814", "0x00004802"},
       {"Current Information For User: ventry\nCurrent User Level: User\n",
        "This user's account is currently disabled.\nThis user's account password is setup to expire.\n",
        "  User to be modified:              ventry\n  New password for user:            ********\n"
        "  Create user if it does not exist: No\n  Action taken after changes made:  Reboot Machine\n"
        "  Service logins to be changed:     QZAlpha\n                                    QZBeta\n\n",
        "Changed service config: QZAlpha\nChanged service config: QZBeta\n"},
       {}},
      {"-restart before -reboot, creating an administrator",
       {"-u", "svc_new", "-p", kPassword, "-c", "-admin", "-restart", "-reboot", "-s", "QZBeta", "--unit-dir",
        site_units + "/"},
       "", 0,
       {"0x4000480A", "0x4000480B 1=staff", "0x4000480D", "0x40004812 1=QZBeta", "0x00004814", "0x00004802"},
       {"User not found, account will be created\nUser account created.\nUser group information set.\n",
        "  Action taken after changes made:  Reboot Machine\n", "Changed service config: QZBeta\n"},
       {}},
  };
  std::string all_output;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteTable(row.table_extra);
    const auto result = qz::testing::RunProgramApart("qzservicelogon", row.args);
    all_output += result.out + result.err;
    EXPECT_EQ(row.status, result.status) << result.out << result.err;
    for (const std::string& part : row.out_parts) EXPECT_NE(std::string::npos, result.out.find(part)) << result.out;
    for (const std::string& part : row.err_parts) EXPECT_NE(std::string::npos, result.err.find(part)) << result.err;
    auto records = RecordsUpTo(row.status == 0 ? "0x00004802" : "0xC0004803");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("0x00004801", records.front());
    records.erase(records.begin());
    // The running account's record carries the host and the account: only its code is compared.
    for (std::string& r : records)
      if (r.rfind("0x4000480A", 0) == 0) r = "0x4000480A";
    EXPECT_EQ(row.records, records) << all_records_;
  }

  // The accounts backend saw the changes, and no password.
  EXPECT_EQ("chpasswd ventry\nunlock ventry\nnever-expire ventry\nuseradd svc_new\ngpasswd -a svc_new sudo\n"
            "chpasswd svc_new\nunlock svc_new\nnever-expire svc_new\n",
            ReadWholeFile(accounts));
  // Both runs rebooted; nothing was running to stop.
  EXPECT_EQ("InitiateSystemShutdown delay=0 force=0 reboot=1\nInitiateSystemShutdown delay=0 force=0 reboot=1\n",
            ReadWholeFile(machine));
  // Options: an empty password, then the account; the units run the services as that account: the site's own
  // unit says so itself, the package's is left as it was and its drop-in says so.
  const struct {
    const char16_t* service;
    std::string account;
    std::string says;  // the file with the service's User=
  } stored[] = {{u"QZAlpha", "ventry", site_units + "/QZAlpha.service"},
                {u"QZBeta", "svc_new", site_units + "/QZBeta.service.d/override.conf"}};
  for (const auto& s : stored) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE,
                                             (std::u16string(u"SOFTWARE\\Ventry Networks\\Global\\Services\\") + s.service).c_str()));
    DWORD type = 0;
    std::vector<BYTE> value;
    ASSERT_EQ(ERROR_SUCCESS, qz::RegReadRaw(key.Get(), u"Options", &type, &value));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    std::vector<uint8_t> plain = qz::servicehost::UnscrambleOptions(value);
    EXPECT_EQ(std::string(1, '\0') + s.account + std::string(1, '\0'), std::string(plain.begin(), plain.end()));
    std::string installer_account;  // what the service installers take from it
    EXPECT_TRUE(qz::servicehost::TakeOptionsAccount(&plain, &installer_account));
    EXPECT_EQ(s.account, installer_account);
    qz::services::ServiceConfig config;
    ASSERT_EQ(S_OK, qz::services::ReadServiceRecord(s.service, &config));
    EXPECT_EQ(qz::ToUtf16(s.account), config.account);
    const std::string says = ReadWholeFile(s.says);
    EXPECT_NE(std::string::npos, says.find("\nUser=" + s.account + "\n")) << says;
    EXPECT_EQ(std::string::npos, says.find("hvservice")) << says;
  }
  EXPECT_EQ(UnitText("QZBeta"), ReadWholeFile(package_units + "/QZBeta.service"));
  EXPECT_FALSE(std::filesystem::exists(site_units + "/QZAlpha.service.d"));
  // One reload for each service changed: two in the first good run, one in the second.
  EXPECT_EQ(qz::testing::RecordedServiceHelperCalls(3), std::vector<std::string>(3, "reload"));
  // The password is nowhere: not in a record, the output, the backends' files or the registry store.
  EXPECT_EQ(std::string::npos, all_records_.find(kPassword));
  EXPECT_EQ(std::string::npos, all_output.find(kPassword));
  EXPECT_EQ(std::string::npos, ReadTree(sandbox).find(kPassword));
}

// While the tool runs (here stopping a service that takes its time), its command line no longer shows the
// password.
TEST_F(ServiceLogon, TheCommandLineLosesThePasswordOnceParsed) {
  unsetenv("QZ_MACHINE_CONTROL");
  const std::string program = qz::testing::BinDir() + "/qzservicelogon";
  const std::string out_file = sandbox + "/out.txt";
  // The tool waits in its poll for the service to stop; the service is this test's child, stopping only when
  // told. Its state file says running until then.
  const pid_t service = fork();
  if (service == 0) {
    setenv("QZ_SERVICE_NAME", "QZAlpha", 1);
    qz::services::ReportServiceState(u"QZAlpha", qz::services::ServiceState::kRunning);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int got = 0;
    while ((got = sigwaitinfo(&set, nullptr)) != SIGUSR1) {
    }
    qz::services::ReportServiceState(u"QZAlpha", qz::services::ServiceState::kStopped);
    _exit(0);
  }
  for (int i = 0; i < 2000; ++i) {
    qz::services::ServiceState state;
    if (SUCCEEDED(qz::services::QueryServiceState(u"QZAlpha", &state, nullptr)) &&
        state == qz::services::ServiceState::kRunning)
      break;
    poll(nullptr, 0, 5);
  }
  const pid_t tool = fork();
  if (tool == 0) {
    const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    execl(program.c_str(), program.c_str(), "-u", "ventry", "-p", kPassword, "-s", "QZAlpha", "-restart",
          "--unit-dir", site_units.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool stopping = false;
  for (int i = 0; i < 6000 && !stopping; ++i) {
    stopping = ReadWholeFile(out_file).find("Stopping Service: QZAlpha...") != std::string::npos;
    if (!stopping) poll(nullptr, 0, 5);
  }
  EXPECT_TRUE(stopping) << ReadWholeFile(out_file);
  const std::string cmdline = ReadWholeFile("/proc/" + std::to_string(tool) + "/cmdline");
  EXPECT_NE(std::string::npos, cmdline.find("ventry"));
  EXPECT_EQ(std::string::npos, cmdline.find(kPassword));
  EXPECT_EQ(std::string::npos, cmdline.find("Pw-7f"));
  kill(service, SIGUSR1);
  waitpid(service, nullptr, 0);
  int status = -1;
  waitpid(tool, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(std::string::npos, ReadWholeFile(out_file).find(kPassword));
}

// The tool's first record waits for the logger service to start (here as long as another process holds the
// start of that service); its command line never shows the password meanwhile, in any spelling of the option,
// those the tool takes and those it refuses only after that record (a value starting with '-', the value in
// the option's own argument, a long option).
TEST_F(ServiceLogon, TheCommandLineNeverShowsThePasswordWhileTheFirstRecordWaitsForTheLogger) {
  const std::string program = qz::testing::BinDir() + "/qzservicelogon";
  std::string rpc_dir;
  ASSERT_EQ(0, qz::MakeOwnAccountDirectory(qz::StateDirectory() + "/rpc", &rpc_dir));
  const std::string start_lock = rpc_dir + "/." + qz::GuidToUtf8(CLSID_QZLogItem) + ".start";
  const int lock = open(start_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_LE(0, lock);
  ASSERT_EQ(0, flock(lock, LOCK_EX));
  const std::string password = kPassword;
  const std::vector<std::vector<std::string>> spellings = {
      {"-password", password}, {"-p", password}, {"-PASS", password},           // taken
      {"-p", "-" + password}, {"-Password", "--" + password},                   // a value starting with '-'
      {"-p=" + password}, {"-pass:" + password}, {"-p" + password},              // the value in the option
      {"--password=" + password}, {"--password", password}, {"/p", password},   // options the tool refuses
      {"-p", "-p", password},                                                   // an option as a value
  };
  for (const std::vector<std::string>& spelling : spellings) {
    std::string option;
    for (const std::string& a : spelling) option += a + " ";
    std::vector<std::string> args = {program, "-u", "ventry"};
    args.insert(args.end(), spelling.begin(), spelling.end());
    args.insert(args.end(), {"-s", "QZAlpha", "--unit-dir", site_units});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t tool = fork();
    if (tool == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    // Waiting: the tool (not the child before it runs the tool) holds the start lock's file open.
    const std::string proc = "/proc/" + std::to_string(tool);
    const std::string fds = proc + "/fd";
    const bool waiting = qz::testing::WaitUntil(
        [&] {
          char exe[512];
          const ssize_t length = readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1);
          if (length <= 0 || !std::string_view(exe, static_cast<size_t>(length)).ends_with("/qzservicelogon")) return false;
          DIR* d = opendir(fds.c_str());
          if (!d) return false;
          bool found = false;
          while (dirent* e = readdir(d)) {
            char target[512];
            const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof(target) - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == start_lock) found = true;
          }
          closedir(d);
          return found;
        },
        std::chrono::seconds(30));
    const std::string cmdline = ReadWholeFile(proc + "/cmdline");
    kill(tool, SIGKILL);
    waitpid(tool, nullptr, 0);
    EXPECT_TRUE(waiting) << option;
    EXPECT_NE(std::string::npos, cmdline.find("QZAlpha")) << option;
    EXPECT_EQ(std::string::npos, cmdline.find("Pw-7f")) << option;
  }
  close(lock);
}
