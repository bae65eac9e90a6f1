// CoQZSQLLogSink (QZCommon.QZSQLLogSink): the log sink that stores every item its filters let pass in the
// site database's log tables, through three stored procedures on a connection borrowed from the process's
// connection pool (QZADOWrapper), one transaction per item:
//
//   usp_logitem_add          RETURN_VALUE, @ai_code (the code's low 16 bits), @ai_type (bits 31-30: 3 error,
//                            2 warning, 1 information), @ai_category, @ac_datetime (the item's UTC time as
//                            "MM/DD/YYYY hh:mm:ss.fff"), @ai_hresult, @ac_source (EventSource),
//                            @ai_logitem_id (output: the new item's GUID)
//   usp_logitem_add_context  per context, origin first: @ai_logitem_id, @ai_index (from 1), @ac_object_guid,
//                            @ac_object_iid, @ac_function_name, @ac_file_name, @ai_line_number,
//                            @ac_description, @ai_context_id (output, passed as 0, not read)
//   usp_logitem_add_param    per parameter, in order: @ai_logitem_id, @ac_param_name, @ac_param_value,
//                            @ai_value_id (output, passed as 0, not read)
//
// then commits and runs "CHECKPOINT" outside the transaction (on the SQLite site database the provider
// writes the write-ahead log into the database file; on a server that keeps its own log it does nothing).
// An item is stored whole or, when a step fails before the commit, not at all.
//
// Settings under the sink's key: DSN, UID, PWD and EventSource (each required, at most 127 characters) and
// the Filters key. The password is kept only in memory for the connection requests, wiped when the sink is
// destroyed, and never written into an item, a parameter or a file.
//
// LogItem returns S_OK when the item was stored or the filters dropped it, S_FALSE for an item the sink does
// not store by design (see below), and the failure otherwise, its item left on the thread: a refused item
// (usp_logitem_add returning non-zero: "Item Refused", category 4), any failed step, chained with its step
// text. While the database is out of reach the sink does not hold the logger's thread for every item: when
// it cannot get a connection it stops trying for kBackOffPeriod on the platform's time source, and items in
// that period fail at once with "Database Unavailable" (category 4, 0xC000101D, 0xC0040400) and are lost
// for this sink; the first item after the period tries again.
//
// Items that the connection pool made itself (their origin context names CLSID_QZDBConnectionPool, such as
// its "Connection Attempts Failed" report) are not stored: they report on the road this sink depends on,
// and storing them would borrow from the pool again and feed each failure back into the next. The other
// sinks still receive them.
//
// Lifecycle through the service template: Create reads the settings and creates the filters; Destroy
// destroys the filters and forgets the settings. Start, Stop, Suspend and Resume have no work of their own,
// and items are stored in every status from a successful Create until Destroy.
//
// Threads: LogItem runs on the logger's worker thread, one item at a time; the hooks run on the thread that
// drives the logger while no item flows. The back-off deadline is touched by LogItem only.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzlogfilterconsumer.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"
#include "idl/qzloggerclasses.h"

#include <chrono>
#include <cstdint>
#include <string>

class QZADOWrapper;

class CoQZSQLLogSink
    : public qz::ComClass<CoQZSQLLogSink, IQZServiceImpl<CoQZSQLLogSink>, IQZLogItemSink,
                          IQZServiceManagerImpl<CoQZSQLLogSink>,
                          qz::SupportsErrorInfo<IQZService, IQZLogItemSink, IQZServiceManager>,
                          qz::FreeThreadedMarshaler>,
      public QZLogFilterConsumer<CoQZSQLLogSink> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSQLLogSink,
      .progid = u"QZCommon.QZSQLLogSink",
      .version_independent_progid = u"QZCommon.QZSQLLogSink",
      .description = u"QZSQLLogSink Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonLogSinkCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // The longest value read for each setting.
  static constexpr DWORD kMaxSettingChars = 127;
  // How long the sink stops trying after it could not get a connection.
  static constexpr std::chrono::seconds kBackOffPeriod{60};

  ~CoQZSQLLogSink() override;
  void FinalRelease();

  // ---- IQZLogItemSink ----------------------------------------------------------------------------------------
  HRESULT LogItem(IQZLogItem* pIQZLogItem) override;

 protected:
  // ---- IQZServiceImpl hooks ----------------------------------------------------------------------------------
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override;

 private:
  // Stores one item that passed the filters, on `db`; throws on failure.
  void StoreItem(const CQZMethodContext& ctx, IQZLogItem* item, QZADOWrapper& db);
  // Destroys the filters and forgets the settings (the password wiped first).
  void Reset();

  // Written by OnServiceCreate and Reset (no item flows then), read by LogItem.
  bool configured_ = false;  // the settings were read: between a successful Create and Destroy
  std::u16string event_source_;
  std::u16string dsn_;
  std::u16string user_;
  std::u16string password_;  // a secret: only ever handed to the pool
  uint64_t retry_after_ = 0;  // LogItem only: monotonic ns before which no connection is tried (0: none)
};
