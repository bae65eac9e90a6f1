// CoQZDBConnectionPool: lending, testing, opening and closing pooled connections, and the idle check; see
// coqzdbconnectionpool.h.
#include "coqzdbconnectionpool.h"

#include "ado/datasource.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "com/variant.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"
#include "kernel/wait.h"
#include "qzavailabilityprobe.h"
#include "registry/registry.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzcreateinstance.h"

#include <algorithm>
#include <cstdint>
#include <source_location>
#include <utility>

namespace {

constexpr uint64_t kNanosPerMs = 1000000;
constexpr uint64_t kNanosPerMinute = 60 * 1000 * kNanosPerMs;
constexpr uint64_t kTicksPerMinute = 60ull * 10000000ull;  // FILETIME ticks of 100 ns
// Registry values above this are not representable in the pool's signed 32-bit settings.
constexpr DWORD kLargestSetting = 0x7FFFFFFF;
// The characters a "Database" value may have, as the ODBC definition's 256-byte buffer held them.
constexpr DWORD kMaxDatabaseChars = 255;

constexpr const char16_t* kOdbcDataSourcesKey = u"Software\\ODBC\\ODBC.INI\\";

using qz::LogIfFailed;

// Closes an open connection; a failure is logged with its ADO error report under `step`. A connection that
// is already closed is left alone.
void CloseConnection(_Connection* connection, const CQZMethodContext& ctx, std::u16string_view step,
                     std::source_location loc = std::source_location::current()) {
  if (!connection) return;
  LONG state = adStateOpen;
  if (SUCCEEDED(connection->get_State(&state)) && state == adStateClosed) return;
  LogIfFailed(connection->Close(), qz::AdoObject(connection), ctx, step, loc);
}

// Builds the ADO error report of a failed call and drops it: the failure is expected and handled, and the
// connection's Errors collection and the thread are left clean.
void DiscardAdoReport(HRESULT hr, _Connection* connection, const CQZMethodContext& ctx, std::u16string_view step,
                      std::source_location loc = std::source_location::current()) {
  qz::ComPtr<IQZErrorInfo> report;
  qz::AddADOErrorParams(hr, connection, IID__Connection, ctx, static_cast<LONG>(loc.line()), qz::SourceFileName(loc),
                        step, &report);
  qz::DiscardErrorInfo();
}

// "Connect failed after NN attempts": two digits for 0 to 99, else the number as it is.
std::u16string AttemptsText(LONG attempts) {
  std::u16string count;
  if (attempts >= 0 && attempts <= 99) {
    count = {static_cast<char16_t>(u'0' + attempts / 10), static_cast<char16_t>(u'0' + attempts % 10)};
  } else {
    for (char c : std::to_string(attempts)) count += static_cast<char16_t>(c);
  }
  return u"Connect failed after " + count + u" attempts";
}

// Registry values of the settings: a missing value or one out of range keeps *setting.
void ReadSetting(HKEY key, const std::u16string& path, LPCWSTR name, DWORD lowest, DWORD* setting) {
  DWORD value = 0;
  if (QueryDWORDFromRegistry(CLSID_QZDBConnectionPool, key, path.c_str(), name, &value) == S_OK && value >= lowest &&
      value <= kLargestSetting)
    *setting = value;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------------

void CoQZDBConnectionPool::FinalRelease() {
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(CLSID_QZDBConnectionPool, u"FinalRelease");
  const HRESULT hr = Reset();
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgReset, hr, u"Reset", qz::kCategoryStatus).Log();
  StopAndJoin();  // the thread uses the table and its lock
}

// ---- IQZDBConnectionPool ----------------------------------------------------------------------------------------

HRESULT CoQZDBConnectionPool::Create(LPCWSTR lpcwstrRegKey) {
  return MethodOf<IQZDBConnectionPool>(u"Create", [&](const CQZMethodContext& ctx) -> HRESULT {
    std::lock_guard lock(table_lock_);
    if (GetThreadHandle()) return S_FALSE;  // running: configured already
    qz::ChainIfFailed(LoadRegistryValues(lpcwstrRegKey ? lpcwstrRegKey : kDefaultRegistryKey), ctx, u"Load Registry");
    last_connection_id_ = 0;
    const HRESULT started = CQZWorkerThread::Start();
    if (started != S_OK) {  // S_FALSE: a thread abandoned by an earlier stop has not ended, none was started
      qz::ErrorItem(ctx, qz::kMsgStartThread, FAILED(started) ? started : E_FAIL, u"Start Thread").Throw();
    }
    return S_OK;
  });
}

HRESULT CoQZDBConnectionPool::Destroy() {
  return MethodOf<IQZDBConnectionPool>(u"Destroy", [&](const CQZMethodContext& ctx) {
    const HRESULT hr = Reset();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgReset, hr, u"Reset", qz::kCategoryStatus).Throw();
  });
}

HRESULT CoQZDBConnectionPool::RequestConnection(LPCWSTR inSZDSN, LPCWSTR inSZUserName, LPCWSTR inSZPassWord,
                                                IUnknown** ppUnkADOConnection, LONG* plConnectionID) {
  // A failed request leaves null and 0, whatever the failure.
  if (ppUnkADOConnection) *ppUnkADOConnection = nullptr;
  if (plConnectionID) *plConnectionID = 0;
  return MethodOf<IQZDBConnectionPool>(u"RequestConnection", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, inSZDSN != nullptr, u"inSZDSN");
    qz::CheckParameter(ctx, inSZUserName != nullptr, u"inSZUserName");
    qz::CheckParameter(ctx, inSZPassWord != nullptr, u"inSZPassWord");
    qz::CheckPointer(ctx, ppUnkADOConnection, u"pUnkADOConnection");
    qz::CheckPointer(ctx, plConnectionID, u"plConnectionID");
    Lend(ctx, inSZDSN, inSZUserName, inSZPassWord, kDefaultAttempts, ppUnkADOConnection, plConnectionID);
  });
}

HRESULT CoQZDBConnectionPool::RequestConnectionEx(LPCWSTR inSZDSN, LONG lAttempts, IUnknown** ppUnkADOConnection,
                                                  LONG* plConnectionID) {
  if (ppUnkADOConnection) *ppUnkADOConnection = nullptr;
  if (plConnectionID) *plConnectionID = 0;
  return MethodOf<IQZDBConnectionPool>(u"RequestConnectionEx", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, inSZDSN != nullptr, u"inSZDSN");
    qz::CheckPointer(ctx, ppUnkADOConnection, u"pUnkADOConnection");
    qz::CheckPointer(ctx, plConnectionID, u"plConnectionID");
    Lend(ctx, inSZDSN, u"", u"", lAttempts, ppUnkADOConnection, plConnectionID);
  });
}

HRESULT CoQZDBConnectionPool::ReleaseConnection(LONG lConnectionID) {
  return MethodOf<IQZDBConnectionPool>(u"ReleaseConnection", [&](const CQZMethodContext&) {
    std::lock_guard lock(table_lock_);
    auto it = table_.find(lConnectionID);
    if (it != table_.end() && it->second) it->second->in_use = false;  // the last hand-out time stays
  });
}

// ---- lending ------------------------------------------------------------------------------------------------------

void CoQZDBConnectionPool::Lend(const CQZMethodContext& ctx, LPCWSTR dsn, LPCWSTR user, LPCWSTR password,
                                LONG attempts, IUnknown** ppUnk, LONG* pId) {
  {
    std::lock_guard lock(table_lock_);
    if (!GetThreadHandle()) qz::ChainIfFailed(Create(nullptr), ctx, u"Create");
  }
  qz::ComPtr<IUnknown> connection;
  LONG id = 0;
  const HRESULT available = CheckAvailability(dsn, user, password, &connection, &id);
  // A broken check is logged and the request goes on with a new connection, so S_OK always means that a
  // connection is in hand.
  LogIfFailed(available, ctx, u"Checking Availability");
  if (available != S_OK) {
    connection = nullptr;
    qz::ChainIfFailed(CreateConnection(dsn, user, password, attempts, &connection, &id), ctx,
                      u"Create New Connection");
  }
  *ppUnk = connection.Detach();
  *pId = id;
}

HRESULT CoQZDBConnectionPool::CheckAvailability(LPCWSTR dsn, LPCWSTR user, LPCWSTR password, IUnknown** ppUnk,
                                                LONG* pId) {
  CQZMethodContext ctx(CLSID_QZDBConnectionPool, u"CheckAvailability");
  if (ppUnk) *ppUnk = nullptr;
  if (pId) *pId = 0;
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, dsn != nullptr, u"inSZDSN");
    qz::CheckParameter(ctx, user != nullptr, u"inSZUserName");
    qz::CheckParameter(ctx, password != nullptr, u"inSZPassWord");
    qz::CheckPointer(ctx, ppUnk, u"ppUnkADOConnection");
    qz::CheckPointer(ctx, pId, u"plConnectionID");

    std::lock_guard lock(table_lock_);
    for (auto it = table_.begin(); it != table_.end();) {
      CQZPooledConnection* entry = it->second.get();
      if (!entry) {
        it = table_.erase(it);
        continue;
      }
      if (entry->in_use || !entry->Matches(dsn, user, password)) {
        ++it;
        continue;
      }
      qz::ComPtr<_Recordset> probe;
      qz::CreateInstanceOrRaise(ctx, CLSID_Recordset, &probe,
                                u"CoCreate ADORecordset while checking validity of connection");
      const qz::Variant source(qz::pool::AvailabilityProbe(entry->database, entry->sqlite));
      const qz::Variant active(static_cast<IDispatch*>(entry->connection.Get()));
      HRESULT hr = probe->Open(source, active, adOpenForwardOnly, adLockReadOnly, adCmdText);
      if (FAILED(hr)) {
        // The connection no longer reaches its database: drop it and try the next candidate.
        DiscardAdoReport(hr, entry->connection, ctx, u"Opening ADORecordset");
        CloseConnection(entry->connection, ctx, u"Close ADOConnection");
        it = table_.erase(it);
        qz::ErrorItem(ctx, qz::kMsgConnectionDropped, S_OK, u"", qz::kCategoryDatabase).Log();
        continue;
      }
      qz::DiscardErrorInfo();
      LogIfFailed(probe->Close(), qz::AdoObject(entry->connection), ctx, u"Close ADORecordset");
      hr = entry->connection->QueryInterface(ppUnk);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IUnknown interface").Param(u"IID", IID_IUnknown).Throw();
      }
      *pId = it->first;
      entry->last_assigned = qz::WallTicks();
      entry->in_use = true;
      return S_OK;
    }
    return S_FALSE;
  });
}

HRESULT CoQZDBConnectionPool::CreateConnection(LPCWSTR dsn, LPCWSTR user, LPCWSTR password, LONG attempts,
                                               IUnknown** ppUnk, LONG* pId) {
  CQZMethodContext ctx(CLSID_QZDBConnectionPool, u"CreateConnection");
  if (ppUnk) *ppUnk = nullptr;
  if (pId) *pId = 0;
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, dsn != nullptr, u"inSZDSN");
    qz::CheckParameter(ctx, user != nullptr, u"inSZUserName");
    qz::CheckParameter(ctx, password != nullptr, u"inSZPassWord");
    qz::CheckPointer(ctx, ppUnk, u"ppUnkADOConnection");
    qz::CheckPointer(ctx, pId, u"plConnectionID");

    DWORD connection_timeout = 0, command_timeout = 0;
    {
      std::lock_guard lock(table_lock_);
      connection_timeout = connection_timeout_;
      command_timeout = command_timeout_;
    }
    auto entry = std::make_unique<CQZPooledConnection>(dsn, user, password);
    qz::ChainIfFailed(FindDatabase(entry.get()), ctx, u"Find database associated with DSN.");
    entry->in_use = true;
    entry->created = entry->last_assigned = qz::WallTicks();

    qz::ComPtr<_Connection> connection;
    qz::CreateInstanceOrRaise(ctx, CLSID_Connection, &connection,
                              u"CoCreateInstance for ADOConnection Object Failed");
    qz::ChainAdoIfFailed(connection->put_ConnectionTimeout(static_cast<LONG>(connection_timeout)), connection,
                         IID__Connection, ctx, u"Connection timeout");

    // Each try runs in a frame of its own, which leaves its failure on the thread for the report below.
    HRESULT latest = S_OK;
    bool opened = false;
    const qz::Bstr source(dsn), uid(user), pwd(password);
    for (LONG attempt = 0; attempt < attempts; ++attempt) {
      latest = qz::FunctionFrame(ctx, [&] {
        qz::ChainAdoIfFailed(connection->Open(source, uid, pwd, adConnectUnspecified), connection, IID__Connection,
                             ctx, u"Opening ADOConnection.");
      });
      if (SUCCEEDED(latest)) {
        qz::DiscardErrorInfo();
        opened = true;
        break;
      }
      if (attempt + 1 < attempts) Sleep(kPauseBetweenAttemptsMs);
    }
    if (!opened) {
      const HRESULT failure = FAILED(latest) ? latest : E_FAIL;
      LogIfFailed(failure, ctx, u"Connection Attempts Failed");
      qz::ErrorItem(ctx, qz::kMsgNoConnection, failure, u"No Connection", qz::kCategoryDatabase)
          .Param(u"DESCRIPTION", AttemptsText(attempts))
          .Param(u"SOURCE", u"DBConnectionPool")
          .Throw();
    }

    // From here on a failure closes the new connection again; nothing of it stays in the table.
    try {
      qz::ChainAdoIfFailed(connection->put_CommandTimeout(static_cast<LONG>(command_timeout)), connection,
                           IID__Connection, ctx, u"Command timeout");
      std::lock_guard lock(table_lock_);
      const LONG id = NextConnectionId();
      if (table_.count(id)) {
        CloseConnection(connection, ctx, u"Closing ADOConnection");
        qz::ErrorItem(ctx, qz::kMsgInsert, E_FAIL, u"Inserting").Throw();
      }
      qz::ComPtr<IUnknown> lent;
      const HRESULT hr = connection->QueryInterface(&lent);
      if (FAILED(hr)) {
        CloseConnection(connection, ctx, u"QZDBConnectionPool::CreateConnection: QI");
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_FAIL, u"IUnknown interface of pConnection")
            .Param(u"IID", IID_IUnknown)
            .Throw();
      }
      entry->connection = connection;
      table_.emplace(id, std::move(entry));
      last_connection_id_ = id;
      *ppUnk = lent.Detach();
      *pId = id;
    } catch (...) {
      CQZErrorInfoKeeper keep;
      CloseConnection(connection, ctx, u"Closing ADOConnection");
      throw;
    }
  });
}

LONG CoQZDBConnectionPool::NextConnectionId() {
  // Identifiers stay positive: after the largest one the count starts again at 1.
  return last_connection_id_ == INT32_MAX ? 1 : last_connection_id_ + 1;
}

HRESULT CoQZDBConnectionPool::FindDatabase(CQZPooledConnection* pConnection) {
  CQZMethodContext ctx(CLSID_QZDBConnectionPool, u"FindDatabase");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pConnection != nullptr, u"pConnection");
    const std::u16string path = kOdbcDataSourcesKey + pConnection->data_source;
    qz::ScopedRegKey key;
    // Not a system DSN (or a connection string): no database to name in the probe.
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return;
    std::u16string database;
    HRESULT hr = QueryStringFromRegistry(CLSID_QZDBConnectionPool, key.Get(), path.c_str(), u"Database", &database,
                                         kMaxDatabaseChars);
    if (FAILED(hr)) {
      // The key names the data source text, which may be a connection string: never show its password.
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, hr, u"Query Database")
          .Param(u"RegKey", qz::ado::WithoutPassword(path))
          .Param(u"RegValue", u"Database")
          .Throw();
    }
    std::u16string driver;
    const bool sqlite =
        QueryStringFromRegistry(CLSID_QZDBConnectionPool, key.Get(), path.c_str(), u"Driver", &driver) == S_OK &&
        driver == qz::ado::kSqliteDriverName;
    qz::DiscardErrorInfo();  // a missing Driver value is no failure
    pConnection->database = std::move(database);
    pConnection->sqlite = sqlite;
    const LONG rc = key.Close();
    if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, HRESULT_FROM_WIN32(rc), u"Close registry key").Throw();
  });
}

HRESULT CoQZDBConnectionPool::LoadRegistryValues(LPCWSTR pwszRegistryKey) {
  CQZMethodContext ctx(CLSID_QZDBConnectionPool, u"LoadRegistryValues");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszRegistryKey != nullptr, u"pwszRegistryKey");
    const std::u16string path = std::u16string(pwszRegistryKey) + u"\\Connection Pool";
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return;
    std::lock_guard lock(table_lock_);
    ReadSetting(key.Get(), path, u"Connection Timeout", 0, &connection_timeout_);
    ReadSetting(key.Get(), path, u"Command Timeout", 0, &command_timeout_);
    ReadSetting(key.Get(), path, u"Dormancy Period", 1, &dormancy_period_);
    qz::DiscardErrorInfo();  // missing values keep the settings
    const LONG rc = key.Close();
    if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, HRESULT_FROM_WIN32(rc), u"Close registry key").Throw();
  });
}

HRESULT CoQZDBConnectionPool::Reset() {
  CQZMethodContext ctx(CLSID_QZDBConnectionPool, u"Reset");
  return qz::FunctionFrame(ctx, [&] {
    if (GetThreadHandle()) {
      const HRESULT hr = CQZWorkerThread::Stop();
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStopThread, hr, u"Stop Thread").Log();
      // A thread that ended by itself (a failed wait) keeps its handle through Stop; collect it, so that the
      // next Create starts a new one.
      if (hr == S_FALSE && GetThreadHandle()) StopAndJoin();
    }
    Table closing;
    {
      std::lock_guard lock(table_lock_);
      closing.swap(table_);
      last_connection_id_ = 0;
    }
    for (auto& [id, entry] : closing) {
      if (entry) CloseConnection(entry->connection, ctx, u"Connection close");
    }
  });
}

// ---- the idle check -----------------------------------------------------------------------------------------------

DWORD CoQZDBConnectionPool::RunThread() {
  CQZMethodContext ctx(CLSID_QZDBConnectionPool, u"RunThread");
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&] {
    uint64_t period = 0;
    {
      std::lock_guard lock(table_lock_);
      period = std::min<uint64_t>(dormancy_period_, UINT64_MAX / kNanosPerMinute / 2) * kNanosPerMinute;
    }
    // The checks keep their own schedule: a probe answered in between does not move the next one.
    uint64_t next_check = qz::MonotonicNanos() + period;
    const HANDLE handles[] = {GetStopEvent(), GetQueryStatusEvent()};
    for (;;) {
      const uint64_t now = qz::MonotonicNanos();
      if (now >= next_check) {
        LogIfFailed(CheckConnectionActivity(), ctx, u"CheckConnectionActivity");
        next_check += ((now - next_check) / period + 1) * period;
        continue;
      }
      const DWORD woke = qz::WaitForMultipleObjectsUntil(2, handles, FALSE, next_check);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_OBJECT_0 + 1) {
        SetQueryStatusAnswer(0);
        QueryStatusComplete();
      } else if (woke == WAIT_FAILED) {
        qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"WaitForMultipleObjects").Throw();
      }
    }
  }));
}

HRESULT CoQZDBConnectionPool::CheckConnectionActivity() {
  CQZMethodContext ctx(CLSID_QZDBConnectionPool, u"CheckConnectionActivity");
  return qz::FunctionFrame(ctx, [&] {
    const uint64_t now = qz::WallTicks();
    std::lock_guard lock(table_lock_);
    const uint64_t period = uint64_t{dormancy_period_} * kTicksPerMinute;
    LONG index = 0;  // entries visited in this pass, the closed ones included
    for (auto it = table_.begin(); it != table_.end(); ++index) {
      CQZPooledConnection* entry = it->second.get();
      if (!entry) {
        it = table_.erase(it);
        continue;
      }
      const uint64_t test_time =
          entry->last_assigned > UINT64_MAX - period ? UINT64_MAX : entry->last_assigned + period;
      if (entry->in_use || test_time >= now) {
        ++it;
        continue;
      }
      qz::ErrorItem(ctx, qz::kMsgDormantConnectionClosed, S_OK, u"", qz::kCategoryDatabase)
          .Param(u"Map Item Index", index)
          .Param(u"Last Assigned", qz::TicksToFileTime(entry->last_assigned))
          .Param(u"Test Time", qz::TicksToFileTime(test_time))
          .Param(u"Current Time", qz::TicksToFileTime(now))
          .Param(u"Last Conn ID", last_connection_id_)
          .Log();
      CloseConnection(entry->connection, ctx, u"Close ADOConnection");
      it = table_.erase(it);
    }
  });
}
