// The SQL log sink against a real SQLite site database, looked at from outside with the sqlite3 tool: an
// item with its contexts and parameters in one transaction and in order, the code and type columns, a
// failing detail row or a refused item rolling the whole item back, the back-off while the database is out
// of reach (on the virtual clock) without feeding the pool's own items back, the password kept out of every
// item, the required settings, and what flows between Create and Destroy. Behind the process logger, whose
// thread hands the sink its items in runs: a run stored in batches, each item once and in order; a failing
// item rolled back alone; a batch whose commit fails stored again item by item; another connection holding
// the write lock past the time-out; a full database.
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/guid.h"
#include "coqzlogger.h"
#include "coqzsqllogsink.h"
#include "framework/iqzlogitemrun.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "recorders.h"
#include "sinktestdoubles.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// QZLogger's, which the test program links.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);

namespace {

using sinktest::kCallerClsid;
using sinktest::kPreconditionNotMet;
using sinktest::kStart;
using sinktest::kThingClsid;
using sinktest::kThingIid;
using sinktest::Log;
using sinktest::MakeItem;
using sinktest::Script;
using sinktest::Sqlite3;

constexpr const char* kDatabaseSinkKey = "SOFTWARE\\Ventry Networks\\Test\\Logger\\Sinks\\Database";
constexpr const char16_t* kDatabaseSinkKeyW = u"SOFTWARE\\Ventry Networks\\Test\\Logger\\Sinks\\Database";
constexpr const char16_t* kPassword = u"Pa55-w0rd!";

// True when the text appears anywhere in the item (contexts or parameters).
bool Mentions(const qz::testing::ItemRecord& item, std::u16string_view text) {
  for (const auto& c : item.contexts) {
    for (const auto* s : {&c.function, &c.file, &c.description}) {
      if (s->find(text) != std::u16string::npos) return true;
    }
  }
  for (const auto& [name, value] : item.params) {
    if (name.find(text) != std::u16string::npos || value.find(text) != std::u16string::npos) return true;
  }
  return false;
}

class SqlLogSink : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = qz::testing::CreateSiteDatabase(u"SiteLog");
    WriteSettings();
    ASSERT_EQ(S_OK, sinktest::TestManager::CreateObject(&manager_));
  }

  // The sink's four settings, reaching the site database.
  static void WriteSettings() {
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kDatabaseSinkKey +
                              "]\n\"DSN\"=\"SiteLog\"\n\"UID\"=\"logwriter\"\n\"PWD\"=\"" + qz::ToUtf8(kPassword) +
                              "\"\n\"EventSource\"=\"QZTestHost\"\n");
  }

  qz::ComPtr<IQZService> NewSink() {
    qz::ComPtr<IQZService> sink;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZSQLLogSink, &sink, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, sink->Create(manager_.Get(), kDatabaseSinkKeyW));
    return sink;
  }


  std::string Sql(const std::string& text) { return Sqlite3(db_, text); }

  qz::VirtualClock clock_{qz::TicksToFileTime(kStart)};
  qz::ScopedTimeSource time_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedTestConnectionPool pool_;
  sinktest::ScopedTestFilterClass filter_class_;
  qz::ComPtr<sinktest::TestManager> manager_;
  std::string db_;
};

TEST_F(SqlLogSink, StoresAnItemWithItsContextsAndParametersInOrder) {
  auto sink = NewSink();
  ASSERT_EQ(S_OK, sink->Start());
  auto item = MakeItem(0xC0001053, 4, E_FAIL,
                       {{kThingClsid, kThingIid, u"Run", u"thing.cpp", 42, u"Open Thing"},
                        {kCallerClsid, IID_IQZService, u"Start", u"caller.cpp", 7, u"Run 'Thing'; --"}},
                       {{u"PARAM", u"pThing"}, {u"KEY", u"SOFTWARE\\Ventry Networks"}, {u"EMPTY", u""}});
  ASSERT_EQ(S_OK, Log(sink, item));

  EXPECT_EQ("4179|3|4|2026-03-01 12:00:00.000|-2147467259|QZTestHost\n",
            Sql("SELECT code, type, category, item_time, hresult, source FROM logitem"));
  EXPECT_EQ("1|{0A0B0C0D-1111-2222-3333-444455556666}|{0A0B0C0D-8888-2222-3333-444455556666}|Run|thing.cpp|42|Open Thing\n"
            "2|{0A0B0C0D-7777-2222-3333-444455556666}|" + qz::GuidToUtf8(IID_IQZService) +
                "|Start|caller.cpp|7|Run 'Thing'; --\n",
            Sql("SELECT context_index, object_guid, object_iid, function_name, file_name, line_number, description"
                " FROM logitem_context ORDER BY context_id"));
  EXPECT_EQ("PARAM|pThing\nKEY|SOFTWARE\\Ventry Networks\nEMPTY|\n",
            Sql("SELECT param_name, param_value FROM logitem_param ORDER BY value_id"));
  // Every detail row belongs to the one item row.
  EXPECT_EQ("5\n", Sql("SELECT count(*) FROM (SELECT logitem_id FROM logitem_context UNION ALL"
                       " SELECT logitem_id FROM logitem_param) WHERE logitem_id = (SELECT logitem_id FROM logitem)"));

  ASSERT_EQ(S_OK, Log(sink, MakeItem(0x40000001, 3, S_OK, {}, {})));
  EXPECT_EQ("2\n", Sql("SELECT count(*) FROM logitem"));
  EXPECT_EQ(2, pool_->Requests());
  EXPECT_EQ(1u, pool_->Opened());  // one pooled connection, borrowed per item and given back
  EXPECT_EQ(0u, pool_->Lent());
}

TEST_F(SqlLogSink, CodeColumnsHoldTheLowBitsAndTheSeverity) {
  auto sink = NewSink();
  for (DWORD code : {0xC0001053u, 0x4000106Bu, 0x80001078u, 0x00000001u}) {
    ASSERT_EQ(S_OK, Log(sink, MakeItem(code, 1, S_OK, {}, {})));
  }
  EXPECT_EQ("4179|3\n4203|1\n4216|2\n1|0\n", Sql("SELECT code, type FROM logitem ORDER BY rowid"));
}

TEST_F(SqlLogSink, AFailingParameterRollsBackTheWholeItem) {
  Sql("CREATE TRIGGER refuse_boom BEFORE INSERT ON logitem_param WHEN NEW.param_name = 'BOOM'"
      " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  auto sink = NewSink();
  auto item = MakeItem(0xC0001000, 1, E_FAIL, {{kThingClsid, kThingIid, u"Run", u"thing.cpp", 42, u"Open Thing"}},
                       {{u"FIRST", u"1"}, {u"BOOM", u"2"}, {u"THIRD", u"3"}});
  HRESULT hr = Log(sink, item);
  EXPECT_TRUE(FAILED(hr));
  auto failure = qz::testing::TakeThreadItem();
  EXPECT_TRUE(HasStep(failure, u"Execute")) << ::testing::PrintToString(Steps(failure));
  EXPECT_EQ("0|0|0\n", Sql("SELECT (SELECT count(*) FROM logitem), (SELECT count(*) FROM logitem_context),"
                           " (SELECT count(*) FROM logitem_param)"));
  EXPECT_EQ(0u, pool_->Lent());

  // The database is there: the next item is stored at once.
  ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {{u"FIRST", u"1"}})));
  EXPECT_EQ("1|1\n", Sql("SELECT (SELECT count(*) FROM logitem), (SELECT count(*) FROM logitem_param)"));
}

TEST_F(SqlLogSink, ARefusedItemIsReportedAndWritesNoDetail) {
  Sql("UPDATE qz_procedures SET body = 'SELECT 5 AS RETURN_VALUE;' WHERE name = 'usp_logitem_add'");
  auto sink = NewSink();
  HRESULT hr = Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {{kThingClsid, kThingIid, u"Run", u"t.cpp", 1, u"x"}},
                                  {{u"A", u"1"}}));
  EXPECT_EQ(E_FAIL, hr);
  auto failure = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"Item Refused", failure.contexts.front().description);
  EXPECT_EQ(4, failure.category);
  EXPECT_EQ(u"5", failure.Param(u"RETURN_VALUE"));
  EXPECT_EQ("0|0|0\n", Sql("SELECT (SELECT count(*) FROM logitem), (SELECT count(*) FROM logitem_context),"
                           " (SELECT count(*) FROM logitem_param)"));
  EXPECT_EQ(0u, pool_->Lent());
}

TEST_F(SqlLogSink, AnOutageBacksOffAndThePoolsOwnItemsAreNotFedBack) {
  auto sink = NewSink();
  ASSERT_EQ(S_OK, sink->Start());
  pool_->SetUnreachable(true);
  std::vector<qz::testing::ItemRecord> reported;

  EXPECT_TRUE(FAILED(Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {}))));
  reported.push_back(qz::testing::TakeThreadItem());
  EXPECT_TRUE(HasStep(reported.back(), u"Connect"));
  EXPECT_EQ(1, pool_->Requests());

  // The pool reported its failed attempts to the logger; that item comes round to the sink and stays out.
  auto logged = logger_.Items();
  ASSERT_EQ(1u, logged.size());
  reported.push_back(qz::testing::ReadItem(logged[0].As<IQZErrorInfo>()));
  EXPECT_EQ(u"Connection Attempts Failed", reported.back().contexts.front().description);
  EXPECT_EQ(S_FALSE, Log(sink, logged[0]));
  EXPECT_EQ(1, pool_->Requests());

  // Within the back-off period items fail at once, without asking the pool.
  for (auto step : {std::chrono::seconds(0), std::chrono::seconds(59)}) {
    clock_.Advance(step);
    EXPECT_EQ(kPreconditionNotMet, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
    reported.push_back(qz::testing::TakeThreadItem());
    EXPECT_EQ(u"Database Unavailable", reported.back().contexts.front().description);
    EXPECT_EQ(4, reported.back().category);
  }
  EXPECT_EQ(1, pool_->Requests());

  // Once the period is over the next item tries again, and reaches the database that is back.
  clock_.Advance(std::chrono::seconds(1));
  pool_->SetUnreachable(false);
  ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
  EXPECT_EQ(2, pool_->Requests());
  EXPECT_EQ("1\n", Sql("SELECT count(*) FROM logitem"));

  for (const auto& r : reported) EXPECT_FALSE(Mentions(r, kPassword)) << ::testing::PrintToString(Steps(r));
}

TEST_F(SqlLogSink, EverySettingIsRequired) {
  const struct {
    const char* value;
    const char16_t* step;
  } cases[] = {{"DSN", u"DSN"}, {"UID", u"UID"}, {"PWD", u"PWD"}, {"EventSource", u"Event Source"}};
  for (const auto& c : cases) {
    WriteSettings();
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kDatabaseSinkKey + "]\n\"" + c.value + "\"=-\n");
    qz::ComPtr<IQZService> sink;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZSQLLogSink, &sink, CLSCTX_INPROC_SERVER));
    EXPECT_TRUE(FAILED(sink->Create(manager_.Get(), kDatabaseSinkKeyW))) << c.value;
    auto failure = qz::testing::TakeThreadItem();
    EXPECT_TRUE(HasStep(failure, c.step)) << c.value << ": " << ::testing::PrintToString(Steps(failure));
    EXPECT_FALSE(Mentions(failure, kPassword));
    tagQZServiceStatusCode status = SSC_Invalid_e;
    EXPECT_EQ(S_OK, sink->QueryStatus(&status));
    EXPECT_EQ(SSC_CreateFailed_e, status);
  }
}

TEST_F(SqlLogSink, ItemsFlowFromCreateUntilDestroyThroughTheFilters) {
  qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kDatabaseSinkKey + "\\Filters\\Only]\n\"CLSID\"=\"" +
                            qz::GuidToUtf8(sinktest::CLSID_TestFilter) + "\"\n");
  auto sink = NewSink();
  Script().verdict = S_FALSE;
  EXPECT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
  EXPECT_EQ(0, pool_->Requests());  // a dropped item costs no database call

  Script().verdict = S_OK;
  EXPECT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));  // created, not started yet
  EXPECT_EQ("1\n", Sql("SELECT count(*) FROM logitem"));

  ASSERT_EQ(S_OK, sink->Start());
  ASSERT_EQ(S_OK, sink->Stop());
  ASSERT_EQ(S_OK, sink->Destroy());
  EXPECT_EQ(1, Script().destroyed.load());
  EXPECT_EQ(kPreconditionNotMet, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
  EXPECT_EQ(u"Not Created", qz::testing::TakeThreadItem().contexts.front().description);
  EXPECT_EQ(1, pool_->Requests());
  EXPECT_EQ(2, Script().asked.load());
}

TEST_F(SqlLogSink, ARunsItemsAreCommittedWhenItEndsOrWhenTheSinkIsDestroyed) {
  auto sink = NewSink();
  auto run = sink.As<IQZLogItemRun>();
  ASSERT_TRUE(run);
  ASSERT_EQ(S_OK, run->BeginRun());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {{u"A", u"1"}})));
  EXPECT_EQ("0\n", Sql("SELECT count(*) FROM logitem"));  // in the open transaction
  EXPECT_EQ(1u, pool_->Lent());
  ULONG lost = 99;
  ASSERT_EQ(S_OK, run->EndRun(&lost));
  EXPECT_EQ(0u, lost);
  EXPECT_EQ("2|2\n", Sql("SELECT (SELECT count(*) FROM logitem), (SELECT count(*) FROM logitem_param)"));
  EXPECT_EQ(0u, pool_->Lent());

  // After the run the sink stores each item by itself again.
  ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
  EXPECT_EQ("3\n", Sql("SELECT count(*) FROM logitem"));

  ASSERT_EQ(S_OK, run->BeginRun());
  ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
  ASSERT_EQ(S_OK, sink->Destroy());  // a run left open
  EXPECT_EQ("4\n", Sql("SELECT count(*) FROM logitem"));
  EXPECT_EQ(0u, pool_->Lent());
}

// The sink behind the process logger, whose thread hands it the queued items in runs. Items are queued
// while the logger is stopped, so that starting it delivers them in one run.
class SqlLogSinkInRuns : public SqlLogSink {
 protected:
  void SetUp() override {
    SqlLogSink::SetUp();
    ASSERT_EQ(S_OK, DllRegisterServer());
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kDatabaseSinkKey +
                              "]\n\"CLSID\"=\"QZCommon.QZSQLLogSink\"\n");
    // The real logger from the deliverable's class object: CLSID_QZLogger itself names the fake, which
    // keeps what the logger and the pool log about themselves.
    qz::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_QZLogger, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IQZLogger, reinterpret_cast<void**>(&process_logger_)));
    logger_service_ = process_logger_.As<IQZService>();
    ASSERT_EQ(S_OK, logger_service_->Create(manager_.Get(), u"SOFTWARE\\Ventry Networks\\Test"));
  }
  void TearDown() override {
    tagQZServiceStatusCode status = SSC_Invalid_e;
    logger_service_->QueryStatus(&status);
    if (status == SSC_Running_e) logger_service_->Stop();
    logger_service_->Destroy();
  }

  // Queues an item with one context and the parameters TAG and VALUE.
  void Queue(const std::u16string& tag, const std::u16string& value = u"v") {
    ASSERT_EQ(S_OK, process_logger_->LogItem(MakeItem(0xC0001000, 1, E_FAIL,
                                                      {{kThingClsid, kThingIid, u"Run", u"thing.cpp", 42, u"Open Thing"}},
                                                      {{u"TAG", tag}, {u"VALUE", value}})));
  }
  void Start() { ASSERT_EQ(S_OK, logger_service_->Start()); }
  void Stop() { ASSERT_EQ(S_OK, logger_service_->Stop()); }
  // Starts and stops the logger: what is queued is delivered in one run.
  void Deliver() {
    Start();
    Stop();
  }

  // The tags of the stored items, one a line, oldest first (or in the order of another ORDER BY term).
  std::string Stored(const std::string& order = "i.rowid") {
    return Sql("SELECT p.param_value FROM logitem i JOIN logitem_param p ON p.logitem_id = i.logitem_id"
               " WHERE p.param_name = 'TAG' ORDER BY " + order);
  }
  // How many stored items of the test's lack one of their rows (an item has one context and two parameters).
  std::string Partial() {
    return Sql("SELECT count(*) FROM logitem i WHERE"
               " EXISTS (SELECT 1 FROM logitem_param t WHERE t.logitem_id = i.logitem_id AND t.param_name = 'TAG') AND"
               " ((SELECT count(*) FROM logitem_context c WHERE c.logitem_id = i.logitem_id) != 1 OR"
               " (SELECT count(*) FROM logitem_param p WHERE p.logitem_id = i.logitem_id) != 2)");
  }
  // The logger's reports of what a sink lost that the database stored: "<sink> <count>" a line, oldest first.
  std::string StoredLosses() {
    return Sql("SELECT s.param_value || ' ' || d.param_value FROM logitem i"
               " JOIN logitem_param s ON s.logitem_id = i.logitem_id AND s.param_name = 'SINK'"
               " JOIN logitem_param d ON d.logitem_id = i.logitem_id AND d.param_name = 'DROPPED'"
               " ORDER BY i.rowid");
  }

  // Runs a statement on the sink's own pooled connection, while the sink does not hold it.
  void OnSinkConnection(const char16_t* sql) {
    qz::ComPtr<IUnknown> unknown;
    LONG id = 0;
    ASSERT_EQ(S_OK, pool_->RequestConnection(u"SiteLog", u"logwriter", kPassword, &unknown, &id));
    ASSERT_EQ(1u, pool_->Opened());  // the one the sink uses
    qz::ComPtr<_Connection> connection;
    ASSERT_EQ(S_OK, unknown->QueryInterface(&connection));
    EXPECT_EQ(S_OK, connection->Execute(qz::Bstr(sql), nullptr, static_cast<LONG>(adCmdText) | adExecuteNoRecords,
                                        nullptr));
    pool_->ReleaseConnection(id);
  }

  // Puts a recording sink, Monitor, beside the SQL sink: the logger set up by the fixture goes, and one with
  // both sinks comes (the test holds the recorders' registration).
  void AddMonitorSink() {
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Test\\Logger\\Sinks\\"
                                          "Monitor]\n\"CLSID\"=\"") +
                              qz::GuidToUtf8(qz::testing::CLSID_RecordingSink) + "\"\n");
    Deliver();
    ASSERT_EQ(S_OK, logger_service_->Destroy());
    ASSERT_EQ(S_OK, logger_service_->Create(manager_.Get(), u"SOFTWARE\\Ventry Networks\\Test"));
  }
  // Another connection to the site database, in a transaction that holds its write lock until rolled back.
  static void HoldWriteLock(qz::ComPtr<_Connection>& other) {
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &other, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, other->Open(qz::Bstr(u"SiteLog"), qz::Bstr(u"other"), qz::Bstr(u""), -1));
    LONG level = 0;
    ASSERT_EQ(S_OK, other->BeginTrans(&level));
  }
  // What the reports that the Monitor sink recorded say the SQL sink lost, added up.
  static size_t MonitoredLosses() {
    size_t lost = 0;
    const std::string prefix = "Monitor item 8000102D sink=Database ";
    for (const std::string& line : qz::testing::ProcessJournal().CallsOf(prefix))
      lost += std::stoul(line.substr(prefix.size()));
    return lost;
  }

  // Waits (real time, at most 20 s) until the pool has been asked for `count` connections in all.
  bool WaitForRequests(int count) { return pool_->WaitForRequests(count); }

  qz::ComPtr<IQZService> logger_service_;
  qz::ComPtr<IQZLogger> process_logger_;
};

TEST_F(SqlLogSinkInRuns, ARunIsStoredInBatchesEachItemOnceAndInOrder) {
  std::string expected;
  const int queued = 1000;
  for (int i = 0; i < queued; ++i) {
    Queue(qz::ToUtf16(std::to_string(i)));
    expected += std::to_string(i) + "\n";
  }
  Deliver();
  EXPECT_EQ(expected, Stored());
  EXPECT_EQ("0\n", Partial());
  // One connection and one transaction per batch, not per item.
  const int batches = (queued + static_cast<int>(CoQZSQLLogSink::kMaxBatchItems) - 1) /
                      static_cast<int>(CoQZSQLLogSink::kMaxBatchItems);
  EXPECT_EQ(batches, pool_->Requests());

  // Items logged while the thread runs come in runs of any length, and are stored the same way.
  Start();
  for (int i = queued; i < queued + 500; ++i) {
    Queue(qz::ToUtf16(std::to_string(i)));
    expected += std::to_string(i) + "\n";
  }
  Stop();
  EXPECT_EQ(expected, Stored());
  EXPECT_EQ(expected, Stored("i.logitem_id"));  // the identifiers sort in the order the items came
  EXPECT_EQ("0\n", Partial());
  EXPECT_EQ(0u, pool_->Lent());
}

TEST_F(SqlLogSinkInRuns, AFailingItemIsRolledBackAloneAndTheBatchGoesOn) {
  Sql("CREATE TRIGGER refuse_boom BEFORE INSERT ON logitem_param WHEN NEW.param_value = 'boom'"
      " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  for (const char16_t* tag : {u"a1", u"a2"}) Queue(tag);
  Queue(u"boom", u"boom");  // its item row, its context and its TAG are written before the refusal
  for (const char16_t* tag : {u"b1", u"b2"}) Queue(tag);
  Deliver();
  EXPECT_EQ("a1\na2\nb1\nb2\n", Stored());
  // The four items and the report of the one lost (one context, three parameters).
  EXPECT_EQ("0|5|11\n", Sql("SELECT (SELECT count(*) FROM logitem_param WHERE param_value = 'boom'),"
                            " (SELECT count(*) FROM logitem_context), (SELECT count(*) FROM logitem_param)"));
  EXPECT_EQ("Database 1\n", StoredLosses());
  EXPECT_EQ(2, pool_->Requests());  // one batch, committed once, then the report in a run of its own
}

TEST_F(SqlLogSinkInRuns, ABatchWhoseCommitFailsIsStoredAgainItemByItem) {
  // A row that breaks a deferred foreign key for the item tagged "late": only its commit fails.
  Sql("CREATE TABLE held (id INTEGER PRIMARY KEY);"
      "CREATE TABLE holder (id INTEGER REFERENCES held (id) DEFERRABLE INITIALLY DEFERRED);"
      "CREATE TRIGGER hold_late AFTER INSERT ON logitem_param WHEN NEW.param_value = 'late'"
      " BEGIN INSERT INTO holder VALUES (1); END");
  for (const char16_t* tag : {u"a1", u"a2", u"late", u"b1", u"b2"}) Queue(tag);
  Deliver();
  EXPECT_EQ("a1\na2\nb1\nb2\n", Stored());
  EXPECT_EQ("0\n", Partial());
  EXPECT_EQ("0\n", Sql("SELECT count(*) FROM holder"));
  EXPECT_EQ(1 + 5 + 1, pool_->Requests());  // the batch, then each item by itself, then the report of "late"
  EXPECT_EQ("Database 1\n", StoredLosses());
  EXPECT_EQ(0u, pool_->Lent());

  // The next run batches again.
  for (const char16_t* tag : {u"c1", u"c2"}) Queue(tag);
  Deliver();
  EXPECT_EQ("a1\na2\nb1\nb2\nc1\nc2\n", Stored());
  EXPECT_EQ(1 + 5 + 1 + 1, pool_->Requests());
}

TEST_F(SqlLogSinkInRuns, WhileAnotherConnectionHoldsTheWriteLockAnItemFailsAloneAfterTheTimeOut) {
  Queue(u"before");
  Deliver();
  qz::ComPtr<_Connection> other;
  ASSERT_NO_FATAL_FAILURE(HoldWriteLock(other));

  const int requests = pool_->Requests();
  Queue(u"waits");
  Queue(u"after");
  Start();
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));  // "waits" waits for the lock
  clock_.Advance(std::chrono::minutes(20));    // past every time-out: it fails by itself
  ASSERT_TRUE(WaitForRequests(requests + 2));  // "after" asks for its connection
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));  // and waits for the lock in turn
  ASSERT_EQ(S_OK, other->RollbackTrans());
  clock_.Advance(std::chrono::seconds(1));     // its next try finds the database free
  Stop();
  Queue(u"later");
  Deliver();
  EXPECT_EQ("before\nafter\nlater\n", Stored());
  EXPECT_EQ("0\n", Partial());
  EXPECT_EQ("Database 1\n", StoredLosses()) << "the item that failed is on record";
  EXPECT_EQ(0u, pool_->Lent());
}

// The database locked a while holds up the SQL sink alone: a sink beside it takes every item meanwhile, and
// once the lock is gone the SQL sink stores every item once and in order.
TEST_F(SqlLogSinkInRuns, WhileTheDatabaseIsLockedTheOtherSinksGoOnAndNothingIsLost) {
  qz::testing::ScopedRecorders recorders;
  ASSERT_NO_FATAL_FAILURE(AddMonitorSink());
  qz::ComPtr<_Connection> other;
  ASSERT_NO_FATAL_FAILURE(HoldWriteLock(other));

  Start();
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    Queue(qz::ToUtf16(std::to_string(i)));
    expected += std::to_string(i) + "\n";
  }
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("Monitor item C0001000 49"));  // while the SQL sink waits
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  EXPECT_EQ("", Stored());
  ASSERT_EQ(S_OK, other->RollbackTrans());
  clock_.Advance(std::chrono::seconds(1));  // its next try finds the database free
  Stop();
  EXPECT_EQ(expected, Stored());
  EXPECT_EQ("0\n", Partial());
  EXPECT_EQ(50u, qz::testing::ProcessJournal().CallsOf("Monitor item").size());  // once each
}

// The SQL store write-locked by another connection past the command time-out, clients logging at full rate:
// the sink beside the SQL sink stores the SQL sink's losses while the stall lasts (before, nothing was said
// of them until the stuck sink got to its own report, and a kill then lost all of them), so a kill at any
// point hides no more than the SQL sink's queue and what its thread holds. Once the time-out and the lock are
// over, what the SQL tables hold and the losses stored beside them add up to what was logged.
TEST_F(SqlLogSinkInRuns, AStoreStuckPastTheCommandTimeOutLeavesItsLossesOnRecordInTheOtherSink) {
  qz::testing::ScopedRecorders recorders;
  ASSERT_NO_FATAL_FAILURE(AddMonitorSink());
  qz::ComPtr<_Connection> other;
  ASSERT_NO_FATAL_FAILURE(HoldWriteLock(other));

  const int logged = static_cast<int>(CoQZLogger::kMaxQueuedItems) + 3000;
  Queue(u"0");
  Start();
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));  // the SQL sink waits for the lock with its first item
  for (int i = 1; i < logged; ++i) Queue(qz::ToUtf16(std::to_string(i)));
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("Monitor item C0001000 " + std::to_string(logged - 1)));
  auto reported = [] { return MonitoredLosses(); };
  // The drops after the first report are told once its period is over.
  clock_.Advance(CoQZLogger::kQueueFullReportPeriod);
  // A kill now: what is neither stored nor on record is at most the queue and the thread's take.
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    return static_cast<size_t>(logged) - reported() <= CoQZLogger::kMaxQueuedItems + CoQZLogger::kTakeItems;
  })) << reported();
  EXPECT_EQ("", Stored());

  clock_.Advance(std::chrono::minutes(20));  // past every time-out: the waiting item fails by itself
  ASSERT_EQ(S_OK, other->RollbackTrans());
  clock_.Advance(std::chrono::seconds(1));
  Stop();
  ASSERT_EQ(S_OK, logger_service_->Destroy());
  const std::string stored = Stored();
  const size_t rows = static_cast<size_t>(std::count(stored.begin(), stored.end(), '\n'));
  EXPECT_GT(rows, 0u);
  // Every item the SQL sink was given (the test's and the reports about it) stored or counted.
  const size_t reports = qz::testing::ProcessJournal().CallsOf("Monitor item 8000102D sink=Database ").size();
  const std::string report_rows = StoredLosses();
  const size_t stored_reports = static_cast<size_t>(std::count(report_rows.begin(), report_rows.end(), '\n'));
  EXPECT_EQ(static_cast<size_t>(logged) + reports, rows + stored_reports + reported());
  EXPECT_EQ("0\n", Partial());
}

// A small file system of its own for the site database, filled up by a file beside it; unmounted when it
// goes. Empty when the test may not mount one.
class FullFileSystem {
 public:
  FullFileSystem(const std::string& database, size_t spare) : dir_(qz::testing::SandboxDir() + "/full") {
    std::filesystem::create_directories(dir_);
    const size_t size = std::filesystem::file_size(database) + spare;
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) != 0) return;
    mounted_ = true;
    file_ = dir_ + "/site.db";
    std::filesystem::copy_file(database, file_);
  }
  ~FullFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& File() const { return file_; }
  // Writes the filler until the file system has no block left.
  void Fill() {
    const int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(ENOSPC, errno);
    close(fd);
  }
  void Free() { std::filesystem::remove(dir_ + "/filler"); }

 private:
  std::string dir_;
  std::string file_;
  bool mounted_ = false;
};

// The site database on a file system that is full: the items the SQL sink cannot store are counted, and the
// count reaches the sink beside it within the report period (before, a sink that failed fast left no trace
// anywhere); the failure is on record once, and so is the recovery once there is room again.
TEST_F(SqlLogSinkInRuns, OnAFullFileSystemTheLostItemsAreOnRecordInTheOtherSink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  FullFileSystem fs(db_, 512 * 1024);
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  qz::testing::RegisterSqliteDsn(u"SiteLog", fs.File());
  db_ = fs.File();
  qz::testing::ScopedRecorders recorders;
  ASSERT_NO_FATAL_FAILURE(AddMonitorSink());
  Start();
  Queue(u"before");
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Stored() == "before\n"; }));

  fs.Fill();
  const std::u16string big(20000, u'x');  // each needs pages the file system no longer has
  constexpr int kFull = 40;
  for (int i = 0; i < kFull; ++i) Queue(u"full" + qz::ToUtf16(std::to_string(i)), big);
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("Monitor item C0001000 full" + std::to_string(kFull - 1)));
  auto reported = [] { return static_cast<int>(MonitoredLosses()); };
  // The first report goes out at once; the rest when the period is over.
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    clock_.Advance(std::chrono::seconds(1));
    return reported() >= kFull;
  })) << reported();
  EXPECT_EQ("before\n", Stored());
  auto failing = [&](const char16_t* text) {
    int n = 0;
    for (const auto& r : logger_.Records()) {
      if (r.Param(u"SINK") == u"Database" && !r.contexts.empty() && r.contexts.back().description == text) ++n;
    }
    return n;
  };
  EXPECT_EQ(1, failing(u"Sink Failing"));

  fs.Free();
  clock_.Advance(CoQZSQLLogSink::kBackOffPeriod);  // past any back-off the failures began
  Queue(u"after");
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return failing(u"Sink Recovered") == 1; }));
  Stop();
  EXPECT_EQ("before\nafter\n", Stored());
  EXPECT_EQ("0\n", Partial());
  // Each item that did not fit, and at most the reports about the sink that it took into a run that failed.
  EXPECT_LE(kFull, reported());
  EXPECT_GE(kFull + static_cast<int>(qz::testing::ProcessJournal().CallsOf("Monitor item 8000102D sink=Database").size()),
            reported());
  EXPECT_EQ(1, failing(u"Sink Failing"));
}

TEST_F(SqlLogSinkInRuns, WhileTheDatabaseIsFullItemsFailWholeAndTheOthersAreStored) {
  const std::u16string big(3000, u'x');  // needs pages the database does not have
  for (const char16_t* tag : {u"before1", u"before2"}) Queue(tag, big);
  Deliver();
  OnSinkConnection(u"PRAGMA max_page_count = 1");  // the limit becomes the database's size
  for (const char16_t* tag : {u"full1", u"full2", u"full3"}) Queue(tag, big);
  Deliver();
  EXPECT_EQ("before1\nbefore2\n", Stored());
  OnSinkConnection(u"PRAGMA max_page_count = 1073741823");
  for (const char16_t* tag : {u"after1", u"after2"}) Queue(tag, big);
  Deliver();
  EXPECT_EQ("before1\nbefore2\nafter1\nafter2\n", Stored());
  EXPECT_EQ("0\n", Partial());
  EXPECT_EQ("Database 3\n", StoredLosses()) << "the three items that did not fit are on record";
  // The four items and that report (one context, three parameters).
  EXPECT_EQ("5|11\n", Sql("SELECT (SELECT count(*) FROM logitem_context), (SELECT count(*) FROM logitem_param)"));
  EXPECT_EQ(0u, pool_->Lent());
}

}  // namespace
