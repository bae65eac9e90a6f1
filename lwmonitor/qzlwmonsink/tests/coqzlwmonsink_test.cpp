// Tests of the live-monitor sink with live monitors in other processes: the Python monitor
// (testing/tools/lwmonclient.py, written apart from the sink with only the socket module and struct) reads the
// messages and speaks the control protocol. The process logger is a stand-in that hands every item it gets straight to the sink, as
// the logger does, so the sink's own filter-change announcements reach the monitors too.
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/classfactory.h"
#include "com/coinit.h"
#include "com/object.h"
#include "idl/lwmonitor.h"
#include "idl/qzcommon.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/classserver.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"
#include "testing/pythonmonitor.h"
#include "rpctest.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using qz::ComPtr;

namespace {

constexpr char16_t kSinkKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Logger\\Sinks\\Monitor";
constexpr std::chrono::seconds kWait{30};

// The process logger's stand-in: every item goes straight to the sink.
class ForwardingLogger : public qz::ComClass<ForwardingLogger, IQZLogger> {
 public:
  HRESULT LogItem(IQZLogItem* item) override {
    std::lock_guard guard(mutex_);
    if (sink_) sink_->LogItem(item);
    return S_OK;
  }
  void SetSink(IQZLogItemSink* sink) {
    std::lock_guard guard(mutex_);
    sink_ = sink;
  }

 private:
  std::mutex mutex_;
  ComPtr<IQZLogItemSink> sink_;  // guarded by mutex_
};

class LoggerFactory : public qz::ComClass<LoggerFactory, IClassFactory> {
 public:
  explicit LoggerFactory(ForwardingLogger* logger) : logger_(logger) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return logger_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ComPtr<ForwardingLogger> logger_;
};

class Manager : public qz::ComClass<Manager, IQZServiceManager> {
 public:
  HRESULT StatusReport(IQZService*, tagQZServiceStatusCode) override { return S_OK; }
};

std::string LwmonDir() { return qz::StateDirectory() + "/lwmon"; }
// Where this account's sinks make their endpoints, and where a monitor finds them.
std::string OwnLwmonDir() { return qz::AccountDirectory(LwmonDir(), geteuid()); }
std::string DataSocket() { return OwnLwmonDir() + "/QZLWMon_Halvora"; }
std::string ControlSocket() { return OwnLwmonDir() + "/QZLWMonCtl_Halvora"; }

// One control request through the Python client: its reply and whether the sink closed the connection after it.
std::string Control(const std::string& request, const std::optional<RunAs>& as = std::nullopt) {
  PythonMonitor client({"control", ControlSocket(), request}, as);
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return client.Count("closed") + client.Count("refused") > 0; }, kWait))
      << request;
  client.Stop();
  const auto lines = client.Lines();
  return lines.empty() ? "<nothing>" : lines[0];
}

std::string Control(const std::string& request, const passwd* as_user) { return Control(request, RunAs::Of(as_user)); }

// Runs the test's local server (its socket and class link in the endpoint directory) until it has published.
void StartTestServer(pid_t* server) {
  const std::string server_program = qz::testing::BinDir() + "/qzrpc_testserver";
  int published[2];
  ASSERT_EQ(0, pipe2(published, O_CLOEXEC));
  *server = fork();
  if (*server == 0) {
    dup2(published[1], 1);
    execl(server_program.c_str(), server_program.c_str(), static_cast<char*>(nullptr));
    _exit(71);
  }
  close(published[1]);
  char word[10] = {};
  pollfd p{published[0], POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 30000));
  ASSERT_EQ(10, read(published[0], word, sizeof(word)));
  close(published[0]);
}


// A test program of the platform run as `as` with its standard input at its end: the first line it prints
// and its exit status (-1 when it did not exit of itself within 30 s).
std::pair<std::string, int> RunTestProgram(const RunAs& as, const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {"<no pipe>", -1};
  std::vector<std::string> all = {qz::testing::BinDir() + "/" + args[0]};
  all.insert(all.end(), args.begin() + 1, args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot inspect a process of another account
    if (!as.Take()) _exit(70);
    execv(argv[0], argv.data());
    _exit(71);
  }
  close(out[1]);
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 30000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  int status = 0;
  const bool ended = qz::testing::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kWait);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return {line, ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class LWMonSink : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const char* library : {"QZLWMonLogItem.so", "QZStreamUtils.so"}) {
      void* loaded = dlopen((qz::testing::BinDir() + "/../lib/" + library).c_str(), RTLD_NOW);
      ASSERT_NE(nullptr, loaded) << dlerror();
    }
    ASSERT_EQ(S_OK, ForwardingLogger::CreateObject(&logger_));
    ComPtr<LoggerFactory> factory;
    ASSERT_EQ(S_OK, LoggerFactory::CreateObject(&factory, logger_.Get()));
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QZLogger, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &logger_cookie_));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSinkKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    RegCloseKey(key);
  }
  void TearDown() override {
    logger_->SetSink(nullptr);
    if (service_) {
      EXPECT_EQ(S_OK, service_->Destroy());
    }
    service_.Reset();
    sink_.Reset();
    CoRevokeClassObject(logger_cookie_);
    CoUninitialize();
  }

  void SetValue(const char16_t* name, const std::u16string& value) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kSinkKey, KEY_ALL_ACCESS));
    qz::RegWriteString(key.Get(), name, value);
  }
  void SetDword(const char16_t* name, DWORD value) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kSinkKey, KEY_ALL_ACCESS));
    qz::RegWriteDword(key.Get(), name, value);
  }

  // A sink created on the sink key, as sink and service.
  static void MakeSink(ComPtr<IQZLogItemSink>& sink, ComPtr<IQZService>& service) {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZLWMonSink, nullptr, CLSCTX_INPROC_SERVER, IID_IQZLogItemSink,
                                     sink.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, sink->QueryInterface(service.GetAddressOf()));
    ComPtr<Manager> manager;
    Manager::CreateObject(&manager);
    ASSERT_EQ(S_OK, service->Create(manager.Get(), kSinkKey));
  }
  // The fixture's sink, which the logger's stand-in hands every item.
  void CreateSink() {
    MakeSink(sink_, service_);
    logger_->SetSink(sink_.Get());
  }

  static ComPtr<IQZLogItem> Item(LONG category, DWORD code, const char16_t* description,
                                 std::vector<std::pair<std::u16string, std::u16string>> params = {}) {
    ComPtr<IQZErrorInfo> item;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IQZErrorInfo,
                                     item.ReleaseAndGetVoidAddress()));
    item->SetInfo(category, static_cast<LONG>(code), E_FAIL);
    if (description) item->AddContext(&CLSID_QZLWMonLogItem, &IID_IQZLWMonLogItem, u"Run", u"thing.cpp", 12, description);
    for (const auto& [name, value] : params) item->AddParam(name.c_str(), value.c_str());
    ComPtr<IQZLogItem> log_item;
    item->QueryInterface(log_item.GetAddressOf());
    return log_item;
  }

  // Sends items that always pass (the announcement's code) to the sink (the fixture's when none is named)
  // until the monitor has one: it is then served.
  void WaitServed(PythonMonitor& monitor, IQZLogItemSink* sink = nullptr) {
    ASSERT_TRUE(monitor.WaitFor("connected"));
    const bool served = qz::testing::WaitUntil(
        [&] {
          (sink ? sink : sink_.Get())->LogItem(Item(1, 0x40047004, u"probe").Get());
          return monitor.Count("desc=probe") > 0;
        },
        kWait);
    ASSERT_TRUE(served);
  }

  ComPtr<ForwardingLogger> logger_;
  DWORD logger_cookie_ = 0;
  ComPtr<IQZLogItemSink> sink_;
  ComPtr<IQZService> service_;
};

TEST_F(LWMonSink, AMonitorReadsEachForwardedItemWithItsContextAndFirst16Parameters) {
  SetValue(u"FilterMethod", u"Block");
  CreateSink();
  struct stat st {};
  ASSERT_EQ(0, lstat(LwmonDir().c_str(), &st));
  EXPECT_EQ(static_cast<mode_t>(S_ISVTX | 0770), st.st_mode & 07777);
  ASSERT_EQ(0, lstat(DataSocket().c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0660u, st.st_mode & 07777);

  PythonMonitor monitor({"watch", DataSocket()});
  WaitServed(monitor);
  std::vector<std::pair<std::u16string, std::u16string>> params;
  for (int i = 0; i < 20; ++i) params.emplace_back(u"P" + std::u16string(1, static_cast<char16_t>(u'a' + i)), u"v");
  EXPECT_EQ(S_OK, sink_->LogItem(Item(3, 0xC0001004, u"Couldn't start", params).Get()));
  EXPECT_EQ(S_OK, sink_->LogItem(Item(2, 0x00001001, nullptr).Get()));
  ASSERT_TRUE(monitor.WaitFor("code=0x00001001"));

  const auto lines = monitor.Lines();
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.find("code=0xC0001004") != std::string::npos; });
  ASSERT_NE(lines.end(), first);
  EXPECT_NE(std::string::npos, first->find("cat=3 hr=0x80004005 app=Halvora")) << *first;
  EXPECT_NE(std::string::npos, first->find("file=thing.cpp line=12 func=Run desc=Couldn't start")) << *first;
  EXPECT_NE(std::string::npos, first->find("clsid={DABD6002-1998-11D1-B9E5-00805FCD9693} "
                                           "iid={DABD0002-1998-11D1-B9E5-00805FCD9693}"))
      << *first;
  EXPECT_NE(std::string::npos, first->find("params=Pa=v|Pb=v|Pc=v|Pd=v|Pe=v|Pf=v|Pg=v|Ph=v|Pi=v|Pj=v|Pk=v|Pl=v|Pm=v|"
                                           "Pn=v|Po=v|Pp=v size="))
      << *first;
  const auto second = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.find("code=0x00001001") != std::string::npos; });
  EXPECT_NE(std::string::npos, second->find("file= line=0 func= desc= clsid={00000000-0000-0000-0000-000000000000}"))
      << *second;
  EXPECT_EQ(0u, monitor.Count("bad "));
}

TEST_F(LWMonSink, TheControlProtocolReadsAndChangesTheFilter) {
  SetValue(u"FilterMethod", u"Block");
  SetValue(u"Severity", u"3");
  CreateSink();
  PythonMonitor monitor({"watch", DataSocket()});
  WaitServed(monitor);

  EXPECT_EQ("0:Mode=Block;Sev=3;", Control("2:"));
  EXPECT_EQ("0:", Control("1:Sev=3,2;Mode=Pass"));
  ASSERT_TRUE(monitor.WaitFor("desc=Sev=3,2;"));  // the announcement
  EXPECT_EQ("0:Sev=3,2;", Control("2:"));
  EXPECT_EQ("1:Invalid option code", Control("7:"));
  EXPECT_EQ("1:Invalid syntax", Control("hello"));

  // Stored only: forwarding stays as it was until the reload, which is announced once.
  EXPECT_EQ("0:", Control("3:Sev=1"));
  EXPECT_EQ("0:;Sev=1", Control("4:"));  // the stored values as they stand, each after its ";"
  sink_->LogItem(Item(1, 0x40001004, u"informed").Get());
  sink_->LogItem(Item(1, 0xC0001004, u"fence1").Get());
  ASSERT_TRUE(monitor.WaitFor("desc=fence1"));
  EXPECT_EQ(0u, monitor.Count("desc=informed"));
  EXPECT_EQ("0:", Control("5:"));
  ASSERT_TRUE(monitor.WaitFor("desc=Sev=1;"));
  sink_->LogItem(Item(1, 0x40001004, u"informed").Get());
  ASSERT_TRUE(monitor.WaitFor("desc=informed"));
  EXPECT_EQ(1u, monitor.Count("desc=Sev=1;"));

  // The reset event reloads the stored filter without an announcement.
  SetValue(u"Severity", u"2");
  HANDLE reset = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"ResetLWMon_Halvora");
  ASSERT_NE(nullptr, reset);
  ASSERT_TRUE(SetEvent(reset));
  CloseHandle(reset);
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Control("2:") == "0:Sev=2;"; }, kWait));
  sink_->LogItem(Item(1, 0x80001004, u"fence2").Get());
  ASSERT_TRUE(monitor.WaitFor("desc=fence2"));
  EXPECT_EQ(0u, monitor.Count("desc=Sev=2;"));
}

// The largest message a SOCK_SEQPACKET socket of this system takes in one piece with the largest send buffer an
// account may ask for (the sink's socket after it grew), found on a socket pair of its own.
size_t LargestMessageTheSystemTakes() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int huge = 0x3FFFFFFF;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &huge, sizeof(huge));
  std::vector<char> bytes(64u << 20, 'm');
  auto takes = [&](size_t n) {
    if (send(pair[0], bytes.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return false;
    char one;
    const ssize_t got = recv(pair[1], &one, 1, MSG_TRUNC);  // drops the message
    return got == static_cast<ssize_t>(n);
  };
  size_t low = 1, high = bytes.size();  // takes(low); the answer is below high
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    (takes(middle) ? low : high) = middle;
  }
  close(pair[0]);
  close(pair[1]);
  return low;
}

// A message larger than a monitor's buffer (BufferSize, 16384 by default) still reaches every monitor whole. One
// that the system cannot take in one piece, larger than any buffer it grants or than the largest message it can
// allocate, fails the item instead of vanishing, and the monitors stay.
TEST_F(LWMonSink, AMessageLargerThanTheBufferReachesEveryMonitorOrFailsTheItem) {
  SetValue(u"FilterMethod", u"Block");
  CreateSink();
  PythonMonitor first({"watch", DataSocket()});
  WaitServed(first);
  PythonMonitor second({"watch", DataSocket()});
  WaitServed(second);
  const std::u16string long_text(30000, u'x');
  EXPECT_EQ(S_OK, sink_->LogItem(Item(1, 0xC0001004, long_text.c_str()).Get()));
  EXPECT_EQ(S_OK, sink_->LogItem(Item(1, 0xC0001004, u"after the long one").Get()));
  for (PythonMonitor* monitor : {&first, &second}) {
    ASSERT_TRUE(monitor->WaitFor("desc=after the long one"));
    EXPECT_EQ(1u, monitor->Count("desc=" + std::string(30000, 'x') + " clsid="));
    EXPECT_EQ(0u, monitor->Count("bad "));
  }

  // The size of a message whose description is one character: each more character adds two bytes.
  EXPECT_EQ(S_OK, sink_->LogItem(Item(1, 0xC0001004, u"z").Get()));
  ASSERT_TRUE(first.WaitFor("desc=z "));
  const std::string line = first.Lines().back();
  const size_t one = std::stoul(line.substr(line.rfind("size=") + 5));
  const size_t largest = LargestMessageTheSystemTakes();
  ASSERT_GT(largest, one);
  const size_t largest_made = largest - (largest - one) % 2;  // of the sizes a description can give
  size_t system_max = 0;  // bytes: the largest send buffer an account may ask for
  if (FILE* f = fopen("/proc/sys/net/core/wmem_max", "r")) {
    if (fscanf(f, "%zu", &system_max) != 1) system_max = 0;
    fclose(f);
  }
  struct Size {
    const char* what;
    size_t bytes;
  } sizes[] = {
      {"6 MiB", 6u << 20},
      {"8,388,512 bytes", 8388512},
      {"the largest message the system takes", largest_made},
      {"just over it", largest_made + 2},
      {"past twice the largest buffer", 2 * system_max + 64},
  };
  int fence = 0;
  for (const Size& size : sizes) {
    if (size.bytes > (48u << 20)) continue;  // no bounded buffer to exceed within reason
    SCOPED_TRACE(size.what);
    const size_t chars = (size.bytes - one) / 2 + 1;
    const size_t bytes = one + 2 * (chars - 1);
    const std::string whole = " size=" + std::to_string(bytes);
    const HRESULT hr = sink_->LogItem(Item(1, 0xC0001004, std::u16string(chars, u'y').c_str()).Get());
    const std::string fence_text = "fence " + std::to_string(++fence);
    const std::string after = "desc=" + fence_text + " clsid=";
    EXPECT_EQ(S_OK, sink_->LogItem(Item(1, 0xC0001004, qz::ToUtf16(fence_text).c_str()).Get()));
    for (PythonMonitor* monitor : {&first, &second}) {
      ASSERT_TRUE(monitor->WaitFor(after));  // the monitor stays, whatever became of the large one
      EXPECT_EQ(0u, monitor->Count("bad "));
      if (bytes <= largest) {
        EXPECT_EQ(S_OK, hr) << bytes;
        EXPECT_EQ(1u, monitor->Count(whole)) << bytes << " arrives whole";
      } else {
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), hr) << bytes;
        EXPECT_EQ(0u, monitor->Count(whole)) << bytes;
      }
    }
  }
}

// A sink started while another of the same application still serves the endpoints (the last logger writing out
// its queue) takes them over at once: new monitors reach it, the old sink's monitors stay with the old one,
// and the old one's end leaves the new one's files in place.
TEST_F(LWMonSink, ASinkStartedWhileTheLastOneStillServesTakesTheEndpointsOver) {
  SetValue(u"FilterMethod", u"Block");
  CreateSink();  // the old one; the logger's stand-in hands it every record
  PythonMonitor old_monitor({"watch", DataSocket()});
  WaitServed(old_monitor);

  ComPtr<IQZLogItemSink> fresh;
  ComPtr<IQZService> fresh_service;
  MakeSink(fresh, fresh_service);
  ASSERT_TRUE(fresh_service);
  // The takeover is a record of its own, naming the process that served the endpoints.
  ASSERT_TRUE(old_monitor.WaitFor("code=0x80047006"));
  EXPECT_EQ(1u, old_monitor.Count("desc=Took over the endpoints of a running process clsid="));
  EXPECT_EQ(1u, old_monitor.Count("params=PIPENAME=" + DataSocket() + "|PID=" + std::to_string(getpid()) + " "));

  PythonMonitor new_monitor({"watch", DataSocket()});
  WaitServed(new_monitor, fresh.Get());
  EXPECT_EQ(S_OK, sink_->LogItem(Item(1, 0xC0001004, u"from the old one").Get()));
  EXPECT_EQ(S_OK, fresh->LogItem(Item(1, 0xC0001004, u"from the new one").Get()));
  ASSERT_TRUE(old_monitor.WaitFor("desc=from the old one"));
  ASSERT_TRUE(new_monitor.WaitFor("desc=from the new one"));
  EXPECT_EQ(0u, old_monitor.Count("desc=from the new one"));
  EXPECT_EQ(0u, new_monitor.Count("desc=from the old one"));
  EXPECT_EQ("0:Mode=Block;", Control("2:"));  // the control socket is the new sink's too

  // The old one ends: its monitor is closed, the endpoints stay the new one's.
  logger_->SetSink(nullptr);
  EXPECT_EQ(S_OK, service_->Destroy());
  service_.Reset();
  sink_.Reset();
  ASSERT_TRUE(old_monitor.WaitFor("closed"));
  PythonMonitor later({"watch", DataSocket()});
  WaitServed(later, fresh.Get());
  EXPECT_EQ("0:Mode=Block;", Control("2:"));
  EXPECT_EQ(S_OK, fresh_service->Destroy());
  struct stat st {};
  EXPECT_NE(0, lstat(DataSocket().c_str(), &st));
  EXPECT_NE(0, lstat(ControlSocket().c_str(), &st));
}

TEST_F(LWMonSink, AThirdMonitorWaitsForAFreeSlot) {
  SetValue(u"FilterMethod", u"Block");
  CreateSink();
  PythonMonitor first({"watch", DataSocket()});
  WaitServed(first);
  PythonMonitor second({"watch", DataSocket()});
  WaitServed(second);
  PythonMonitor third({"watch", DataSocket()});
  ASSERT_TRUE(third.WaitFor("connected"));
  sink_->LogItem(Item(1, 0xC0001004, u"two only").Get());
  ASSERT_TRUE(first.WaitFor("desc=two only"));
  ASSERT_TRUE(second.WaitFor("desc=two only"));
  EXPECT_EQ(1u, third.Lines().size());  // "connected", nothing delivered

  first.Stop();
  WaitServed(third);
  EXPECT_EQ(0u, third.Count("desc=two only"));
}

TEST_F(LWMonSink, AStalledMonitorDoesNotSlowTheLogger) {
  SetValue(u"FilterMethod", u"Block");
  SetDword(u"BufferSize", 256 * 1024);
  CreateSink();
  PythonMonitor reader({"watch", DataSocket()});
  WaitServed(reader);
  constexpr int kItems = 10000;
  constexpr int kBatch = 50;  // a batch fits the reader's buffer, and the reader keeps up batch by batch
  auto run = [&](const char16_t* tag) {
    const std::string seen = "desc=" + qz::ToUtf8(tag);
    const auto start = std::chrono::steady_clock::now();
    for (int sent = 0; sent < kItems;) {
      for (int i = 0; i < kBatch; ++i, ++sent) EXPECT_EQ(S_OK, sink_->LogItem(Item(1, 0xC0001004, tag).Get()));
      if (!reader.WaitFor(seen, static_cast<size_t>(sent))) return std::chrono::steady_clock::duration::max();
    }
    return std::chrono::steady_clock::now() - start;
  };
  const auto alone = run(u"alone");
  PythonMonitor stalled({"stall", DataSocket()});
  WaitServed(stalled);  // it reads the first message and then no more
  const auto beside = run(u"beside");
  ASSERT_NE(std::chrono::steady_clock::duration::max(), alone);
  ASSERT_NE(std::chrono::steady_clock::duration::max(), beside) << "the reader missed items beside the stalled one";
  EXPECT_EQ(static_cast<size_t>(kItems), reader.Count("desc=alone"));
  EXPECT_EQ(static_cast<size_t>(kItems), reader.Count("desc=beside"));
  // Generous for a loaded machine: a sink that waited on the stalled monitor would not finish at all (its
  // buffer is full after a few hundred messages).
  EXPECT_LT(beside, alone * 4 + std::chrono::seconds(30));
}

TEST_F(LWMonSink, AnAccountOutsideTheSiteReachesNeitherSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a monitor as another account";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no account 'nobody'";
  SetValue(u"FilterMethod", u"Block");
  CreateSink();

  // The directory keeps it out.
  PythonMonitor shut_out({"watch", DataSocket()}, nobody);
  ASSERT_TRUE(shut_out.WaitFor("refused"));
  EXPECT_NE(std::string::npos, Control("2:", nobody).find("refused")) << "control socket";

  // With the files opened to it, the account check closes its connections unanswered.
  chmod(qz::testing::SandboxDir().c_str(), 0711);
  chmod(qz::StateDirectory().c_str(), 0711);
  chmod(LwmonDir().c_str(), 0771);
  chmod(OwnLwmonDir().c_str(), 0751);
  chmod(DataSocket().c_str(), 0666);
  chmod(ControlSocket().c_str(), 0666);
  PythonMonitor refused({"watch", DataSocket()}, nobody);
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return refused.Count("closed") + refused.Count("refused") > 0; }, kWait));
  const std::string reply = Control("1:Mode=Block", nobody);
  EXPECT_TRUE(reply.empty() || reply.rfind("refused", 0) == 0) << reply;
  EXPECT_EQ("0:Mode=Block;", Control("2:"));  // unchanged by the refused request

  PythonMonitor allowed({"watch", DataSocket()});
  WaitServed(allowed);
  EXPECT_EQ(0u, refused.Count("item "));
}

TEST_F(LWMonSink, AnOperatorInTheServiceGroupReachesEveryLocalEndpointAndAnOutsiderNone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other accounts";
  // A group of this machine stands for the site's service group; the accounts are bare ids.
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the service group";

  // A running sink, and a running local server that this process keeps busy with an object.
  SetValue(u"FilterMethod", u"Block");
  CreateSink();
  pid_t server = 0;
  ASSERT_NO_FATAL_FAILURE(StartTestServer(&server));
  ComPtr<IQZRpcTest> held;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZRpcTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZRpcTest,
                                   held.ReleaseAndGetVoidAddress()));
  const std::string server_socket =
      qz::AccountDirectory(qz::StateDirectory() + "/rpc", geteuid()) + "/server." + std::to_string(server);

  // Each endpoint belongs to the service group, open to it alone; the event's file is in the site's accounts'
  // directory, which an operator cannot enter (its set is a request the sink's process applies).
  const std::string event_file =
      qz::SiteAccountsDirectory(qz::StateDirectory() + "/objects") + "/event-ResetLWMon_Halvora";
  for (const std::string& path : {DataSocket(), ControlSocket(), server_socket, event_file}) {
    struct stat st {};
    ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
    if (path != event_file) {
      EXPECT_EQ(group, st.st_gid) << path;
    }
    EXPECT_EQ(0660u, st.st_mode & 07777) << path;
  }
  // The installation lets the site's accounts through to the state directory.
  chmod(qz::testing::SandboxDir().c_str(), 0711);
  chmod(qz::StateDirectory().c_str(), 0711);

  struct Endpoint {
    const char* name;
    std::function<bool(const RunAs&)> reached;
  } endpoints[] = {
      {"the live monitor's data socket",
       [&](const RunAs& as) {
         PythonMonitor monitor({"watch", DataSocket()}, as);
         if (!qz::testing::WaitUntil([&] { return monitor.Count("connected") + monitor.Count("refused") > 0; }, kWait) ||
             monitor.Count("refused") > 0)
           return false;
         // Connected: served, or closed unanswered by the account check.
         qz::testing::WaitUntil(
             [&] {
               sink_->LogItem(Item(1, 0x40047004, u"probe").Get());
               return monitor.Count("desc=probe") + monitor.Count("closed") > 0;
             },
             kWait);
         return monitor.Count("desc=probe") > 0;
       }},
      {"the live monitor's control socket", [&](const RunAs& as) { return Control("2:", as).rfind("0:Mode=Block", 0) == 0; }},
      {"a local server",
       [&](const RunAs& as) {
         return RunTestProgram(as, {"qzrpc_testclient", "add"}).first == "hr=0x00000000 pid=" + std::to_string(server);
       }},
      {"the sink's named reset event",
       [&](const RunAs& as) { return RunTestProgram(as, {"qzkernel_helper", "set", "ResetLWMon_Halvora"}).second == 0; }},
  };
  struct Account {
    const char* name;
    RunAs as;
    bool member;
  } accounts[] = {
      {"an operator with the service group among its groups", {47301, 47301, {47301, group}}, true},
      {"an operator whose primary group is the service group", {47302, group, {}}, true},
      {"an account outside the service group", {47303, 47303, {47303}}, false},
  };
  for (const Account& account : accounts) {
    for (const Endpoint& endpoint : endpoints) {
      EXPECT_EQ(account.member, endpoint.reached(account.as)) << account.name << " on " << endpoint.name;
    }
  }
  for (const Endpoint& endpoint : endpoints) EXPECT_TRUE(endpoint.reached(RunAs{})) << "root on " << endpoint.name;

  held.Reset();
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return waitpid(server, nullptr, WNOHANG) == server; }, kWait));
}

// The directories where the site's accounts meet (the local servers' endpoints, the live monitor's sockets,
// the named objects) are sticky and the service group's, also one an older installation made 0770: a member
// of the group makes and removes its own files there, but cannot remove, rename or replace another account's.
TEST_F(LWMonSink, TheSharedDirectoriesKeepEachAccountsFilesFromTheOtherMembers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other accounts";
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the service group";
  ASSERT_EQ(0, qz::MakeDirectories(LwmonDir(), 0770));  // as an earlier installation left it
  SetValue(u"FilterMethod", u"Block");
  CreateSink();
  pid_t server = 0;
  ASSERT_NO_FATAL_FAILURE(StartTestServer(&server));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"SharedDirectoryProbe");
  ASSERT_NE(nullptr, event);
  chmod(qz::testing::SandboxDir().c_str(), 0711);
  chmod(qz::StateDirectory().c_str(), 0711);
  const RunAs member{47351, 47351, {47351, group}};

  for (const char* name : {"rpc", "lwmon", "objects"}) {
    SCOPED_TRACE(name);
    const std::string dir = qz::StateDirectory() + "/" + name;
    struct stat st {};
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_EQ(static_cast<mode_t>(S_ISVTX | 0770), st.st_mode & 07777);
    EXPECT_EQ(group, st.st_gid);
    // This process's files there (sockets, links, event files), and what the member does to each.
    std::vector<std::string> files;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") files.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    ASSERT_FALSE(files.empty());
    const std::string own = dir + "/member-file";
    const std::string moved = dir + "/moved";
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const pid_t child = fork();
      if (child == 0) {
        if (!member.Take()) _exit(70);
        // Bit 1: made its own file; 2: removed another's; 4: renamed another's away; 8: put its own in another's
        // place; 16: removed its own.
        int did = 0;
        const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0) {
          did |= 1;
          close(fd);
        }
        if (unlink(file.c_str()) == 0) did |= 2;
        if (rename(file.c_str(), moved.c_str()) == 0) did |= 4;
        if (rename(own.c_str(), file.c_str()) == 0) did |= 8;
        if (unlink(own.c_str()) == 0) did |= 16;
        _exit(did);
      }
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(1 | 16, WEXITSTATUS(status)) << "1 made its own, 2 removed, 4 renamed, 8 replaced, 16 removed its own";
      EXPECT_EQ(0, lstat(file.c_str(), &st));
    }
  }
  CloseHandle(event);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

TEST_F(LWMonSink, EndpointNamesComeFromTheApplicationAndStayInTheDirectory) {
  struct Case {
    const char16_t* key;
    const char16_t* pipe_base;  // null: no PipeBase value
    std::string data;
    std::string control;
  } cases[] = {
      {u"SOFTWARE\\Ventry Networks\\Halvora\\Logger\\Sinks\\Live", u"Live", "LiveHalvora", "QZLWMonCtl_Halvora"},
      {u"SOFTWARE\\Ventry Networks\\Halvora\\Logger\\Sinks\\Bare", u"", "Halvora", "QZLWMonCtl_Halvora"},
      {u"SOFTWARE\\Ventry Networks\\Monitors\\Loose", nullptr, "QZLWMon_Loose", "QZLWMonCtl_Loose"},
      {u"SOFTWARE\\Ventry Networks\\a/../b c\\Logger\\Sinks\\M", u"../", "%2E%2E%2Fa%2F%2E%2E%2Fb%20c",
       "QZLWMonCtl_a%2F%2E%2E%2Fb%20c"},
  };
  for (const Case& c : cases) {
    {
      qz::ScopedRegKey key;
      ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, c.key, KEY_ALL_ACCESS));
      if (c.pipe_base) qz::RegWriteString(key.Get(), u"PipeBase", c.pipe_base);
    }
    ComPtr<IQZService> sink;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZLWMonSink, nullptr, CLSCTX_INPROC_SERVER, IID_IQZService,
                                     sink.ReleaseAndGetVoidAddress()));
    ComPtr<Manager> manager;
    Manager::CreateObject(&manager);
    ASSERT_EQ(S_OK, sink->Create(manager.Get(), c.key)) << c.data;
    struct stat st {};
    EXPECT_EQ(0, lstat((OwnLwmonDir() + "/" + c.data).c_str(), &st)) << c.data;
    EXPECT_EQ(0, lstat((OwnLwmonDir() + "/" + c.control).c_str(), &st)) << c.control;
    EXPECT_EQ(S_OK, sink->Destroy());
    EXPECT_NE(0, lstat((OwnLwmonDir() + "/" + c.data).c_str(), &st)) << "removed on Destroy: " << c.data;
  }
}

// A sink that took the endpoints over from one still running and ends first gives them back to that one at
// once: the first still serves monitors and control requests, and its end then removes them. (The other order,
// the first ending first, is the takeover test's.)
TEST_F(LWMonSink, WhenTheSinkThatTookTheEndpointsOverEndsTheOneStillRunningServesThemAgain) {
  SetValue(u"FilterMethod", u"Block");
  CreateSink();
  ComPtr<IQZLogItemSink> fresh;
  ComPtr<IQZService> fresh_service;
  MakeSink(fresh, fresh_service);
  ASSERT_TRUE(fresh_service);
  PythonMonitor on_fresh({"watch", DataSocket()});
  WaitServed(on_fresh, fresh.Get());

  EXPECT_EQ(S_OK, fresh_service->Destroy());
  ASSERT_TRUE(on_fresh.WaitFor("closed"));
  PythonMonitor again({"await", DataSocket()});
  WaitServed(again);
  EXPECT_EQ("0:Mode=Block;", Control("2:"));
  EXPECT_EQ(S_OK, sink_->LogItem(Item(1, 0xC0001004, u"still logging").Get()));
  ASSERT_TRUE(again.WaitFor("desc=still logging"));

  EXPECT_EQ(S_OK, service_->Destroy());
  service_.Reset();
  ASSERT_TRUE(again.WaitFor("closed"));
  struct stat st {};
  EXPECT_NE(0, lstat(DataSocket().c_str(), &st));
  EXPECT_NE(0, lstat(ControlSocket().c_str(), &st));
}

// A member of the service group puts a regular file and a listening socket at the endpoints' names where all
// sinks once made them, and a socket of its own under the data endpoint's name in its own directory: the sink
// starts, and every monitor that looks for the application's endpoints reaches the sink, never the member.
TEST_F(LWMonSink, AMembersFilesAtTheEndpointsNamesNeitherKeepTheSinkOutNorTakeItsMonitors) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other accounts";
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the service group";
  ASSERT_EQ(0, qz::MakeSharedDirectory(LwmonDir()));
  chmod(qz::testing::SandboxDir().c_str(), 0711);
  chmod(qz::StateDirectory().c_str(), 0711);
  const RunAs member{47351, 47351, {47351, group}};
  const std::string member_dir = qz::AccountDirectory(LwmonDir(), member.uid);
  const std::string file_path = LwmonDir() + "/QZLWMon_Halvora";
  const std::vector<std::string> socket_paths = {LwmonDir() + "/QZLWMonCtl_Halvora", member_dir + "/QZLWMon_Halvora"};
  std::vector<sockaddr_un> addrs;
  for (const std::string& path : socket_paths) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    addrs.push_back(addr);
  }
  int report[2], stop[2];
  ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(stop, O_CLOEXEC));
  const pid_t planter = fork();
  if (planter == 0) {
    // System calls only. Reports 'r' when in place, then 'n' (no connection reached its sockets) or 'c'.
    if (!member.Take() || mkdir(member_dir.c_str(), 0750) != 0) _exit(70);
    const int file = open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (file < 0) _exit(71);
    close(file);
    int listeners[2];
    for (size_t i = 0; i < 2; ++i) {
      listeners[i] = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (listeners[i] < 0 || bind(listeners[i], reinterpret_cast<sockaddr*>(&addrs[i]), sizeof(addrs[i])) != 0 ||
          chmod(socket_paths[i].c_str(), 0666) != 0 || listen(listeners[i], 4) != 0)
        _exit(72);
    }
    char saw = 'r';
    (void)!write(report[1], &saw, 1);
    char byte;
    (void)!read(stop[0], &byte, 1);
    pollfd fds[2] = {{listeners[0], POLLIN, 0}, {listeners[1], POLLIN, 0}};
    saw = poll(fds, 2, 0) > 0 ? 'c' : 'n';
    (void)!write(report[1], &saw, 1);
    _exit(0);
  }
  close(report[1]);
  close(stop[0]);
  char saw = 0;
  ASSERT_EQ(1, read(report[0], &saw, 1));
  ASSERT_EQ('r', saw);

  SetValue(u"FilterMethod", u"Block");
  CreateSink();
  ASSERT_TRUE(sink_) << "the sink started";
  EXPECT_EQ(DataSocket(), LiveMonitorEndpoint("QZLWMon_Halvora"));
  EXPECT_EQ(ControlSocket(), LiveMonitorEndpoint("QZLWMonCtl_Halvora"));
  PythonMonitor monitor({"watch", LiveMonitorEndpoint("QZLWMon_Halvora")});
  WaitServed(monitor);
  EXPECT_EQ("0:Mode=Block;", Control("2:"));
  // The member's own monitor reaches the sink too, as a member of the group.
  PythonMonitor member_monitor({"watch", DataSocket()}, member);
  WaitServed(member_monitor);

  ASSERT_EQ(1, write(stop[1], "x", 1));
  ASSERT_EQ(1, read(report[0], &saw, 1));
  EXPECT_EQ('n', saw) << "no monitor reached the member's sockets";
  close(report[0]);
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(planter, waitpid(planter, &status, 0));
  struct stat st {};
  EXPECT_TRUE(lstat(file_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << "the member's file is left alone";
}

// A sink that cannot make its endpoints fails with the platform's reading of the system's error, never with the
// error number taken for a Win32 code.
TEST_F(LWMonSink, EndpointsThatCannotBeMadeFailWithThePlatformsError) {
  const std::string state = qz::StateDirectory();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    HRESULT expected;
  } cases[] = {
      {"a file in the place of the shared directory (ENOTDIR)",
       [&] { ASSERT_EQ(0, close(open(LwmonDir().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))); },
       HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {"a socket path longer than the system takes (ENAMETOOLONG)",
       [&] { setenv("QZ_STATE_DIR", (state + "/" + std::string(120, 'd')).c_str(), 1); },
       HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    ComPtr<IQZLogItemSink> sink;
    ComPtr<IQZService> service;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZLWMonSink, nullptr, CLSCTX_INPROC_SERVER, IID_IQZLogItemSink,
                                     sink.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, sink->QueryInterface(service.GetAddressOf()));
    ComPtr<Manager> manager;
    Manager::CreateObject(&manager);
    EXPECT_EQ(c.expected, service->Create(manager.Get(), kSinkKey));
    setenv("QZ_STATE_DIR", state.c_str(), 1);
    unlink(LwmonDir().c_str());
  }
}

}  // namespace
