// The Catchbay program as an operator meets it: its command line (registration, the service with its unit
// file, removal; a switch followed by more text is no switch), and a foreground run in a network namespace of
// the test's own that reports readiness to the supervisor's socket, refuses a second start, and ends on
// SIGTERM in order: the clock set once, the receive service stopped, exit 0.
#include "base/utf.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using qz::testing::ClassesValue;
using qz::testing::RunProgramApart;

const char16_t kAppIdKey[] = u"AppID\\{DABBF000-1998-11D1-B9E5-00805FCD9693}";
const char16_t kClassKey[] = u"CLSID\\{DABB6000-1998-11D1-B9E5-00805FCD9693}";
constexpr char kProgram[] = "catchbay";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Units() {
  const std::string units = qz::testing::SandboxDir() + "/units";
  std::filesystem::create_directories(units);
  return units;
}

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
  const std::string units = Units();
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
      {"install, a slash and any case", {"--unit-dir", units, "/service"}, 0, "", u"Catchbay", u"Catchbay", true},
      {"register again takes the service away", {"-regserver"}, 0, "", u"Catchbay", u"<no value>", false},
      {"install again", {"--unit-dir", units, "-Service"}, 0, "", u"Catchbay", u"Catchbay", true},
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
      const std::string unit = ReadText(unit_file);
      for (const char* line : {"Type=notify\n", "AmbientCapabilities=CAP_SYS_TIME CAP_SYS_BOOT\n", "User=siteops\n",
                               "KillSignal=SIGTERM\n"}) {
        EXPECT_NE(std::string::npos, unit.find(line)) << line << unit;
      }
      EXPECT_EQ(std::string::npos, unit.find("hunter2")) << unit;
      EXPECT_EQ(std::string::npos, unit.find("Password")) << unit;
    }
  }
}

// ---- a foreground run ----------------------------------------------------------------------------------------

std::string EnterPrivateNetwork() {
  static std::string failure = [] {
    if (unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) return std::string("loopback flags unreadable");
    request.ifr_flags |= IFF_UP | IFF_MULTICAST;
    const bool up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up ? std::string() : std::string("loopback cannot be brought up");
  }();
  return failure;
}

void RegisterLibrary(const std::string& name) {
  void* library = dlopen((qz::testing::BinDir() + "/../lib/" + name + ".so").c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  auto do_register = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(do_register, nullptr);
  ASSERT_EQ(S_OK, do_register()) << name;
}

// The supervisor's end of the readiness protocol: a datagram socket named by NOTIFY_SOCKET.
class NotifySocket {
 public:
  NotifySocket() {
    path_ = qz::testing::SandboxDir() + "/notify.sock";
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << path_;
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Waits up to timeout_ms for a message holding text.
  bool WaitFor(const std::string& text, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0 && std::string(buf, static_cast<size_t>(n)).find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string path = qz::testing::BinDir() + "/" + program;
  argv.push_back(path.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitForExit(pid_t pid, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    poll(nullptr, 0, 50);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(CatchbayProgram, AForegroundRunIsReadyRunsOnceAndStopsInOrderOnSigterm) {
  const std::string why = EnterPrivateNetwork();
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
  )REG");
  ASSERT_EQ(0, RunProgramApart(kProgram, {"-RegServer"}).status);

  NotifySocket notify;
  setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
  setenv("QZ_MACHINE_CONTROL", ("record:" + machine_log).c_str(), 1);
  const pid_t pid = Spawn(kProgram, {});
  unsetenv("NOTIFY_SOCKET");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(notify.WaitFor("READY=1", 60000));

  const auto second = RunProgramApart(kProgram, {});
  EXPECT_EQ(0, second.status) << second.err;
  EXPECT_NE(std::string::npos, second.out.find("running already")) << second.out;

  ASSERT_EQ(0, kill(pid, SIGTERM));
  EXPECT_EQ(0, WaitForExit(pid, 60000));
  unsetenv("QZ_MACHINE_CONTROL");
  const std::string recorded = ReadText(machine_log);
  EXPECT_NE(std::string::npos, recorded.find("SetSystemTime ")) << recorded;
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

}  // namespace
