// Calls between real processes: this test process and client processes (qzrpc_testclient) reach the test
// server (qzrpc_testserver), which activation starts on demand from its LocalServer32 registration.
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/callcontext.h"
#include "com/connpoint.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "com/safearray.h"
#include "base/statefiles.h"
#include "endpoint.h"
#include "protocol.h"
#include "proxymanager.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "rpc/rpc.h"
#include "rpctest.h"
#include "testing/classserver.h"
#include "testing/files.h"
#include "testing/sandbox.h"
#include "testing/wait.h"
#include "sqlitestore/sqlitestore.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qz::Bstr;
using qz::ComPtr;
using qz::Variant;

constexpr int kWaitMs = 20000;

void WriteClassesValue(const std::u16string& key_path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key, name, value));
  RegCloseKey(key);
}

std::u16string ClsidKey(REFCLSID clsid) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", clsid.Data1, clsid.Data2,
                clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
                clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return u"CLSID\\" + qz::ToUtf16(text);
}

std::string TestServerPath() { return qz::testing::BinDir() + "/qzrpc_testserver"; }

// Waits until the process pid ends (it need not be a child of this one).
bool WaitForExit(pid_t pid, int timeout_ms) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  close(fd);
  return ready == 1;
}

// A client process with its standard input and output on pipes.
class Child {
 public:
  // Runs the test client with args; as_user names another account to run it as (this process must be root);
  // err_file, when given, receives its standard error.
  explicit Child(const std::vector<std::string>& args, const passwd* as_user = nullptr,
                 const std::string& err_file = {})
      : Child(qz::testing::BinDir() + "/qzrpc_testclient", args, as_user, err_file) {}
  // Runs another program of the tests the same way.
  Child(const std::string& program, const std::vector<std::string>& args, const passwd* as_user,
        const std::string& err_file) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    const int err_fd = err_file.empty() ? -1 : open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(in[0], 0);
      if (err_fd >= 0) dup2(err_fd, 2);
      if (as_user) {
        // The sanitizers' leak check cannot inspect a process that changed its account.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (setgroups(0, nullptr) != 0 || setresgid(as_user->pw_gid, as_user->pw_gid, as_user->pw_gid) != 0 ||
            setresuid(as_user->pw_uid, as_user->pw_uid, as_user->pw_uid) != 0)
          _exit(70);
      }
      execv(argv[0], argv.data());
      _exit(71);
    }
    if (err_fd >= 0) close(err_fd);
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
    CloseInput();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of the child's output ("" at its end or after kWaitMs).
  std::string ReadLine() {
    std::string line;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) != 1) return line;
      char c;
      if (read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  void Kill() { kill(pid_, SIGKILL); }
  pid_t Pid() const { return pid_; }
  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Ends the child's standard input (a client in "add" mode then lets go and exits).
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  int Wait() {
    CloseInput();
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool reaped_ = false;
};

// Points QZ_STATE_DIR (and so the endpoint directory) of this process and the processes it starts at another
// directory while it lives.
class StateDirectoryFor {
 public:
  explicit StateDirectoryFor(const std::string& dir) : before_(std::getenv("QZ_STATE_DIR")) {
    setenv("QZ_STATE_DIR", dir.c_str(), 1);
  }
  ~StateDirectoryFor() { setenv("QZ_STATE_DIR", before_.c_str(), 1); }
  StateDirectoryFor(const StateDirectoryFor&) = delete;
  StateDirectoryFor& operator=(const StateDirectoryFor&) = delete;

 private:
  const std::string before_;
};

// Starts the test server as a child of this process (its standard error into err_file when given) and waits
// until it says it published its class: its pid, or -1 when it did not.
pid_t StartPublishedServer(const std::string& err_file = {}) {
  int published[2];
  if (pipe2(published, O_CLOEXEC) != 0) return -1;
  const pid_t server = fork();
  if (server == 0) {
    if (!err_file.empty()) dup2(open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
    dup2(published[1], 1);
    execl(TestServerPath().c_str(), TestServerPath().c_str(), static_cast<char*>(nullptr));
    _exit(71);
  }
  close(published[1]);
  char word[10] = {};
  pollfd p{published[0], POLLIN, 0};
  const bool up = server > 0 && poll(&p, 1, kWaitMs) == 1 && read(published[0], word, sizeof(word)) == 10;
  close(published[0]);
  return up ? server : -1;
}

bool IsRpcFailure(HRESULT hr) {
  int code = HRESULT_CODE(hr);
  return FAILED(hr) && (code == 1722 || code == 1726 || code == 1727);
}

bool IsProxy(IUnknown* p) {
  ComPtr<IQZRemoteProxy> proxy;
  return SUCCEEDED(p->QueryInterface(IID_IQZRemoteProxy, proxy.ReleaseAndGetVoidAddress()));
}

// A callback object of this process; OnCall may call the server back through `server`.
class Callback : public qz::ComClass<Callback, IQZRpcTestCallback> {
 public:
  HRESULT OnCall(VARIANT value, VARIANT* result) override {
    ++calls;
    if (server) {
      // Calls the server while the server waits for this callback to return.
      LONG sum = 0;
      HRESULT hr = server->Add(value.lVal, 1000, &sum);
      if (FAILED(hr)) return hr;
      result->vt = VT_I4;
      result->lVal = sum;
      return S_OK;
    }
    return VariantCopy(result, &value);
  }
  ComPtr<IQZRpcTest> server;
  int calls = 0;
};

class RemoteCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteClassesValue(ClsidKey(CLSID_QZRpcTestServer) + u"\\LocalServer32", nullptr, qz::ToUtf16(TestServerPath()));
  }

  ComPtr<IQZRpcTest> Activate(DWORD clsctx = CLSCTX_LOCAL_SERVER) {
    ComPtr<IQZRpcTest> test;
    HRESULT hr =
        CoCreateInstance(CLSID_QZRpcTestServer, nullptr, clsctx, IID_IQZRpcTest, test.ReleaseAndGetVoidAddress());
    EXPECT_EQ(S_OK, hr);
    return test;
  }

  static pid_t ServerPid(IQZRpcTest* test) {
    LONG pid = 0, live = 0;
    EXPECT_EQ(S_OK, test->GetProcessInfo(&pid, &live));
    return static_cast<pid_t>(pid);
  }
  static LONG LiveObjects(IQZRpcTest* test) {
    LONG pid = 0, live = 0;
    EXPECT_EQ(S_OK, test->GetProcessInfo(&pid, &live));
    return live;
  }
};

// ---- activation and the server's life -----------------------------------------------------------------

TEST_F(RemoteCalls, ActivationStartsOneServerThatEndsWithItsLastClient) {
  ComPtr<IQZRpcTest> a = Activate();
  ASSERT_TRUE(a);
  EXPECT_TRUE(IsProxy(a.Get()));
  const pid_t first = ServerPid(a.Get());
  EXPECT_NE(getpid(), first);
  ComPtr<IQZRpcTest> b = Activate(CLSCTX_SERVER);  // no in-process server: the local one
  EXPECT_EQ(first, ServerPid(b.Get()));

  a.Reset();
  EXPECT_FALSE(WaitForExit(first, 200)) << "a client still holds an object";
  b.Reset();
  ASSERT_TRUE(WaitForExit(first, kWaitMs));

  ComPtr<IQZRpcTest> c = Activate();
  ASSERT_TRUE(c);
  const pid_t second = ServerPid(c.Get());
  EXPECT_NE(first, second);
  c.Reset();
  EXPECT_TRUE(WaitForExit(second, kWaitMs));
}

TEST_F(RemoteCalls, LockServerKeepsTheServerWithoutObjects) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_QZRpcTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                   factory.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, factory->LockServer(TRUE));
  ComPtr<IQZRpcTest> test;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IQZRpcTest, test.ReleaseAndGetVoidAddress()));
  const pid_t pid = ServerPid(test.Get());
  test.Reset();
  test = Activate();
  EXPECT_EQ(pid, ServerPid(test.Get())) << "the lock kept the first server";
  test.Reset();
  EXPECT_FALSE(WaitForExit(pid, 200));
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  EXPECT_TRUE(WaitForExit(pid, kWaitMs));
}

// An activation this process makes at once, right after it used a server that stopped offering the class
// since, reaches a new server: one that withdrew when its last client let go and stays in its end for a while,
// and one that revoked the class and runs on for the object its client holds.
TEST_F(RemoteCalls, AnActivationRightAfterItsServerStoppedOfferingTheClassReachesANewOne) {
  std::string dir;
  ASSERT_EQ(S_OK, qz::rpc::EnsureEndpointDirectory(&dir));
  const std::string link = dir + "/" + qz::ToUtf8(ClsidKey(CLSID_QZRpcTestServer).substr(6));
  const auto withdrawn = [&] {
    struct stat st {};
    return qz::testing::WaitUntil([&] { return lstat(link.c_str(), &st) != 0; });
  };
  {
    SCOPED_TRACE("withdrew into a long end");
    setenv("QZ_RPCTEST_END_DELAY_MS", "3000", 1);
    ComPtr<IQZRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const pid_t first = ServerPid(test.Get());
    test.Reset();
    ASSERT_TRUE(withdrawn());
    test = Activate();
    ASSERT_TRUE(test);
    const pid_t second = ServerPid(test.Get());
    EXPECT_NE(first, second);
    test.Reset();
    unsetenv("QZ_RPCTEST_END_DELAY_MS");
    EXPECT_TRUE(WaitForExit(first, kWaitMs));
    EXPECT_TRUE(WaitForExit(second, kWaitMs));
  }
  {
    SCOPED_TRACE("revoked the class and runs on");
    Child server(TestServerPath(), {"--exit-on-request"}, nullptr, {});
    ASSERT_EQ("published", server.ReadLine());
    ComPtr<IQZRpcTest> held = Activate();
    ASSERT_TRUE(held);
    ASSERT_EQ(server.Pid(), ServerPid(held.Get()));
    ASSERT_TRUE(server.WriteLine("revoke"));
    ASSERT_EQ("revoked", server.ReadLine());
    ASSERT_TRUE(withdrawn());
    ComPtr<IQZRpcTest> fresh = Activate();
    ASSERT_TRUE(fresh);
    const pid_t second = ServerPid(fresh.Get());
    EXPECT_NE(server.Pid(), second);
    LONG sum = 0;
    EXPECT_EQ(S_OK, held->Add(1, 2, &sum)) << "the first server runs on";
    fresh.Reset();
    held.Reset();
    EXPECT_TRUE(WaitForExit(second, kWaitMs));
    EXPECT_EQ(0, server.Wait());
  }
}

TEST_F(RemoteCalls, ALockOfAClientThatDiedIsUndone) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  const pid_t pid = ServerPid(test.Get());
  Child locker({"lock"});
  ASSERT_EQ("ready", locker.ReadLine());
  test.Reset();
  EXPECT_FALSE(WaitForExit(pid, 200)) << "the client's lock keeps the server";
  locker.Kill();
  locker.Wait();
  EXPECT_TRUE(WaitForExit(pid, kWaitMs));
}

TEST_F(RemoteCalls, ClientsActivatingAtOnceStartOneServer) {
  // No server runs; each client holds its object until told, so the server lives until all have answered.
  std::vector<std::unique_ptr<Child>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Child>(std::vector<std::string>{"add"}));
  std::vector<std::string> lines;
  for (auto& c : clients) lines.push_back(c->ReadLine());
  for (auto& c : clients) EXPECT_EQ(0, c->Wait());
  ASSERT_EQ(0u, lines[0].find("hr=0x00000000 pid=")) << lines[0];
  for (const std::string& line : lines) EXPECT_EQ(lines[0], line);
}

// However many clients of one account activate the class at once, one server is started: with no link, with
// the link and socket a killed server left, and after the server was killed under its clients.
TEST_F(RemoteCalls, ClientsOfOneAccountStartOneServerWithOrWithoutAStaleLink) {
  const std::string starts = qz::testing::SandboxDir() + "/starts";
  setenv("QZ_RPCTEST_STARTS", starts.c_str(), 1);
  auto started = [&] {
    std::ifstream in(starts);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  // Clients activating at once; each holds its object until the test lets go of the crowd.
  using Crowd = std::vector<std::unique_ptr<Child>>;
  auto crowd = [](Crowd& clients) {
    for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<Child>(std::vector<std::string>{"add"}));
    std::vector<std::string> lines;
    for (auto& c : clients) lines.push_back(c->ReadLine());
    EXPECT_EQ(0u, lines[0].find("hr=0x00000000 pid=")) << lines[0];
    for (const std::string& line : lines) EXPECT_EQ(lines[0], line);
    return lines[0].size() > 18 ? static_cast<pid_t>(std::stol(lines[0].substr(18))) : pid_t{-1};
  };

  Crowd first;
  const pid_t killed = crowd(first);
  EXPECT_EQ(1u, started());
  kill(killed, SIGKILL);  // its link and socket stay behind
  ASSERT_TRUE(WaitForExit(killed, kWaitMs));
  first.clear();

  Crowd second;
  const pid_t next = crowd(second);
  EXPECT_NE(killed, next);
  EXPECT_EQ(2u, started()) << "one server in place of the killed one";
  for (auto& c : second) EXPECT_EQ(0, c->Wait());
  ASSERT_TRUE(WaitForExit(next, kWaitMs));

  // A link to a socket nobody listens on, as a server that died before it could withdraw it leaves.
  std::string dir;
  ASSERT_EQ(S_OK, qz::rpc::EnsureEndpointDirectory(&dir));
  const std::string link_name = qz::ToUtf8(ClsidKey(CLSID_QZRpcTestServer).substr(6));
  std::filesystem::remove(dir + "/" + link_name);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = dir + "/server.999998";
  if (socket_path.size() < sizeof(addr.sun_path)) {
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
    EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  }
  close(s);
  ASSERT_EQ(0, symlink("server.999998", (dir + "/" + link_name).c_str()));
  Crowd third;
  crowd(third);
  EXPECT_EQ(3u, started());
  unsetenv("QZ_RPCTEST_STARTS");
}

// A server slower to publish than the clients wait: the client that started it gives up, and the clients
// that come after wait for that server instead of starting one each (the crowd a restart under steady
// clients brought, one server more for every activation that gave up).
TEST_F(RemoteCalls, AServerSlowToPublishIsWaitedForNotJoinedByAnother) {
  const std::string starts = qz::testing::SandboxDir() + "/starts";
  setenv("QZ_RPCTEST_STARTS", starts.c_str(), 1);
  setenv("QZ_RPCTEST_PUBLISH_DELAY_MS", "2500", 1);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls", 0, nullptr,
                                           0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key, u"ServerStartTimeout", 1500));
  RegCloseKey(key);

  std::string dir;
  ASSERT_EQ(S_OK, qz::rpc::EnsureEndpointDirectory(&dir));
  const std::string lock_file = dir + "/." + qz::ToUtf8(ClsidKey(CLSID_QZRpcTestServer).substr(6)) + ".start";
  auto lock_held = [&] {
    const int fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  };
  Child gives_up({"add"});
  EXPECT_EQ("hr=0x80080005", gives_up.ReadLine());  // CO_E_SERVER_EXEC_FAILURE: not published in time
  EXPECT_EQ(2, gives_up.Wait());
  // The client that started the server has ended; the server, still starting, holds the start lock.
  EXPECT_TRUE(lock_held()) << "the start lock went with the client that gave up";
  Child next({"add"});
  const std::string line = next.ReadLine();
  EXPECT_EQ(0u, line.find("hr=0x00000000 pid=")) << line;
  EXPECT_EQ(0, next.Wait());
  EXPECT_FALSE(lock_held()) << "a server that published lets the start lock go";
  std::ifstream in(starts);
  std::vector<std::string> pids;
  for (std::string pid; std::getline(in, pid);) pids.push_back(pid);
  ASSERT_EQ(1u, pids.size()) << "one server started";
  EXPECT_EQ("hr=0x00000000 pid=" + pids[0], line);
  unsetenv("QZ_RPCTEST_PUBLISH_DELAY_MS");
  unsetenv("QZ_RPCTEST_STARTS");
}

// A server that published, served its client and withdrew into a long end is not taken for one still starting:
// the next client starts another at once instead of waiting for it to publish until the start time-out. (The lock
// file named a server by the pid its client recorded once the start returned, which could come after the server
// had published and cleared it.)
TEST_F(RemoteCalls, AServerThatWithdrewIntoALongEndIsNotWaitedForAsOneStarting) {
  const std::string starts = qz::testing::SandboxDir() + "/starts";
  setenv("QZ_RPCTEST_STARTS", starts.c_str(), 1);
  setenv("QZ_RPCTEST_END_DELAY_MS", "4000", 1);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls", 0, nullptr,
                                           0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key, u"ServerStartTimeout", 1500));
  RegCloseKey(key);
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    Child client({"add"});
    lines.push_back(client.ReadLine());
    EXPECT_EQ(0u, lines.back().find("hr=0x00000000 pid=")) << lines.back();
    EXPECT_EQ(0, client.Wait());
  }
  std::ifstream in(starts);
  std::vector<std::string> pids;
  for (std::string pid; std::getline(in, pid);) pids.push_back(pid);
  ASSERT_EQ(3u, pids.size()) << "one server for each client, each after the last withdrew";
  for (size_t i = 0; i < pids.size(); ++i) EXPECT_EQ("hr=0x00000000 pid=" + pids[i], lines[i]);
  for (const std::string& pid : pids) EXPECT_TRUE(WaitForExit(static_cast<pid_t>(std::stoi(pid)), kWaitMs));
  unsetenv("QZ_RPCTEST_END_DELAY_MS");
  unsetenv("QZ_RPCTEST_STARTS");
}

// The class of a site service (its AppID names a LocalService), its server killed -9 under clients of two
// accounts that do not serve site services (a member of the service group, and another): while the service
// is down their activations wait for its server to come back instead of starting servers of their own (before,
// each account's clients started their own, a crowd with every restart). The test stands in for the service
// manager and starts the service's server itself; every server that ran is counted.
TEST_F(RemoteCalls, ClientsOfOtherAccountsWaitForASiteServicesServerAndStartNone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run clients as other accounts";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no account 'nobody'";
  const struct group* group = getgrgid(nobody->pw_gid);
  if (!group || nobody->pw_gid == 0) GTEST_SKIP() << "no group for 'nobody'";
  passwd member = *nobody;  // a member of the same group, of an account of its own
  member.pw_uid = 47342;

  const std::u16string appid = u"{5A7EF201-0000-4000-8000-0000000051E1}";
  WriteClassesValue(ClsidKey(CLSID_QZRpcTestServer), u"AppID", appid);
  WriteClassesValue(u"AppID\\" + appid, u"LocalService", u"QZRpcTestService");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls", 0, nullptr,
                                           0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key, u"ServiceGroup", qz::ToUtf16(group->gr_name)));
  RegCloseKey(key);
  const std::string state = qz::testing::SandboxDir();
  chmod(state.c_str(), 0711);  // the installation lets the site's accounts and members through
  // The state directory's group is what each copy of the store is given: the clients' group here.
  ASSERT_EQ(0, chown(state.c_str(), 0, nobody->pw_gid));
  if (const char* registry = std::getenv("QZ_REGISTRY")) {  // and every account reads the classes' registration
    // (through the copy its writers publish within a second of the last write, given the clients' group here
    // once it holds the writes above)
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return !qz::sqlite::CopyIsStale(registry); }));
    for (const char* suffix : {"", "-read", "-notify"}) {
      const std::string file = std::string(registry) + suffix;
      ASSERT_EQ(0, chown(file.c_str(), 0, nobody->pw_gid)) << file;
      chmod(file.c_str(), 0644);
    }
  }
  const std::string starts = state + "/starts";
  {
    std::ofstream made(starts);
  }
  chmod(starts.c_str(), 0666);  // a server of any account would count itself
  setenv("QZ_RPCTEST_STARTS", starts.c_str(), 1);

  // The service's server, as the service manager starts it: this account's, its endpoint open to the group.
  auto start_service = [&]() -> pid_t {
    const pid_t server = StartPublishedServer();
    const std::string dir = qz::AccountDirectory(state + "/rpc", geteuid());
    chmod((state + "/rpc").c_str(), 01771);
    chmod(dir.c_str(), 0711);
    chmod((dir + "/server." + std::to_string(server)).c_str(), 0666);
    return server;
  };
  auto started = [&] {
    std::ifstream in(starts);
    std::vector<std::string> pids;
    for (std::string pid; std::getline(in, pid);) pids.push_back(pid);
    return pids;
  };
  // A client of each account, each holding its object until the test lets go.
  auto clients = [&] {
    std::vector<std::unique_ptr<Child>> made;
    made.push_back(std::make_unique<Child>(std::vector<std::string>{"add"}, nobody));
    made.push_back(std::make_unique<Child>(std::vector<std::string>{"add"}, &member));
    return made;
  };

  const pid_t first = start_service();
  ASSERT_GT(first, 0);
  {
    auto before = clients();
    for (auto& c : before) EXPECT_EQ("hr=0x00000000 pid=" + std::to_string(first), c->ReadLine());
    kill(first, SIGKILL);  // under its clients: its link and socket stay behind
    waitpid(first, nullptr, 0);
  }
  // The service is down: the clients that come now wait for it, watching the endpoint directories.
  auto during = clients();
  auto watching = [](pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(fd.path(), unreadable).string() == "anon_inode:inotify") return true;
    }
    return false;
  };
  for (auto& c : during) {
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return watching(c->Pid()); })) << "the client looks for a server";
  }
  const pid_t second = start_service();  // the service manager brings it back
  ASSERT_GT(second, 0);
  for (auto& c : during) EXPECT_EQ("hr=0x00000000 pid=" + std::to_string(second), c->ReadLine());
  EXPECT_EQ((std::vector<std::string>{std::to_string(first), std::to_string(second)}), started())
      << "no client started a server";
  during.clear();
  kill(second, SIGKILL);
  waitpid(second, nullptr, 0);
  unsetenv("QZ_RPCTEST_STARTS");
}

TEST_F(RemoteCalls, FailedStartsAreReported) {
  const CLSID kMissing = QZ_GUID("5A7C01F0-2E4B-4C11-9D3A-6B1F00000001");
  const CLSID kNoProgram = QZ_GUID("5A7C01F1-2E4B-4C11-9D3A-6B1F00000001");
  const CLSID kQuits = QZ_GUID("5A7C01F2-2E4B-4C11-9D3A-6B1F00000001");
  const CLSID kRelative = QZ_GUID("5A7C01F3-2E4B-4C11-9D3A-6B1F00000001");
  const CLSID kOutside = QZ_GUID("5A7C01F4-2E4B-4C11-9D3A-6B1F00000001");
  const CLSID kEndsAfterPublishing = QZ_GUID("5A7C01F5-2E4B-4C11-9D3A-6B1F00000001");
  // A program of a directory listed in QZ_PROGRAM_PATH that ends at once.
  const std::string programs = qz::testing::SandboxDir() + "/programs";
  ASSERT_EQ(0, mkdir(programs.c_str(), 0755));
  std::ofstream(programs + "/quits") << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(0, chmod((programs + "/quits").c_str(), 0755));
  // One that publishes the class (a link to a server that is gone by then) and ends, as a server does that
  // other clients used and that went idle before the client that started it was scheduled: each start counted.
  const std::string links = qz::AccountDirectory(qz::StateDirectory() + "/rpc", geteuid());
  std::ofstream(programs + "/publishes") << "#!/bin/sh\necho started >> '" << programs << "/starts'\n"
                                         << "mkdir -p '" << links << "'\nln -sfn server.1 '" << links
                                         << "/{5A7C01F5-2E4B-4C11-9D3A-6B1F00000001}'\nexit 0\n";
  ASSERT_EQ(0, chmod((programs + "/publishes").c_str(), 0755));
  setenv("QZ_PROGRAM_PATH", programs.c_str(), 1);
  WriteClassesValue(ClsidKey(kEndsAfterPublishing) + u"\\LocalServer32", nullptr, qz::ToUtf16(programs + "/publishes"));
  WriteClassesValue(ClsidKey(kNoProgram) + u"\\LocalServer32", nullptr, u"/nonexistent/qzserver");
  WriteClassesValue(ClsidKey(kQuits) + u"\\LocalServer32", nullptr, qz::ToUtf16(programs + "/quits"));
  WriteClassesValue(ClsidKey(kRelative) + u"\\LocalServer32", nullptr, u"bin/qzserver");
  // A program outside the allowed directories, which would load a library of its choosing.
  WriteClassesValue(ClsidKey(kOutside) + u"\\LocalServer32", nullptr,
                    u"/usr/bin/env LD_PRELOAD=" + qz::ToUtf16(programs) + u"/evil.so /bin/true");
  const std::pair<const CLSID*, HRESULT> cases[] = {
      {&kMissing, REGDB_E_CLASSNOTREG},
      {&kNoProgram, CO_E_SERVER_EXEC_FAILURE},
      {&kQuits, CO_E_SERVER_EXEC_FAILURE},  // ends without publishing: noticed at once, not after the time-out
      {&kRelative, CO_E_APPNOTFOUND},
      {&kOutside, E_ACCESSDENIED},
      {&kEndsAfterPublishing, CO_E_SERVER_EXEC_FAILURE},  // started again each time, a bounded number of times
  };
  for (const auto& [clsid, expected] : cases) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(expected, CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.ReleaseAndGetVoidAddress()));
    EXPECT_FALSE(object);
  }
  EXPECT_EQ("started\nstarted\nstarted\n", qz::testing::ReadWholeFile(programs + "/starts"))
      << "a server that published and ended is started again, three times at most";
}

TEST_F(RemoteCalls, ServerAndClientsMeetUnderAStateDirectoryLongerThanASocketPathHolds) {
  // A socket address holds 107 bytes of path; the endpoint directory here is about twice that.
  std::string dir = qz::testing::SandboxDir() + "/long-state";
  while (dir.size() < 199) dir += "/" + std::string(std::min<size_t>(60, 199 - dir.size()), 'd');
  StateDirectoryFor scope(dir);

  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  const pid_t pid = ServerPid(test.Get());
  const std::string socket = qz::AccountDirectory(dir + "/rpc", geteuid()) + "/server." + std::to_string(pid);
  struct stat st {};
  ASSERT_EQ(0, lstat(socket.c_str(), &st)) << socket;
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0660u, st.st_mode & 07777);

  Child client({"add"});  // another process finds the server through the same directory
  EXPECT_EQ("hr=0x00000000 pid=" + std::to_string(pid), client.ReadLine());
  EXPECT_EQ(0, client.Wait());

  test.Reset();
  EXPECT_TRUE(WaitForExit(pid, kWaitMs));
  EXPECT_NE(0, access(socket.c_str(), F_OK)) << "the server removes its socket when it ends";
}

// ---- values -------------------------------------------------------------------------------------------

TEST_F(RemoteCalls, ScalarsRecordsAndTextsCross) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  BYTE ob = 0;
  SHORT os = 0;
  ULONG ou = 0;
  LONGLONG oll = 0;
  double od = 0;
  float of = 0;
  VARIANT_BOOL ovb = 0;
  ASSERT_EQ(S_OK, test->EchoScalars(250, -32000, 0xFFFFFFF0u, -(1ll << 60), 3.25e-300, -1.5f, VARIANT_TRUE, &ob, &os,
                                    &ou, &oll, &od, &of, &ovb));
  EXPECT_EQ(250, ob);
  EXPECT_EQ(-32000, os);
  EXPECT_EQ(0xFFFFFFF0u, ou);
  EXPECT_EQ(-(1ll << 60), oll);
  EXPECT_EQ(3.25e-300, od);
  EXPECT_EQ(-1.5f, of);
  EXPECT_EQ(VARIANT_TRUE, ovb);
  // A null [out] pointer reaches the object as null.
  EXPECT_EQ(E_POINTER, test->EchoScalars(1, 2, 3, 4, 5, 6, 0, &ob, &os, &ou, &oll, &od, &of, nullptr));

  const GUID g = QZ_GUID("DABAC467-1998-11D1-B9E5-00805FCD9693");
  GUID gout{};
  ASSERT_EQ(S_OK, test->EchoGuid(g, &gout));
  EXPECT_EQ(g, gout);
  FILETIME t{0x89ABCDEF, 0x01D2F3A4}, tout{};
  ASSERT_EQ(S_OK, test->EchoTime(t, &tout));
  EXPECT_EQ(t.dwLowDateTime, tout.dwLowDateTime);
  EXPECT_EQ(t.dwHighDateTime, tout.dwHighDateTime);

  QZRpcTestRecord rec{7, -3, 0.5, g, t}, maybe{99, 0, 0, {}, {}}, rout{};
  ASSERT_EQ(S_OK, test->EchoRecord(rec, &maybe, &rout));
  EXPECT_EQ(99, rout.id);
  EXPECT_EQ(-3, rout.small);
  EXPECT_EQ(0.5, rout.ratio);
  EXPECT_EQ(g, rout.tag);
  EXPECT_EQ(t.dwHighDateTime, rout.when.dwHighDateTime);
  ASSERT_EQ(S_OK, test->EchoRecord(rec, nullptr, &rout));
  EXPECT_EQ(-1, rout.id);

  const std::u16string texts[] = {u"", u"plain", std::u16string(u"zero\0inside", 11), u"\U0001F4FA caf\u00e9"};
  for (const std::u16string& text : texts) {
    Bstr in(text), out;
    ASSERT_EQ(S_OK, test->EchoBstr(in, &out));
    EXPECT_EQ(text, out.View());
    EXPECT_FALSE(out.IsNull());
  }
  Bstr null_out(u"stale");
  ASSERT_EQ(S_OK, test->EchoBstr(nullptr, &null_out));
  EXPECT_TRUE(null_out.IsNull());

  Bstr text(u"ab");
  LONG counter = 41;
  ASSERT_EQ(S_OK, test->Append(Bstr(u"cd"), text.GetAddress(), &counter));
  EXPECT_EQ(u"abcd", text.View());
  EXPECT_EQ(42, counter);
}

TEST_F(RemoteCalls, VariantsCrossIncludingArrays) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  std::vector<uint8_t> blob(65536);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i ^ (i >> 8));
  qz::SafeArray texts(SafeArrayCreateVector(VT_BSTR, 0, 2));
  LONG i0 = 0, i1 = 1;
  SafeArrayPutElement(texts.Get(), &i0, Bstr(u"first").Get());
  SafeArrayPutElement(texts.Get(), &i1, Bstr(u"second").Get());
  const std::pair<const char*, Variant> cases[] = {
      {"empty", Variant()},
      {"null", Variant::Null()},
      {"I4", Variant(int32_t{-7})},
      {"UI8", Variant(uint64_t{1ull << 63})},
      {"R8", Variant(2.5)},
      {"DATE", Variant::Date(36526.5)},
      {"BOOL", Variant(false)},
      {"BSTR", Variant(u"text")},
      {"64 KB of bytes", Variant::FromBytes(blob)},
      {"texts", Variant(std::move(texts))},
  };
  for (const auto& [what, value] : cases) {
    Variant out;
    ASSERT_EQ(S_OK, test->EchoVariant(value, &out)) << what;
    EXPECT_TRUE(Variant::VariantEqual(value, out)) << what;
  }
  Variant inout(int32_t{5});
  ASSERT_EQ(S_OK, test->ReplaceVariant(&inout));
  EXPECT_EQ(Variant(u"vt=3"), inout);
}

// Sends raw [in] bytes as a call of method `method` of the test interface on the object behind test.
class RawCall : public qz::rpc::InterfaceProxyBase {
 public:
  explicit RawCall(IQZRpcTest* test) : InterfaceProxyBase(Manager(test)) {}
  IUnknown* Interface() override { return nullptr; }
  HRESULT Send(uint16_t method, const std::vector<uint8_t>& args) {
    qz::rpc::ProxyCall call(this, IID_IQZRpcTest, method);
    call.Args().PutBytes(args.data(), args.size());
    return call.Invoke([](qz::rpc::WireReader& r) {
      Variant out;
      r.GetVariant(&out);
    });
  }

 private:
  static qz::rpc::ProxyManager* Manager(IQZRpcTest* test) {
    ComPtr<IQZRemoteProxy> proxy;
    test->QueryInterface(IID_IQZRemoteProxy, proxy.ReleaseAndGetVoidAddress());
    return proxy ? proxy->GetManager() : nullptr;
  }
};

TEST_F(RemoteCalls, AVariantNestedTooDeeplyFailsItsCallAndTheServerAnswersTheNext) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  const pid_t server = ServerPid(test.Get());
  RawCall raw(test.Get());
  constexpr uint16_t kEchoVariant = 7;
  const struct {
    int levels;
    HRESULT hr;
  } cases[] = {{qz::rpc::kMaxValueNesting, S_OK},
               {qz::rpc::kMaxValueNesting + 1, qz::rpc::RPC_X_BAD_STUB_DATA_HR},
               {60000, qz::rpc::RPC_X_BAD_STUB_DATA_HR}};  // 720 KB: past any thread's stack when read recursively
  for (const auto& c : cases) {
    std::vector<uint8_t> args;
    for (int i = 0; i < c.levels; ++i)  // VT_ARRAY|VT_VARIANT, one dimension of one element from 0
      args.insert(args.end(), {0x0C, 0x20, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    args.insert(args.end(), {0, 0, 1});  // the innermost VT_EMPTY, then the [out] VARIANT is wanted
    EXPECT_EQ(c.hr, raw.Send(kEchoVariant, args)) << c.levels << " levels";
    Variant out;
    ASSERT_EQ(S_OK, test->EchoVariant(Variant(int32_t{7}), &out)) << "after " << c.levels << " levels";
    EXPECT_EQ(Variant(int32_t{7}), out);
  }
  EXPECT_EQ(server, ServerPid(test.Get())) << "the same server answered throughout";
}

TEST_F(RemoteCalls, ObjectsThatPersistThemselvesTravelByValueOthersByReference) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  ComPtr<IUnknown> value;
  ASSERT_EQ(S_OK, qz::rpctest::CreateValue(u"alpha", value.GetAddressOf()));
  ComPtr<IQZRpcTestCallback> callback;
  ASSERT_EQ(S_OK, Callback::CreateInstance(nullptr, IID_IQZRpcTestCallback, callback.ReleaseAndGetVoidAddress()));

  const std::pair<IUnknown*, const char16_t*> cases[] = {
      {value.Get(), u"local:alpha"},
      {callback.Get(), u"proxy"},
      {nullptr, u"null"},
  };
  for (const auto& [object, expected] : cases) {
    Bstr where;
    ASSERT_EQ(S_OK, test->DescribeObject(Variant(object), &where));
    EXPECT_EQ(expected, where.View());
  }

  // Back from the server: the value is a new copy here; this process's own object comes home as itself.
  Variant copy, home;
  ASSERT_EQ(S_OK, test->EchoVariant(Variant(value.Get()), &copy));
  ASSERT_EQ(VT_UNKNOWN, copy.vt);
  EXPECT_FALSE(IsProxy(copy.punkVal));
  EXPECT_FALSE(qz::IsSameObject(copy.punkVal, value.Get()));
  ComPtr<IQZRpcTestNamed> named;
  ASSERT_EQ(S_OK, copy.punkVal->QueryInterface(named.GetAddressOf()));
  Bstr name;
  named->get_Name(&name);
  EXPECT_EQ(u"alpha", name.View());
  ASSERT_EQ(S_OK, test->EchoVariant(Variant(callback.Get()), &home));
  ASSERT_EQ(VT_UNKNOWN, home.vt);
  EXPECT_FALSE(IsProxy(home.punkVal));
  EXPECT_TRUE(qz::IsSameObject(home.punkVal, callback.Get()));
}

// ---- callbacks, errors, identity ----------------------------------------------------------------------

TEST_F(RemoteCalls, TheServerCallsBackWhileTheCallerWaits) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  ComPtr<Callback> callback;
  ASSERT_EQ(S_OK, Callback::CreateObject(&callback));
  callback->server = test;  // the callback calls the server again: three calls deep across two processes
  Variant result;
  ASSERT_EQ(S_OK, test->CallBack(callback.Get(), Variant(int32_t{5}), &result));
  EXPECT_EQ(Variant(int32_t{1005}), result);
  EXPECT_EQ(1, callback->calls);
  callback->server.Reset();
}

// One connection carries calls from several threads at once: a call that blocks in the server holds up
// neither the other calls nor their replies, which reach each caller in whatever order they come.
TEST_F(RemoteCalls, CallsOnOneConnectionGoOnWhileOneOfThemBlocks) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  std::thread blocked_caller([&] { EXPECT_EQ(S_OK, test->Block()); });
  VARIANT_BOOL blocked = 0;
  ASSERT_EQ(S_OK, test->WaitUntilBlocked(kWaitMs, &blocked));
  ASSERT_EQ(VARIANT_TRUE, blocked);

  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (LONG t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (LONG i = 0; i < 200; ++i) {
        LONG sum = 0;
        if (test->Add(i, t * 1000, &sum) != S_OK || sum != i + t * 1000) ++wrong;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(0, wrong.load());

  ASSERT_EQ(S_OK, test->Unblock());
  blocked_caller.join();
}

// A callback that waits until it is let go (kWaitMs at most), as a caller's object may while the server's
// call to it is under way.
class HeldCallback : public qz::ComClass<HeldCallback, IQZRpcTestCallback> {
 public:
  HRESULT OnCall(VARIANT value, VARIANT* result) override {
    std::unique_lock<std::mutex> guard(lock_);
    entered_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return released_; })) return E_ABORT;
    return VariantCopy(result, &value);
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return entered_; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// A large call sent together with others, whose method then waits on its caller, holds up none of them:
// the frames that came behind it are read and answered while it waits (here the wait ends only once they
// were).
TEST_F(RemoteCalls, CallsSentBehindALargeCallThatWaitsAreAnswered) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  const std::vector<uint8_t> blob(64 * 1024, 0x5A);
  for (int round = 0; round < 20; ++round) {
    ComPtr<HeldCallback> held;
    ASSERT_EQ(S_OK, HeldCallback::CreateObject(&held));
    std::atomic<int> wrong{0};
    std::thread large([&] {
      Variant result;
      if (test->CallBack(held.Get(), Variant::FromBytes(blob), &result) != S_OK || result.vt != (VT_ARRAY | VT_UI1)) ++wrong;
    });
    std::vector<std::thread> callers;
    for (LONG t = 0; t < 3; ++t) {
      callers.emplace_back([&, t] {
        const Variant bytes = Variant::FromBytes(blob);  // each thread its own: a call locks the array it sends
        for (LONG i = 0; i < 5; ++i) {
          LONG sum = 0, size = 0;
          if (test->Add(i, t, &sum) != S_OK || sum != i + t) ++wrong;
          if (test->Exchange(qz::Bstr(u"behind"), bytes, &size) != S_OK || size != 6 + 64 * 1024) ++wrong;
        }
      });
    }
    for (auto& c : callers) c.join();
    EXPECT_TRUE(held->WaitEntered()) << "round " << round;
    held->LetGo();
    large.join();
    ASSERT_EQ(0, wrong.load()) << "round " << round;
  }
}

TEST_F(RemoteCalls, AFailureBringsTheServersErrorInfo) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  const HRESULT kFailure = QZ_HR(0xC0040400);

  ASSERT_EQ(kFailure, test->Fail(kFailure, Bstr(u"plain failure"), VARIANT_FALSE));
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, GetErrorInfo(0, info.GetAddressOf()));
  Bstr description, source;
  DWORD context = 0;
  info->GetDescription(&description);
  info->GetSource(&source);
  info->GetHelpContext(&context);
  EXPECT_EQ(u"plain failure", description.View());
  EXPECT_EQ(u"TestObject", source.View());
  EXPECT_EQ(42u, context);

  // An item that persists itself arrives as an item of its own class.
  ASSERT_EQ(kFailure, test->Fail(kFailure, Bstr(u"rich failure"), VARIANT_TRUE));
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
  EXPECT_FALSE(IsProxy(info.Get()));
  ComPtr<IQZRpcTestNamed> named;
  ASSERT_EQ(S_OK, info->QueryInterface(named.GetAddressOf()));
  info->GetDescription(&description);
  EXPECT_EQ(u"rich failure", description.View());
}

TEST_F(RemoteCalls, ObjectsKeepTheirIdentityAcrossProcesses) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  ComPtr<IQZRpcTest> child, other;
  ASSERT_EQ(S_OK, test->CreateChild(child.GetAddressOf()));
  ASSERT_EQ(S_OK, test->CreateChild(other.GetAddressOf()));

  VARIANT_BOOL same = 0, local = 0;
  ASSERT_EQ(S_OK, test->IsSame(child.Get(), child.Get(), &same, &local));
  EXPECT_EQ(VARIANT_TRUE, same);
  EXPECT_EQ(VARIANT_TRUE, local) << "the server gets its own object back, not a proxy of a proxy";
  ASSERT_EQ(S_OK, test->IsSame(child.Get(), other.Get(), &same, &local));
  EXPECT_EQ(VARIANT_FALSE, same);

  // Another interface of the same object: asked of the server, one identity here.
  ComPtr<IQZRpcTestExtra> extra;
  ASSERT_EQ(S_OK, child->QueryInterface(extra.GetAddressOf()));
  EXPECT_TRUE(qz::IsSameObject(extra.Get(), child.Get()));
  Bstr name, text;
  ASSERT_EQ(S_OK, extra->get_Name(&name));  // a method of the base interface
  ASSERT_EQ(S_OK, extra->Describe(&text));
  EXPECT_EQ(u"test object", name.View());
  ComPtr<IQZRpcTestCallback> not_answered;
  EXPECT_EQ(E_NOINTERFACE, child->QueryInterface(not_answered.GetAddressOf()));

  ComPtr<IQZRpcTestCallback> callback;
  ASSERT_EQ(S_OK, Callback::CreateInstance(nullptr, IID_IQZRpcTestCallback, callback.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, test->IsSame(callback.Get(), callback.Get(), &same, &local));
  EXPECT_EQ(VARIANT_TRUE, same);
  EXPECT_EQ(VARIANT_FALSE, local);
}

TEST_F(RemoteCalls, ASubscriberAdvisesAConnectionPointOfAnotherProcess) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, test->QueryInterface(container.GetAddressOf()));
  ComPtr<IConnectionPoint> point, none;
  ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IQZRpcTestCallback, point.GetAddressOf()));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IQZRpcTestExtra, none.GetAddressOf()));
  EXPECT_FALSE(none);
  IID iid{};
  ASSERT_EQ(S_OK, point->GetConnectionInterface(&iid));
  EXPECT_EQ(IID_IQZRpcTestCallback, iid);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(S_OK, point->GetConnectionPointContainer(back.GetAddressOf()));
  EXPECT_TRUE(qz::IsSameObject(back.Get(), test.Get()));

  ComPtr<Callback> sink;
  ASSERT_EQ(S_OK, Callback::CreateObject(&sink));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(sink->GetUnknown(), &cookie));
  EXPECT_EQ(1u, cookie);
  LONG delivered = 0;
  ASSERT_EQ(S_OK, test->Notify(Variant(int32_t{3}), &delivered));
  EXPECT_EQ(1, delivered);
  EXPECT_EQ(1, sink->calls);
  ASSERT_EQ(S_OK, point->Unadvise(cookie));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie));
  ASSERT_EQ(S_OK, test->Notify(Variant(int32_t{4}), &delivered));
  EXPECT_EQ(0, delivered);
}

// A call from a server into an object of a process that may not serve (a member of the service group: an
// operator's callback) waits at most OperatorCallTimeout. A member's callback that sleeps holds the server's call
// no longer: it fails (RPC_E_TIMEOUT) with a record in the server's log, and the server answers on. A callback of
// an account that serves (another root process, the service account, another site account) is waited for as long
// as it takes, as before. A local user's process never gets as far (APeerOfAnotherAccountIsRefused).
TEST_F(RemoteCalls, ACallIntoAnOperatorsObjectHasATimeLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a member of the service group";
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the service group";
  ASSERT_TRUE(qz::testing::SetOperatorCallTimeout(400));
  // Accounts every machine has stand for the service account and another site account.
  const passwd* found = getpwnam("daemon");
  if (!found) GTEST_SKIP() << "no account 'daemon'";
  const passwd service_account = *found;
  found = getpwnam("bin");
  if (!found) GTEST_SKIP() << "no account 'bin'";
  const passwd site_account = *found;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls", 0, nullptr,
                                           0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key, u"ServiceAccount", u"daemon"));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteMultiString(key, u"SiteAccounts", {u"bin"}));
  RegCloseKey(key);
  const std::string log = qz::testing::SandboxDir() + "/server.log";
  const pid_t server = StartPublishedServer(log);
  ASSERT_GT(server, 0);
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  ASSERT_EQ(server, ServerPid(test.Get()));
  qz::testing::OpenServerEndpointToOthers(server);
  passwd member{};
  member.pw_uid = 47342;
  member.pw_gid = group;

  struct Case {
    const char* who;
    const passwd* account;
    const char* delay_ms;
    HRESULT result;
    long min_ms, max_ms;  // how long the call through the server took
  } cases[] = {
      {"a member's callback that sleeps", &member, "600000", RPC_E_TIMEOUT, 400, 15000},
      {"another root process's slow callback", nullptr, "1500", S_OK, 1500, 600000},
      {"the service account's slow callback", &service_account, "1500", S_OK, 1500, 600000},
      {"another site account's slow callback", &site_account, "1500", S_OK, 1500, 600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    Child holder({"slow", c.delay_ms}, c.account);
    ASSERT_EQ("ready", holder.ReadLine());
    const auto start = std::chrono::steady_clock::now();
    Variant result;
    EXPECT_EQ(c.result, test->CallHeld(Variant(int32_t{1}), &result));
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_LE(c.min_ms, took);
    EXPECT_GT(c.max_ms, took);
    LONG sum = 0;
    EXPECT_EQ(S_OK, test->Add(2, 3, &sum)) << "the server answers on";
    holder.Kill();
    holder.Wait();
  }
  EXPECT_EQ(S_OK, test->Hold(nullptr));
  const std::string text = qz::testing::ReadWholeFile(log);
  EXPECT_NE(std::string::npos, text.find("call into an object of uid 47342 pid ")) << text;
  EXPECT_NE(std::string::npos, text.find("not answered within 400 ms: given up")) << text;
  test.Reset();
  EXPECT_TRUE(WaitForExit(server, kWaitMs));
  waitpid(server, nullptr, 0);
}

// The reply to an operator's own call is written within OperatorCallTimeout as well. An operator's process that
// takes nothing in (stopped here while its call was under way, with a reply larger than the socket holds) held the
// server's worker for as long as it stayed stopped; now the server gives the reply up, with a record, and ends the
// connection, and the operator's call fails once the process goes on.
TEST_F(RemoteCalls, AReplyAnOperatorTakesNothingOfHoldsTheServerNoLongerThanACall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a member of the service group";
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the service group";
  ASSERT_TRUE(qz::testing::SetOperatorCallTimeout(400));
  const std::string log = qz::testing::SandboxDir() + "/server.log";
  const pid_t server = StartPublishedServer(log);
  ASSERT_GT(server, 0);
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  qz::testing::OpenServerEndpointToOthers(server);
  passwd member{};
  member.pw_uid = 47342;
  member.pw_gid = group;

  Child client({"echo-held", "1000000"}, &member);  // 2 MB each way
  VARIANT_BOOL blocked = VARIANT_FALSE;
  ASSERT_EQ(S_OK, test->WaitUntilBlocked(kWaitMs, &blocked));
  ASSERT_EQ(VARIANT_TRUE, blocked) << "the operator's call reached the server";
  ASSERT_EQ(0, kill(client.Pid(), SIGSTOP));
  int status = 0;
  ASSERT_EQ(client.Pid(), waitpid(client.Pid(), &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(S_OK, test->Unblock());
  const std::string given_up = "reply to a call of uid 47342 pid " + std::to_string(client.Pid());
  EXPECT_TRUE(qz::testing::WaitUntil(
      [&] {
        const std::string text = qz::testing::ReadWholeFile(log);
        return text.find(given_up) != std::string::npos &&
               text.find("not taken within 400 ms: connection closed") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << qz::testing::ReadWholeFile(log);
  LONG sum = 0;
  EXPECT_EQ(S_OK, test->Add(2, 3, &sum)) << "the server answers on";
  ASSERT_EQ(0, kill(client.Pid(), SIGCONT));
  const std::string answer = client.ReadLine();
  EXPECT_EQ(std::string::npos, answer.find("size=1000014")) << answer;
  EXPECT_EQ(1, client.Wait()) << answer;
  test.Reset();
  EXPECT_TRUE(WaitForExit(server, kWaitMs));
  waitpid(server, nullptr, 0);
}

// ---- lifetime and dead peers --------------------------------------------------------------------------

TEST_F(RemoteCalls, AClientKilledMidCallReleasesEverythingItHeld) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  const LONG baseline = LiveObjects(test.Get());
  Child client({"hold", "3"});
  ASSERT_EQ("ready", client.ReadLine());
  VARIANT_BOOL blocked = 0;
  ASSERT_EQ(S_OK, test->WaitUntilBlocked(kWaitMs, &blocked));
  ASSERT_EQ(VARIANT_TRUE, blocked);
  EXPECT_EQ(baseline + 4, LiveObjects(test.Get()));  // the client's object and its three children

  client.Kill();
  client.Wait();
  ASSERT_EQ(S_OK, test->Unblock());
  VARIANT_BOOL reached = 0;
  ASSERT_EQ(S_OK, test->WaitForLiveObjects(baseline, kWaitMs, &reached));
  EXPECT_EQ(VARIANT_TRUE, reached);
}

TEST_F(RemoteCalls, AKilledClientLetsGoAndTheServerEndsWithTheLastLiveOne) {
  // The client that started the server is killed while it is the only one.
  Child alone({"add"});
  std::string line = alone.ReadLine();
  ASSERT_EQ(0u, line.find("hr=0x00000000 pid=")) << line;
  pid_t pid = std::stoi(line.substr(line.find('=', 12) + 1));
  alone.Kill();
  alone.Wait();
  EXPECT_TRUE(WaitForExit(pid, kWaitMs)) << "the server outlived its killed client";

  // The client that started the server is killed while this process holds an object of the same server.
  Child starter({"add"});
  line = starter.ReadLine();
  ASSERT_EQ(0u, line.find("hr=0x00000000 pid=")) << line;
  pid = std::stoi(line.substr(line.find('=', 12) + 1));
  ComPtr<IQZRpcTest> live = Activate();
  ASSERT_TRUE(live);
  ASSERT_EQ(pid, ServerPid(live.Get()));
  const LONG both = LiveObjects(live.Get());
  starter.Kill();
  starter.Wait();
  VARIANT_BOOL reached = 0;
  ASSERT_EQ(S_OK, live->WaitForLiveObjects(both - 1, kWaitMs, &reached));
  EXPECT_EQ(VARIANT_TRUE, reached) << "the killed client's object stayed";
  LONG sum = 0;
  EXPECT_EQ(S_OK, live->Add(2, 3, &sum));
  EXPECT_EQ(5, sum);
  EXPECT_FALSE(WaitForExit(pid, 200)) << "a live client still holds an object";
  live.Reset();
  EXPECT_TRUE(WaitForExit(pid, kWaitMs));
}

TEST_F(RemoteCalls, ACallToAKilledSubscriberFailsWithAnRpcCode) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  Child subscriber({"subscribe"});
  ASSERT_EQ("ready", subscriber.ReadLine());
  Variant result;
  ASSERT_EQ(S_OK, test->CallHeld(Variant(int32_t{1}), &result)) << "the subscriber answers while it lives";
  subscriber.Kill();
  subscriber.Wait();
  for (int i = 0; i < 2; ++i) {
    HRESULT hr = test->CallHeld(Variant(int32_t{2}), &result);
    EXPECT_TRUE(IsRpcFailure(hr)) << std::hex << hr;
  }
  EXPECT_EQ(S_OK, test->Hold(nullptr));
}

TEST_F(RemoteCalls, CallsToAKilledServerFailWithAnRpcCode) {
  // Whether a call through the old proxy or a new activation comes first after the server died while its
  // client's connection was idle, the call fails with an RPC code and the activation starts a new server in
  // place of the dead one.
  for (const bool call_first : {true, false}) {
    SCOPED_TRACE(call_first ? "a call first" : "an activation first");
    ComPtr<IQZRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const pid_t pid = ServerPid(test.Get());
    kill(pid, SIGKILL);
    ASSERT_TRUE(WaitForExit(pid, kWaitMs));
    LONG sum = 0;
    if (call_first) {
      HRESULT hr = test->Add(1, 2, &sum);
      EXPECT_TRUE(IsRpcFailure(hr)) << std::hex << hr;
    }
    ComPtr<IQZRpcTest> again = Activate();
    ASSERT_TRUE(again);
    EXPECT_EQ(S_OK, again->Add(1, 2, &sum));
    EXPECT_NE(pid, ServerPid(again.Get()));
    if (!call_first) {
      HRESULT hr = test->Add(1, 2, &sum);
      EXPECT_TRUE(IsRpcFailure(hr)) << std::hex << hr;
    }
  }
}

TEST_F(RemoteCalls, AServerThatBeganToExitAnswersNoMoreAndItsClassObjectStartsANewOne) {
  // The server exits while this client holds an object of it and its class object, and stays in its exit:
  // from then on it answers nothing (the call fails with an RPC code, as if it had died), and a creation
  // through the class object it handed out reaches a new server.
  Child server(TestServerPath(), {"--exit-on-request"}, nullptr, {});
  ASSERT_EQ("published", server.ReadLine());
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  ASSERT_EQ(server.Pid(), ServerPid(test.Get()));
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_QZRpcTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                   factory.ReleaseAndGetVoidAddress()));

  ASSERT_TRUE(server.WriteLine("exit"));
  ASSERT_EQ("exiting", server.ReadLine());
  LONG sum = 0;
  HRESULT hr = test->Add(1, 2, &sum);
  EXPECT_TRUE(IsRpcFailure(hr)) << std::hex << hr;
  ComPtr<IQZRpcTest> fresh;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IQZRpcTest, fresh.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, fresh->Add(1, 2, &sum));
  EXPECT_NE(server.Pid(), ServerPid(fresh.Get()));
  EXPECT_EQ(0, server.Wait());
}

TEST_F(RemoteCalls, ADisconnectedObjectFailsItsClientsAndGoes) {
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  const LONG baseline = LiveObjects(test.Get());
  ComPtr<IQZRpcTest> child;
  ASSERT_EQ(S_OK, test->CreateChild(child.GetAddressOf()));
  ASSERT_EQ(S_OK, child->DisconnectSelf());
  LONG sum = 0;
  EXPECT_EQ(RPC_E_DISCONNECTED, child->Add(1, 2, &sum));
  VARIANT_BOOL reached = 0;
  ASSERT_EQ(S_OK, test->WaitForLiveObjects(baseline, kWaitMs, &reached));
  EXPECT_EQ(VARIANT_TRUE, reached) << "the server dropped the object although this process holds a proxy";
}

// ---- accounts -----------------------------------------------------------------------------------------

TEST_F(RemoteCalls, APeerOfAnotherAccountIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no account 'nobody'";

  // The server runs from the start with its standard error in a file, to read its log line.
  const std::string log = qz::testing::SandboxDir() + "/server.log";
  const pid_t server = StartPublishedServer(log);
  ASSERT_GT(server, 0);
  ComPtr<IQZRpcTest> test = Activate();  // an allowed account: reaches the server it started
  ASSERT_TRUE(test);
  ASSERT_EQ(server, ServerPid(test.Get()));

  // Open the file system to the other account, so that only the account check stands in its way.
  const std::string dir = qz::AccountDirectory(qz::testing::SandboxDir() + "/rpc", geteuid());
  chmod(qz::testing::SandboxDir().c_str(), 0711);
  chmod((qz::testing::SandboxDir() + "/rpc").c_str(), 01771);
  chmod(dir.c_str(), 0711);
  chmod((dir + "/server." + std::to_string(server)).c_str(), 0666);

  Child refused({"add"}, nobody);
  std::string line = refused.ReadLine();
  EXPECT_EQ(2, refused.Wait());
  EXPECT_EQ("hr=0x80070005", line);  // E_ACCESSDENIED

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("refused peer uid " + std::to_string(nobody->pw_uid)))
      << text.str();

  test.Reset();
  EXPECT_TRUE(WaitForExit(server, kWaitMs));
  waitpid(server, nullptr, 0);
}

// A method learns who called it from the call layer: the account and process the kernel reported for the
// connection the call came on, for the call's duration. The peer's callback into this process while this thread
// waits is the server's call; once it returned, and for code outside every call, the caller is this process.
TEST_F(RemoteCalls, EachCallKnowsItsCallerAsTheKernelReportedIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a member of the service group";
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the service group";
  ComPtr<IQZRpcTest> test = Activate();
  ASSERT_TRUE(test);
  const pid_t server = ServerPid(test.Get());

  LONG uid = -1, pid = 0;
  VARIANT_BOOL remote = VARIANT_FALSE;
  ASSERT_EQ(S_OK, test->GetCaller(&uid, &pid, &remote));
  EXPECT_EQ(0, uid);
  EXPECT_EQ(getpid(), pid);
  EXPECT_EQ(VARIANT_TRUE, remote);

  class CallerProbe : public qz::ComClass<CallerProbe, IQZRpcTestCallback> {
   public:
    HRESULT OnCall(VARIANT, VARIANT*) override {
      seen = qz::CurrentCaller();
      return S_OK;
    }
    qz::CallerIdentity seen;
  };
  ComPtr<IQZRpcTestCallback> probe;
  ASSERT_EQ(S_OK, CallerProbe::CreateInstance(nullptr, IID_IQZRpcTestCallback, probe.ReleaseAndGetVoidAddress()));
  Variant value, result;
  ASSERT_EQ(S_OK, test->CallBack(probe.Get(), value, &result));
  const qz::CallerIdentity called_back = static_cast<CallerProbe*>(probe.Get())->seen;
  EXPECT_TRUE(called_back.remote);
  EXPECT_EQ(server, called_back.pid);
  EXPECT_EQ(0u, called_back.uid);
  const qz::CallerIdentity after = qz::CurrentCaller();
  EXPECT_FALSE(after.remote);
  EXPECT_EQ(getpid(), after.pid);

  // A member of the group, in a process of its own, through the same server.
  qz::testing::OpenServerEndpointToOthers(server);
  passwd member{};
  member.pw_uid = 47342;
  member.pw_gid = group;
  Child client({"caller"}, &member);
  const std::string line = client.ReadLine();
  EXPECT_EQ(0, client.Wait()) << line;
  int self = 0, seen_uid = -1, seen_pid = 0, seen_remote = 0;
  ASSERT_EQ(4, std::sscanf(line.c_str(), "self=%d uid=%d pid=%d remote=%d", &self, &seen_uid, &seen_pid, &seen_remote))
      << line;
  EXPECT_EQ(47342, seen_uid);
  EXPECT_EQ(self, seen_pid);
  EXPECT_EQ(1, seen_remote);
}

// A member of the site's service group, neither root nor the service account, puts a server of its own (a
// socket and a class link, as a server an operator's client started on demand publishes) where a root client
// might look for the class's server, or holds the class's start lock. None of it keeps root from its own server
// of the class: the client looks only in the site accounts' endpoint directories, which nobody else can write to,
// moves a directory planted at its own account's name aside with a record, and takes its start lock in its own
// directory. The member's server is never connected to.
TEST_F(RemoteCalls, AMemberOfTheServiceGroupCannotStandInForAServer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the service group";

  const std::string state = qz::testing::SandboxDir();
  const std::string rpc = state + "/rpc";
  ASSERT_EQ(0, qz::MakeSharedDirectory(rpc));
  chmod(state.c_str(), 0711);  // the installation lets the site's accounts through to the state directory
  const std::string link_name = qz::ToUtf8(ClsidKey(CLSID_QZRpcTestServer).substr(6));
  const std::string root_dir = qz::AccountDirectory(rpc, 0);
  constexpr uid_t kMember = 47341;
  const std::string member_dir = qz::AccountDirectory(rpc, kMember);

  enum class Plant { kSharedName, kRootsName, kOwnDirectory, kStartLock };
  struct Case {
    const char* what;
    Plant plant;
  } cases[] = {
      {"the member's server linked at the class's name in the shared directory", Plant::kSharedName},
      {"the member's directory at root's account name, with its server linked in it", Plant::kRootsName},
      {"the member's on-demand server in its own account directory", Plant::kOwnDirectory},
      {"the class's start lock held by the member, at the shared name and in its own directory", Plant::kStartLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_dir);
    std::filesystem::remove_all(member_dir);
    std::filesystem::remove(rpc + "/" + link_name);
    std::filesystem::remove(rpc + "/server.999999");
    const std::string dir = c.plant == Plant::kSharedName ? rpc
                            : c.plant == Plant::kRootsName ? root_dir
                                                           : member_dir;

    // Everything the member's process uses is prepared here: it makes system calls only. Its socket's address
    // goes through a descriptor of the shared directory, whatever the length of the directory's path.
    const int rpc_fd = open(rpc.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_LE(0, rpc_fd);
    const std::string relative = dir == rpc ? std::string() : dir.substr(rpc.size() + 1) + "/";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "/proc/self/fd/%d/%sserver.999999", rpc_fd, relative.c_str());
    const std::string link = dir + "/" + link_name;
    const std::string locks[] = {rpc + "/." + link_name + ".start", member_dir + "/." + link_name + ".start"};
    int report[2], stop[2];
    ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(stop, O_CLOEXEC));
    const pid_t member = fork();
    if (member == 0) {
      close(stop[1]);
      close(report[0]);
      const gid_t groups[] = {group};
      if (setgroups(1, groups) != 0 || setresgid(kMember, kMember, kMember) != 0 ||
          setresuid(kMember, kMember, kMember) != 0)
        _exit(70);
      if (dir != rpc && mkdir(dir.c_str(), 0750) != 0) _exit(71);
      if (c.plant == Plant::kStartLock) {
        for (const std::string& lock : locks) {
          const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
          if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(72);
        }
      }
      const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
          listen(listener, 4) != 0 || symlink("server.999999", link.c_str()) != 0)
        _exit(73);
      char saw = 'r';
      (void)!write(report[1], &saw, 1);  // ready
      // Waits like a server until the test is done, and reports whether anybody connected.
      pollfd fds[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
      saw = poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN) ? 'c' : 'n';
      (void)!write(report[1], &saw, 1);
      _exit(0);
    }
    close(rpc_fd);
    close(report[1]);
    close(stop[0]);
    char ready = 0;
    ASSERT_EQ(1, read(report[0], &ready, 1));
    ASSERT_EQ('r', ready);

    const std::string log = state + "/client.log";
    Child client({"add"}, nullptr, log);
    const std::string line = client.ReadLine();
    EXPECT_EQ(0u, line.find("hr=0x00000000 pid=")) << line;
    EXPECT_EQ(0, client.Wait());
    close(stop[1]);
    char saw = 0;
    EXPECT_EQ(1, read(report[0], &saw, 1));
    close(report[0]);
    waitpid(member, nullptr, 0);
    EXPECT_EQ('n', saw) << "n: nobody connected to the member's server, c: a client did";
    const std::string text = qz::testing::ReadWholeFile(log);
    if (c.plant == Plant::kRootsName) {
      EXPECT_NE(std::string::npos, text.find("what another account made at " + root_dir + " was moved aside"))
          << text;
    }
    // Root's client was served by a server of root's own, published in root's own directory.
    EXPECT_TRUE(qz::IsAccountDirectory(root_dir, 0));
    // Its start lock is root's alone: a member, who may enter the directory to reach the sockets, cannot hold it.
    struct stat lock_st {};
    ASSERT_EQ(0, lstat((root_dir + "/." + link_name + ".start").c_str(), &lock_st));
    EXPECT_EQ(0600u, lock_st.st_mode & 07777);
    ASSERT_EQ(0u, line.find("hr=0x00000000 pid=")) << line;
    const pid_t server = static_cast<pid_t>(std::atoi(line.c_str() + 18));
    ASSERT_LT(0, server);
    EXPECT_NE(member, server);
    kill(server, SIGTERM);
    qz::testing::WaitUntil([&] { return kill(server, 0) != 0; });
  }
}

}  // namespace
