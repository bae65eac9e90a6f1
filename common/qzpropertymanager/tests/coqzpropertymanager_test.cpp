// The property manager over a real SQLite site database, with the real connection pool and recordset table,
// on the virtual clock: the rules of the keyword table and of lookups, reloads on "cfg_reload" (spaced, and
// kept from replacing the table when they fail) and their notifications, the service lifecycle and the
// monitor probe, failures of Create, the class's registration, and the end-to-end road through a second
// process that changes the table and sets the event. No item may show the database password.
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "com/errorinfo.h"
#include "testing/files.h"
#include "testing/fakelogger.h"
#include "framework/iqzservicemanagerimpl.h"
#include "idl/qzcommon.h"
#include "testing/itemreader.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/classes.h"
#include "registry/headend.h"
#include "registry/scopedregkey.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qz::testing::ItemRecord;

constexpr char16_t kDsn[] = u"PMSiteDB";
constexpr char16_t kHostKey[] = u"SOFTWARE\\Ventry Networks\\PMTest";
constexpr char16_t kSecret[] = u"Secr3t-DB-pw";
constexpr CLSID CLSID_TestManager = QZ_GUID("5C0D8A21-3E47-4B9F-9A61-2F7E0C4B8D13");

// The host: accepts status reports.
class FakeManager : public qz::ComClass<FakeManager, IQZServiceManagerImpl<FakeManager>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_TestManager};
};

// A configuration sink: counts its calls, runs an optional action inside each and answers `result`.
class Sink : public qz::ComClass<Sink, IQZConfigurationEvents> {
 public:
  HRESULT result = S_OK;
  std::function<void()> during;

  HRESULT ConfigurationDataChanged() override {
    if (during) during();
    std::lock_guard lock(mutex_);
    ++calls_;
    changed_.notify_all();
    return result;
  }
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool WaitForCalls(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return calls_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;  // guarded by mutex_
};

// An object that is no configuration sink.
class NotASink : public qz::ComClass<NotASink, IQZMonitor> {
 public:
  HRESULT QueryStatus(LONG, DWORD, LONG*, DWORD*) override { return E_NOTIMPL; }
};

class PropertyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, FakeManager::CreateObject(&manager_));
    reload_ = CreateEventW(nullptr, TRUE, FALSE, kQZConfigReloadEventName);
    ASSERT_TRUE(reload_);
    Fresh();
  }

  // A new site database holding one row, the host's settings, and a new property manager. The pool forgets
  // the connections of an earlier round.
  void Fresh() {
    qz::ComPtr<IQZDBConnectionPool> pool;
    if (SUCCEEDED(qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER))) pool->Destroy();
    // The site database, plus a procedure through which the tests and the second process add rows.
    const std::filesystem::path sql = std::filesystem::path(qz::testing::SandboxDir()) / "pm-sql";
    std::filesystem::remove_all(sql);
    std::filesystem::copy(qz::ado::DefaultSqlDirectory(), sql, std::filesystem::copy_options::recursive);
    qz::testing::WriteWholeFileMakingFolders(sql / "procedures/usp_test_set_property.sql",
              "-- Adds one row to the keyword table (tests only).\n"
              "CREATE PROCEDURE usp_test_set_property @keyword varchar(255), @value varchar(2048)\n"
              "AS\n"
              "INSERT INTO configuration (property_keyword, property_value) VALUES (@keyword, @value);\n");
    file_ = qz::testing::SandboxDir() + "/pm-site.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_ + suffix);
    qz::ado::CreateOrUpgradeSiteDatabase(file_, sql.string());
    qz::testing::RegisterSqliteDsn(kDsn, file_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kHostKey);
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PMTest\\Property Manager]\n"
        "\"DSN\"=\"PMSiteDB\"\n\"UserId\"=\"site\"\n\"Password\"=\"Secr3t-DB-pw\"\n"
        "\"SQL_String\"=\"exec usp_get_configuration\"\n");
    AddRow(u"gen_starting_node", u"12");

    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZPropertyManager, &properties_, CLSCTX_INPROC_SERVER));
    service_ = properties_.As<IQZService>();
    ASSERT_TRUE(service_);
  }

  void TearDown() override {
    tagQZServiceStatusCode status = SSC_Invalid_e;
    service_->QueryStatus(&status);
    if (status == SSC_Running_e || status == SSC_Suspended_e) {
      EXPECT_EQ(S_OK, service_->Stop());
    }
    service_->QueryStatus(&status);
    if (status == SSC_Created_e || status == SSC_Stopped_e || status == SSC_StartFailed_e) {
      EXPECT_EQ(S_OK, service_->Destroy());
    }
    service_ = nullptr;
    properties_ = nullptr;
    // The process's pool: its thread stops while the virtual clock is still in force.
    qz::ComPtr<IQZDBConnectionPool> pool;
    if (SUCCEEDED(qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER))) pool->Destroy();
    CloseHandle(reload_);
    // The password reaches the pool and nothing else.
    for (const auto& item : logger_.Items()) {
      const ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
      for (const auto& c : r.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(kSecret));
      for (const auto& [name, value] : r.params) EXPECT_EQ(std::u16string::npos, value.find(kSecret)) << qz::ToUtf8(name);
    }
  }

  // Adds a row (a null text is a database NULL).
  void AddRow(const char16_t* keyword, const char16_t* value) {
    auto session = qz::ado::OpenSqliteSession(file_, 5);
    std::vector<qz::ado::ProcArg> args(2);
    args[0].value = keyword ? qz::ado::DbValue::Text(keyword) : qz::ado::DbValue::Null();
    args[1].value = value ? qz::ado::DbValue::Text(value) : qz::ado::DbValue::Null();
    session->CallProcedure(u"usp_test_set_property", args);
  }
  void ClearTable() { qz::ado::OpenSqliteSession(file_, 5)->ExecuteText(u"DELETE FROM configuration"); }

  HRESULT Create() { return service_->Create(static_cast<IQZServiceManager*>(manager_.Get()), kHostKey); }
  // Returns once the reload thread waits: a request set before it would have been dropped.
  void CreateAndStart() {
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, service_->Start());
    ASSERT_EQ(S_OK, Probe());
  }

  tagQZServiceStatusCode Status() {
    tagQZServiceStatusCode status = SSC_Invalid_e;
    EXPECT_EQ(S_OK, service_->QueryStatus(&status));
    return status;
  }

  // The value of a keyword, or nothing when the lookup answers S_FALSE.
  std::optional<std::u16string> Lookup(const char16_t* keyword) {
    qz::Bstr value;
    const HRESULT hr = properties_->GetStringValue(keyword, &value);
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
    if (hr != S_OK) return std::nullopt;
    EXPECT_FALSE(value.IsNull());
    return value.ToU16();
  }

  qz::ComPtr<Sink> Advise(DWORD* cookie = nullptr) {
    qz::ComPtr<Sink> sink;
    EXPECT_EQ(S_OK, Sink::CreateObject(&sink));
    qz::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(S_OK, properties_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZConfigurationEvents,
                                                                                      &point));
    DWORD made = 0;
    EXPECT_EQ(S_OK, point->Advise(sink->GetUnknown(), &made));
    EXPECT_NE(0u, made);
    if (cookie) *cookie = made;
    return sink;
  }

  // A probe answered by the reload thread. The thread serves a pending reload request before a probe, so
  // once this returns, a request set before it has been handled.
  HRESULT Probe(DWORD timeout = 30000) {
    LONG status = -1;
    DWORD elapsed = 0;
    const HRESULT hr = properties_.As<IQZMonitor>()->QueryStatus(1, timeout, &status, &elapsed);
    if (hr == S_OK) {
      EXPECT_EQ(0, status);
    }
    if (hr != S_OK) {
      EXPECT_EQ(-1, status);
    }
    return hr;
  }

  // Sets "cfg_reload" as another process would and waits until the reload thread has handled it. Reloads
  // are spaced: the interval the previous one started is let run out first.
  void RequestReload() {
    if (spacing_) {
      ASSERT_TRUE(clock_.WaitForTimedWaiters(kSpacingWaiters)) << "the reload thread is not spacing reloads";
      clock_.Advance(1s);
    }
    ASSERT_TRUE(SetEvent(reload_));
    ASSERT_EQ(S_OK, Probe());
    spacing_ = true;
  }

  // While reloads are being spaced two threads wait with a time-out: the reload thread and the pool's idle
  // check.
  static constexpr size_t kSpacingWaiters = 2;

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  std::string file_;
  qz::ComPtr<FakeManager> manager_;
  qz::ComPtr<IQZPropertyManager> properties_;
  qz::ComPtr<IQZService> service_;
  HANDLE reload_ = nullptr;
  bool spacing_ = false;  // a reload ran: the next one waits for the spacing interval
};

// ---- the table and lookups --------------------------------------------------------------------------------------

TEST_F(PropertyManagerTest, LookupsFollowTheTableRules) {
  const struct {
    const char16_t *keyword, *value;
  } rows[] = {
      {u"Foo", u"bar"},         {u"  spaced\t", u"\t value  "}, {u"dup", u"first"},     {u"dup ", u"second"},
      {nullptr, u"skipped"},    {u"nullvalue", nullptr},        {u" \t ", u"blank"},    {u"n42", u"42"},
      {u"neg", u" -7"},         {u"mixed", u"12abc"},           {u"letters", u"abc"},   {u"nl", u"5\n"},
      {u"big", u"99999999999"}, {u"small", u"-99999999999"},
  };
  for (const auto& row : rows) AddRow(row.keyword, row.value);
  ASSERT_EQ(S_OK, Create());  // lookups work from Create on, before the thread runs

  const struct {
    const char16_t* keyword;
    std::optional<std::u16string> text;
    LONG number;
  } cases[] = {
      {u"Foo", u"bar", 0},
      {u"foo", std::nullopt, 0},       // case-sensitive
      {u" Foo", std::nullopt, 0},      // the looked-up name is not trimmed
      {u"spaced", u"value", 0},        // keywords and values are trimmed of blanks and tabs when loaded
      {u"dup", u"second", 0},          // the later row wins
      {u"nullvalue", u"", 0},          // NULL is stored as empty text
      {u"", u"blank", 0},              // a blank keyword is the empty keyword; the NULL keyword was skipped
      {u"n42", u"42", 42},
      {u"neg", u"-7", -7},
      {u"mixed", u"12abc", 12},
      {u"letters", u"abc", 0},
      {u"nl", u"5\n", 5},              // only blanks and tabs are trimmed
      {u"big", u"99999999999", 2147483647},
      {u"small", u"-99999999999", -2147483647 - 1},
      {u"gen_starting_node", u"12", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.keyword));
    EXPECT_EQ(c.text, Lookup(c.keyword));
    LONG number = 12345;
    EXPECT_EQ(c.text ? S_OK : S_FALSE, properties_->GetLongValue(c.keyword, &number));
    EXPECT_EQ(c.text ? c.number : 12345, number) << "a miss leaves the caller's value";
  }

  // Each miss logs one warning naming the keyword; a miss leaves the caller's string as it was.
  const size_t misses = logger_.Records(qz::kMsgPropertyNotFound).size();
  BSTR untouched = reinterpret_cast<BSTR>(0x1234);
  EXPECT_EQ(S_FALSE, properties_->GetStringValue(u"absent", &untouched));
  EXPECT_EQ(reinterpret_cast<BSTR>(0x1234), untouched);
  const auto found = logger_.Records(qz::kMsgPropertyNotFound);
  ASSERT_EQ(misses + 1, found.size());
  EXPECT_EQ(3, found.back().category);
  EXPECT_EQ(u"absent", found.back().Param(u"Property Name"));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());

  // Argument checks.
  qz::Bstr text;
  LONG number = 0;
  EXPECT_EQ(E_INVALIDARG, properties_->GetStringValue(nullptr, &text));
  EXPECT_EQ(u"lpstrAttributeName", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_INVALIDARG, properties_->GetStringValue(u"Foo", nullptr));
  EXPECT_EQ(u"bstrValue", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_INVALIDARG, properties_->GetLongValue(u"n42", nullptr));
  EXPECT_EQ(u"lValue", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_INVALIDARG, properties_->GetLongValue(nullptr, &number));
}

// ---- reloads ------------------------------------------------------------------------------------------------------

TEST_F(PropertyManagerTest, CfgReloadReplacesTheTableAndTellsEverySink) {
  CreateAndStart();
  // A failing sink, one that reads the new table from inside its call, and a plain one: all are called.
  qz::ComPtr<Sink> failing = Advise(), reading = Advise(), plain = Advise();
  failing->result = E_FAIL;
  std::optional<std::u16string> seen;
  reading->during = [&] { seen = Lookup(u"gen_starting_node"); };
  AddRow(u"gen_starting_node", u"77");
  EXPECT_EQ(u"12", Lookup(u"gen_starting_node")) << "the table changes only when asked to reload";

  RequestReload();
  EXPECT_EQ(u"77", Lookup(u"gen_starting_node"));
  EXPECT_EQ(1, failing->Calls());
  EXPECT_EQ(1, reading->Calls());
  EXPECT_EQ(1, plain->Calls());
  EXPECT_EQ(u"77", seen);
  EXPECT_EQ(SSC_Running_e, Status());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(reload_, 0)) << "the request is taken";
  EXPECT_EQ(1u, logger_.Records(qz::kMsgReloadRequested).size());
  EXPECT_EQ(1u, logger_.Records(qz::kMsgReloaded).size());
  bool sink_failure_logged = false;
  for (const auto& item : logger_.Items())
    sink_failure_logged |= HasStep(qz::testing::ReadItem(item.As<IQZErrorInfo>()), u"Call Connection");
  EXPECT_TRUE(sink_failure_logged);
}

// However often "cfg_reload" is set, reloads come at most once per spacing interval, and a request made
// during the interval is served when it ends.
TEST_F(PropertyManagerTest, AFloodOfRequestsCostsOneReloadPerInterval) {
  CreateAndStart();
  qz::ComPtr<Sink> sink = Advise();
  RequestReload();
  ASSERT_EQ(1, sink->Calls());

  AddRow(u"gen_starting_node", u"13");
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(SetEvent(reload_));
  ASSERT_TRUE(clock_.WaitForTimedWaiters(kSpacingWaiters));
  EXPECT_EQ(S_OK, Probe());  // the thread answers, but does not reload yet
  clock_.Advance(999ms);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(kSpacingWaiters));
  EXPECT_EQ(1, sink->Calls());
  EXPECT_EQ(u"12", Lookup(u"gen_starting_node"));

  clock_.Advance(1ms);
  ASSERT_TRUE(sink->WaitForCalls(2));
  EXPECT_EQ(u"13", Lookup(u"gen_starting_node"));
  ASSERT_TRUE(clock_.WaitForTimedWaiters(kSpacingWaiters));
  clock_.Advance(1s);
  ASSERT_EQ(S_OK, Probe());
  EXPECT_EQ(2, sink->Calls()) << "the fifty requests were served by one reload";
  EXPECT_EQ(2u, logger_.Records(qz::kMsgReloadRequested).size());
}

// A reload that fails in any way keeps the table, logs why, and leaves the thread waiting for the next
// request.
TEST_F(PropertyManagerTest, AFailedReloadKeepsTheTableAndTheThread) {
  CreateAndStart();
  qz::ComPtr<Sink> sink = Advise();
  const struct {
    const char* name;
    std::function<void()> break_it, mend_it;
    std::u16string_view reason;  // a context text of the logged item
  } cases[] = {
      {"no rows", [&] { ClearTable(); }, [&] { AddRow(u"gen_starting_node", u"12"); }, u"No Rows"},
      {"no query",
       [&] {
         HKEY key = nullptr;
         RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\PMTest\\Property Manager", 0, KEY_ALL_ACCESS,
                       &key);
         RegDeleteValueW(key, u"SQL_String");
         RegCloseKey(key);
       },
       [&] {
         qz::testing::LoadRegistry(
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PMTest\\Property Manager]\n"
             "\"SQL_String\"=\"exec usp_get_configuration\"\n");
       },
       u"SQL_String"},
      {"bad query",
       [&] {
         qz::testing::LoadRegistry(
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PMTest\\Property Manager]\n"
             "\"SQL_String\"=\"exec usp_no_such_procedure\"\n");
       },
       [&] {
         qz::testing::LoadRegistry(
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PMTest\\Property Manager]\n"
             "\"SQL_String\"=\"exec usp_get_configuration\"\n");
       },
       u"LoadDBWithConnection"},
      {"unreachable database",
       [&] {
         qz::testing::RegisterSqliteDsn(u"NoDatabase", "");
         qz::testing::LoadRegistry(
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PMTest\\Property Manager]\n\"DSN\"=\"NoDatabase\"\n");
       },
       [&] {
         qz::testing::LoadRegistry(
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PMTest\\Property Manager]\n\"DSN\"=\"PMSiteDB\"\n");
       },
       u"Get Conn"},
  };
  int reloads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.break_it();
    const size_t failures_before = logger_.Items().size();
    RequestReload();
    EXPECT_EQ(u"12", Lookup(u"gen_starting_node"));
    EXPECT_EQ(reloads, sink->Calls()) << "no notification for a failed reload";
    bool reason_logged = false;
    const auto items = logger_.Items();
    for (size_t i = failures_before; i < items.size(); ++i) {
      const ItemRecord r = qz::testing::ReadItem(items[i].As<IQZErrorInfo>());
      if (HasStep(r, u"OnServiceResume")) reason_logged |= HasStep(r, c.reason);
    }
    EXPECT_TRUE(reason_logged);

    c.mend_it();
    AddRow(u"gen_locale", u"en-US");
    RequestReload();
    EXPECT_EQ(++reloads, sink->Calls());
    EXPECT_EQ(u"en-US", Lookup(u"gen_locale"));
    ClearTable();
    AddRow(u"gen_starting_node", u"12");
  }
}

// SQL text from the head end is never run. A registry command may not overwrite the site's query; where the
// site has none, the one a command writes reads as missing to the property manager: the reload fails naming
// the value, no statement runs (no copy of the database lands outside), and the refused read is recorded once.
TEST_F(PropertyManagerTest, SqlTextFromARegistryCommandIsNeverRun) {
  CreateAndStart();
  const std::string copy = qz::testing::SandboxDir() + "/elsewhere/copy.db";
  std::filesystem::create_directories(qz::testing::SandboxDir() + "/elsewhere");
  const std::u16string attack = u"VACUUM INTO '" + qz::ToUtf16(copy) + u"'";
  const auto bytes = [&] { return reinterpret_cast<const BYTE*>(attack.c_str()); };
  const DWORD size = static_cast<DWORD>((attack.size() + 1) * 2);
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\PMTest\\Property Manager",
                                    KEY_ALL_ACCESS));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegSetValueByCommand(key.Get(), u"SQL_String", REG_SZ, bytes(), size));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.Get(), u"SQL_String"));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(key.Get(), u"SQL_String", REG_SZ, bytes(), size));

  for (int round = 0; round < 2; ++round) {
    const size_t before = logger_.Items().size();
    RequestReload();
    EXPECT_EQ(u"12", Lookup(u"gen_starting_node"));
    bool query_missing = false;
    int refusals = 0;
    const auto items = logger_.Items();
    for (size_t i = before; i < items.size(); ++i) {
      const ItemRecord r = qz::testing::ReadItem(items[i].As<IQZErrorInfo>());
      query_missing |= HasStep(r, u"SQL_String");
      if (r.code != qz::kMsgRegistryCommandValueRefused) continue;
      ++refusals;
      EXPECT_EQ(r.Param(u"Key"), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PMTest\\Property Manager");
      EXPECT_EQ(r.Param(u"Value"), u"SQL_String");
      EXPECT_NE(r.Param(u"Reader").find(u"coqzpropertymanager.cpp:"), std::u16string::npos) << qz::ToUtf8(r.Param(u"Reader"));
    }
    EXPECT_TRUE(query_missing);
    EXPECT_EQ(refusals, round == 0 ? 1 : 0) << "one record for the key, value and reader";
  }
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// ---- the service lifecycle and the probe ------------------------------------------------------------------------

TEST_F(PropertyManagerTest, LifecycleAndProbe) {
  ASSERT_EQ(S_OK, Create());
  EXPECT_EQ(SSC_Created_e, Status());
  EXPECT_EQ(static_cast<HRESULT>(qz::kMsgTimeout), Probe(0)) << "no thread answers before Start";
  ASSERT_EQ(S_OK, service_->Start());
  EXPECT_EQ(S_OK, Probe());
  qz::ComPtr<Sink> sink = Advise();

  // Suspended, the table stays readable; Resume reloads and notifies.
  AddRow(u"gen_starting_node", u"20");
  ASSERT_EQ(S_OK, service_->Suspend(5));
  EXPECT_EQ(SSC_Suspended_e, Status());
  EXPECT_EQ(u"12", Lookup(u"gen_starting_node"));
  EXPECT_EQ(0, sink->Calls());
  ASSERT_EQ(S_OK, service_->Resume());
  EXPECT_EQ(SSC_Running_e, Status());
  EXPECT_EQ(u"20", Lookup(u"gen_starting_node"));
  EXPECT_EQ(1, sink->Calls());

  // Destroy is refused while running, and changes nothing.
  EXPECT_EQ(E_FAIL, service_->Destroy());
  EXPECT_EQ(SSC_Running_e, Status());

  // Stop empties the table and ends the thread; Start loads the table again before it reports Running.
  ASSERT_EQ(S_OK, service_->Stop());
  EXPECT_EQ(std::nullopt, Lookup(u"gen_starting_node"));
  EXPECT_EQ(static_cast<HRESULT>(qz::kMsgTimeout), Probe(0));
  AddRow(u"gen_starting_node", u"21");
  ASSERT_EQ(S_OK, service_->Start());
  EXPECT_EQ(u"21", Lookup(u"gen_starting_node"));
  EXPECT_EQ(2, sink->Calls());
  EXPECT_EQ(S_OK, Probe());

  // A restart whose load fails does not run without configuration.
  ASSERT_EQ(S_OK, service_->Stop());
  ClearTable();
  EXPECT_TRUE(FAILED(service_->Start()));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"No Rows"));
  EXPECT_EQ(SSC_StartFailed_e, Status());

  // Destroy, then Create again: the table is loaded afresh.
  ASSERT_EQ(S_OK, service_->Destroy());
  EXPECT_EQ(SSC_Destroyed_e, Status());
  AddRow(u"gen_starting_node", u"22");
  ASSERT_EQ(S_OK, Create());
  EXPECT_EQ(u"22", Lookup(u"gen_starting_node"));

  LONG status = 0;
  DWORD elapsed = 0;
  EXPECT_EQ(E_NOTIMPL, properties_.As<IQZMonitor>()->QueryStatus(2, 0, &status, &elapsed));
  EXPECT_EQ(E_INVALIDARG, properties_.As<IQZMonitor>()->QueryStatus(1, 0, nullptr, &elapsed));
  EXPECT_EQ(E_POINTER, properties_.As<IQZMonitor>()->QueryStatus(1, 0, &status, nullptr));
}

// A request made while no reload thread runs is dropped when the thread starts.
TEST_F(PropertyManagerTest, ARequestWhileStoppedIsDropped) {
  ASSERT_EQ(S_OK, Create());
  qz::ComPtr<Sink> sink = Advise();
  ASSERT_TRUE(SetEvent(reload_));
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_EQ(S_OK, Probe());
  EXPECT_EQ(0, sink->Calls());
  EXPECT_TRUE(logger_.Records(qz::kMsgReloadRequested).empty());
}

TEST_F(PropertyManagerTest, CreateFailsWithoutItsSettingsOrRows) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::u16string_view reason;
  } cases[] = {
      {"no key", [] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\PMTest"); }, u"PropMgr"},
      {"no password",
       [] {
         HKEY key = nullptr;
         RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\PMTest\\Property Manager", 0, KEY_ALL_ACCESS,
                       &key);
         RegDeleteValueW(key, u"Password");
         RegCloseKey(key);
       },
       u"Password"},
      {"query longer than 127 characters",
       [] {
         qz::testing::LoadRegistry(
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\PMTest\\Property Manager]\n\"SQL_String\"=\"exec usp_get_configuration" +
             std::string(120, ' ') + "\"\n");
       },
       u"SQL_String"},
      {"no rows", [this] { ClearTable(); }, u"No Rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.arrange();
    EXPECT_TRUE(FAILED(Create()));
    const ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_TRUE(HasStep(item, c.reason));
    EXPECT_EQ(SSC_CreateFailed_e, Status());
    EXPECT_EQ(std::nullopt, Lookup(u"gen_starting_node")) << "a failed load leaves no table";
    if (c.reason == u"PropMgr") {
      EXPECT_EQ(u"SOFTWARE\\Ventry Networks\\PMTest\\Property Manager", item.Param(u"KEY"));
    }
  }
  // Every connection a load borrowed went back: the pool lends its first one again.
  qz::ComPtr<IQZDBConnectionPool> pool;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER));
  qz::ComPtr<IUnknown> connection;
  LONG id = 0;
  ASSERT_EQ(S_OK, pool->RequestConnection(kDsn, u"site", kSecret, &connection, &id));
  EXPECT_EQ(1, id);
  EXPECT_EQ(S_OK, pool->ReleaseConnection(id));
}

// ---- the class ----------------------------------------------------------------------------------------------------

TEST_F(PropertyManagerTest, RegistrationAndConnectionPoint) {
  void* library = dlopen("QZPropertyManager.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, library);
  auto register_server = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(nullptr, register_server);
  ASSERT_EQ(S_OK, register_server());
  dlclose(library);
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"QZCommon.QZPropertyManager", &clsid));
  EXPECT_EQ(CLSID_QZPropertyManager, clsid);

  qz::ComPtr<IQZPropertyManager> second;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZPropertyManager, &second, CLSCTX_INPROC_SERVER));
  EXPECT_NE(properties_.As<IUnknown>().Get(), second.As<IUnknown>().Get()) << "every creation is a new object";

  qz::ComPtr<ISupportErrorInfo> support = properties_.As<ISupportErrorInfo>();
  for (REFIID iid : {IID_IQZService, IID_IQZPropertyManager, IID_IQZMonitor})
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(iid));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer));

  qz::ComPtr<IConnectionPointContainer> container = properties_.As<IConnectionPointContainer>();
  qz::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IQZService, &point));
  ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IQZConfigurationEvents, &point));
  qz::ComPtr<NotASink> stranger;
  ASSERT_EQ(S_OK, NotASink::CreateObject(&stranger));
  DWORD cookie = 0;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(stranger->GetUnknown(), &cookie));
}

// ---- end to end ---------------------------------------------------------------------------------------------------

// Another process of the site changes the keyword table and sets "cfg_reload": the value changes here and an
// advised sink hears of it.
TEST_F(PropertyManagerTest, ASecondProcessChangesTheTableAndAsksForAReload) {
  CreateAndStart();
  qz::ComPtr<Sink> sink = Advise();
  const qz::testing::ProgramResult result =
      qz::testing::RunProgram("qzpropertymanager_helper", {"PMSiteDB", "gen_locale", "fr-CA", "gen_starting_node", "31"});
  ASSERT_EQ(0, result.status) << result.output;
  ASSERT_TRUE(sink->WaitForCalls(1));
  EXPECT_EQ(u"fr-CA", Lookup(u"gen_locale"));
  LONG node = 0;
  EXPECT_EQ(S_OK, properties_->GetLongValue(u"gen_starting_node", &node));
  EXPECT_EQ(31, node);
  EXPECT_EQ(1, sink->Calls());
}

}  // namespace
