// Tests of the data relay: the relay and the relay table in-process (cookies, fan-out order and results,
// names), then the service with real processes (started on demand by the first client, two subscriber
// processes and this test as the sender, a killed subscriber, the logger's relay sink, stop on SIGTERM), and
// the host's command line with the registration and unit file it writes.
#include "base/utf.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/bstr.h"
#include "com/callcontext.h"
#include "com/coinit.h"
#include "com/connpoint.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "coqzrelay.h"
#include "coqzrelayserver.h"
#include "registry/registry.h"
#include "rpc/rpc.h"
#include "registry/regvalue.h"
#include "services/services.h"
#include "testing/classserver.h"
#include "testing/files.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/runas.h"
#include "testing/sandbox.h"

#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

using qz::Bstr;
using qz::ComPtr;

namespace {

using qz::testing::ClassesValue;
using qz::testing::HasClassesKey;

// ---- in-process doubles -----------------------------------------------------------------------------------

// A subscriber that records its calls into a shared list and returns a chosen result.
class Recorder : public qz::ComClass<Recorder, IQZRelayEvents> {
 public:
  Recorder(std::vector<std::string>* calls, std::string tag, HRESULT result = S_OK)
      : result_(result), calls_(calls), tag_(std::move(tag)) {}
  HRESULT OnSendData(VARIANT, VARIANT varData) override {
    calls_->push_back(tag_ + ":" + (varData.vt == VT_I4 ? std::to_string(varData.lVal) : "?"));
    return result_;
  }
  HRESULT result_;

 private:
  std::vector<std::string>* calls_;
  std::string tag_;
};

// An object that is no subscriber.
class NotASink : public qz::ComClass<NotASink, IQZLogItem> {
 public:
  HRESULT GetInfo(FILETIME*, LONG*, LONG*, HRESULT*) override { return E_NOTIMPL; }
  HRESULT GetParam(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetContext(LONG, CLSID*, IID*, BSTR*, BSTR*, LONG*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileVersion(WORD*, WORD*, WORD*, WORD*) override { return E_NOTIMPL; }
  HRESULT GetProductVersion(WORD*, WORD*, WORD*, WORD*) override { return E_NOTIMPL; }
};

struct RelayFixture {
  ComPtr<CoQZRelay> relay;
  ComPtr<IConnectionPoint> point;
  std::vector<std::string> calls;

  RelayFixture() {
    EXPECT_EQ(S_OK, CoQZRelay::CreateObject(&relay));
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(S_OK, static_cast<IQZRelay*>(relay.Get())->QueryInterface(container.GetAddressOf()));
    EXPECT_EQ(S_OK, container->FindConnectionPoint(IID_IQZRelayEvents, point.GetAddressOf()));
  }
  DWORD Advise(const std::string& tag, HRESULT result = S_OK, ComPtr<Recorder>* keep = nullptr) {
    ComPtr<Recorder> r;
    Recorder::CreateObject(&r, &calls, tag, result);
    DWORD cookie = 0;
    EXPECT_EQ(S_OK, point->Advise(static_cast<IQZRelayEvents*>(r.Get()), &cookie));
    if (keep) *keep = r;
    return cookie;
  }
  HRESULT Send(LONG n) {
    qz::Variant source(u"test"), data;
    data.vt = VT_I4;
    data.lVal = n;
    return relay->SendData(source, data);
  }
};

TEST(Relay, CookiesAreTheLowestFreeSlotsAndFanOutFollowsSlotOrder) {
  RelayFixture f;
  EXPECT_EQ(1u, f.Advise("A"));
  EXPECT_EQ(2u, f.Advise("B"));
  EXPECT_EQ(3u, f.Advise("C"));
  EXPECT_EQ(S_OK, f.point->Unadvise(2));
  EXPECT_EQ(2u, f.Advise("D"));
  EXPECT_EQ(S_OK, f.Send(7));
  EXPECT_EQ((std::vector<std::string>{"A:7", "D:7", "C:7"}), f.calls);

  EXPECT_EQ(CONNECT_E_NOCONNECTION, f.point->Unadvise(0));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, f.point->Unadvise(9));
  ComPtr<NotASink> other;
  NotASink::CreateObject(&other);
  DWORD cookie = 77;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, f.point->Advise(other.Get(), &cookie));
  ComPtr<IConnectionPointContainer> container;
  static_cast<IQZRelay*>(f.relay.Get())->QueryInterface(container.GetAddressOf());
  ComPtr<IConnectionPoint> none;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IQZLogItem, none.GetAddressOf()));
}

TEST(Relay, ReturnsTheLastLivingFailureAndDropsSubscribersWhoseProcessIsGone) {
  struct Case {
    HRESULT first, second, expected;
    bool first_stays;
  } cases[] = {
      {S_OK, S_OK, S_OK, true},
      {E_FAIL, S_OK, E_FAIL, true},
      {E_FAIL, E_ACCESSDENIED, E_ACCESSDENIED, true},
      {S_FALSE, S_OK, S_OK, true},
      {RPC_E_DISCONNECTED, S_OK, RPC_E_DISCONNECTED, true},  // a disconnected object is no dead process
      {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), S_OK, S_OK, false},
      {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), S_OK, S_OK, false},
      {RPC_E_TIMEOUT, S_OK, S_OK, false},  // an operator's subscriber that did not answer in time
      {static_cast<HRESULT>(0x800706BF), E_FAIL, E_FAIL, false},   // 1727 in any facility
      {static_cast<HRESULT>(0x000106BA), S_OK, S_OK, false},        // the code part alone decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.first));
    RelayFixture f;
    f.Advise("A", c.first);
    f.Advise("B", c.second);
    EXPECT_EQ(c.expected, f.Send(1));
    f.calls.clear();
    f.Send(2);
    EXPECT_EQ(c.first_stays ? 2u : 1u, f.calls.size());
    if (!c.first_stays) {  // the dead subscriber's cookie is free again
      EXPECT_EQ(1u, f.Advise("C"));
    }
  }
  RelayFixture empty;
  EXPECT_EQ(S_OK, empty.Send(3));
}

// Each subscription is its subscriber's: an operator's call on the relay's point ends none of another account's,
// whatever cookie it names (the automation channel's is slot 1), and ends its own. A subscriber whose process is
// gone is still dropped while the relay serves an operator's SendData.
TEST(Relay, ACallerEndsOnlyItsOwnSubscription) {
  RelayFixture f;
  const auto on = [](qz::CallerIdentity id, const void* callee) {
    id.callee = callee;
    return id;
  };
  const qz::CallerIdentity automation{5100, 47402, 47400, true}, operator_id{5200, 47500, 47400, true};
  DWORD channel = 0, gone = 0, own = 0;
  {
    const qz::CallerScope scope(on(automation, f.point.Get()));
    channel = f.Advise("automation");
    gone = f.Advise("gone", HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
  }
  {
    const qz::CallerScope scope(on(operator_id, f.point.Get()));
    own = f.Advise("operator");
    for (DWORD cookie : {channel, gone}) EXPECT_EQ(CONNECT_E_NOCONNECTION, f.point->Unadvise(cookie)) << cookie;
  }
  {
    const qz::CallerScope scope(on(operator_id, static_cast<IQZRelay*>(f.relay.Get())));
    EXPECT_EQ(S_OK, f.Send(1));
    EXPECT_EQ(S_OK, f.Send(2));
  }
  EXPECT_EQ((std::vector<std::string>{"automation:1", "gone:1", "operator:1", "automation:2", "operator:2"}), f.calls);
  const qz::CallerScope scope(on(operator_id, f.point.Get()));
  EXPECT_EQ(S_OK, f.point->Unadvise(own));
}

TEST(RelayServer, OneRelayPerNameComparedCaseSensitively) {
  ComPtr<CoQZRelayServer> server;
  ASSERT_EQ(S_OK, CoQZRelayServer::CreateObject(&server));
  ComPtr<IQZRelay> a1, a2, lower, null_name, empty;
  EXPECT_EQ(E_POINTER, server->GetRelay(Bstr(u"Automation"), nullptr));
  ASSERT_EQ(S_OK, server->GetRelay(Bstr(u"Automation"), a1.GetAddressOf()));
  ASSERT_EQ(S_OK, server->GetRelay(Bstr(u"Automation"), a2.GetAddressOf()));
  ASSERT_EQ(S_OK, server->GetRelay(Bstr(u"automation"), lower.GetAddressOf()));
  ASSERT_EQ(S_OK, server->GetRelay(nullptr, null_name.GetAddressOf()));
  ASSERT_EQ(S_OK, server->GetRelay(Bstr(u""), empty.GetAddressOf()));
  EXPECT_EQ(a1.Get(), a2.Get());
  EXPECT_NE(a1.Get(), lower.Get());
  EXPECT_EQ(null_name.Get(), empty.Get());

  Bstr name;
  EXPECT_EQ(S_OK, a1->get_Name(&name));
  EXPECT_EQ(u"Automation", name.ToU16());
  EXPECT_EQ(E_POINTER, a1->get_Name(nullptr));
  ComPtr<CoQZRelay> unnamed;
  CoQZRelay::CreateObject(&unnamed);
  BSTR none = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(S_OK, static_cast<IQZRelay*>(unnamed.Get())->get_Name(&none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(3u, server->Relays().size());
  // The table's relays each hold the server process; give the locks back so this process can end plainly.
  for (size_t i = 0; i < 3; ++i) CoReleaseServerProcess();
}

// ---- real processes -----------------------------------------------------------------------------------------

// A helper program started by the test, with its standard input (closing it ends the program) and output.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  // as: another account to run the program as (this process must be root).
  static Child Start(const std::string& name, const std::vector<std::string>& args,
                     const qz::testing::RunAs* as = nullptr) {
    Child c;
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return c;
    std::string path = qz::testing::BinDir() + "/" + name;
    std::vector<char*> argv{path.data()};
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      if (as) {
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot inspect a process of another account
        if (!as->Take()) _exit(70);
      }
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    c.in = in_pipe[1];
    c.out = out_pipe[0];
    return c;
  }

  // One line of its output, waiting at most timeout_ms; empty when none came.
  std::string ReadLine(int timeout_ms = 30000) {
    std::string line;
    char ch;
    while (true) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return {};
      if (read(out, &ch, 1) != 1) return line;
      if (ch == '\n') return line;
      line += ch;
    }
  }

  int Finish() {
    close(in);
    int status = -1;
    waitpid(pid, &status, 0);
    close(out);
    return status;
  }
  void Kill() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(in);
    close(out);
  }
};

// Waits (bounded) until the process pid ends; it need not be a child of this one.
bool Ends(pid_t pid, int timeout_ms) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms);
  close(fd);
  return ready == 1;
}

class RelayService : public ::testing::Test {
 protected:
  // Lets the members of group read the classes' registration, as the installation lets operators.
  static void ShareRegistryWith(gid_t group) {
    const char* registry = std::getenv("QZ_REGISTRY");
    if (!registry) return;
    for (const char* suffix : {"", "-read", "-notify"}) {
      const std::string file = std::string(registry) + suffix;
      if (chown(file.c_str(), 0, group) == 0) chmod(file.c_str(), 0644);
    }
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"-RegServer"}).status);
    out_ = qz::testing::SandboxDir() + "/received.txt";
  }
  void TearDown() override {
    if (pid_t pid = qz::testing::ClassServerPid(CLSID_QZRelayServer)) {
      EXPECT_TRUE(qz::testing::StopClassServer(pid));
    }
    CoUninitialize();
  }
  ComPtr<IQZRelay> Relay(const char16_t* name) {
    ComPtr<IQZRelayServer> server;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZRelayServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZRelayServer,
                                     server.ReleaseAndGetVoidAddress()));
    ComPtr<IQZRelay> relay;
    if (server) {
      EXPECT_EQ(S_OK, server->GetRelay(Bstr(name), relay.GetAddressOf()));
    }
    return relay;
  }
  // The relay service, started as this (root) account, with its endpoint open to the members of *group (a group
  // made to stand for the service group), whose calls wait at most limit_ms (0: as the setting is). relay stays
  // null when the test is skipped (no root, no group) or failed.
  void StartForOperators(int limit_ms, gid_t* group, ComPtr<IQZRelay>& relay) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a subscriber as an operator";
    if (!qz::testing::MakeSomeGroupTheServiceGroup(group)) GTEST_SKIP() << "no group to stand for the service group";
    if (limit_ms != 0) {
      ASSERT_TRUE(qz::testing::SetOperatorCallTimeout(limit_ms));
    }
    ShareRegistryWith(*group);
    ComPtr<IQZRelay> started = Relay(u"Automation");
    ASSERT_TRUE(started);
    qz::testing::OpenServerEndpointToOthers(qz::testing::ClassServerPid(CLSID_QZRelayServer));
    relay = started;
  }
  std::string out_;
};

TEST_F(RelayService, EverySubscriberProcessGetsEverySendInConnectionOrderBeforeSendReturns) {
  EXPECT_EQ(0, qz::testing::ClassServerPid(CLSID_QZRelayServer));  // nothing runs until the first client asks
  Child a = Child::Start("qzrelay_subscriber", {"Automation", out_, "A"});
  ASSERT_EQ("cookie 1", a.ReadLine());
  EXPECT_NE(0, qz::testing::ClassServerPid(CLSID_QZRelayServer));
  Child b = Child::Start("qzrelay_subscriber", {"Automation", out_, "B"});
  ASSERT_EQ("cookie 2", b.ReadLine());
  Child other = Child::Start("qzrelay_subscriber", {"automation", out_, "lower"});
  ASSERT_EQ("cookie 1", other.ReadLine());  // another relay: names compare case-sensitively

  ComPtr<IQZRelay> relay = Relay(u"Automation");
  ASSERT_TRUE(relay);
  qz::Variant source(u"Take.Insert"), data(u"Take.Insert 1, \"a|b\"");
  ASSERT_EQ(S_OK, relay->SendData(source, data));
  qz::Variant number;
  number.vt = VT_I4;
  number.lVal = -5;
  ASSERT_EQ(S_OK, relay->SendData(source, number));
  // Read at once: the subscribers wrote before SendData returned.
  EXPECT_EQ(
      "A source=Take.Insert data=Take.Insert 1, \"a|b\"\n"
      "B source=Take.Insert data=Take.Insert 1, \"a|b\"\n"
      "A source=Take.Insert data=i4:-5\n"
      "B source=Take.Insert data=i4:-5\n",
      qz::testing::ReadWholeFile(out_));

  // A killed subscriber is dropped by the next fan-out, without an error for the sender; its cookie is free.
  const size_t before = qz::testing::ReadWholeFile(out_).size();
  a.Kill();
  ASSERT_EQ(S_OK, relay->SendData(source, number));
  ASSERT_EQ(S_OK, relay->SendData(source, data));
  Child c = Child::Start("qzrelay_subscriber", {"Automation", out_, "C"});
  EXPECT_EQ("cookie 1", c.ReadLine());
  ASSERT_EQ(S_OK, relay->SendData(source, number));
  EXPECT_EQ(
      "B source=Take.Insert data=i4:-5\n"
      "B source=Take.Insert data=Take.Insert 1, \"a|b\"\n"
      "C source=Take.Insert data=i4:-5\n"
      "B source=Take.Insert data=i4:-5\n",
      qz::testing::ReadWholeFile(out_).substr(before));
  EXPECT_EQ(0, b.Finish());
  EXPECT_EQ(0, c.Finish());
  EXPECT_EQ(0, other.Finish());
}

// An operator's subscriber (a member of the service group) that sleeps in OnSendData holds the sender no longer
// than the call layer's limit (OperatorCallTimeout, 400 ms here): the send returns, the other subscribers have the
// data, and the sleeper is dropped, so the next send does not wait for it at all.
TEST_F(RelayService, AnOperatorsSleepingSubscriberIsDroppedAfterTheTimeLimit) {
  gid_t group = 0;
  ComPtr<IQZRelay> relay;
  StartForOperators(400, &group, relay);
  if (!relay) return;
  const std::string slow_out = qz::testing::SandboxDir() + "/slow.txt";
  qz::testing::WriteWholeFile(slow_out, "");
  chmod(slow_out.c_str(), 0666);

  Child a = Child::Start("qzrelay_subscriber", {"Automation", out_, "A"});
  ASSERT_EQ("cookie 1", a.ReadLine());
  const qz::testing::RunAs operator_account{47342, group, {group}};
  Child sleeper = Child::Start("qzrelay_subscriber", {"Automation", slow_out, "S", "600000"}, &operator_account);
  ASSERT_EQ("cookie 2", sleeper.ReadLine());
  Child b = Child::Start("qzrelay_subscriber", {"Automation", out_, "B"});
  ASSERT_EQ("cookie 3", b.ReadLine());

  const auto elapsed_ms = [](auto since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
  };
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), qz::Variant(u"first")));
  const auto first_ms = elapsed_ms(start);
  EXPECT_LE(400, first_ms);
  EXPECT_GT(15000, first_ms);
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), qz::Variant(u"second")));
  EXPECT_GT(400, elapsed_ms(start)) << "the sleeper was dropped";
  EXPECT_EQ(
      "A source=s data=first\n"
      "B source=s data=first\n"
      "A source=s data=second\n"
      "B source=s data=second\n",
      qz::testing::ReadWholeFile(out_));
  sleeper.Kill();
  EXPECT_EQ(0, a.Finish());
  EXPECT_EQ(0, b.Finish());
}

// However many subscribers an operator has, together they hold a send no longer than the call layer's limit
// (2.5 s here): three that each answer after 1.3 s (each in time, though one after the other they would hold it
// twice as long) and one that never answers. Those that answer in time get every text, a log
// item by value among them, in the order sent, as does the site's own subscriber.
TEST_F(RelayService, AnOperatorsSlowSubscribersTogetherHoldASendNoLongerThanTheLimit) {
  constexpr int kLimitMs = 2500;
  gid_t group = 0;
  ComPtr<IQZRelay> relay;
  StartForOperators(kLimitMs, &group, relay);
  if (!relay) return;

  Child site = Child::Start("qzrelay_subscriber", {"Automation", out_, "site"});
  ASSERT_EQ("cookie 1", site.ReadLine());
  const qz::testing::RunAs operator_account{47342, group, {group}};
  struct Slow {
    std::string tag, file;
    Child child;
  };
  std::vector<Slow> slow;
  for (const char* tag : {"S1", "S2", "S3"}) {
    Slow s{tag, qz::testing::SandboxDir() + "/" + tag + ".txt", {}};
    qz::testing::WriteWholeFile(s.file, "");
    chmod(s.file.c_str(), 0666);
    s.child = Child::Start("qzrelay_subscriber", {"Automation", s.file, tag, "1300"}, &operator_account);
    ASSERT_EQ("cookie " + std::to_string(slow.size() + 2), s.child.ReadLine());
    slow.push_back(std::move(s));
  }
  const std::string never_out = qz::testing::SandboxDir() + "/never.txt";
  qz::testing::WriteWholeFile(never_out, "");
  chmod(never_out.c_str(), 0666);
  Child never = Child::Start("qzrelay_subscriber", {"Automation", never_out, "N", "600000"}, &operator_account);
  ASSERT_EQ("cookie 5", never.ReadLine());

  ComPtr<IQZErrorInfo> item;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IQZErrorInfo,
                                   item.ReleaseAndGetVoidAddress()));
  item->SetInfo(1, 0x1234, E_FAIL);
  item->AddContext(&CLSID_QZRelayServer, &IID_IQZRelay, u"Step", u"step.cpp", 10, u"went wrong");
  item->AddParam(u"PARAM", u"value");
  qz::Variant by_value;
  by_value.vt = VT_UNKNOWN;
  item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&by_value.punkVal));

  const qz::Variant texts[] = {qz::Variant(u"first"), qz::Variant(u"second"), by_value};
  for (const qz::Variant& text : texts) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), text));
    const auto held_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(kLimitMs + 1000, held_ms) << "one after the other they would hold it 3.9 s at least";
  }
  const std::string item_text = "data=item(0x00001234,0x80004005,Step:went wrong,PARAM=value)\n";
  for (const Slow& s : slow) {
    EXPECT_EQ(s.tag + " source=s data=first\n" + s.tag + " source=s data=second\n" + s.tag + " source=s " + item_text,
              qz::testing::ReadWholeFile(s.file));
  }
  EXPECT_EQ("site source=s data=first\nsite source=s data=second\nsite source=s " + item_text,
            qz::testing::ReadWholeFile(out_));
  never.Kill();
  for (Slow& s : slow) EXPECT_EQ(0, s.child.Finish());
  EXPECT_EQ(0, site.Finish());
}

// More of an operator's subscribers than a send calls side by side: those whose turn comes after the deadline they
// share are given up at once, unsent, so forty that never answer hold each send one limit (1 s here), not one per
// round of calls. Only those called and silent are dropped: the rest are called by the next sends, until all forty
// are gone.
TEST_F(RelayService, ManyOfAnOperatorsSubscribersShareOneDeadline) {
  constexpr int kLimitMs = 1000;
  gid_t group = 0;
  ComPtr<IQZRelay> relay;
  StartForOperators(kLimitMs, &group, relay);
  if (!relay) return;
  const std::string never_out = qz::testing::SandboxDir() + "/never.txt";
  qz::testing::WriteWholeFile(never_out, "");
  chmod(never_out.c_str(), 0666);
  const qz::testing::RunAs operator_account{47342, group, {group}};
  std::vector<Child> never;
  for (int i = 0; i < 40; ++i)
    never.push_back(Child::Start("qzrelay_subscriber", {"Automation", never_out, "N", "600000"}, &operator_account));
  for (Child& c : never) ASSERT_EQ(0u, c.ReadLine().rfind("cookie ", 0));

  const auto held_ms = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), qz::Variant(u"text")));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  const auto first = held_ms();
  EXPECT_LE(kLimitMs, first);
  EXPECT_GT(2 * kLimitMs, first) << "a round of calls after the deadline would add a limit each";
  // 16 called and dropped by each send: 24, then 8 are left for the next.
  for (int left : {24, 8}) {
    SCOPED_TRACE(left);
    const auto next = held_ms();
    EXPECT_LE(kLimitMs, next) << "those not called were not dropped";
    EXPECT_GT(2 * kLimitMs, next);
  }
  EXPECT_GT(kLimitMs, held_ms()) << "every one of them was dropped";
  for (Child& c : never) c.Kill();
}

// A value with an object inside an array is not given each calling thread as a copy of its own: the sender's thread
// sends it to the operators' subscribers one after the other (two that take 600 ms each hold it 1.2 s at least), so
// no two threads save the one object at once. An array of texts is still sent side by side, each thread with a copy
// of its own. Each subscriber gets each value whole.
TEST_F(RelayService, AnArrayWithAnObjectGoesToOperatorsOneAfterTheOther) {
  constexpr int kLimitMs = 2500, kDelayMs = 600;
  gid_t group = 0;
  ComPtr<IQZRelay> relay;
  StartForOperators(kLimitMs, &group, relay);
  if (!relay) return;
  const qz::testing::RunAs operator_account{47342, group, {group}};
  std::vector<std::string> files;
  std::vector<Child> slow;
  for (const char* tag : {"S1", "S2"}) {
    files.push_back(qz::testing::SandboxDir() + "/" + tag + ".txt");
    qz::testing::WriteWholeFile(files.back(), "");
    chmod(files.back().c_str(), 0666);
    slow.push_back(Child::Start("qzrelay_subscriber", {"Automation", files.back(), tag, std::to_string(kDelayMs)},
                                &operator_account));
    ASSERT_EQ("cookie " + std::to_string(slow.size()), slow.back().ReadLine());
  }

  ComPtr<IQZErrorInfo> item;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IQZErrorInfo,
                                   item.ReleaseAndGetVoidAddress()));
  item->SetInfo(1, 0x1234, E_FAIL);
  qz::Variant with_object;
  with_object.vt = VT_ARRAY | VT_VARIANT;
  with_object.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_TRUE(with_object.parray);
  {
    qz::Variant text(u"a"), object;
    object.vt = VT_UNKNOWN;
    item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&object.punkVal));
    LONG at = 0;
    ASSERT_EQ(S_OK, SafeArrayPutElement(with_object.parray, &at, &text));
    at = 1;
    ASSERT_EQ(S_OK, SafeArrayPutElement(with_object.parray, &at, &object));
  }
  qz::Variant texts;
  texts.vt = VT_ARRAY | VT_BSTR;
  texts.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_TRUE(texts.parray);
  for (LONG at : {0, 1}) {
    qz::Bstr text(at == 0 ? u"x" : u"y");
    ASSERT_EQ(S_OK, SafeArrayPutElement(texts.parray, &at, text.Get()));
  }

  struct Case {
    const char* what;
    const qz::Variant* value;
    bool one_after_the_other;
    std::string shown;
  } cases[] = {
      {"an array with an object", &with_object, true, "array[a,item(0x00001234,0x80004005)]"},
      {"an array of texts", &texts, false, "array[x,y]"},
  };
  std::string expected[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), *c.value));
    const auto held_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (c.one_after_the_other) {
      EXPECT_LE(2 * kDelayMs, held_ms);
    } else {
      EXPECT_GT(2 * kDelayMs, held_ms);
    }
    for (size_t i = 0; i < files.size(); ++i) {
      expected[i] += "S" + std::to_string(i + 1) + " source=s data=" + c.shown + "\n";
      EXPECT_EQ(expected[i], qz::testing::ReadWholeFile(files[i]));
    }
  }
  for (Child& c : slow) EXPECT_EQ(0, c.Finish());
}

// One operator's sixteen sleeping subscriptions take every thread of a send until its deadline, so the call into
// another operator's subscriber behind them is given up unsent: that subscriber misses the text but stays, and gets
// the next one once the sleepers were dropped.
TEST_F(RelayService, ASubscriberLeftUnsentByOthersSlownessStaysSubscribed) {
  constexpr int kLimitMs = 1000;
  gid_t group = 0;
  ComPtr<IQZRelay> relay;
  StartForOperators(kLimitMs, &group, relay);
  if (!relay) return;
  const std::string sleepy_out = qz::testing::SandboxDir() + "/sleepy.txt";
  const std::string live_out = qz::testing::SandboxDir() + "/live.txt";
  for (const std::string& file : {sleepy_out, live_out}) {
    qz::testing::WriteWholeFile(file, "");
    chmod(file.c_str(), 0666);
  }
  const qz::testing::RunAs sleepy_account{47342, group, {group}}, live_account{47343, group, {group}};
  setenv("QZRELAY_SUBSCRIPTIONS", "16", 1);
  Child sleepers = Child::Start("qzrelay_subscriber", {"Automation", sleepy_out, "S", "600000"}, &sleepy_account);
  unsetenv("QZRELAY_SUBSCRIPTIONS");
  ASSERT_EQ("cookie 1", sleepers.ReadLine());
  Child live = Child::Start("qzrelay_subscriber", {"Automation", live_out, "L"}, &live_account);
  ASSERT_EQ("cookie 17", live.ReadLine());

  EXPECT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), qz::Variant(u"first")));
  EXPECT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), qz::Variant(u"second")));
  // Read at once: the subscriber wrote before SendData returned.
  EXPECT_EQ("L source=s data=second\n", qz::testing::ReadWholeFile(live_out));
  sleepers.Kill();
  EXPECT_EQ(0, live.Finish());
}

// An operator's subscriber process that stops reading its socket (stopped here) holds a send no longer than the
// limit, even when the calls fill the socket: many subscriptions of the one process with a text each, or one text
// larger than the socket holds. A call the process left no room for ends the connection, and the next send does not
// wait for the process at all.
TEST_F(RelayService, AnOperatorsProcessThatReadsNothingHoldsASendNoLongerThanTheLimit) {
  constexpr int kLimitMs = 1000;
  gid_t group = 0;
  ComPtr<IQZRelay> relay;
  StartForOperators(kLimitMs, &group, relay);
  if (!relay) return;
  const std::string stopped_out = qz::testing::SandboxDir() + "/stopped.txt";
  qz::testing::WriteWholeFile(stopped_out, "");
  chmod(stopped_out.c_str(), 0666);
  const qz::testing::RunAs operator_account{47342, group, {group}};

  struct Case {
    const char* what;
    const char* subscriptions;
    size_t text_chars;
  } cases[] = {
      {"sixteen subscriptions, 16 KB each", "16", 8000},
      {"one subscription, 300 KB", "1", 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("QZRELAY_SUBSCRIPTIONS", c.subscriptions, 1);
    Child stopped = Child::Start("qzrelay_subscriber", {"Automation", stopped_out, "X"}, &operator_account);
    unsetenv("QZRELAY_SUBSCRIPTIONS");
    ASSERT_EQ("cookie 1", stopped.ReadLine());
    kill(stopped.pid, SIGSTOP);
    const std::u16string text(c.text_chars, u't');
    const auto start = std::chrono::steady_clock::now();
    // On a thread of its own, so that a send held past the bound fails the case and is let go by the kill.
    auto send = std::async(std::launch::async, [&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      const HRESULT hr = relay->SendData(qz::Variant(u"s"), qz::Variant(text.c_str()));
      CoUninitialize();
      return hr;
    });
    const bool in_time = send.wait_for(std::chrono::milliseconds(kLimitMs + 4000)) == std::future_status::ready;
    const auto held_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(in_time) << "the send was still held " << held_ms << " ms after it began";
    if (!in_time) {
      stopped.Kill();  // lets the held write fail
      send.get();
      continue;
    }
    EXPECT_EQ(S_OK, send.get());
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), qz::Variant(u"next")));
    EXPECT_GT(kLimitMs, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - again)
                            .count())
        << "every subscription of the stopped process was dropped";
    stopped.Kill();
  }
}

// The automation channel's subscription (slot 1, the cookie anybody would try) is its own: an operator's
// subscriber process and another process of the channel's own account each fail to end it (CONNECT_E_NOCONNECTION)
// and subscribe beside it, and every send still reaches the channel.
TEST_F(RelayService, AnotherProcessCannotEndTheChannelsSubscription) {
  gid_t group = 0;
  ComPtr<IQZRelay> relay;
  StartForOperators(0, &group, relay);
  if (!relay) return;
  const std::string other_out = qz::testing::SandboxDir() + "/other.txt";
  qz::testing::WriteWholeFile(other_out, "");
  chmod(other_out.c_str(), 0666);

  Child channel = Child::Start("qzrelay_subscriber", {"Automation", out_, "channel"});
  ASSERT_EQ("cookie 1", channel.ReadLine());
  const qz::testing::RunAs operator_account{47342, group, {group}};
  const std::pair<const char*, const qz::testing::RunAs*> others[] = {{"an operator", &operator_account},
                                                                      {"another process of root", nullptr}};
  for (const auto& [who, as] : others) {
    SCOPED_TRACE(who);
    Child other = Child::Start("qzrelay_subscriber", {"Automation", other_out, "other", "0", "1"}, as);
    EXPECT_EQ("unadvise 1 0x80040200", other.ReadLine());  // CONNECT_E_NOCONNECTION
    EXPECT_EQ("cookie 2", other.ReadLine());
    ASSERT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), qz::Variant(qz::ToUtf16(who))));
    EXPECT_EQ(0, other.Finish());
  }
  EXPECT_EQ("channel source=s data=an operator\nchannel source=s data=another process of root\n",
            qz::testing::ReadWholeFile(out_));
  EXPECT_EQ("other source=s data=an operator\nother source=s data=another process of root\n",
            qz::testing::ReadWholeFile(other_out));
  EXPECT_EQ(0, channel.Finish());
}

TEST_F(RelayService, AtStopClientsAreCutOffAndTheNextActivationGetsAFreshServer) {
  ComPtr<IQZRelay> relay = Relay(u"Log");
  ASSERT_TRUE(relay);
  Child a = Child::Start("qzrelay_subscriber", {"Log", out_, "A"});
  ASSERT_EQ("cookie 1", a.ReadLine());
  ASSERT_TRUE(qz::testing::StopClassServer(qz::testing::ClassServerPid(CLSID_QZRelayServer)));
  qz::Variant v(u"x");
  const HRESULT after = relay->SendData(v, v);
  EXPECT_TRUE(after == RPC_E_DISCONNECTED || (static_cast<uint32_t>(after) & 0xFFFF) == RPC_S_SERVER_UNAVAILABLE ||
              (static_cast<uint32_t>(after) & 0xFFFF) == RPC_S_CALL_FAILED)
      << std::hex << after;
  a.Kill();

  ComPtr<IQZRelay> fresh = Relay(u"Log");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(S_OK, fresh->SendData(v, v));  // nobody subscribed to the new server's relay
  EXPECT_EQ("", qz::testing::ReadWholeFile(out_));
}

TEST_F(RelayService, AKilledClientLetsGoAndTheServiceEndsWithItsLastLiveClient) {
  // The subscriber that started the service is killed; the other one still hears every send.
  Child a = Child::Start("qzrelay_subscriber", {"Automation", out_, "A"});
  ASSERT_EQ("cookie 1", a.ReadLine());
  const pid_t pid = qz::testing::ClassServerPid(CLSID_QZRelayServer);
  ASSERT_NE(0, pid);
  Child b = Child::Start("qzrelay_subscriber", {"Automation", out_, "B"});
  ASSERT_EQ("cookie 2", b.ReadLine());
  a.Kill();
  {
    ComPtr<IQZRelay> relay = Relay(u"Automation");
    ASSERT_TRUE(relay);
    ASSERT_EQ(S_OK, relay->SendData(qz::Variant(u"s"), qz::Variant(u"after")));
  }
  EXPECT_EQ("B source=s data=after\n", qz::testing::ReadWholeFile(out_));
  EXPECT_FALSE(Ends(pid, 200)) << "a live subscriber still holds its relay";

  // Killed too, the last client leaves nothing that holds the service.
  b.Kill();
  EXPECT_TRUE(Ends(pid, 30000)) << "the service outlived its killed clients";
  EXPECT_EQ(0, qz::testing::ClassServerPid(CLSID_QZRelayServer));
}

// ---- the host's command line ------------------------------------------------------------------------------

TEST(RelayServiceCommandLine, RegistersAsLocalServerOrServiceAndUnregisters) {
  const std::u16string appid = u"AppID\\{DABA0003-1998-11D1-B9E5-00805FCD9693}";
  const std::u16string clsid = u"CLSID\\{DABAC467-1998-11D1-B9E5-00805FCD9693}";
  const std::string program = qz::testing::BinDir() + "/QZDataRelayService";
  char resolved[PATH_MAX];
  ASSERT_TRUE(realpath(program.c_str(), resolved));

  ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"/regserver"}).status);
  EXPECT_EQ(u"QZDataRelayService", ClassesValue(appid, nullptr));
  EXPECT_EQ(u"<no value>", ClassesValue(appid, u"LocalService"));
  EXPECT_EQ(u"{DABA0003-1998-11D1-B9E5-00805FCD9693}", ClassesValue(u"AppID\\QZDataRelayService.EXE", u"AppID"));
  EXPECT_EQ(u"\"" + qz::ToUtf16(resolved) + u"\"", ClassesValue(clsid + u"\\LocalServer32", nullptr));
  EXPECT_EQ(u"<no key>", ClassesValue(clsid + u"\\InprocServer32", nullptr));
  EXPECT_EQ(u"{DABA0003-1998-11D1-B9E5-00805FCD9693}", ClassesValue(clsid, u"AppID"));
  EXPECT_EQ(u"Common.QZRelayServer.1", ClassesValue(clsid + u"\\ProgID", nullptr));

  const std::string units = qz::testing::SandboxDir() + "/units";
  mkdir(units.c_str(), 0755);
  ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"--unit-dir", units, "-SERVICE"}).status);
  EXPECT_EQ(u"QZDataRelayService", ClassesValue(appid, u"LocalService"));
  EXPECT_EQ(u"-Service", ClassesValue(appid, u"ServiceParameters"));
  EXPECT_TRUE(qz::services::IsServiceRecorded(u"QZDataRelayService"));
  const std::string unit = qz::testing::ReadWholeFile(units + "/QZDataRelayService.service");
  EXPECT_NE(std::string::npos, unit.find("ExecStart=\"" + std::string(resolved) + "\"\n")) << unit;
  EXPECT_NE(std::string::npos, unit.find("Environment=\"QZ_SERVICE_NAME=QZDataRelayService\"\n")) << unit;

  // Not the last thing on the command line: nothing is registered, the program starts (and, as a plain
  // server nobody asked for, ends on the stop signal).
  Child started = Child::Start("QZDataRelayService", {"-UnregServer", "-Embedding"});
  EXPECT_EQ("Service started", started.ReadLine());
  kill(started.pid, SIGTERM);
  EXPECT_EQ(0, started.Finish());
  EXPECT_TRUE(qz::services::IsServiceRecorded(u"QZDataRelayService"));

  ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"-unregserver"}).status);
  EXPECT_EQ(u"<no key>", ClassesValue(appid, nullptr));
  EXPECT_EQ(u"<no key>", ClassesValue(clsid, nullptr));
  EXPECT_FALSE(qz::services::IsServiceRecorded(u"QZDataRelayService"));
  EXPECT_NE(0, access((units + "/QZDataRelayService.service").c_str(), F_OK));
}

TEST(RelayServiceCommandLine, RunsAsAServiceUnderTheSupervisorAndStopsOnSigterm) {
  const std::string units = qz::testing::SandboxDir() + "/units";
  mkdir(units.c_str(), 0755);
  ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"--unit-dir", units, "-Service"}).status);
  ASSERT_EQ(S_OK, qz::services::StartService(u"QZDataRelayService"));
  qz::services::ServiceState state = qz::services::ServiceState::kStopped;
  pid_t pid = 0;
  for (int i = 0; i < 3000 && state != qz::services::ServiceState::kRunning; ++i) {
    qz::services::QueryServiceState(u"QZDataRelayService", &state, &pid);
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);
  }
  ASSERT_EQ(qz::services::ServiceState::kRunning, state);
  EXPECT_EQ(S_OK, qz::services::StopService(u"QZDataRelayService"));
  for (int i = 0; i < 3000 && kill(pid, 0) == 0; ++i) {
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);
  }
  qz::services::QueryServiceState(u"QZDataRelayService", &state, &pid);
  EXPECT_EQ(qz::services::ServiceState::kStopped, state);
  qz::testing::RunProgram("QZDataRelayService", {"-UnregServer"});
}

}  // namespace
