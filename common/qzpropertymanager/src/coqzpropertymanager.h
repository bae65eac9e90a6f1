// CoQZPropertyManager (QZCommon.QZPropertyManager): one host's database-owned settings, a table of keyword
// and value texts that the host's configured query returns. The rendering producer and the data-collection
// agent each create one, drive it through IQZService with their own registry key, read values by keyword
// through IQZPropertyManager and advise on IQZConfigurationEvents to hear of reloads.
//
// Configuration, below "<host key>\Property Manager" (HKEY_LOCAL_MACHINE), strings of at most 127
// characters, none with a default: "DSN", "UserId" and "Password" (passed to the process's connection pool)
// and "SQL_String" (the query; its rows have the columns property_keyword and property_value, read as text,
// each trimmed of spaces and tabs at both ends; a later row with the same keyword wins, a row whose keyword
// is NULL is skipped, a NULL value is stored as empty text). The password is never logged.
//
// Life: Create loads the table (a failed load fails Create and leaves no table) and creates the named event
// "cfg_reload"; Start runs the reload thread; Stop ends it and empties the table; a Start after a Stop loads
// the table again before it reports Running; Destroy closes the event and lets the pool go. Resume, and the
// "cfg_reload" event while the thread runs, reload: the whole new table replaces the old one at once, and
// then every advised sink hears ConfigurationDataChanged; a reload that fails in any way keeps the old table.
//
// "cfg_reload" may be set by any process of the site's service group (named objects are reachable by the
// site's accounts only). Reloads it triggers are spaced at least kReloadSpacingMs apart, from the end of one
// to the start of the next: however often it is set, one reload runs per interval, and a set that comes
// during the interval is served when the interval ends.
//
// Lookups compare keywords exactly (case-sensitive, no trimming) and may come from any thread at any time.
//
// Lock order: reload_mutex_ (one load at a time; guards the settings) before the object lock (the table, the
// pool reference, the event handle and the sink list). Sinks are called with neither held.
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"
#include "kernel/handle.h"
#include "qzpropertymanagereventcp.h"

#include <map>
#include <mutex>
#include <string>

class CoQZPropertyManager
    : public qz::ComClass<CoQZPropertyManager, IQZPropertyManager, IQZServiceImpl<CoQZPropertyManager>,
                          IQZMonitorImpl<CoQZPropertyManager>,
                          qz::SupportsErrorInfo<IQZService, IQZPropertyManager, IQZMonitor>, IConnectionPointContainer,
                          qz::FreeThreadedMarshaler>,
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZPropertyManager, IQZPropertyManager> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZPropertyManager,
      .progid = u"QZCommon.QZPropertyManager",
      .description = u"QZPropertyManager Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // The shortest time between the end of one reload that "cfg_reload" asked for and the start of the next.
  static constexpr DWORD kReloadSpacingMs = 1000;
  // The longest text of each registry value.
  static constexpr DWORD kMaxSettingChars = 127;

  CoQZPropertyManager() : events_(this) {}

  void FinalRelease();

  // ---- IQZPropertyManager ----------------------------------------------------------------------------------
  HRESULT GetStringValue(LPCWSTR lpstrAttributeName, BSTR* bstrValue) override;
  HRESULT GetLongValue(LPCWSTR lpstrAttributeName, LONG* lValue) override;

  // ---- IConnectionPointContainer: one point, for IQZConfigurationEvents ------------------------------------
  QZ_CONNECTION_POINT_MAP(events_.Point())

 protected:
  // ---- IQZServiceImpl hooks --------------------------------------------------------------------------------
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override;
  HRESULT OnServiceStart() override;
  HRESULT OnServiceStop() override;
  HRESULT OnServiceSuspend(LONG nTimePeriod) override;
  // The reload: also what the reload thread runs for "cfg_reload".
  HRESULT OnServiceResume() override;

  // ---- CQZWorkerThread -------------------------------------------------------------------------------------
  DWORD RunThread() override;

 private:
  using Table = std::map<std::u16string, std::u16string>;  // keyword to value, plain code-unit order

  // Reads DSN, UserId and Password (with reload_mutex_ held).
  HRESULT LoadRegistryValues();
  // Loads the rows of SQL_String into `table` through a pooled connection (with reload_mutex_ held); the
  // connection goes back to the pool on every path.
  HRESULT LoadAttributeMap(Table& table);
  // Registry settings and table into a fresh table, which then replaces the live one (one load at a time).
  HRESULT LoadTable();
  HRESULT CreateEvents();
  HRESULT DestroyEvents();
  // Looks a keyword up: true with its value copied out, or false after logging the miss.
  bool Find(const CQZMethodContext& ctx, LPCWSTR keyword, std::u16string* value);
  // Empties the live table and lets the pool go (under the object lock; released outside it).
  void ForgetTable(bool release_pool);

  QZPropertyManagerEventCP events_;  // its sink list is guarded by the object lock

  std::mutex reload_mutex_;
  std::u16string settings_key_;  // guarded by reload_mutex_: "<host key>\Property Manager"
  std::u16string dsn_;           // guarded by reload_mutex_
  std::u16string user_id_;       // guarded by reload_mutex_
  std::u16string password_;      // guarded by reload_mutex_; wiped when the object lets it go

  // Guarded by the object lock.
  Table table_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  HANDLE reload_event_ = nullptr;
  bool reload_on_start_ = false;  // Stop emptied the table: the next Start loads it again
};
