// CoQZSQLLogSink (QZCommon.QZSQLLogSink): the log sink that stores every item its filters let pass in the
// site database's log tables, through three stored procedures on a connection borrowed from the process's
// connection pool (QZADOWrapper); an item stored by itself is one transaction, and the items of a run share
// one transaction a batch (Runs, at IQZLogItemRun below).
//
// Settings under the sink's key: DSN, UID, PWD and EventSource (each required, at most 127 characters) and
// the Filters key. The password is kept only in memory for the connection requests, wiped when the sink is
// destroyed, and never written into an item, a parameter or a file.
//
// Threads: LogItem, BeginRun and EndRun run on the logger's thread for this sink, one call at a time; the hooks run
// on the thread that drives the logger while no item flows (Destroy commits a batch a run left open). The
// back-off deadline, the batch and the checkpoint time are touched by those three calls (and Destroy) only.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/iqzlogitemrun.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzadowrapper.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzlogfilterconsumer.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"
#include "idl/qzloggerclasses.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CoQZSQLLogSink
    : public qz::ComClass<CoQZSQLLogSink, IQZServiceImpl<CoQZSQLLogSink>, IQZLogItemSink, IQZLogItemRun,
                          IQZServiceManagerImpl<CoQZSQLLogSink>,
                          qz::SupportsErrorInfo<IQZService, IQZLogItemSink, IQZServiceManager>,
                          qz::FreeThreadedMarshaler>,
      public QZLogFilterConsumer<CoQZSQLLogSink>,
      public qz::ClassMethods<CoQZSQLLogSink, IQZLogItemSink> {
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
  // The bounds of one batch within a run, and the shortest time between two checkpoints in a run.
  static constexpr size_t kMaxBatchItems = 500;
  static constexpr std::chrono::milliseconds kMaxBatchAge{250};
  static constexpr std::chrono::seconds kCheckpointPeriod{1};

  ~CoQZSQLLogSink() override;
  void FinalRelease();

  // ---- IQZLogItemSink ----------------------------------------------------------------------------------------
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
  HRESULT LogItem(IQZLogItem* pIQZLogItem) override;

  // ---- IQZLogItemRun -----------------------------------------------------------------------------------------
  // Runs (IQZLogItemRun, framework/iqzlogitemrun.h): the logger hands its queued items over in runs, and
  // within a run the sink stores them in batches, many items a transaction on one borrowed connection. Each
  // item runs its three procedures inside a savepoint of its own ("SAVEPOINT qz_log_item"): an item whose step
  // fails is rolled back to it and fails by itself, and the batch goes on. A batch is committed when the run
  // ends, and before an item once it holds kMaxBatchItems items or was begun kMaxBatchAge ago; "CHECKPOINT"
  // follows a commit when kCheckpointPeriod has passed since the last one. When the batch is lost (its commit
  // fails, with the database busy past the command time-out or full, or the database ends the transaction
  // itself, or takes no savepoints), nothing of it is stored, and its items are stored again one by one, each
  // in a transaction of its own, so that every item is stored once or fails by itself, in order. Outside a
  // run (LogItem alone) every item is stored by itself as above. During a run LogItem's S_OK means the item is
  // in the open batch; EndRun returns when the batch is committed (or was stored again item by item), counts
  // the accepted items that failed when stored again as lost, and fails with the failed commit, if any, or else
  // with the first of those failures.
  HRESULT BeginRun() override;
  HRESULT EndRun(ULONG* pcLost) override;

 protected:
  // ---- IQZServiceImpl hooks ----------------------------------------------------------------------------------
  // Lifecycle through the service template: Create reads the settings and creates the filters; Destroy
  // destroys the filters and forgets the settings. Start, Stop, Suspend and Resume have no work of their own,
  // and items are stored in every status from a successful Create until Destroy.
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override;

 private:
  // The fields of an item that its row takes.
  struct ItemInfo {
    std::u16string time_text;
    LONG category = 0;
    DWORD message = 0;
    HRESULT hr = S_OK;
  };

  // Fails with "Database Unavailable" within the back-off period.
  void CheckBackOff(const CQZMethodContext& ctx) const;
  static ItemInfo ReadInfo(const CQZMethodContext& ctx, IQZLogItem* item);
  // Borrows a connection for db; when the pool has none the back-off period starts.
  void Connect(const CQZMethodContext& ctx, QZADOWrapper& db);
  // Each item is stored through:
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
  // An item stored by itself then commits and runs "CHECKPOINT" outside the transaction (on the SQLite site
  // database the provider writes the write-ahead log into the database file; on a server that keeps its own
  // log it does nothing). An item is stored whole or, when a step fails before the commit, not at all.
  //
  // Runs the item's three procedures on db's open transaction; throws on failure.
  void WriteItem(const CQZMethodContext& ctx, IQZLogItem* item, const ItemInfo& info, QZADOWrapper& db);
  // Runs "CHECKPOINT" on db; in a run only when kCheckpointPeriod has passed since the last one.
  void Checkpoint(const CQZMethodContext& ctx, QZADOWrapper& db, bool always);
  // Stores one item that passed the filters in a transaction of its own on a connection of its own; each
  // stored item is checkpointed, or with everyCheckpoint false as a run checkpoints.
  HRESULT StoreAlone(const CQZMethodContext& ctx, IQZLogItem* item, bool everyCheckpoint);
  // StoreAlone for each item in order, each failure the item's own: counted for EndRun (run_lost_).
  void StoreEachAlone(const CQZMethodContext& ctx, const std::vector<qz::ComPtr<IQZLogItem>>& items);
  // Stores one item that passed the filters in the run's batch, opening one when none is open.
  HRESULT StoreInBatch(const CQZMethodContext& ctx, IQZLogItem* item);
  // Commits the open batch and gives its connection back; when the commit fails, stores the batch's items
  // again one by one and returns the commit's failure. S_OK when no batch is open.
  HRESULT CommitBatch(const CQZMethodContext& ctx);
  // After a failure: rolls db's transaction back and gives its connection back, the caller's error info kept;
  // the batch's connection gets its default journal setting back first.
  static void Abandon(QZADOWrapper& db, bool batch);
  // On SQLite, keeps the statement journal of a batch's transaction in memory (batch true: before Begin) or
  // puts the connection's default back (before it goes back to the pool). Every savepoint of an item copies
  // the pages it changes into that journal, which past a small size would go to a temporary file for the
  // rest of the transaction; the journal is emptied after each item, so it stays small. A database that
  // does not know the setting refuses it, and that changes nothing.
  static void KeepJournalInMemory(QZADOWrapper& db, bool batch);
  // Destroys the filters and forgets the settings (the password wiped first), after committing a batch.
  void Reset();

  // Written by OnServiceCreate and Reset (no item flows then), read by LogItem.
  bool configured_ = false;  // the settings were read: between a successful Create and Destroy
  std::u16string event_source_;
  std::u16string dsn_;
  std::u16string user_;
  std::u16string password_;  // a secret: only ever handed to the pool
  uint64_t retry_after_ = 0;  // LogItem only: monotonic ns before which no connection is tried (0: none)

  // The run and its batch (LogItem, BeginRun, EndRun, Reset).
  bool in_run_ = false;
  bool batch_open_ = false;                    // batch_db_ is connected with a transaction open
  QZADOWrapper batch_db_;                      // the batch's connection
  std::vector<qz::ComPtr<IQZLogItem>> batch_;  // the items in the open transaction, oldest first
  uint64_t batch_started_ = 0;                 // monotonic ns
  uint64_t next_checkpoint_ = 0;               // monotonic ns before which a run does not checkpoint
  ULONG run_lost_ = 0;                         // accepted items of the run that failed when stored again
  HRESULT run_failure_ = S_OK;                 // the first of those failures, and its error info
  qz::ComPtr<IErrorInfo> run_failure_info_;
};
