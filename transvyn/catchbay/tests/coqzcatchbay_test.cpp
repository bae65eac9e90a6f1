// The receive service object with doubles for its receivers, compressor and clock updater, over the real
// named-object registry, connection pool and recordset table and a SQLite site database: the command queues
// (duplicates, unnamed commands, failures, empty queues, finished and unknown names), Start and Stop in order, the choice
// of receive channels with the last-known list in the registry, and the clean-up of the incoming directory.
#include "catchbaydoubles.h"
#include "coqzcatchbay.h"

#include "ado/session.h"
#include "ado/providers.h"
#include "base/clock.h"
#include "framework/qzmessagecodes.h"
#include "kernel/event.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "transvyn/testing/clockupdater.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/libraries.h"

#include <dlfcn.h>
#include <poll.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {


using qz::testing::RegisterLibrary;

std::vector<std::string> Only(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

template <class T, class... Args>
qz::ComPtr<IQZCommand> Make(Args&&... args) {
  qz::ComPtr<T> object;
  EXPECT_EQ(S_OK, T::CreateObject(&object, std::forward<Args>(args)...));
  qz::ComPtr<IQZCommand> command;
  object->QueryInterface(IID_IQZCommand, command.ReleaseAndGetVoidAddress());
  return command;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

class ReceiveService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* library : {"QZDiagnostics", "QZDBConnectionPool", "QZTelePrompter"}) RegisterLibrary(library);
  }

  void SetUp() override {
    qz::testing::ProcessJournal().Clear();
    const std::string sandbox = qz::testing::SandboxDir();
    setenv("QZ_MACHINE_CONTROL", ("record:" + sandbox + "/machine.log").c_str(), 1);
    // A database and data source of its own for every set-up: the process's pool keeps its connections.
    static int databases = 0;
    const std::string dsn = "CatchbaySite" + std::to_string(++databases);
    database_ = qz::testing::CreateSiteDatabase(qz::ToUtf16(dsn), dsn + ".db");
    qz::testing::LoadRegistry(std::string(R"REG(
      [-HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay]
      [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay]
      "CommandChannelAddress"="239.9.9.1"
      "CommandChannelPort"=dword:00001b58
      "EmergencyChannelAddress"="239.9.9.99"
      "EmergencyChannelPort"=dword:00001b59
      "Timer (hr)"=dword:00000000
      [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay\Database]
    )REG") + "\"ConfigDSN\"=\"" + dsn + "\"\n");
    ASSERT_EQ(S_OK, CoQZCatchbay::CreateObject(&service_));
  }

  void TearDown() override {
    if (service_) service_->Stop();
    service_ = nullptr;
    unsetenv("QZ_MACHINE_CONTROL");
  }

  void Sql(const std::u16string& text) {
    auto db = qz::ado::OpenSqliteSession(database_, 30);
    db->ExecuteText(text);
  }

  // PreviousAddresses as "n=group:port" lines, in key order.
  std::vector<std::string> PreviousAddresses() {
    std::vector<std::string> out;
    for (int n = 0; n < 16; ++n) {
      qz::ScopedRegKey key;
      const std::u16string path =
          u"Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses\\" + qz::ToUtf16(std::to_string(n));
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) continue;
      std::u16string address;
      DWORD port = 0;
      qz::RegReadString(key.Get(), u"Address", &address);
      qz::RegReadDword(key.Get(), u"Port", &port);
      out.push_back(std::to_string(n) + "=" + qz::ToUtf8(address) + ":" + std::to_string(port));
    }
    return out;
  }

  // The codes and first descriptions of what was logged, from item `from` on.
  std::vector<std::pair<DWORD, std::u16string>> Logged(size_t from = 0) {
    std::vector<std::pair<DWORD, std::u16string>> out;
    const auto items = logger_.Items();
    for (size_t i = from; i < items.size(); ++i) {
      qz::ComPtr<IQZErrorInfo> info = items[i].As<IQZErrorInfo>();
      if (!info) continue;
      const qz::testing::ItemRecord r = qz::testing::ReadItem(info);
      std::u16string texts;
      for (const auto& c : r.contexts) texts += c.description + u"|";
      out.emplace_back(r.code, texts);
    }
    return out;
  }
  bool LoggedText(std::u16string_view text, size_t from = 0) {
    for (const auto& [code, texts] : Logged(from))
      if (texts.find(text) != std::u16string::npos) return true;
    return false;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedClockUpdater clock_;
  catchbaytest::ScopedClass<catchbaytest::FakeReceiver> receivers_{CLSID_QZCmdReceiver};
  catchbaytest::ScopedClass<catchbaytest::FakeCompressor> compressors_{CLSID_QZCompressor};
  std::string database_;
  qz::ComPtr<CoQZCatchbay> service_;
};

// Without the worker, each queue entry is served by one call, as the worker would on each signal.
TEST_F(ReceiveService, QueuedCommandsRunOnceAndRetireByName) {
  qz::ComPtr<IQZCommand> a = Make<catchbaytest::NamedCommand>("A");
  qz::ComPtr<IQZCommand> twin = Make<catchbaytest::NamedCommand>("A2", S_OK, "A");
  qz::ComPtr<IQZCommand> plain = Make<catchbaytest::PlainCommand>("P");
  qz::ComPtr<IQZCommand> failing = Make<catchbaytest::NamedCommand>("F", E_ACCESSDENIED);
  qz::ComPtr<IQZCommand> after_failing = Make<catchbaytest::NamedCommand>("F2", S_OK, "F");
  struct Step {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT result;
    std::vector<std::string> journal;  // what the step adds
  } steps[] = {
      {"a named command runs", [&] { service_->CommandArrived(a.Get()); return service_->CommandArrival(); }, S_OK,
       {"run A"}},
      {"its twin is released unrun",
       [&] {
         service_->CommandArrived(twin.Get());
         twin = nullptr;
         return service_->CommandArrival();
       },
       S_OK, {"gone A2"}},
      {"an unnamed command runs", [&] { service_->CommandArrived(plain.Get()); return service_->CommandArrival(); },
       S_OK, {"run P"}},
      {"a failed run is stopped and keeps no name",
       [&] { service_->CommandArrived(failing.Get()); return service_->CommandArrival(); }, S_OK, {"run F", "stop F"}},
      {"a good command of the failed one's name runs",
       [&] { service_->CommandArrived(after_failing.Get()); return service_->CommandArrival(); }, S_OK, {"run F2"}},
      {"an empty arrival queue", [&] { return service_->CommandArrival(); }, E_FAIL, {}},
      {"a finished name stops and removes its command",
       [&] {
         service_->CommandFinished(qz::Bstr(u"A"));
         return service_->CommandCompletion();
       },
       S_OK, {"stop A"}},
      {"a name no longer registered finished already: an information record, no error", [&] {
         const size_t from = logger_.Items().size();
         service_->CommandFinished(qz::Bstr(u"A"));
         const HRESULT hr = service_->CommandCompletion();
         const auto logged = Logged(from);
         EXPECT_EQ(1u, logged.size());
         if (!logged.empty()) {
           EXPECT_EQ(0x40003092u, logged[0].first);
           EXPECT_EQ(u"Command already finished|", logged[0].second);
         }
         return hr;
       },
       S_OK, {}},
      {"a name that never ran (a typo) fails the look-up and stops nothing", [&] {
         const size_t from = logger_.Items().size();
         service_->CommandFinished(qz::Bstr(u"A-typo"));
         const HRESULT hr = service_->CommandCompletion();
         const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
         std::u16string texts;
         for (const auto& c : item.contexts) texts += c.description + u"|";
         EXPECT_NE(std::u16string::npos, texts.find(u"Getting object from QZDiagnostics|")) << qz::ToUtf8(texts);
         EXPECT_FALSE(LoggedText(u"Command already finished", from));
         return hr;
       },
       E_FAIL, {}},
      {"a name whose run failed has finished too",
       [&] {
         service_->CommandArrived(Make<catchbaytest::NamedCommand>("G", E_ACCESSDENIED).Get());
         EXPECT_EQ(S_OK, service_->CommandArrival());
         const size_t from = logger_.Items().size();
         service_->CommandFinished(qz::Bstr(u"G"));
         const HRESULT hr = service_->CommandCompletion();
         EXPECT_TRUE(LoggedText(u"Command already finished", from));
         return hr;
       },
       S_OK, {"run G", "stop G", "gone G"}},
      {"an empty completion queue", [&] { return service_->CommandCompletion(); }, E_FAIL, {}},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    const size_t before = qz::testing::ProcessJournal().Calls().size();
    EXPECT_EQ(s.result, s.call());
    const auto lines = qz::testing::ProcessJournal().Calls();
    EXPECT_EQ(s.journal, std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
  }
  // The first A stays alive only through the registry until it was removed; the service's Stop reaches the
  // registered F2 but never the unnamed P, nor F, which left the registry when its run failed.
  a = nullptr;
  EXPECT_TRUE(qz::testing::ProcessJournal().Has("gone A"));
  qz::testing::ProcessJournal().Clear();
  EXPECT_EQ(S_OK, service_->Stop());
  EXPECT_EQ((std::vector<std::string>{"stop F2"}), qz::testing::ProcessJournal().Calls());
}

TEST_F(ReceiveService, RefusalsCarryTheirItems) {
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT result;
    DWORD code;
    LONG category;
    std::u16string text;
  } cases[] = {
      {"null command", [&] { return service_->CommandArrived(nullptr); }, E_POINTER, 0xC000100E, 1, u"Checking Pointer"},
      {"null out-pointer", [&] { return service_->GetCompressor(nullptr); }, E_POINTER, 0xC000100E, 1,
       u"Checking Pointer"},
      {"no compressor before Start",
       [&] {
         IQZCompressor* compressor = reinterpret_cast<IQZCompressor*>(0x1);
         const HRESULT hr = service_->GetCompressor(&compressor);
         EXPECT_EQ(nullptr, compressor);
         return hr;
       },
       static_cast<HRESULT>(0xC0040400), 0xC000101D, 1, u"Precondition Not Met"},
      {"empty arrival queue", [&] { return service_->CommandArrival(); }, E_FAIL, 0xC000102D, 3,
       u"Arrived Command Queue"},
      {"empty completion queue", [&] { return service_->CommandCompletion(); }, E_FAIL, 0xC000102D, 3,
       u"Finished Command Queue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, c.call());
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, item.code);
    EXPECT_EQ(c.category, item.category);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(qz::ToUtf8(c.text), qz::ToUtf8(item.contexts[0].description));
  }
  EXPECT_EQ(E_NOTIMPL, service_->Pause());
  EXPECT_EQ(E_NOTIMPL, service_->Continue());
}

TEST_F(ReceiveService, StartWithoutItsSettingsFailsBeforeAnythingRuns) {
  for (const char* removal : {"[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\Database]",
                              "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\Database]\n"
                              "\"ConfigDSN\"=-",
                              "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay]\n"
                              "\"CommandChannelPort\"=-"}) {
    SCOPED_TRACE(removal);
    TearDown();
    SetUp();
    qz::testing::LoadRegistry(removal);
    EXPECT_TRUE(FAILED(service_->Start()));
    qz::ComPtr<IQZCompressor> compressor;
    EXPECT_TRUE(FAILED(service_->GetCompressor(&compressor)));
    EXPECT_EQ(std::vector<std::string>{}, qz::testing::ProcessJournal().Calls());
  }
}

// Database A and B, last-known A and C: A, B and the command channel run, the list becomes A, B, and the stop
// of C finds nothing. Then the database changes to B, D and the new-configuration event is set: D starts, the
// second B is dropped, A stops, and the list becomes B, D. Stop then stops every receiver before the
// compressor goes.
TEST_F(ReceiveService, DatabaseChannelsReplaceTheLastKnownListAndFollowChanges) {
  Sql(u"INSERT INTO address_description (ip, port) VALUES ('239.1.1.1', 5001);"
      u"INSERT INTO address_description (ip, port) VALUES ('239.1.1.2', 5002);");
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay\PreviousAddresses\0]
    "Address"="239.1.1.1"
    "Port"=dword:00001389
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay\PreviousAddresses\1]
    "Address"="239.1.1.3"
    "Port"=dword:0000138b
  )");
  ASSERT_EQ(S_OK, service_->Start());
  for (const char* line : {"run rx 239.9.9.1:7000", "run rx 239.1.1.1:5001", "run rx 239.1.1.2:5002"}) {
    EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall(line)) << line;
  }
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("compressor create Software\\Ventry Networks\\Transvyn\\Catchbay"));
  EXPECT_EQ((std::vector<std::string>{"0=239.1.1.1:5001", "1=239.1.1.2:5002"}), PreviousAddresses());
  // The stop request for C reaches the worker and finds no receiver: C never ran, so the look-up fails and
  // nothing is stopped.
  for (int i = 0; i < 200 && !LoggedText(u"Getting object from QZDiagnostics"); ++i) {
    qz::ComPtr<IQZMonitor> monitor;
    ASSERT_EQ(S_OK, service_->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()));
    LONG status = -1;
    DWORD elapsed = 0;
    EXPECT_EQ(S_OK, monitor->QueryStatus(1, 5000, &status, &elapsed));  // the worker is past earlier signals
  }
  EXPECT_TRUE(LoggedText(u"Getting object from QZDiagnostics"));
  EXPECT_FALSE(LoggedText(u"Command already finished"));
  EXPECT_FALSE(qz::testing::ProcessJournal().Has("stop rx 239.1.1.3:5003"));

  Sql(u"DELETE FROM address_description;"
      u"INSERT INTO address_description (ip, port) VALUES ('239.1.1.2', 5002);"
      u"INSERT INTO address_description (ip, port) VALUES ('239.1.1.4', 5004);");
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"CatchbayNewConfiguration");
  ASSERT_NE(nullptr, event);
  EXPECT_TRUE(SetEvent(event));
  CloseHandle(event);
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("run rx 239.1.1.4:5004"));
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("stop rx 239.1.1.1:5001"));
  EXPECT_EQ((std::vector<std::string>{"0=239.1.1.2:5002", "1=239.1.1.4:5004"}), PreviousAddresses());
  const auto runs = Only(qz::testing::ProcessJournal().Calls(), "run rx 239.1.1.2");
  EXPECT_EQ(1u, runs.size());

  // A shorter list leaves no entry of the longer one behind.
  Sql(u"DELETE FROM address_description WHERE ip = '239.1.1.2';");
  event = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"CatchbayNewConfiguration");
  ASSERT_NE(nullptr, event);
  EXPECT_TRUE(SetEvent(event));
  CloseHandle(event);
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("stop rx 239.1.1.2:5002"));
  EXPECT_EQ((std::vector<std::string>{"0=239.1.1.4:5004"}), PreviousAddresses());

  qz::testing::ProcessJournal().Clear();
  ASSERT_EQ(S_OK, service_->Stop());
  const auto lines = qz::testing::ProcessJournal().Calls();
  const size_t destroyed = IndexOf(lines, "compressor destroy");
  ASSERT_LT(destroyed, lines.size());
  for (const char* line : {"stop rx 239.9.9.1:7000", "stop rx 239.1.1.4:5004"}) {
    EXPECT_LT(IndexOf(lines, line), destroyed) << line;
  }
  qz::ComPtr<IQZCompressor> compressor;
  EXPECT_TRUE(FAILED(service_->GetCompressor(&compressor)));  // gone with Stop
}

// What runs when the database lists no channel, table by table: the last-known list (sub-keys that cannot be
// read skipped), else (no key, or none of its entries read) the emergency channel; a later run with rows
// stops the emergency channel. A row that cannot be read changes nothing: the last-known list stays whole.
TEST_F(ReceiveService, WithoutDatabaseChannelsTheLastKnownListOrTheEmergencyChannelRuns) {
  const std::string long_address(64, '1');
  struct Case {
    const char* what;
    std::string registry;
    std::u16string sql;
    std::vector<std::string> started;  // receivers started besides the command channel, in order
    std::vector<std::string> previous;  // PreviousAddresses afterwards
  } cases[] = {
      {"no rows, a last-known list with a bad entry",
       "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses\\0]\n"
       "\"Address\"=\"239.2.2.1\"\n\"Port\"=dword:00000fa1\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses\\1]\n"
       "\"Address\"=\"" + long_address + "\"\n\"Port\"=dword:00000fa2\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses\\2]\n"
       "\"Address\"=\"239.2.2.3\"\n",
       u"", {"run rx 239.2.2.1:4001"}, {"0=239.2.2.1:4001", "1=" + long_address + ":4002", "2=239.2.2.3:0"}},
      {"no rows, no last-known list", "", u"", {"run rx 239.9.9.99:7001"}, {}},
      {"no rows, an empty last-known list (as a new site has)",
       "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses]\n", u"",
       {"run rx 239.9.9.99:7001"}, {}},
      {"no rows, a last-known list of which no entry can be read",
       "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses\\0]\n"
       "\"Address\"=\"239.2.2.3\"\n",
       u"", {"run rx 239.9.9.99:7001"}, {"0=239.2.2.3:0"}},
      {"a row that cannot be read",
       "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses\\0]\n"
       "\"Address\"=\"239.2.2.1\"\n\"Port\"=dword:00000fa1\n",
       u"DROP TABLE address_description;"
       u"CREATE TABLE address_description (address_id INTEGER PRIMARY KEY, ip TEXT, port);"
       u"INSERT INTO address_description (ip, port) VALUES ('239.3.3.1', 3001);"
       u"INSERT INTO address_description (ip, port) VALUES ('239.3.3.2', 'not a port');",
       {"run rx 239.2.2.1:4001"}, {"0=239.2.2.1:4001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (!c.registry.empty()) qz::testing::LoadRegistry(c.registry);
    if (!c.sql.empty()) Sql(c.sql);
    ASSERT_EQ(S_OK, service_->Start());
    ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("run rx 239.9.9.1:7000"));
    for (const auto& line : c.started) EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall(line)) << line;
    EXPECT_EQ(S_OK, service_->StartReceiveChannels());  // the same again: nothing new is run
    EXPECT_EQ(S_OK, service_->Stop());
    std::vector<std::string> started = Only(qz::testing::ProcessJournal().Calls(), "run rx ");
    started.erase(started.begin() + static_cast<long>(IndexOf(started, "run rx 239.9.9.1:7000")));
    EXPECT_EQ(c.started, started);
    EXPECT_EQ(c.previous, PreviousAddresses());
  }
  EXPECT_TRUE(LoggedText(u"Read address"));

  // The emergency channel runs until a database run lists channels.
  TearDown();
  SetUp();
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("run rx 239.9.9.99:7001"));
  Sql(u"INSERT INTO address_description (ip, port) VALUES ('239.4.4.1', 6001);");
  EXPECT_EQ(S_OK, service_->StartReceiveChannels());
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("run rx 239.4.4.1:6001"));
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("stop rx 239.9.9.99:7001"));
  EXPECT_EQ(std::vector<std::string>{"0=239.4.4.1:6001"}, PreviousAddresses());
}

TEST_F(ReceiveService, StopLeavesNothingQueuedBehind) {
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("run rx 239.9.9.1:7000"));
  ASSERT_EQ(S_OK, service_->Stop());
  {
    qz::ComPtr<IQZCommand> late = Make<catchbaytest::NamedCommand>("late");
    EXPECT_EQ(S_OK, service_->CommandArrived(late.Get()));
    EXPECT_EQ(S_OK, service_->CommandFinished(qz::Bstr(u"late")));
  }
  EXPECT_FALSE(qz::testing::ProcessJournal().Has("gone late"));  // held by the queue
  ASSERT_EQ(S_OK, service_->Stop());
  EXPECT_TRUE(qz::testing::ProcessJournal().Has("gone late"));
  EXPECT_FALSE(qz::testing::ProcessJournal().Has("run late"));
  EXPECT_EQ(E_FAIL, service_->CommandCompletion());  // the finished name went with it
}

// The worker's timers on a virtual clock: memory samples every 15 s, a statistics line and record after a
// full interval of one minute (four samples), the clean-up 15 s after the start; a period too long for the
// timer is cut to 596 hours with a warning.
TEST_F(ReceiveService, HousekeepingFollowsItsTimers) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource source(clock);
  const std::string statistics = qz::testing::SandboxDir() + "/memstat.csv";
  std::filesystem::remove(statistics);
  std::ofstream(statistics) << "left from an earlier run\r\n";
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay]\n"
                            "\"MemStatInterval\"=dword:00000001\n"
                            "\"MemStatFile\"=\"" + statistics + "\"\n"
                            "\"Timer (hr)\"=dword:000003e8\n");
  ASSERT_EQ(S_OK, service_->Start());
  auto probe = [&] {  // the worker has served every earlier signal once it answers
    qz::ComPtr<IQZMonitor> monitor;
    ASSERT_EQ(S_OK, service_->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()));
    LONG status = -1;
    DWORD elapsed = 0;
    EXPECT_EQ(S_OK, monitor->QueryStatus(1, 30000, &status, &elapsed));
    EXPECT_EQ(0, status);
  };
  probe();
  EXPECT_TRUE(LoggedText(u"Clean-up period too long"));
  EXPECT_FALSE(LoggedText(u"Cleanup Started"));
  auto lines = [&] {
    std::ifstream in(statistics);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  EXPECT_EQ(std::vector<std::string>{"Datetime,Pagefile,Avg Pagefile,Peak Pagefile\r"}, lines());
  for (int tick = 1; tick <= 4; ++tick) {
    SCOPED_TRACE(tick);
    clock.Advance(std::chrono::seconds(15));
    probe();
    // The clean-up timer comes after the probe in the worker's order: it is served once the probe is.
    for (int i = 0; i < 400 && !LoggedText(u"Cleanup Started"); ++i) poll(nullptr, 0, 5);
    EXPECT_TRUE(LoggedText(u"Cleanup Started"));
    EXPECT_EQ(tick == 4, LoggedText(u"Memory Statistics"));
    EXPECT_EQ(tick == 4 ? 2u : 1u, lines().size());
  }
  const std::vector<std::string> written = lines();
  ASSERT_EQ(2u, written.size());
  EXPECT_EQ(4, std::count(written[1].begin(), written[1].end(), ',') + 1) << written[1];
  EXPECT_EQ('\r', written[1].back());
  EXPECT_EQ(S_OK, service_->Stop());
}

// A named pipe planted at the statistics file's name does not hold the worker: it is refused at once, the
// worker answers, and nothing is written into the pipe.
TEST_F(ReceiveService, AStatisticsFileThatIsAPipeIsRefusedAtOnce) {
  const std::string statistics = qz::testing::SandboxDir() + "/memstat-pipe.csv";
  std::filesystem::remove(statistics);
  ASSERT_EQ(0, mkfifo(statistics.c_str(), 0600));
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay]\n"
                            "\"MemStatFile\"=\"" + statistics + "\"\n");
  ASSERT_EQ(S_OK, service_->Start());
  qz::ComPtr<IQZMonitor> monitor;
  ASSERT_EQ(S_OK, service_->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()));
  LONG status = -1;
  DWORD elapsed = 0;
  EXPECT_EQ(S_OK, monitor->QueryStatus(1, 10000, &status, &elapsed));
  // A reader now lets go a worker that did wait in its open, and would receive what it wrote.
  const int reader = open(statistics.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(S_OK, monitor->QueryStatus(1, 10000, &status, &elapsed));
  char byte = 0;
  EXPECT_GE(0, read(reader, &byte, 1));
  close(reader);
  EXPECT_EQ(S_OK, service_->Stop());
  std::filesystem::remove(statistics);
}

// The incoming directory: files neither read nor written for longer than the interval go, fragment lists
// first; newer files, directories and what they hold stay.
TEST_F(ReceiveService, CleanupDeletesStaleFilesOnly) {
  const std::string drive = qz::testing::SandboxDir() + "/drive_d";
  const std::string incoming = drive + "/Incoming";
  std::filesystem::remove_all(drive);
  std::filesystem::create_directories(incoming + "/sub");
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + drive + "\"\n");
  FILETIME now_ft{};
  GetSystemTimeAsFileTime(&now_ft);
  const time_t now = static_cast<time_t>((qz::FileTimeToTicks(now_ft) - 116444736000000000ull) / 10000000ull);
  constexpr time_t kDay = 86400;
  struct File {
    std::string name;
    time_t accessed, written;  // seconds before now
    bool kept;
  } files[] = {
      {"a.dat.frags", 3 * kDay + 60, 3 * kDay + 60, false},
      {"b.dat", 3 * kDay + 60, 3 * kDay + 60, false},
      {"c.dat", 3 * kDay - 60, 3 * kDay - 60, true},
      {"d.dat", 10 * kDay, 60, true},  // read long ago, written a minute ago (a noatime mount)
      {"e.dat", 60, 10 * kDay, true},
      {"sub/f.dat", 10 * kDay, 10 * kDay, true},
  };
  for (const File& f : files) {
    const std::string path = incoming + "/" + f.name;
    std::ofstream(path) << "x";
    timespec times[2] = {{now - f.accessed, 0}, {now - f.written, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  }
  const size_t before = logger_.Items().size();
  EXPECT_EQ(S_OK, service_->CleanupFiles());
  for (const File& f : files) EXPECT_EQ(f.kept, std::filesystem::exists(incoming + "/" + f.name)) << f.name;
  EXPECT_TRUE(std::filesystem::exists(incoming + "/sub"));
  std::vector<DWORD> codes;
  for (const auto& [code, text] : Logged(before)) codes.push_back(code);
  EXPECT_EQ((std::vector<DWORD>{0x00003087, 0x00003085, 0x00003085, 0x00003088}), codes);
  // The fragment list went first.
  const auto items = logger_.Items();
  ASSERT_GE(items.size(), before + 2);
  const qz::testing::ItemRecord first = qz::testing::ReadItem(items[before + 1].As<IQZErrorInfo>());
  EXPECT_EQ(u"a.dat.frags", first.Param(u"Filename Deleted"));
  char cwd[4096];
  EXPECT_NE(incoming, std::string(getcwd(cwd, sizeof cwd)));  // the process stays where it was

  // Without the directory only the two records are written.
  std::filesystem::remove_all(incoming);
  const size_t again = logger_.Items().size();
  EXPECT_EQ(S_OK, service_->CleanupFiles());
  codes.clear();
  for (const auto& [code, text] : Logged(again)) codes.push_back(code);
  EXPECT_EQ((std::vector<DWORD>{0x00003087, 0x00003088}), codes);
}

}  // namespace
