// Tests of the logger's data-relay sink against the real relay service: a log item reaches a subscriber
// process by value with its contexts and parameters, and after the service restarts the sink takes its
// relay anew instead of losing every later item. While the service cannot be reached the sink leaves it
// alone for its back-off period, checked against an in-process stand-in for the service on a virtual clock.
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/classfactory.h"
#include "com/coinit.h"
#include "com/guid.h"
#include "com/object.h"
#include "com/variant.h"
#include "idl/qzcommon.h"
#include "idl/qzloggerclasses.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/classserver.h"
#include "testing/files.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

using qz::ComPtr;

namespace {

constexpr const CLSID& kSinkClass = CLSID_QZDataRelayLogSink;
constexpr char16_t kSinkKey[] = u"SOFTWARE\\Ventry Networks\\RelayTest\\Logger\\Sinks\\Relay";

// How long the sink leaves the relay service alone after it could not reach it again.
constexpr std::chrono::seconds kBackOff{30};
constexpr HRESULT kUnreachable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

// What the stand-in relay service has seen. Only the test's thread calls into it.
struct RelayServiceState {
  bool up = true;
  int generation = 0;           // a new one each time the service goes down
  int activations = 0;          // relay servers asked for, whether or not the service was up
  std::vector<IUnknown*> sent;  // the items the relays took, in order
};

class FakeRelay : public qz::ComClass<FakeRelay, IQZRelay> {
 public:
  explicit FakeRelay(std::shared_ptr<RelayServiceState> state)
      : state_(std::move(state)), generation_(state_->generation) {}
  HRESULT get_Name(BSTR* pVal) override {
    *pVal = nullptr;
    return S_OK;
  }
  // A relay handed out before the service went down stays unreachable, as a proxy to a dead process would.
  HRESULT SendData(VARIANT, VARIANT varData) override {
    if (!state_->up || generation_ != state_->generation) return kUnreachable;
    state_->sent.push_back(varData.punkVal);
    return S_OK;
  }

 private:
  const std::shared_ptr<RelayServiceState> state_;
  const int generation_;
};

class FakeRelayServer : public qz::ComClass<FakeRelayServer, IQZRelayServer> {
 public:
  explicit FakeRelayServer(std::shared_ptr<RelayServiceState> state) : state_(std::move(state)) {}
  HRESULT GetRelay(BSTR, IQZRelay** ppIQZRelay) override {
    return qz::ComClass<FakeRelay, IQZRelay>::CreateInstance(nullptr, IID_IQZRelay,
                                                             reinterpret_cast<void**>(ppIQZRelay), state_);
  }

 private:
  const std::shared_ptr<RelayServiceState> state_;
};

class FakeRelayServerFactory : public qz::ComClass<FakeRelayServerFactory, IClassFactory> {
 public:
  explicit FakeRelayServerFactory(std::shared_ptr<RelayServiceState> state) : state_(std::move(state)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    *ppv = nullptr;
    ++state_->activations;
    if (!state_->up) return kUnreachable;
    return qz::ComClass<FakeRelayServer, IQZRelayServer>::CreateInstance(outer, iid, ppv, state_);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  const std::shared_ptr<RelayServiceState> state_;
};

// Publishes the stand-in as the local server of QZRelayServer for its lifetime, so the sink's activations
// reach it instead of starting the real service.
class FakeRelayService {
 public:
  FakeRelayService() {
    qz::ComPtr<FakeRelayServerFactory> factory;
    FakeRelayServerFactory::CreateObject(&factory, state_);
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZRelayServer, factory.Get(), CLSCTX_LOCAL_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~FakeRelayService() { CoRevokeClassObject(cookie_); }

  RelayServiceState& state() { return *state_; }
  void GoDown() {
    state_->up = false;
    ++state_->generation;
  }
  void ComeBack() { state_->up = true; }

 private:
  std::shared_ptr<RelayServiceState> state_ = std::make_shared<RelayServiceState>();
  DWORD cookie_ = 0;
};

class Manager : public qz::ComClass<Manager, IQZServiceManager> {
 public:
  HRESULT StatusReport(IQZService*, tagQZServiceStatusCode) override { return S_OK; }
};

// Stops the relay service; one that ended by itself meanwhile (its last client let go) counts as stopped.
bool StopServer(pid_t pid = qz::testing::ClassServerPid(CLSID_QZRelayServer)) {
  return qz::testing::StopClassServer(pid);
}

// A subscriber process; it prints its cookie once subscribed and ends when its input closes.
struct Subscriber {
  pid_t pid = -1;
  int in = -1, out = -1;
  Subscriber(const std::string& relay, const std::string& file, const std::string& tag) {
    int i[2], o[2];
    if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0) return;
    std::string path = qz::testing::BinDir() + "/qzrelay_subscriber";
    pid = fork();
    if (pid == 0) {
      dup2(i[0], 0);
      dup2(o[1], 1);
      execl(path.c_str(), path.c_str(), relay.c_str(), file.c_str(), tag.c_str(), nullptr);
      _exit(127);
    }
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = o[0];
  }
  bool Subscribed() {
    pollfd p{out, POLLIN, 0};
    char buf[64];
    return poll(&p, 1, 30000) > 0 && read(out, buf, sizeof buf) > 0;
  }
  ~Subscriber() {
    close(in);
    waitpid(pid, nullptr, 0);
    close(out);
  }
};

class RelaySink : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"-RegServer"}).status);
    library_ = dlopen((qz::testing::BinDir() + "/../lib/QZLogger.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, library_) << dlerror();
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSinkKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    qz::RegWriteString(key, u"RelayName", u"Log");
    qz::RegWriteString(key, u"EventSource", u"Halvora");
    RegCloseKey(key);
    out_ = qz::testing::SandboxDir() + "/items.txt";
  }
  void TearDown() override {
    sink_.Reset();
    if (const pid_t pid = qz::testing::ClassServerPid(CLSID_QZRelayServer)) {
      EXPECT_TRUE(StopServer(pid));
    }
    CoUninitialize();
  }

  void CreateSink() {
    ASSERT_EQ(S_OK, CoCreateInstance(kSinkClass, nullptr, CLSCTX_INPROC_SERVER, IID_IQZLogItemSink,
                                     sink_.ReleaseAndGetVoidAddress()));
    ComPtr<IQZService> service;
    ASSERT_EQ(S_OK, sink_->QueryInterface(service.GetAddressOf()));
    ComPtr<Manager> manager;
    Manager::CreateObject(&manager);
    ASSERT_EQ(S_OK, service->Create(manager.Get(), kSinkKey));
  }

  ComPtr<IQZLogItem> Item(LONG code, const char16_t* param) {
    ComPtr<IQZErrorInfo> item;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IQZErrorInfo,
                                     item.ReleaseAndGetVoidAddress()));
    item->SetInfo(1, code, E_FAIL);
    item->AddContext(&CLSID_QZRelayServer, &IID_IQZRelay, u"Inner", u"inner.cpp", 10, u"Couldn't read");
    item->AddContext(&CLSID_QZRelayServer, &IID_IQZRelay, u"Outer", u"outer.cpp", 20, u"Reading failed");
    item->AddParam(u"PARAM", param);
    item->AddParam(u"REGKEY", u"Halvora\\Devices");
    ComPtr<IQZLogItem> log;
    item->QueryInterface(log.GetAddressOf());
    return log;
  }

  void* library_ = nullptr;
  ComPtr<IQZLogItemSink> sink_;
  std::string out_;
};

TEST_F(RelaySink, ASubscriberReadsTheItemsContextsAndParameters) {
  Subscriber reader("Log", out_, "R");
  ASSERT_TRUE(reader.Subscribed());
  CreateSink();
  ASSERT_EQ(S_OK, sink_->LogItem(Item(static_cast<LONG>(0xC000100D), u"pIQZLogItem").Get()));
  EXPECT_EQ(
      "R source=Halvora data=item(0xC000100D,0x80004005,Inner:Couldn't read,Outer:Reading failed,"
      "PARAM=pIQZLogItem,REGKEY=Halvora\\Devices)\n",
      qz::testing::ReadWholeFile(out_));
}

TEST_F(RelaySink, TakesItsRelayAnewAfterTheServiceRestarts) {
  CreateSink();
  ASSERT_TRUE(StopServer());
  Subscriber reader("Log", out_, "R");  // its activation starts a new service with a fresh relay table
  ASSERT_TRUE(reader.Subscribed());
  ASSERT_EQ(S_OK, sink_->LogItem(Item(0x40001000, u"first").Get()));
  ASSERT_EQ(S_OK, sink_->LogItem(Item(0x40001000, u"second").Get()));
  const std::string got = qz::testing::ReadWholeFile(out_);
  EXPECT_NE(std::string::npos, got.find("PARAM=first")) << got;
  EXPECT_NE(std::string::npos, got.find("PARAM=second")) << got;
}

// After a failed attempt to reach the service again the sink makes no new activation until the back-off
// period has passed on the platform's time source; the first item after it tries again, and a failure then
// starts a new period. Items in the period are dropped, and LogItem reports S_OK for them all the same.
TEST_F(RelaySink, LeavesAnUnreachableServiceAloneForTheBackOffPeriod) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  FakeRelayService service;
  RelayServiceState& seen = service.state();
  CreateSink();
  ASSERT_EQ(1, seen.activations);

  service.GoDown();
  struct Step {
    std::chrono::nanoseconds advance;  // virtual time moved before the item is logged
    bool bring_back;                   // the service is up again before the item is logged
    int activations;                   // activations expected after the item
    bool published;
  };
  const Step steps[] = {
      {std::chrono::nanoseconds(0), false, 2, false},  // the relay is gone: one new activation, which fails
      {kBackOff - std::chrono::nanoseconds(1), false, 2, false},
      {std::chrono::nanoseconds(1), false, 3, false},  // the period is over: tried again, failing again
      {kBackOff - std::chrono::nanoseconds(1), true, 3, false},  // reachable again, but not asked yet
      {std::chrono::nanoseconds(1), false, 4, true},   // tried again: the item goes out on the new relay
      {std::chrono::nanoseconds(0), false, 4, true},   // the new relay is kept
  };
  std::vector<ComPtr<IQZLogItem>> items;
  std::vector<IUnknown*> expected_sent;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    if (step.advance.count() > 0) clock.Advance(step.advance);
    if (step.bring_back) service.ComeBack();
    items.push_back(Item(0x40001000, u"item"));
    EXPECT_EQ(S_OK, sink_->LogItem(items.back().Get()));
    EXPECT_EQ(step.activations, seen.activations);
    if (step.published) expected_sent.push_back(items.back().Get());
    EXPECT_EQ(expected_sent, seen.sent);
  }
  sink_.Reset();
}

TEST_F(RelaySink, CreateFailsWithoutItsSettings) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSinkKey, 0, KEY_ALL_ACCESS, &key));
  RegDeleteValueW(key, u"RelayName");
  RegCloseKey(key);
  ComPtr<IQZService> service;
  ASSERT_EQ(S_OK, CoCreateInstance(kSinkClass, nullptr, CLSCTX_INPROC_SERVER, IID_IQZService,
                                   service.ReleaseAndGetVoidAddress()));
  ComPtr<Manager> manager;
  Manager::CreateObject(&manager);
  EXPECT_TRUE(FAILED(service->Create(manager.Get(), kSinkKey)));
  EXPECT_EQ(0, qz::testing::ClassServerPid(CLSID_QZRelayServer));  // nothing was activated
}

}  // namespace
