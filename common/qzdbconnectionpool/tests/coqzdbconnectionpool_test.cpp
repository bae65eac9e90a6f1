// The connection pool against real SQLite site databases, on the virtual clock: which requests share a
// pooled connection, connections whose test fails, the retries and the report of a database that cannot be
// opened, the settings and their key, the idle check on its own schedule whatever the monitor probes do,
// Destroy, and the class's single instance. Passwords given to the pool must not show in any item.
#include "ado/ado.h"
#include "base/clock.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/classfactory.h"
#include "com/errorinfo.h"
#include "base/utf.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzparamtext.h"
#include "registry/regvalue.h"
#include "testing/fakelogger.h"
#include "idl/qzcommon.h"
#include "testing/itemreader.h"
#include "qzavailabilityprobe.h"
#include "registry/classes.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern "C" HRESULT DllRegisterServer();  // QZDBConnectionPool's, which the test program links

namespace {

using namespace std::chrono_literals;
using qz::testing::ItemRecord;

constexpr char16_t kDsn[] = u"PoolDB";
constexpr char16_t kHostKey[] = u"SOFTWARE\\Ventry Networks\\PoolTest";
constexpr LONG kCategoryDatabase = 4;

// What one request handed out.
struct Loan {
  HRESULT hr = E_FAIL;
  LONG id = -1;
  qz::ComPtr<IUnknown> unknown;
  qz::ComPtr<_Connection> connection;  // the lent object as ADO's connection
};

// Every text of an item, to look for what must not be in it.
std::u16string AllText(const ItemRecord& r) {
  std::u16string text;
  for (const auto& c : r.contexts) text += c.function + u"|" + c.file + u"|" + c.description + u"|";
  for (const auto& [name, value] : r.params) text += name + u"=" + value + u"|";
  return text;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = qz::testing::CreateSiteDatabase(kDsn);
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool_, CLSCTX_INPROC_SERVER));
  }
  // The pool is the process's: stop its thread while the virtual clock is still in force.
  void TearDown() override { EXPECT_EQ(S_OK, pool_->Destroy()); }

  Loan Request(LPCWSTR dsn = kDsn, LPCWSTR user = u"site", LPCWSTR password = u"pw") {
    Loan loan;
    loan.hr = pool_->RequestConnection(dsn, user, password, &loan.unknown, &loan.id);
    if (loan.unknown) loan.connection = loan.unknown.As<_Connection>();
    return loan;
  }

  static bool IsOpen(const Loan& loan) {
    LONG state = adStateClosed;
    return loan.connection && SUCCEEDED(loan.connection->get_State(&state)) && state == adStateOpen;
  }

  // Lets the pool's thread come back to its timed wait (after a start, a probe or an advance).
  void Settle() { ASSERT_TRUE(clock_.WaitForTimedWaiters(1)) << "the pool's thread is not waiting"; }

  // Moves the clock on in steps of at most a day, letting the pool's thread act at each.
  void Pass(std::chrono::minutes span) {
    while (span > 0min) {
      const auto step = std::min<std::chrono::minutes>(span, 24h);
      clock_.Advance(step);
      span -= step;
      Settle();
    }
  }


  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  std::string file_;
  qz::ComPtr<IQZDBConnectionPool2> pool_;
};

// ---- which requests share a connection ------------------------------------------------------------------------

TEST_F(PoolTest, AnIdleConnectionIsLentAgainOnlyForTheSameThreeTexts) {
  qz::testing::RegisterSqliteDsn(u"PoolDB2", file_);  // another name for the same database
  struct Case {
    const char16_t *dsn, *user, *password;
    LONG second_id;
  } cases[] = {
      {kDsn, u"site", u"pw", 1},       // the same texts: the same connection
      {kDsn, u"Site", u"pw", 2},       // the user name differs only in case
      {kDsn, u"site", u"PW", 2},       // the password differs only in case
      {kDsn, u"site ", u"pw", 2},      // no trimming
      {u"PoolDB2", u"site", u"pw", 2}, // another data source, though the same file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(std::u16string(c.dsn) + u"/" + c.user + u"/" + c.password));
    Loan first = Request();
    ASSERT_EQ(S_OK, first.hr);
    ASSERT_EQ(1, first.id);
    ASSERT_TRUE(IsOpen(first));
    ASSERT_EQ(S_OK, pool_->ReleaseConnection(first.id));
    Loan second = Request(c.dsn, c.user, c.password);
    ASSERT_EQ(S_OK, second.hr);
    EXPECT_EQ(c.second_id, second.id);
    EXPECT_EQ(c.second_id == 1, first.unknown.Get() == second.unknown.Get());
    EXPECT_TRUE(IsOpen(second));
    ASSERT_EQ(S_OK, pool_->Destroy());  // identifiers start again at 1 for the next case
  }
}

TEST_F(PoolTest, ConnectionsStayLentUntilReleased) {
  Loan a = Request(), b = Request();
  ASSERT_EQ(S_OK, a.hr);
  ASSERT_EQ(S_OK, b.hr);
  EXPECT_EQ(1, a.id);
  EXPECT_EQ(2, b.id);
  EXPECT_NE(a.unknown.Get(), b.unknown.Get());

  EXPECT_EQ(S_OK, pool_->ReleaseConnection(99));  // never lent: ignored
  Loan c = Request();
  EXPECT_EQ(3, c.id);

  ASSERT_EQ(S_OK, pool_->ReleaseConnection(b.id));
  ASSERT_EQ(S_OK, pool_->ReleaseConnection(b.id));  // twice changes nothing more
  Loan d = Request();
  EXPECT_EQ(b.id, d.id);
  EXPECT_EQ(b.unknown.Get(), d.unknown.Get());
}

TEST_F(PoolTest, LentConnectionsReachTheDatabase) {
  Loan loan = Request();
  ASSERT_EQ(S_OK, loan.hr);
  qz::ComPtr<_Recordset> rows;
  EXPECT_EQ(S_OK, loan.connection->Execute(qz::Bstr(u"SELECT count(*) FROM configuration"), nullptr, adCmdText, &rows));
}

// The probe never carries the database's name as SQL: a SQLite file whose path is full of SQL's quoting
// characters, and a connection string that is no DSN, are tested and lent again like any other.
TEST_F(PoolTest, DatabaseNamesNeverBecomeSql) {
  const std::string odd = qz::testing::SandboxDir() + "/it's ] a [site]..db; --";
  std::filesystem::copy_file(file_, odd);
  qz::testing::RegisterSqliteDsn(u"OddDB", odd);
  const std::u16string connection_string = u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file_);
  for (const std::u16string& dsn : {std::u16string(u"OddDB"), connection_string}) {
    SCOPED_TRACE(qz::ToUtf8(dsn));
    Loan first = Request(dsn.c_str());
    ASSERT_EQ(S_OK, first.hr);
    ASSERT_EQ(S_OK, pool_->ReleaseConnection(first.id));
    Loan again = Request(dsn.c_str());
    ASSERT_EQ(S_OK, again.hr);
    EXPECT_EQ(first.id, again.id);
    ASSERT_EQ(S_OK, pool_->ReleaseConnection(again.id));
  }
  EXPECT_TRUE(logger_.Records(qz::kMsgConnectionDropped).empty());
}

TEST(AvailabilityProbe, ServerDatabasesAreBracketedIdentifiers) {
  struct Case {
    const char16_t* database;
    bool sqlite;
    const char16_t* probe;
  } cases[] = {
      {u"Site", false, u"select count(*) from [Site]..sysfilegroups"},
      {u"", false, u"select count(*) from ..sysfilegroups"},
      {u"a]; drop table x; --", false, u"select count(*) from [a]]; drop table x; --]..sysfilegroups"},
      {u"[x]", false, u"select count(*) from [[x]]]..sysfilegroups"},
      {u"/var/lib/it's.db", true, u"SELECT count(*) FROM sqlite_schema"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.probe, qz::pool::AvailabilityProbe(c.database, c.sqlite)) << qz::ToUtf8(c.database);
}

// ---- connections that no longer answer ----------------------------------------------------------------------

TEST_F(PoolTest, ABrokenIdleConnectionIsDroppedWithOneWarning) {
  Loan a = Request(), b = Request();
  ASSERT_EQ(S_OK, pool_->ReleaseConnection(a.id));
  ASSERT_EQ(S_OK, pool_->ReleaseConnection(b.id));
  // The connection behind identifier 1 goes away, as when its server drops it.
  ASSERT_EQ(S_OK, a.connection->Close());

  Loan next = Request();
  ASSERT_EQ(S_OK, next.hr);
  EXPECT_EQ(b.id, next.id) << "the next free candidate is lent";
  const auto dropped = logger_.Records(qz::kMsgConnectionDropped);
  ASSERT_EQ(1u, dropped.size());
  EXPECT_EQ(kCategoryDatabase, dropped[0].category);
  EXPECT_EQ(S_OK, dropped[0].hr);
  EXPECT_TRUE(dropped[0].params.empty());

  Loan another = Request();  // 2 is lent and 1 is gone: a new connection
  ASSERT_EQ(S_OK, another.hr);
  EXPECT_EQ(3, another.id);
  EXPECT_EQ(1u, logger_.Records(qz::kMsgConnectionDropped).size());
}

// A test that cannot even be run (here: no recordset can be made) is logged, and the request is served by a
// new connection rather than failing or answering S_OK without one.
class NoRecordsetFactory : public qz::ComClass<NoRecordsetFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(PoolTest, ATestThatCannotRunFallsBackToANewConnection) {
  Loan first = Request();
  ASSERT_EQ(S_OK, pool_->ReleaseConnection(first.id));
  qz::ComPtr<NoRecordsetFactory> factory;
  ASSERT_EQ(S_OK, NoRecordsetFactory::CreateObject(&factory));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Recordset, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie));
  Loan second = Request();
  CoRevokeClassObject(cookie);
  ASSERT_EQ(S_OK, second.hr);
  EXPECT_EQ(2, second.id);
  EXPECT_TRUE(IsOpen(second));
  bool logged = false;
  for (const auto& item : logger_.Items()) {
    const ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    if (HasStep(r, u"Checking Availability")) {
      logged = true;
      EXPECT_EQ(u"CoCreate ADORecordset while checking validity of connection", r.contexts.front().description);
      EXPECT_EQ(E_OUTOFMEMORY, r.hr);
    }
  }
  EXPECT_TRUE(logged);
}

// Threads borrowing at the same time never share a connection, and the pool opens no more connections than
// were lent at once.
TEST_F(PoolTest, ConcurrentBorrowersNeverShareAConnection) {
  constexpr int kThreads = 8, kRounds = 25;
  std::atomic<int> holders[kThreads + 1] = {};
  std::atomic<int> overlaps{0}, failures{0}, out_of_range{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        qz::ComPtr<IUnknown> connection;
        LONG id = 0;
        if (FAILED(pool_->RequestConnection(kDsn, u"site", u"pw", &connection, &id))) {
          ++failures;
          continue;
        }
        if (id < 1 || id > kThreads) {
          ++out_of_range;
        } else if (++holders[id] != 1) {
          ++overlaps;
        }
        if (id >= 1 && id <= kThreads) --holders[id];
        connection = nullptr;
        pool_->ReleaseConnection(id);
      }
    });
  }
  // Borrowers opening the database together may find it locked for a moment: their pauses between attempts
  // wait on the virtual clock, which moves on a few milliseconds whenever one waits beside the pool's thread.
  std::atomic<bool> borrowing{true};
  std::thread clock_driver([&] {
    while (borrowing) {
      if (clock_.WaitForTimedWaiters(2, std::chrono::milliseconds(20))) clock_.Advance(std::chrono::milliseconds(5));
    }
  });
  for (auto& t : threads) t.join();
  borrowing = false;
  clock_driver.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(0, out_of_range.load());
}

// ---- connections that cannot be opened ------------------------------------------------------------------------

TEST_F(PoolTest, AMissingDatabaseFailsAfterEveryAttemptWithoutShowingThePassword) {
  const std::u16string secret = u"Pa55-w0rd!";
  qz::testing::RegisterSqliteDsn(u"GoneDB", qz::testing::SandboxDir() + "/no-such.db");
  const std::u16string odbc = u"DSN=NoSuchServer;UID=site;PWD=" + secret;
  struct Case {
    const char* name;
    std::u16string dsn;
    LONG attempts;  // -1: RequestConnection with the user name and password
    int pauses;
    const char16_t* description;
  } cases[] = {
      {"none", u"GoneDB", 0, 0, u"Connect failed after 00 attempts"},
      {"three", u"GoneDB", 3, 2, u"Connect failed after 03 attempts"},
      {"default", u"GoneDB", -1, 9, u"Connect failed after 10 attempts"},
      {"odbc", odbc, 1, 0, u"Connect failed after 01 attempts"},
  };
  ASSERT_EQ(S_OK, pool_->Create(nullptr));
  Settle();
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      HRESULT hr;
      LONG id;
      bool lent;
      ItemRecord item;
    };
    const uint64_t started = qz::MonotonicNanos();
    auto outcome = std::async(std::launch::async, [&] {
      Outcome o{};
      qz::ComPtr<IUnknown> unk;
      o.id = -1;
      o.hr = c.attempts < 0 ? pool_->RequestConnection(c.dsn.c_str(), u"site", secret.c_str(), &unk, &o.id)
                            : pool_->RequestConnectionEx(c.dsn.c_str(), c.attempts, &unk, &o.id);
      o.lent = unk != nullptr;
      if (FAILED(o.hr)) o.item = qz::testing::TakeThreadItem();
      return o;
    });
    // Each pause between two tries is a timed wait beside the pool's own thread.
    int pauses = 0;
    while (outcome.wait_for(0s) != std::future_status::ready) {
      if (clock_.WaitForTimedWaiters(2, 20ms)) {
        clock_.Advance(3s);
        ++pauses;
      }
    }
    const Outcome o = outcome.get();
    EXPECT_EQ(c.pauses, pauses);
    EXPECT_EQ(uint64_t(c.pauses) * 3'000'000'000ull, qz::MonotonicNanos() - started);
    EXPECT_TRUE(FAILED(o.hr));
    EXPECT_FALSE(o.lent);
    EXPECT_EQ(0, o.id);
    EXPECT_TRUE(HasStep(o.item, u"Create New Connection"));
    // The request's item is the pool's "No Connection", chained by the request.
    EXPECT_EQ(qz::kMsgNoConnection, o.item.code);
    EXPECT_EQ(kCategoryDatabase, o.item.category);
    EXPECT_EQ(u"No Connection", o.item.contexts.front().description);
    EXPECT_EQ(c.description, o.item.Param(u"DESCRIPTION"));
    EXPECT_EQ(u"DBConnectionPool", o.item.Param(u"SOURCE"));

    // The latest failure (a new item when no try was made) is logged once per request.
    std::vector<ItemRecord> everything = {o.item};
    int logged_attempts = 0;
    for (const auto& item : logger_.Items()) {
      everything.push_back(qz::testing::ReadItem(item.As<IQZErrorInfo>()));
      logged_attempts += HasStep(everything.back(), u"Connection Attempts Failed");
    }
    EXPECT_EQ(++requests, logged_attempts);
    for (const ItemRecord& r : everything) EXPECT_EQ(std::u16string::npos, AllText(r).find(secret));
  }
}

TEST_F(PoolTest, ASystemDsnWithoutDatabaseFailsTheRequest) {
  qz::testing::RegisterSqliteDsn(u"NoDatabase", "");
  qz::ComPtr<IUnknown> unk;
  LONG id = 5;
  EXPECT_TRUE(FAILED(pool_->RequestConnection(u"NoDatabase", u"", u"", &unk, &id)));
  const ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(nullptr, unk.Get());
  EXPECT_EQ(0, id);
  EXPECT_EQ(u"Query Database", item.contexts.front().description);
  EXPECT_EQ(u"Software\\ODBC\\ODBC.INI\\NoDatabase", item.Param(u"RegKey"));
  EXPECT_EQ(u"Database", item.Param(u"RegValue"));
  EXPECT_TRUE(HasStep(item, u"Find database associated with DSN."));
}

TEST_F(PoolTest, ArgumentsAreChecked) {
  qz::ComPtr<IUnknown> unk;
  LONG id = 0;
  struct Case {
    std::function<HRESULT()> call;
    HRESULT hr;
    const char16_t* param;
  } cases[] = {
      {[&] { return pool_->RequestConnection(nullptr, u"", u"", &unk, &id); }, E_INVALIDARG, u"inSZDSN"},
      {[&] { return pool_->RequestConnection(kDsn, nullptr, u"", &unk, &id); }, E_INVALIDARG, u"inSZUserName"},
      {[&] { return pool_->RequestConnection(kDsn, u"", nullptr, &unk, &id); }, E_INVALIDARG, u"inSZPassWord"},
      {[&] { return pool_->RequestConnection(kDsn, u"", u"", nullptr, &id); }, E_POINTER, u"pUnkADOConnection"},
      {[&] { return pool_->RequestConnection(kDsn, u"", u"", &unk, nullptr); }, E_POINTER, u"plConnectionID"},
      {[&] { return pool_->RequestConnectionEx(nullptr, 1, &unk, &id); }, E_INVALIDARG, u"inSZDSN"},
      {[&] { return pool_->RequestConnectionEx(kDsn, 1, nullptr, &id); }, E_POINTER, u"pUnkADOConnection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.param));
    id = 7;
    EXPECT_EQ(c.hr, c.call());
    EXPECT_EQ(c.param, qz::testing::TakeThreadItem().Param(u"PARAM"));
    EXPECT_EQ(nullptr, unk.Get());
  }
  EXPECT_EQ(0, id) << "the identifier output is cleared even when another argument is refused";
}

// ---- settings ----------------------------------------------------------------------------------------------------

TEST_F(PoolTest, SettingsComeFromTheConnectionPoolSubKey) {
  // In this order: a missing value keeps what the pool had, also across Destroy.
  struct Case {
    const char* name;
    const char* registry;
    bool create;  // false: the first request creates the pool from the default key
    LONG connection_timeout, command_timeout;
  } cases[] = {
      {"no settings", "", true, 60, 600},
      {"both",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PoolTest\\Connection Pool]\n"
       "\"Connection Timeout\"=dword:0000000f\n\"Command Timeout\"=dword:0000002d\n",
       true, 15, 45},
      {"out of range or not a number",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PoolTest\\Connection Pool]\n"
       "\"Connection Timeout\"=dword:80000000\n\"Command Timeout\"=\"90\"\n",
       true, 15, 45},
      {"default key",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Connection Pool\\Connection Pool]\n"
       "\"Command Timeout\"=dword:00000007\n",
       false, 15, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(S_OK, pool_->Destroy());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks");
    if (*c.registry) qz::testing::LoadRegistry(c.registry);
    if (c.create) {
      ASSERT_EQ(S_OK, pool_->Create(kHostKey));
    }
    Loan loan = Request();
    ASSERT_EQ(S_OK, loan.hr);
    LONG connection_timeout = -1, command_timeout = -1;
    EXPECT_EQ(S_OK, loan.connection->get_ConnectionTimeout(&connection_timeout));
    EXPECT_EQ(S_OK, loan.connection->get_CommandTimeout(&command_timeout));
    EXPECT_EQ(c.connection_timeout, connection_timeout);
    EXPECT_EQ(c.command_timeout, command_timeout);
  }
}

TEST_F(PoolTest, CreateConfiguresOnceUntilDestroy) {
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PoolTest\\Connection Pool]\n"
      "\"Command Timeout\"=dword:0000006f\n");
  ASSERT_EQ(S_OK, pool_->Create(kHostKey));
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PoolTest\\Connection Pool]\n"
      "\"Command Timeout\"=dword:000000de\n");
  EXPECT_EQ(S_FALSE, pool_->Create(kHostKey));
  EXPECT_EQ(S_FALSE, pool_->Create(nullptr));
  Loan a = Request(), b = Request();
  LONG timeout = 0;
  ASSERT_EQ(S_OK, b.connection->get_CommandTimeout(&timeout));
  EXPECT_EQ(111, timeout);
  EXPECT_EQ(2, b.id);

  // Destroy closes every connection, lent ones included, and the next Create reads the settings again.
  ASSERT_EQ(S_OK, pool_->Destroy());
  EXPECT_FALSE(IsOpen(a));
  EXPECT_FALSE(IsOpen(b));
  ASSERT_EQ(S_OK, pool_->Create(kHostKey));
  Loan c = Request();
  EXPECT_EQ(1, c.id);
  ASSERT_EQ(S_OK, c.connection->get_CommandTimeout(&timeout));
  EXPECT_EQ(222, timeout);
}

// ---- the idle check ------------------------------------------------------------------------------------------------

// An idle connection survives one dormancy period after its last hand-out and is closed by the check that
// follows: for periods whose length in 100-ns ticks does not fit 32 bits as much as for short ones.
TEST_F(PoolTest, IdleConnectionsCloseOneDormancyPeriodAfterTheirLastHandOut) {
  for (DWORD minutes : {1u, 60u, 100000u}) {
    SCOPED_TRACE(minutes);
    ASSERT_EQ(S_OK, pool_->Destroy());
    const int before = static_cast<int>(logger_.Records(qz::kMsgDormantConnectionClosed).size());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\PoolTest\\Connection Pool",
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key, u"Dormancy Period", minutes));
    RegCloseKey(key);
    ASSERT_EQ(S_OK, pool_->Create(kHostKey));
    Settle();
    const FILETIME lent = qz::CurrentFileTime();
    Loan loan = Request();
    ASSERT_EQ(S_OK, pool_->ReleaseConnection(loan.id));

    Pass(std::chrono::minutes(minutes));
    EXPECT_EQ(before, static_cast<int>(logger_.Records(qz::kMsgDormantConnectionClosed).size())) << "closed too early";
    EXPECT_TRUE(IsOpen(loan));

    Pass(std::chrono::minutes(minutes));
    const auto closed = logger_.Records(qz::kMsgDormantConnectionClosed);
    ASSERT_EQ(before + 1, static_cast<int>(closed.size()));
    const ItemRecord& item = closed.back();
    EXPECT_EQ(kCategoryDatabase, item.category);
    EXPECT_EQ(u"0", item.Param(u"Map Item Index"));
    EXPECT_EQ(u"1", item.Param(u"Last Conn ID"));
    EXPECT_EQ(qz::ParamText(lent), item.Param(u"Last Assigned"));
    EXPECT_EQ(qz::ParamText(qz::TicksToFileTime(qz::FileTimeToTicks(lent) + uint64_t{minutes} * 600000000ull)),
              item.Param(u"Test Time"));
    EXPECT_FALSE(IsOpen(loan));
    EXPECT_EQ(2, Request().id) << "the next request opens a new connection";
  }
}

TEST_F(PoolTest, AConnectionIsNotClosedWhileLent) {
  Loan loan = Request();
  Settle();
  Pass(180min);
  EXPECT_TRUE(logger_.Records(qz::kMsgDormantConnectionClosed).empty());
  EXPECT_TRUE(IsOpen(loan));
  ASSERT_EQ(S_OK, pool_->ReleaseConnection(loan.id));
  Pass(60min);  // released long after its hand-out: the next check closes it
  EXPECT_EQ(1u, logger_.Records(qz::kMsgDormantConnectionClosed).size());
  EXPECT_FALSE(IsOpen(loan));
}

TEST_F(PoolTest, FrequentMonitorProbesDoNotKeepIdleConnectionsOpen) {
  Loan loan = Request();
  ASSERT_EQ(S_OK, pool_->ReleaseConnection(loan.id));
  qz::ComPtr<IQZMonitor> monitor = pool_.As<IQZMonitor>();
  ASSERT_TRUE(monitor);
  Settle();
  for (int i = 0; i < 12; ++i) {  // a probe every ten minutes for two hours
    clock_.Advance(10min);
    Settle();
    LONG status = -1;
    DWORD elapsed = 1;
    ASSERT_EQ(S_OK, monitor->QueryStatus(1, 30000, &status, &elapsed));
    EXPECT_EQ(0, status);
    Settle();
  }
  EXPECT_EQ(1u, logger_.Records(qz::kMsgDormantConnectionClosed).size());
  EXPECT_FALSE(IsOpen(loan));
}

// ---- the class ----------------------------------------------------------------------------------------------------

TEST_F(PoolTest, OneInstancePerProcessUnderBothInterfaces) {
  qz::ComPtr<IQZDBConnectionPool> other;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &other, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(pool_.As<IUnknown>().Get(), other.As<IUnknown>().Get());
  EXPECT_EQ(static_cast<IQZDBConnectionPool*>(pool_.Get()), other.Get());
  qz::ComPtr<ISupportErrorInfo> support = pool_.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  for (REFIID iid : {IID_IQZDBConnectionPool, IID_IQZDBConnectionPool2, IID_IQZMonitor})
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(iid));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZService));

  ASSERT_EQ(S_OK, DllRegisterServer());
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"QZCommon.QZDBConnectionPool", &clsid));
  EXPECT_EQ(CLSID_QZDBConnectionPool, clsid);

  // The thread answers probes once the pool runs; only level 1 exists.
  qz::ComPtr<IQZMonitor> monitor = pool_.As<IQZMonitor>();
  ASSERT_EQ(S_OK, pool_->Create(nullptr));
  LONG status = -1;
  DWORD elapsed = 0;
  EXPECT_EQ(S_OK, monitor->QueryStatus(1, 30000, &status, &elapsed));
  EXPECT_EQ(0, status);
  EXPECT_EQ(E_NOTIMPL, monitor->QueryStatus(2, 30000, &status, &elapsed));
}

}  // namespace
