// The logger service as a user meets it: a process without a logger creates QZLogItem (the service starts on
// demand), fills it in and logs it; the service's logger has the live-monitor sink, and the Python monitor
// reads the service's start item, the item and, after SIGTERM, the stop item. An instance started while the
// last one still writes out its queue logs every item, and a sink that fails leaves the others running.
#include "base/statefiles.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/guid.h"
#include "com/variant.h"
#include "idl/lwmonitor.h"
#include "idl/qzloggerservice.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/serviceoptions.h"
#include "testing/classserver.h"
#include "testing/database.h"
#include "testing/libraries.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/pythonmonitor.h"
#include "testing/wait.h"

#include <dlfcn.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>
#include <sstream>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

using qz::ComPtr;

namespace {

class LoggerService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service started by activation leaves its starter behind; this process takes it over, so that its
    // exit status can be read.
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
  }
  void TearDown() override {
    if (const pid_t pid = qz::testing::ClassServerPid(CLSID_QZLogItem)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    CoUninitialize();
  }
};

TEST_F(LoggerService, AnItemLoggedThroughTheServiceReachesTheLiveMonitor) {
  const std::string data = LiveMonitorEndpoint("QZLWMon_QZLoggerService");
  // The monitor is up and watches for the service's socket before the service starts, so that it is served
  // from the service's first item on.
  PythonMonitor monitor({"await", data});
  ASSERT_TRUE(monitor.WaitFor("waiting"));

  ComPtr<IQZLogItemDisp> item;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                   item.ReleaseAndGetVoidAddress()));
  const pid_t server = qz::testing::ClassServerPid(CLSID_QZLogItem);
  ASSERT_GT(server, 0);
  ASSERT_EQ(S_OK, item->put_Code(0xC0004801));
  ASSERT_EQ(S_OK, item->put_Description(qz::Bstr(u"Account changed")));
  ASSERT_EQ(S_OK, item->put_Parameter(qz::Bstr(u"X"), qz::Variant(int32_t{5})));
  ASSERT_EQ(S_OK, item->put_Parameter(qz::Bstr(u"X"), qz::Variant(u"abc")));
  ASSERT_EQ(S_OK, item->Log());

  ASSERT_TRUE(monitor.WaitFor("code=0xC0004801")) << ::testing::PrintToString(monitor.Lines());
  const auto lines = monitor.Lines();
  auto find = [&](const std::string& part) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  const auto started = find("code=0x00001001");
  const auto logged = find("code=0xC0004801");
  ASSERT_NE(lines.end(), started) << "the service's start item";
  EXPECT_LT(started, logged);
  EXPECT_NE(std::string::npos, logged->find("code=0xC0004801 cat=1 hr=0x00000000 app=QZLoggerService")) << *logged;
  EXPECT_NE(std::string::npos, logged->find("desc=Account changed clsid={DABAC04B-1998-11D1-B9E5-00805FCD9693} "
                                            "iid={DABA805D-1998-11D1-B9E5-00805FCD9693} params=X=5|X=abc"))
      << *logged;

  item.Reset();
  ASSERT_EQ(0, kill(server, SIGTERM));
  ASSERT_TRUE(monitor.WaitFor("code=0x00001002"));
  int status = -1;
  ASSERT_EQ(server, waitpid(server, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// The event-log sink beside the live-monitor sink (its name comes first, so it gets each item first).
void AddEventLogSink() {
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\QZLoggerService\Logger\Sinks\EventLog]
    "CLSID"="{DABAC04D-1998-11D1-B9E5-00805FCD9693}"
    "EventSource"="QZLoggerService"
  )");
}

// The event-log sink and a SQL sink into a site database of its own (data source ServiceLog): the database's file.
std::string AddEventLogAndSqlSinks() {
  AddEventLogSink();
  const std::string db = qz::testing::CreateSiteDatabase(u"ServiceLog");
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\QZLoggerService\Logger\Sinks\Database]
    "CLSID"="{DABAC076-1998-11D1-B9E5-00805FCD9693}"
    "DSN"="ServiceLog"
    "UID"="logwriter"
    "PWD"="service-test"
    "EventSource"="QZLoggerService"
  )");
  return db;
}

// How many records of the logger service carry the event id.
size_t Records(DWORD event_id) {
  qz::eventlog::EventQuery query;
  query.source = u"QZLoggerService";
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords(query, &records);
  return static_cast<size_t>(
      std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.event_id == event_id; }));
}

// Logs one new item with the code through the service (starting it when none runs); the item, which keeps the
// service running while it is held.
ComPtr<IQZLogItemDisp> LogThroughTheService(ULONG code) {
  ComPtr<IQZLogItemDisp> item;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                   item.ReleaseAndGetVoidAddress()));
  if (!item) return item;
  EXPECT_EQ(S_OK, item->put_Code(code));
  EXPECT_EQ(S_OK, item->Log());
  return item;
}

// A client floods the service, which is then stopped; while that instance still writes out its queue (its event
// log is held by another writer here, as a slow disk would hold it), a second client logs three items. The instance they
// start takes the live monitor's endpoints over, and every item of both reaches the event log and a monitor.
TEST_F(LoggerService, AnInstanceStartedWhileTheLastOneDrainsLogsEveryItem) {
  AddEventLogSink();
  const std::string data = LiveMonitorEndpoint("QZLWMon_QZLoggerService");
  {
    HANDLE own = RegisterEventSourceW(nullptr, u"LoggerServiceTest");  // the log file exists before it is held
    ASSERT_NE(nullptr, own);
    DeregisterEventSource(own);
  }
  constexpr ULONG kFlood = 0xC0004810, kLater = 0xC0004820;
  constexpr int kFloodItems = 20;

  ComPtr<IQZLogItemDisp> held;  // the first client, until it lets go
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                   held.ReleaseAndGetVoidAddress()));
  const pid_t first = qz::testing::ClassServerPid(CLSID_QZLogItem);
  ASSERT_GT(first, 0);
  PythonMonitor first_monitor({"watch", data});
  ASSERT_TRUE(first_monitor.WaitFor("connected"));

  sqlite3* writer = nullptr;  // holds the event log's write lock
  ASSERT_EQ(SQLITE_OK, sqlite3_open(qz::eventlog::EventLogPath().c_str(), &writer));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  for (int i = 0; i < kFloodItems; ++i) LogThroughTheService(kFlood);
  // The first instance is stopped (it stays while it has items to write, clients or none): it withdraws its
  // class and writes out its queue.
  ASSERT_EQ(0, kill(first, SIGTERM));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return qz::testing::ClassServerPid(CLSID_QZLogItem) != first; },
                                     std::chrono::seconds(10)));
  held.Reset();

  std::vector<ComPtr<IQZLogItemDisp>> second_client;  // holds its items to the end
  for (ULONG i = 0; i < 3; ++i) {
    ComPtr<IQZLogItemDisp> item;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                     item.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, item->put_Code(kLater + i));
    second_client.push_back(item);
  }
  const pid_t second = qz::testing::ClassServerPid(CLSID_QZLogItem);
  ASSERT_GT(second, 0);
  ASSERT_NE(first, second);
  EXPECT_EQ(0, kill(first, 0)) << "the first instance is still writing out its queue";
  // The monitor sink passes items on as they come, so the monitor connects before the items are logged.
  PythonMonitor second_monitor({"watch", data});  // reaches the second instance
  ASSERT_TRUE(second_monitor.WaitFor("connected"));
  for (const auto& item : second_client) ASSERT_EQ(S_OK, item->Log());

  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  int status = -1;
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return waitpid(first, &status, WNOHANG) == first; },
                                     std::chrono::seconds(60)));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(first_monitor.WaitFor("closed"));
  EXPECT_EQ(static_cast<size_t>(kFloodItems), first_monitor.Count("code=0xC0004810 "));
  for (ULONG i = 0; i < 3; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(kLater + i));
    SCOPED_TRACE(code);
    EXPECT_TRUE(second_monitor.WaitFor(std::string("code=") + code + " "));
    EXPECT_TRUE(qz::testing::WaitUntil([&] { return Records(kLater + i) == 1; }));
  }
  EXPECT_EQ(static_cast<size_t>(kFloodItems), Records(kFlood));
  EXPECT_EQ(1u, Records(0x80047006)) << "the takeover's record";
  EXPECT_EQ(0u, second_monitor.Count("closed"));

  // The first instance's end left the endpoints with the second one.
  PythonMonitor later({"watch", data});
  ASSERT_TRUE(later.WaitFor("connected"));
  second_client.push_back(LogThroughTheService(kLater + 3));
  EXPECT_TRUE(later.WaitFor("code=0xC0004823 "));
  EXPECT_EQ(second, qz::testing::ClassServerPid(CLSID_QZLogItem));
}

// Whether tags ("<client><n>") hold each client's items 0 .. each-1 once and in order; what is wrong otherwise.
std::string InOrderPerClient(const std::vector<std::string>& tags, const std::string& clients, int each) {
  std::map<char, int> next;
  for (const std::string& tag : tags) {
    if (tag.empty() || clients.find(tag[0]) == std::string::npos) return "stray " + tag;
    if (tag.substr(1) != std::to_string(next[tag[0]])) return "out of order or twice: " + tag;
    ++next[tag[0]];
  }
  for (char c : clients) {
    if (next[c] != each) return std::string(1, c) + " has " + std::to_string(next[c]);
  }
  return "";
}

// Two clients log as fast as they can, each its own numbered items, while one monitor reads and another reads
// nothing: the event log, the SQL tables and the reading monitor each hold every item once, each client's in
// the order it logged them.
TEST_F(LoggerService, TwoClientsAtFullRateReachEverySinkOnceAndInOrderWhileAMonitorReadsNothing) {
  const std::string db = AddEventLogAndSqlSinks();
  // The reading monitor's buffer holds the burst (as far as the system grants), so it keeps every item even
  // when it is not scheduled for a while: a full buffer costs a monitor the messages that do not fit.
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\QZLoggerService\Logger\Sinks\Monitor]
    "BufferSize"=dword:00100000
  )");
  const std::string data = LiveMonitorEndpoint("QZLWMon_QZLoggerService");
  ComPtr<IQZLogItemDisp> held = LogThroughTheService(0x00001003);  // starts the service
  ASSERT_TRUE(held);
  PythonMonitor reading({"watch", data});
  ASSERT_TRUE(reading.WaitFor("connected"));
  PythonMonitor stalled({"stall", data});
  ASSERT_TRUE(stalled.WaitFor("connected"));

  constexpr ULONG kCode = 0xC0004840;
  constexpr int kEach = 300;
  std::vector<std::thread> clients;
  for (const char client : {'x', 'y'}) {
    clients.emplace_back([client] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kEach; ++i) {
        ComPtr<IQZLogItemDisp> item;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                         item.ReleaseAndGetVoidAddress()));
        ASSERT_EQ(S_OK, item->put_Code(kCode));
        ASSERT_EQ(S_OK, item->put_Parameter(qz::Bstr(u"N"), qz::Variant(qz::ToUtf16(client + std::to_string(i)).c_str())));
        ASSERT_EQ(S_OK, item->Log());
      }
      CoUninitialize();
    });
  }
  for (auto& t : clients) t.join();

  auto event_tags = [] {
    qz::eventlog::EventQuery query;
    query.source = u"QZLoggerService";
    std::vector<qz::eventlog::EventRecord> records;
    qz::eventlog::ReadEventRecords(query, &records);
    std::vector<std::string> tags;
    for (const auto& r : records) {
      if (r.event_id == kCode && r.strings.size() > 2) tags.push_back(qz::ToUtf8(r.strings[2]));
    }
    return tags;
  };
  auto sql_tags = [&] {
    std::vector<std::string> tags;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(conn, 10000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(conn, "SELECT p.param_value FROM logitem i JOIN logitem_param p"
                                   " ON p.logitem_id = i.logitem_id WHERE p.param_name = 'N' ORDER BY i.rowid",
                             -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) tags.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(conn);
    return tags;
  };
  auto monitor_tags = [&] {
    std::vector<std::string> tags;
    for (const std::string& line : reading.Lines()) {
      const size_t at = line.find("params=N=");
      if (at != std::string::npos) tags.push_back(line.substr(at + 9, line.find(' ', at) - at - 9));
    }
    return tags;
  };
  const size_t all = 2 * kEach;
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return event_tags().size() >= all && sql_tags().size() >= all &&
                                                  monitor_tags().size() >= all; },
                                     std::chrono::seconds(120)));
  EXPECT_EQ("", InOrderPerClient(event_tags(), "xy", kEach)) << "event log";
  EXPECT_EQ("", InOrderPerClient(sql_tags(), "xy", kEach)) << "SQL tables";
  EXPECT_EQ("", InOrderPerClient(monitor_tags(), "xy", kEach)) << "reading monitor";
  EXPECT_EQ(0u, reading.Count("closed"));
}

// Two clients, each logging `each` numbered items of `code` ("x0", "x1", ... and "y0", ...) through the service
// as fast as it answers, each item's answer kept; ended (the clients told to give up) when it goes, so that a test
// failing before the clients are done ends.
struct TwoLoggingClients {
  TwoLoggingClients(ULONG code, int each)
      : answered{std::vector<char>(each, 0), std::vector<char>(each, 0)} {
    for (int c = 0; c < 2; ++c) {
      clients.emplace_back([this, c, code, each] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < each && !give_up; ++i) {
          ComPtr<IQZLogItemDisp> item;
          HRESULT hr = CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                        item.ReleaseAndGetVoidAddress());
          if (SUCCEEDED(hr)) hr = item->put_Code(code);
          const std::u16string tag = qz::ToUtf16(std::string(1, "xy"[c]) + std::to_string(i));
          if (SUCCEEDED(hr)) hr = item->put_Parameter(qz::Bstr(u"N"), qz::Variant(tag.c_str()));
          if (SUCCEEDED(hr)) hr = item->Log();
          answered[c][i] = hr == S_OK;
          ++logged[c];
        }
        CoUninitialize();
      });
    }
  }
  ~TwoLoggingClients() {
    give_up = true;
    Join();
  }
  void Join() {
    for (auto& t : clients) {
      if (t.joinable()) t.join();
    }
  }

  std::atomic<int> logged[2] = {0, 0};
  std::vector<char> answered[2];
  std::atomic<bool> give_up{false};
  std::vector<std::thread> clients;
};

// Two clients log at full rate through a kill -9 of the service and a SIGTERM of the instance that took over,
// the clients going on while it stops: every item answered S_OK after the kill is in the event log or in a
// report of what a sink lost (only the killed instance's queue may go unsaid). Before, the instance stopping
// under its clients dropped what they logged while its first sink's thread had already ended.
TEST_F(LoggerService, ItemsAnsweredAfterAKillAndARestartAreStoredOrCounted) {
  AddEventLogSink();
  constexpr ULONG kCode = 0xC0004850;
  constexpr int kEach = 600;
  TwoLoggingClients two(kCode, kEach);
  auto& logged = two.logged;
  auto& answered = two.answered;
  // An item held here keeps the instance of the moment running, which would otherwise end between items.
  ComPtr<IQZLogItemDisp> held = LogThroughTheService(kCode - 1);
  auto both_past = [&](int n) {
    return qz::testing::WaitUntil([&] { return logged[0] >= n && logged[1] >= n; }, std::chrono::seconds(120));
  };
  ASSERT_TRUE(both_past(100));
  pid_t killed = 0;
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return (killed = qz::testing::ClassServerPid(CLSID_QZLogItem)) > 0; }));
  ASSERT_EQ(0, kill(killed, SIGKILL));
  ASSERT_EQ(killed, waitpid(killed, nullptr, 0));
  held.Reset();
  held = LogThroughTheService(kCode - 1);  // the instance that comes in its place
  // The item a client had under way may have reached the killed instance; every later one reached a later one.
  const int after_kill[2] = {logged[0].load() + 1, logged[1].load() + 1};
  ASSERT_TRUE(both_past(std::max(after_kill[0], after_kill[1]) + 150));
  pid_t stopped = 0;
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return (stopped = qz::testing::ClassServerPid(CLSID_QZLogItem)) > 0; }));
  held.Reset();
  ASSERT_EQ(0, kill(stopped, SIGTERM));  // the clients go on while it stops
  two.Join();
  // The log is read once every instance has written out its queues and ended: the one stopped, and the one
  // that came in its place, which ends by itself once its last client left (and is no longer published while
  // it writes out) or is stopped here. Every instance is this process's child (the subreaper above).
  pid_t signalled = stopped;
  ASSERT_TRUE(qz::testing::WaitUntil(
      [&] {
        if (const pid_t last = qz::testing::ClassServerPid(CLSID_QZLogItem); last > 0 && last != signalled) {
          kill(last, SIGTERM);
          signalled = last;
        }
        for (;;) {
          const pid_t ended = waitpid(-1, nullptr, WNOHANG);
          if (ended > 0) continue;
          return ended < 0 && errno == ECHILD;
        }
      },
      std::chrono::seconds(60)))
      << "an instance of the service did not end";

  qz::eventlog::EventQuery query;
  query.source = u"QZLoggerService";
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords(query, &records);
  std::map<std::string, int> stored;
  size_t reported_lost = 0;
  for (const auto& r : records) {
    if (r.event_id == kCode && r.strings.size() > 2) ++stored[qz::ToUtf8(r.strings[2])];
    if (r.event_id == 0x8000102D) {  // a report of items a sink lost: "DROPPED=<n>" among its strings
      for (const auto& text : r.strings) {
        const std::string t = qz::ToUtf8(text);
        const size_t at = t.find("DROPPED=");
        if (at != std::string::npos) reported_lost += std::stoul(t.substr(at + 8));
      }
    }
  }
  size_t missing = 0;
  for (int c = 0; c < 2; ++c) {
    for (int i = after_kill[c]; i < kEach; ++i) {
      const std::string tag = std::string(1, "xy"[c]) + std::to_string(i);
      if (answered[c][i] && stored[tag] == 0) {
        ++missing;
        ADD_FAILURE() << tag << " missing (" << after_kill[c] << " logged when the instance was killed)";
      }
      EXPECT_LE(stored[tag], 1) << tag << " stored twice";
    }
  }
  EXPECT_LE(missing, reported_lost) << missing << " items answered S_OK after the kill are neither stored nor counted";
  EXPECT_EQ(0u, missing) << "the event log works: it stores every one";
}

// A service started on demand whose SQL sink is stuck (another writer holds the site database) stays published
// after its last client left while it still has their items to write: the next client reaches it rather than
// start another beside one that withdrew into a long stop (a crowd of them, one for every client that came
// while the sink was stuck). Once the items are written it ends by itself.
TEST_F(LoggerService, AServerWithItemsStillToWriteStaysTheOneItsClientsReach) {
  const std::string db = qz::testing::CreateSiteDatabase(u"ServiceLog");
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\Software\Ventry Networks\QZLoggerService\Logger\Sinks\Database]
    "CLSID"="{DABAC076-1998-11D1-B9E5-00805FCD9693}"
    "DSN"="ServiceLog"
    "UID"="logwriter"
    "PWD"="service-test"
    "EventSource"="QZLoggerService"
  )");
  sqlite3* writer = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &writer));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  LogThroughTheService(0xC0004870);  // the item is let go at once: no client holds the service
  const pid_t server = qz::testing::ClassServerPid(CLSID_QZLogItem);
  ASSERT_GT(server, 0);
  for (ULONG i = 1; i <= 3; ++i) {
    LogThroughTheService(0xC0004870 + i);
    EXPECT_EQ(server, qz::testing::ClassServerPid(CLSID_QZLogItem)) << "item " << i << " reached another server";
  }
  EXPECT_EQ(0, kill(server, 0)) << "still there, with its items";
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  int status = -1;
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return waitpid(server, &status, WNOHANG) == server; },
                                     std::chrono::seconds(90)))
      << "a server whose items are written ends once no client holds it";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  sqlite3* conn = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(conn, "SELECT count(*) FROM logitem WHERE code BETWEEN 18544 AND 18547",
                                          -1, &st, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
  EXPECT_EQ(4, sqlite3_column_int(st, 0)) << "every item stored";
  sqlite3_finalize(st);
  sqlite3_close(conn);
}

// The processes of the logger service's program that this test started and that run now (ended ones, not yet
// reaped, left out): servers started by activation end up this process's children (the subreaper above), and
// the servers of tests that run beside this one are not.
std::vector<pid_t> ServiceProcesses() {
  const std::string program = qz::testing::BinDir() + "/QZLoggerService";
  char resolved[PATH_MAX];
  const std::string wanted = realpath(program.c_str(), resolved) ? std::string(resolved) : program;
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char exe[PATH_MAX];
    const ssize_t n = readlink((entry.path().string() + "/exe").c_str(), exe, sizeof(exe) - 1);
    if (n <= 0 || std::string(exe, static_cast<size_t>(n)) != wanted) continue;
    std::ifstream stat(entry.path().string() + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z') continue;
    std::istringstream fields(text.substr(paren + 2));
    std::string state;
    pid_t parent = 0;
    if (!(fields >> state >> parent) || parent != getpid()) continue;
    pids.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return pids;
}

// A kill -9 of the service while its SQL sink is stuck (another writer holds the site database), a monitor
// reads the monitor sink and two clients log at full rate: one server comes in its place, however many
// activations wait for it, and it answers as soon as after a restart with nothing stuck; every item answered
// S_OK after the kill is stored (the event log works) and, for the stuck SQL sink, stored or counted in a report
// of its losses. Before, the clients of the service's account started a crowd of servers after such a kill.
TEST_F(LoggerService, AKillWithTheSqlSinkStuckBringsOneServerBackAndLosesNoItemUnsaid) {
  const std::string db = AddEventLogAndSqlSinks();
  const std::string data = LiveMonitorEndpoint("QZLWMon_QZLoggerService");
  ComPtr<IQZLogItemDisp> held = LogThroughTheService(0x00001003);  // starts the service
  ASSERT_TRUE(held);
  PythonMonitor reading({"watch", data});
  ASSERT_TRUE(reading.WaitFor("connected"));
  sqlite3* writer = nullptr;  // holds the site database's write lock: the SQL sink is stuck
  ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &writer));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  struct Release {
    sqlite3*& db;
    ~Release() { Now(); }
    void Now() {
      if (!db) return;
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      db = nullptr;
    }
  } release{writer};

  constexpr ULONG kCode = 0xC0004860;
  constexpr int kEach = 400;
  TwoLoggingClients two(kCode, kEach);
  auto& logged = two.logged;
  auto& answered = two.answered;
  auto both_past = [&](int n) {
    return qz::testing::WaitUntil([&] { return logged[0] >= n && logged[1] >= n; }, std::chrono::seconds(120));
  };
  ASSERT_TRUE(both_past(100));
  const pid_t killed = qz::testing::ClassServerPid(CLSID_QZLogItem);
  ASSERT_GT(killed, 0);
  ASSERT_EQ(0, kill(killed, SIGKILL));
  ASSERT_EQ(killed, waitpid(killed, nullptr, 0));
  held.Reset();
  const auto killed_at = std::chrono::steady_clock::now();
  held = LogThroughTheService(kCode - 1);  // waits for the server that comes in its place
  ASSERT_TRUE(held);
  const auto back_after = std::chrono::steady_clock::now() - killed_at;
  EXPECT_LT(back_after, std::chrono::seconds(10)) << "a restart with nothing stuck takes a second or two";
  const int after_kill[2] = {logged[0].load() + 1, logged[1].load() + 1};
  // Until the clients are done, one server runs at every moment.
  size_t most = 0;
  ASSERT_TRUE(qz::testing::WaitUntil(
      [&] {
        most = std::max(most, ServiceProcesses().size());
        return logged[0] >= kEach && logged[1] >= kEach;
      },
      std::chrono::seconds(180)));
  EXPECT_EQ(1u, most) << "servers of the service at once after the kill";
  two.Join();
  const pid_t server = qz::testing::ClassServerPid(CLSID_QZLogItem);
  ASSERT_GT(server, 0);
  held.Reset();
  release.Now();  // the database answers again: the SQL sink writes out what it holds as the service stops
  ASSERT_EQ(0, kill(server, SIGTERM));
  int status = -1;
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return waitpid(server, &status, WNOHANG) == server; },
                                     std::chrono::seconds(120)));

  // Every item answered after the kill: in the event log, and in the SQL tables or counted lost for them.
  qz::eventlog::EventQuery query;
  query.source = u"QZLoggerService";
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords(query, &records);
  std::map<std::string, int> in_event_log;
  size_t sql_lost = 0;
  for (const auto& r : records) {
    if (r.event_id == kCode && r.strings.size() > 2) ++in_event_log[qz::ToUtf8(r.strings[2])];
    if (r.event_id != 0x8000102D) continue;
    std::string all;
    for (const auto& text : r.strings) all += qz::ToUtf8(text) + "|";
    if (all.find("|Database|") == std::string::npos && all.find("SINK=Database") == std::string::npos) continue;
    for (const auto& text : r.strings) {
      const std::string t = qz::ToUtf8(text);
      const size_t at = t.find("DROPPED=");
      if (at != std::string::npos) sql_lost += std::stoul(t.substr(at + 8));
    }
  }
  std::map<std::string, int> in_sql;
  {
    sqlite3* conn = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_busy_timeout(conn, 10000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(conn, "SELECT p.param_value FROM logitem i JOIN logitem_param p"
                                                  " ON p.logitem_id = i.logitem_id WHERE p.param_name = 'N'",
                                            -1, &st, nullptr));
    while (sqlite3_step(st) == SQLITE_ROW) ++in_sql[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))];
    sqlite3_finalize(st);
    sqlite3_close(conn);
  }
  size_t not_in_sql = 0;
  for (int c = 0; c < 2; ++c) {
    for (int i = after_kill[c]; i < kEach; ++i) {
      if (!answered[c][i]) continue;
      const std::string tag = std::string(1, "xy"[c]) + std::to_string(i);
      EXPECT_EQ(1, in_event_log[tag]) << tag;
      if (in_sql[tag] == 0) ++not_in_sql;
    }
  }
  EXPECT_LE(not_in_sql, sql_lost) << not_in_sql << " items neither in the SQL tables nor counted lost for them";
}

// Child processes of this one forked beside the test, without a program of their own: each holds what this
// process had open at the moment it was forked until it is ended (or, whatever becomes of the test, for at most a
// minute), as a client's own children do. They sleep, but for those asked to spin.
class ForkedChildren {
 public:
  void Add(int count, bool spin) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(60);
        if (!spin) {
          for (;;) pause();
        }
        volatile uint64_t spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  size_t Count() const { return pids_.size(); }
  ~ForkedChildren() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// A root client logs at full rate, each item let go at once (so the service also ends and starts again between
// items), while the service is killed again and again, on a machine kept busy, with tens of processes forked
// from the test before the kill and more through the starts that follow it, each holding what the client had
// open then: every one of the client's activations is answered, served or failed, within 30 s, and the client
// is served again once those processes are gone. Before, an activation waited for the start's status pipe to
// close, which every process forked from the client meanwhile held open: the client hung for good, with no
// server started; the client kept its start lock while its server started, so a process it forked then held the
// lock from every later start; and the waits of one activation (for the lock, for a server started before, for
// its own) each took a ServerStartTimeout of their own.
TEST_F(LoggerService, AKillUnderARootClientsFloodOnABusyMachineIsAnsweredInTime) {
  if (geteuid() != 0) GTEST_SKIP() << "the client is root";
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Remote Calls]
    "ServerStartTimeout"=dword:00001388
  )");
  using Clock = std::chrono::steady_clock;
  auto nanos = [] { return static_cast<uint64_t>(Clock::now().time_since_epoch().count()); };
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> killed_at{UINT64_MAX};  // when the last kill came
  std::atomic<uint64_t> answered_after_kill{0}, served{0}, longest{0};  // longest: an activation's wait (ns)
  // The machine is busy for the client and the servers it starts alone: the test, and all it starts from here
  // on, runs on two of the processors, beside three times as many busy loops, and the other processors are left
  // to the rest of the machine.
  cpu_set_t allowed, pinned;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  CPU_ZERO(&pinned);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  }
  ASSERT_EQ(0, sched_setaffinity(0, sizeof pinned, &pinned));
  struct Unpin {
    cpu_set_t& allowed;
    ~Unpin() { sched_setaffinity(0, sizeof allowed, &allowed); }
  } unpin{allowed};
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (!stop) {
      const uint64_t begun = nanos();
      ComPtr<IQZLogItemDisp> item;
      HRESULT hr = CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                    item.ReleaseAndGetVoidAddress());
      const uint64_t took = nanos() - begun;
      if (took > longest) longest = took;
      if (begun > killed_at) ++answered_after_kill;
      if (SUCCEEDED(hr)) hr = item->put_Code(0xC0004880);
      if (SUCCEEDED(hr)) hr = item->Log();
      if (SUCCEEDED(hr)) ++served;
    }
    CoUninitialize();
  });
  struct Stop {
    std::atomic<bool>& stop;
    std::thread& client;
    ~Stop() {
      stop = true;
      client.join();
    }
  } stop_client{stop, client};
  const int children = 3 * static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  const int spinning = 3 * CPU_COUNT(&pinned);
  for (int round = 0; round < 2 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint64_t before = served;
    pid_t server = 0;
    ASSERT_TRUE(qz::testing::WaitUntil(
        [&] { return served > before + 5 && (server = qz::testing::ClassServerPid(CLSID_QZLogItem)) > 0; },
        std::chrono::seconds(60)))
        << "the client is served again";
    ForkedChildren forked;
    forked.Add(spinning, true);
    forked.Add(children - spinning, false);
    const uint64_t answered_before = answered_after_kill;
    killed_at = nanos();
    if (kill(server, SIGKILL) == 0) waitpid(server, nullptr, 0);  // it may have ended by itself meanwhile
    // An activation begun after the kill is answered (and the one under way at the kill before it), while
    // children go on being forked through the starts of the servers that follow the kill.
    uint64_t forked_at = 0;
    EXPECT_TRUE(qz::testing::WaitUntil(
        [&] {
          if (forked.Count() < static_cast<size_t>(2 * children) && nanos() - forked_at >= 20000000) {
            forked.Add(1, false);
            forked_at = nanos();
          }
          return answered_after_kill > answered_before;
        },
        std::chrono::seconds(75)))
        << "the client's activation still waits";
    killed_at = UINT64_MAX;
  }
  EXPECT_LE(longest / 1000000, 30000u) << "ms: the longest wait of an activation";
}

// A sink that cannot start (something else lies where the live monitor's socket goes) stops neither the service
// nor its event-log sink, and the event log says which sink failed and why.
TEST_F(LoggerService, ASinkThatFailsLeavesTheServiceRunningWithItsOtherSinks) {
  AddEventLogSink();
  std::string dir;
  ASSERT_EQ(0, qz::MakeOwnAccountDirectory(qz::StateDirectory() + "/lwmon", &dir));
  { std::ofstream(dir + "/QZLWMon_QZLoggerService") << "not a socket"; }
  const ComPtr<IQZLogItemDisp> item = LogThroughTheService(0xC0004830);
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return Records(0xC0004830) == 1; }));
  qz::eventlog::EventQuery query;
  query.source = u"QZLoggerService";
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords(query, &records);
  const auto failed = std::find_if(records.begin(), records.end(), [](const auto& r) {
    return r.strings.size() > 1 && r.strings[1].find(u" : Sink Failed") != std::u16string::npos;
  });
  ASSERT_NE(records.end(), failed);
  EXPECT_EQ(0xC0001080u, failed->event_id);  // "CreateNamedPipe"
  const std::u16string params = [&] {
    std::u16string all;
    for (size_t i = 2; i < failed->strings.size(); ++i) all += failed->strings[i] + u"|";
    return all;
  }();
  EXPECT_NE(std::u16string::npos, params.find(qz::ToUtf16(dir) + u"/QZLWMon_QZLoggerService|Monitor|")) << qz::ToUtf8(params);
  EXPECT_EQ(1u, Records(0x00001001));  // the service's start item
}

TEST_F(LoggerService, AnAccountOutsideTheSiteCannotCreateTheItemNorReachTheMonitorSockets) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no account 'nobody'";
  // A client of the site holds an item, so the service runs while the other account tries.
  ComPtr<IQZLogItemDisp> held;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                   held.ReleaseAndGetVoidAddress()));
  const pid_t server = qz::testing::ClassServerPid(CLSID_QZLogItem);
  ASSERT_GT(server, 0);

  // Open the files to the other account, so that only the account checks stand in its way.
  qz::testing::OpenServerEndpointToOthers(server);
  const std::string state = qz::StateDirectory();
  const std::string data_path = LiveMonitorEndpoint("QZLWMon_QZLoggerService");
  const std::string control_path = LiveMonitorEndpoint("QZLWMonCtl_QZLoggerService");
  chmod((state + "/lwmon").c_str(), 01771);
  chmod(data_path.substr(0, data_path.rfind('/')).c_str(), 0751);
  chmod(data_path.c_str(), 0666);
  chmod(control_path.c_str(), 0666);

  const auto [status, text] =
      qz::testing::RunAsAccount(nobody, qz::testing::BinDir() + "/qzlogitem_client", {"0xC0004802"});
  EXPECT_EQ(2, status);
  EXPECT_EQ("hr=0x80070005\n", text);  // E_ACCESSDENIED

  PythonMonitor data({"watch", data_path}, nobody);
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return data.Count("closed") + data.Count("refused") > 0; }));
  PythonMonitor control({"control", control_path, "3:Mode=Pass"}, nobody);
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return control.Count("closed") + control.Count("refused") > 0; }));
  EXPECT_EQ(0u, data.Count("item "));
  EXPECT_EQ(0u, control.Count("0:"));
}

// An operator (a member of the service group, not one of the site's accounts) logs 1,000 items through the
// service while the log is small (MaxSize 256 KiB): the site's records before and after stay, the operator's
// records stored name it (as their account and in their text) and hold no more than their share, and the rest
// are counted in one record once the service stops. Before, the operator's items were stored as the service's own
// records and pushed the site's out of the log at the bound.
TEST_F(LoggerService, AnOperatorsItemsAreItsOwnAndPushNoSiteRecordOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as an operator";
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the service group";
  if (const char* registry = std::getenv("QZ_REGISTRY")) {  // the operator reads the classes' registration
    for (const char* suffix : {"", "-read", "-notify"}) {
      const std::string file = std::string(registry) + suffix;
      if (chown(file.c_str(), 0, group) == 0) chmod(file.c_str(), 0644);
    }
  }
  AddEventLogSink();
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Application]
    "MaxSize"=dword:00040000
  )");
  constexpr ULONG kSite = 0xC0004880, kOperator = 0xC0004881;
  constexpr int kItems = 1000;
  ComPtr<IQZLogItemDisp> held = LogThroughTheService(kSite);  // the service, started as this (root) account
  ASSERT_TRUE(held);
  const pid_t server = qz::testing::ClassServerPid(CLSID_QZLogItem);
  ASSERT_GT(server, 0);
  ASSERT_TRUE(qz::testing::WaitUntil([] { return Records(kSite) == 1; }));
  qz::testing::OpenServerEndpointToOthers(server);

  const qz::testing::RunAs operator_account{47342, group, {group}};
  const qz::testing::ProgramResult client = qz::testing::RunProgramApartAs(
      operator_account, "qzlogitem_client", {std::to_string(kOperator), std::to_string(kItems)});
  ASSERT_EQ(0, client.status) << client.output << client.err;
  held.Reset();
  ASSERT_EQ(0, kill(server, SIGTERM));
  int status = -1;
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return waitpid(server, &status, WNOHANG) == server; },
                                     std::chrono::seconds(60)));

  qz::eventlog::EventQuery query;
  query.source = u"QZLoggerService";
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords(query, &records);
  std::vector<qz::eventlog::EventRecord> site, theirs, counts;
  for (const auto& r : records) {
    if (r.event_id == qz::eventlog::kOperatorRecordsDropped) counts.push_back(r);
    else if (r.event_id == kOperator) theirs.push_back(r);
    else if (r.event_id == kSite || r.event_id == 0x00001001 || r.event_id == 0x00001002) site.push_back(r);
  }
  ASSERT_EQ(3u, site.size()) << "the service's start, the site's item and the service's stop";
  for (const auto& r : site) {
    EXPECT_TRUE(r.account.empty()) << r.event_id;
    EXPECT_EQ(std::u16string::npos, r.strings.at(1).find(u"operator")) << r.event_id;
  }
  ASSERT_FALSE(theirs.empty());
  EXPECT_LT(theirs.size(), static_cast<size_t>(kItems) / 2) << "held to their share";
  for (const auto& r : theirs) {
    EXPECT_NE(std::u16string::npos, r.account.find(u"uid 47342")) << qz::ToUtf8(r.account);
    EXPECT_NE(std::u16string::npos, r.strings.at(1).find(u"Logged by the operator " + r.account))
        << qz::ToUtf8(r.strings.at(1));
  }
  ASSERT_EQ(1u, counts.size()) << "one record counts the operator's items refused";
  std::string dropped, accounts;
  for (const auto& text : counts[0].strings) {
    const std::string t = qz::ToUtf8(text);
    if (t.rfind("DROPPED=", 0) == 0) dropped = t.substr(8);
    if (t.rfind("ACCOUNTS=", 0) == 0) accounts = t.substr(9);
  }
  EXPECT_EQ(std::to_string(kItems - theirs.size()), dropped);
  EXPECT_EQ(qz::ToUtf8(theirs[0].account), accounts);
  EXPECT_TRUE(counts[0].account.empty());
}

TEST(LoggerServiceInstallation, TheServiceRunsAsTheAccountTheOptionsValueNames) {
  const std::string units = qz::testing::SandboxDir() + "/units";
  ASSERT_EQ(0, mkdir(units.c_str(), 0755));
  auto unit = [&] {
    const qz::testing::ProgramResult r =
        qz::testing::RunProgramApart("QZLoggerService", {"--unit-dir", units, "-Service"});
    EXPECT_EQ(0, r.status) << r.err;
    std::ifstream in(units + "/QZLoggerService.service");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // Without the value: the site's service account.
  EXPECT_NE(std::string::npos, unit().find("User=ventry\n"));

  // With it: the account it names; its password is never written anywhere.
  const std::string plain("Pa55word\0operator\0", 18);
  const std::vector<uint8_t> stored = qz::servicehost::ScrambleOptions(std::vector<uint8_t>(plain.begin(), plain.end()));
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE,
                                        u"SOFTWARE\\Ventry Networks\\Global\\Services\\QZLoggerService",
                                        KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), u"Options", 0, REG_BINARY, stored.data(),
                                            static_cast<DWORD>(stored.size())));
  }
  const std::string text = unit();
  EXPECT_NE(std::string::npos, text.find("User=operator\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("Pa55word"));
}

}  // namespace
