// CoQZPropertyManager: lookups, loading the keyword table, the service hooks and the reload thread; see
// coqzpropertymanager.h.
#include "coqzpropertymanager.h"

#include "ado/datasource.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "com/wstring.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"
#include "framework/qzstringutil.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzcreateinstance.h"

#include <algorithm>
#include <cstdint>
#include <source_location>
#include <utility>

namespace {

constexpr uint64_t kNanosPerMs = 1000000;
constexpr std::u16string_view kBlanks = u" \t";

using qz::LogIfFailed;

// Opens HKEY_LOCAL_MACHINE\path for reading into key; a failure raises 0xC0001008 "PropMgr" naming the key.
void OpenSettingsKey(const CQZMethodContext& ctx, const std::u16string& path, qz::ScopedRegKey& key,
                     std::source_location loc = std::source_location::current()) {
  const LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(rc), u"PropMgr", qz::kCategoryError, loc)
        .Param(u"KEY", path)
        .Throw();
  }
}

// Reads a string value of at most kMaxSettingChars characters; a failure is chained with the value's name.
std::u16string ReadSetting(const CQZMethodContext& ctx, const qz::ScopedRegKey& key, const std::u16string& path,
                           LPCWSTR name, std::source_location loc = std::source_location::current()) {
  std::u16string value;
  qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZPropertyManager, key.Get(), path.c_str(), name, &value,
                                            CoQZPropertyManager::kMaxSettingChars),
                    ctx, name, loc);
  return value;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------------

void CoQZPropertyManager::FinalRelease() {
  CQZErrorInfoKeeper keep;
  StopAndJoin();  // the reload thread uses the table, the pool and the event
  ForgetTable(true);
  DestroyEvents();
  std::lock_guard settings(reload_mutex_);
  qz::ado::WipeSecret(password_);
}

// ---- lookups -----------------------------------------------------------------------------------------------------

bool CoQZPropertyManager::Find(const CQZMethodContext& ctx, LPCWSTR keyword, std::u16string* value) {
  {
    qz::ObjectLockGuard lock(this);
    auto it = table_.find(keyword);
    if (it != table_.end()) {
      *value = it->second;
      return true;
    }
  }
  qz::ErrorItem(ctx, qz::kMsgPropertyNotFound, S_OK, u"", qz::kCategoryStatus).Param(u"Property Name", keyword).Log();
  return false;
}

HRESULT CoQZPropertyManager::GetStringValue(LPCWSTR lpstrAttributeName, BSTR* bstrValue) {
  return Method(u"GetStringValue", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, lpstrAttributeName != nullptr, u"lpstrAttributeName");
    qz::CheckParameter(ctx, bstrValue != nullptr, u"bstrValue");
    std::u16string value;
    if (!Find(ctx, lpstrAttributeName, &value)) return S_FALSE;
    qz::Bstr copy(value);  // an empty value is an empty string, not a null one
    if (copy.IsNull()) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate Value").Throw();
    *bstrValue = copy.Detach();
    return S_OK;
  });
}

HRESULT CoQZPropertyManager::GetLongValue(LPCWSTR lpstrAttributeName, LONG* lValue) {
  return Method(u"GetLongValue", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, lpstrAttributeName != nullptr, u"lpstrAttributeName");
    qz::CheckParameter(ctx, lValue != nullptr, u"lValue");
    std::u16string value;
    if (!Find(ctx, lpstrAttributeName, &value)) return S_FALSE;
    *lValue = qz::WToI(value);
    return S_OK;
  });
}

// ---- loading the table ------------------------------------------------------------------------------------------

HRESULT CoQZPropertyManager::LoadRegistryValues() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"LoadRegistryValues");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    OpenSettingsKey(ctx, settings_key_, key);
    // Values read before a failure keep their new text.
    dsn_ = ReadSetting(ctx, key, settings_key_, u"DSN");
    user_id_ = ReadSetting(ctx, key, settings_key_, u"UserId");
    std::u16string password = ReadSetting(ctx, key, settings_key_, u"Password");
    qz::ado::WipeSecret(password_);
    password_ = std::move(password);
  });
}

HRESULT CoQZPropertyManager::LoadAttributeMap(Table& table) {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"LoadAttributeMap");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZDBConnectionPool> pool;
    {
      qz::ObjectLockGuard lock(this);
      pool = pool_;
    }
    qz::ComPtr<IQZTelePrompter> rows;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &rows, u"CoCreate CLSID_QZTelePrompter Object");
    qz::ChainIfFailed(rows->Create(), rows, ctx, u"TP Create");
    qz::CheckPointer(ctx, pool.Get(), u"pool");

    qz::ComPtr<IUnknown> connection;
    LONG id = 0;
    qz::ChainIfFailed(pool->RequestConnection(dsn_.c_str(), user_id_.c_str(), password_.c_str(), &connection, &id),
                      pool, ctx, u"Get Conn");
    try {
      std::u16string sql;
      {
        qz::ScopedRegKey key;
        OpenSettingsKey(ctx, settings_key_, key);
        sql = ReadSetting(ctx, key, settings_key_, u"SQL_String");
      }
      qz::ChainIfFailed(rows->LoadDBWithConn(connection, sql.c_str()), rows, ctx, u"LoadDBWithConnection");
      LONG count = 0;
      qz::ChainIfFailed(rows->GetRowCount(&count), rows, ctx, u"GetRowCount");
      // A query that gives no rows is a failure, never an empty configuration.
      if (count <= 0) qz::ErrorItem(ctx, qz::kMsgNoRows, E_FAIL, u"No Rows", qz::kCategoryDatabase).Throw();
      for (LONG row = 0; row < count; ++row) {
        qz::Bstr keyword, value;
        qz::ChainIfFailed(rows->GetBSTRValue(u"property_keyword", row, &keyword), rows, ctx, u"Get property keyword");
        qz::ChainIfFailed(rows->GetBSTRValue(u"property_value", row, &value), rows, ctx, u"Get property value");
        if (keyword.IsNull()) continue;
        table[TrimString(keyword.View(), kBlanks, kBlanks)] = TrimString(value.View(), kBlanks, kBlanks);
      }
      qz::ErrorItem(ctx, qz::kMsgRowCount, S_OK, u"Row Count", qz::kCategoryDatabase).Param(u"ROWCOUNT", count).Log();
      qz::ChainIfFailed(rows->Destroy(), rows, ctx, u"Destroy");
    } catch (...) {
      CQZErrorInfoKeeper keep;
      connection = nullptr;
      const HRESULT released = pool->ReleaseConnection(id);
      if (FAILED(released)) qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(released, pool, ctx, u"Release Conn"); });
      throw;
    }
    rows = nullptr;
    connection = nullptr;
    qz::ChainIfFailed(pool->ReleaseConnection(id), pool, ctx, u"Release Conn");
  });
}

HRESULT CoQZPropertyManager::LoadTable() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"LoadTable");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard one_load(reload_mutex_);
    qz::ChainIfFailed(LoadRegistryValues(), ctx, u"Get registry values");
    Table fresh;
    qz::ChainIfFailed(LoadAttributeMap(fresh), ctx, u"Load Attributes");
    {
      qz::ObjectLockGuard lock(this);
      table_.swap(fresh);
      reload_on_start_ = false;
    }
  });  // the old table goes here, outside the object lock
}

HRESULT CoQZPropertyManager::CreateEvents() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"CreateEvents");
  return qz::FunctionFrame(ctx, [&] {
    // Manual reset, not signalled; an event another process already made is opened. The platform keeps named
    // objects to the site's accounts.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kQZConfigReloadEventName);
    if (!event) {
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create New Transfer Event").Throw();
    }
    qz::ObjectLockGuard lock(this);
    if (reload_event_) CloseHandle(reload_event_);
    reload_event_ = event;
  });
}

HRESULT CoQZPropertyManager::DestroyEvents() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"DestroyEvents");
  return qz::FunctionFrame(ctx, [&] {
    HANDLE event = nullptr;
    {
      qz::ObjectLockGuard lock(this);
      event = std::exchange(reload_event_, nullptr);
    }
    if (event && !CloseHandle(event)) {
      qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"Close New Transfer Event").Log();
    }
  });
}

void CoQZPropertyManager::ForgetTable(bool release_pool) {
  Table old;
  qz::ComPtr<IQZDBConnectionPool> pool;
  {
    qz::ObjectLockGuard lock(this);
    old.swap(table_);
    if (release_pool) pool = std::move(pool_);
  }
}

// ---- service hooks ----------------------------------------------------------------------------------------------

HRESULT CoQZPropertyManager::OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pManager != nullptr, u"pManager");
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegistryKey");
    try {
      {
        std::lock_guard settings(reload_mutex_);
        settings_key_ = pwszRegKey;
        if (!settings_key_.empty() && settings_key_.back() != u'\\') settings_key_ += u'\\';
        settings_key_ += u"Property Manager";
        qz::ChainIfFailed(LoadRegistryValues(), ctx, u"Get registry values");
      }
      qz::ComPtr<IQZDBConnectionPool> pool;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZDBConnectionPool, &pool,
                                u"CoCreate CLSID_QZDBConnectionPool Object");
      // A host that created the pool first keeps its own settings (the pool answers S_FALSE).
      qz::ChainIfFailed(pool->Create(nullptr), pool, ctx, u"Create");
      {
        qz::ObjectLockGuard lock(this);
        pool_ = std::move(pool);
      }
      qz::ChainIfFailed(LoadTable(), ctx, u"Loading attribute map");
      qz::ChainIfFailed(CreateEvents(), ctx, u"CreateEvents");
    } catch (...) {
      CQZErrorInfoKeeper keep;
      ForgetTable(true);
      throw;
    }
  });
}

HRESULT CoQZPropertyManager::OnServiceDestroy() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"OnServiceDestroy");
  return qz::FunctionFrame(ctx, [&] {
    ForgetTable(true);
    {
      std::lock_guard settings(reload_mutex_);
      qz::ado::WipeSecret(password_);
    }
    qz::ChainIfFailed(DestroyEvents(), ctx, u"DestroyEvents");
  });
}

HRESULT CoQZPropertyManager::OnServiceStart() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"OnServiceStart");
  return qz::FunctionFrame(ctx, [&] {
    bool reload = false;
    {
      qz::ObjectLockGuard lock(this);
      reload = reload_on_start_;
    }
    // A restarted service must not run without its configuration.
    if (reload) qz::ChainIfFailed(OnServiceResume(), ctx, u"Reload on restart");
    const HRESULT started = CQZWorkerThread::Start();
    if (started != S_OK) {  // S_FALSE: a thread of an earlier start has not ended, so none was started
      qz::ErrorItem(ctx, qz::kMsgStartThread, FAILED(started) ? started : E_FAIL, u"Start Thread").Throw();
    }
  });
}

HRESULT CoQZPropertyManager::OnServiceStop() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"OnServiceStop");
  return qz::FunctionFrame(ctx, [&] {
    // Without the object lock: a reload in progress needs it to finish. Emptying the table afterwards keeps a
    // reload that was running from filling it again.
    const HRESULT stopped = CQZWorkerThread::Stop();
    if (FAILED(stopped)) qz::ErrorItem(ctx, qz::kMsgStopThread, stopped, u"Stop Thread").Throw();
    ForgetTable(false);
    qz::ObjectLockGuard lock(this);
    reload_on_start_ = true;
  });
}

HRESULT CoQZPropertyManager::OnServiceSuspend(LONG) { return S_OK; }

HRESULT CoQZPropertyManager::OnServiceResume() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"OnServiceResume");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(LoadTable(), ctx, u"Load Attributes");
    qz::ErrorItem(ctx, qz::kMsgReloaded, S_OK, u"", qz::kCategoryStatus).Log();
    LogIfFailed(events_.Fire_ConfigurationDataChanged(), ctx, u"Fire Events");
  });
}

// ---- the reload thread --------------------------------------------------------------------------------------------

DWORD CoQZPropertyManager::RunThread() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"RunThread");
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&] {
    HANDLE reload = nullptr;
    {
      qz::ObjectLockGuard lock(this);
      reload = reload_event_;
    }
    // A request made while no thread ran is dropped.
    if (!ResetEvent(reload)) {
      qz::ErrorItem(ctx, qz::kMsgResetEvent, qz::HResultFromLastError(), u"Reset Event").Throw();
    }
    const HANDLE stop = GetStopEvent();
    const HANDLE probe = GetQueryStatusEvent();
    uint64_t next_reload = 0;  // monotonic time before which "cfg_reload" is not looked at
    for (;;) {
      const uint64_t now = qz::MonotonicNanos();
      DWORD woke = WAIT_FAILED;
      if (now < next_reload) {
        // Spacing reloads: only stop and the probe are served until the interval ends; a request set meanwhile
        // stays set (manual reset) and is seen right after.
        const HANDLE handles[] = {stop, probe};
        woke = qz::WaitForMultipleObjectsUntil(2, handles, FALSE, next_reload);
        if (woke == WAIT_OBJECT_0 + 1) woke = WAIT_OBJECT_0 + 2;
      } else {
        const HANDLE handles[] = {stop, reload, probe};
        woke = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
      }
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_OBJECT_0 + 2) {
        SetQueryStatusAnswer(0);
        QueryStatusComplete();
      } else if (woke == WAIT_OBJECT_0 + 1) {
        // A failed reload is logged and the thread waits for the next request.
        qz::LoggingFrame(ctx, [&] {
          qz::ErrorItem(ctx, qz::kMsgReloadRequested, S_OK, u"", qz::kCategoryStatus).Log();
          if (!ResetEvent(reload)) {
            qz::ErrorItem(ctx, qz::kMsgResetEvent, qz::HResultFromLastError(), u"Reset Event").Throw();
          }
          qz::ChainIfFailed(OnServiceSuspend(0), ctx, u"OnServiceSuspend");
          qz::ChainIfFailed(OnServiceResume(), ctx, u"OnServiceResume");
        });
        next_reload = qz::MonotonicNanos() + uint64_t{kReloadSpacingMs} * kNanosPerMs;
      } else if (woke == WAIT_FAILED) {
        qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Main Thread").Throw();
      }
    }
  }));
}
