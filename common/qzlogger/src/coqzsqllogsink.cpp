// CoQZSQLLogSink: the SQL log sink. See coqzsqllogsink.h.
#include "coqzsqllogsink.h"

#include "base/clock.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "framework/qzadowrapper.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"
#include "framework/qzregistryreaders.h"

#include <string.h>

#include <utility>
#include <vector>

namespace {

// Both constants are the same identifier, so a reader tells the two failures apart by step text
// and HRESULT: "Item Refused" carries E_FAIL, "Database Unavailable" carries
// kHrPreconditionNotMet.
constexpr DWORD kMsgItemRefused = qz::kMsgPreconditionNotMet;  // 0xC000101D
constexpr DWORD kMsgDatabaseUnavailable = qz::kMsgPreconditionNotMet;

// explicit_bzero is used because a plain memset just before clear() could be dropped as a dead
// store. The wipe must come first, since clear() sets the size to 0. An already wiped string gives
// a length of 0, so Reset and the destructor may both call this.
void Wipe(std::u16string& secret) {
  explicit_bzero(secret.data(), secret.size() * sizeof(char16_t));
  secret.clear();
}

// True for an item that the connection pool made itself: its origin context names the pool.
bool MadeByConnectionPool(IQZLogItem* item) {
  // An item without a first context, or whose context cannot be read, counts as not made by the
  // pool and goes on to be stored.
  CLSID clsid{};
  IID iid{};
  qz::Bstr function, file, description;
  LONG line = 0;
  return item->GetContext(0, &clsid, &iid, &function, &file, &line, &description) == S_OK &&
         clsid == CLSID_QZDBConnectionPool;
}

// The savepoint of one item within a batch: the standard form, which SQLite and PostgreSQL take.
constexpr const char16_t* kSavepoint = u"SAVEPOINT qz_log_item";
constexpr const char16_t* kReleaseSavepoint = u"RELEASE SAVEPOINT qz_log_item";
constexpr const char16_t* kRollbackToSavepoint = u"ROLLBACK TO SAVEPOINT qz_log_item";

// Runs one SQL text on db's connection; a failure is chained with the step text.
void RunText(QZADOWrapper& db, const CQZMethodContext& ctx, LPCWSTR text, std::u16string_view step) {
  // The command is closed only on success. After a failure it stays open, so a caller that goes on
  // using the connection calls CloseCommand first, as StoreInBatch and KeepJournalInMemory do.
  qz::ChainIfFailed(db.CreateCommand(text, adCmdText), ctx, step);
  qz::ChainIfFailed(db.RunCommand(), ctx, step);
  qz::ChainIfFailed(db.CloseCommand(), ctx, u"Close Cmd");
}

// Adds a parameter and chains a failure with the step text.
template <class T>
void Add(QZADOWrapper& db, const CQZMethodContext& ctx, LPCWSTR name, const T& value, bool output,
         std::u16string_view step) {
  qz::ChainIfFailed(db.AddParameter(name, value, output), ctx, step);
}

}  // namespace

CoQZSQLLogSink::~CoQZSQLLogSink() { Wipe(password_); }

// Reset may commit a batch and destroy the filters; the keeper stops those calls from replacing
// the error info of the thread that happens to drop the last reference.
void CoQZSQLLogSink::FinalRelease() {
  CQZErrorInfoKeeper keep;
  Reset();
}

// ---- lifecycle hooks ---------------------------------------------------------------------------------------

HRESULT CoQZSQLLogSink::OnServiceCreate(IQZServiceManager*, LPCWSTR) {
  CQZMethodContext ctx(CLSID_QZSQLLogSink, u"OnServiceCreate");
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    const std::u16string& key_path = GetRegistryKey();
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Sink Key").Param(u"REGKEY", key_path).Throw();
    }
    struct Setting {
      LPCWSTR value;
      std::u16string* field;
      LPCWSTR step;
    } settings[] = {
        {u"DSN", &dsn_, u"DSN"},
        {u"UID", &user_, u"UID"},
        {u"PWD", &password_, u"PWD"},
        {u"EventSource", &event_source_, u"Event Source"},
    };
    // The first value that cannot be read ends the creation, and its step text names the value in
    // the error.
    for (const Setting& s : settings) {
      qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZSQLLogSink, key.Get(), key_path.c_str(), s.value, s.field,
                                                kMaxSettingChars),
                        ctx, s.step);
    }
    DWORD count = 0;
    qz::ChainIfFailed(CreateServices((key_path + u"\\Filters").c_str(), &count), ctx, u"Create Filters");
    // Set last, so LogItem stores nothing until both the settings and the filters are there.
    configured_ = true;
  });
  if (FAILED(hr)) {
    // Without the keeper, the clean-up could replace the error that tells why the creation failed.
    CQZErrorInfoKeeper keep;
    Reset();  // a sink that failed to create keeps neither filters nor credentials
  }
  return hr;
}

HRESULT CoQZSQLLogSink::OnServiceDestroy() {
  CQZErrorInfoKeeper keep;
  Reset();
  return S_OK;
}

void CoQZSQLLogSink::Reset() {
  // The batch goes first because a failed commit stores its items again on new connections, which
  // need the DSN, user and password cleared below. That may also raise run_lost_, so the run's
  // counters are reset only afterwards.
  if (batch_open_) {
    CQZMethodContext ctx(CLSID_QZSQLLogSink, u"Reset");
    if (FAILED(CommitBatch(ctx))) qz::DiscardErrorInfo();
  }
  in_run_ = false;
  run_lost_ = 0;
  run_failure_ = S_OK;
  run_failure_info_ = nullptr;
  configured_ = false;
  DestroyServices();
  Wipe(password_);
  user_.clear();
  dsn_.clear();
  event_source_.clear();
  // A sink created again tries the database at once instead of sitting out the earlier back-off.
  retry_after_ = 0;
}

// ---- IQZLogItemSink ------------------------------------------------------------------------------------------

HRESULT CoQZSQLLogSink::LogItem(IQZLogItem* pIQZLogItem) {
  return Method(u"LogItem", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    // S_OK lets the item pass, a failure code is raised, and any other success code drops the
    // item, which LogItem answers with S_OK.
    HRESULT filtered = Filter(pIQZLogItem);
    qz::ChainIfFailed(filtered, ctx, u"Check Filters");
    if (filtered != S_OK) return S_OK;
    if (MadeByConnectionPool(pIQZLogItem)) return S_FALSE;
    if (!configured_) {
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, qz::kHrPreconditionNotMet, u"Not Created")
          .Param(u"PARAM", u"DSN")
          .Throw();
    }
    return in_run_ ? StoreInBatch(ctx, pIQZLogItem) : StoreAlone(ctx, pIQZLogItem, true);
  });
}

// ---- IQZLogItemRun -------------------------------------------------------------------------------------------

HRESULT CoQZSQLLogSink::BeginRun() {
  // No connection is borrowed yet: the first item that reaches StoreInBatch opens the batch, so a
  // run whose items are all filtered out never touches the database.
  in_run_ = true;
  return S_OK;
}

HRESULT CoQZSQLLogSink::EndRun(ULONG* pcLost) {
  return MethodOf<IQZLogItemRun>(u"EndRun", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pcLost, u"pcLost");
    // The commit must come before run_lost_ is read, because storing the items of a failed batch
    // again is what raises the count. For example, when a commit fails and 2 of its 10 items fail
    // again, EndRun returns the commit's failure with *pcLost 2; if all 10 are stored, it returns
    // that failure with 0.
    HRESULT committed = CommitBatch(ctx);
    in_run_ = false;
    *pcLost = std::exchange(run_lost_, 0);
    // The count, the code and the error info are all taken out here, so the next run starts from
    // zero.
    qz::ComPtr<IErrorInfo> first = std::move(run_failure_info_);
    const HRESULT first_failure = std::exchange(run_failure_, S_OK);
    if (SUCCEEDED(committed) && *pcLost > 0) {
      // The commit went through, but items the run had accepted failed when they were stored again.
      SetErrorInfo(0, first.Get());
      qz::ChainIfFailed(first_failure, ctx, u"Store Again");
    }
    return committed;
  });
}

// ---- storing -------------------------------------------------------------------------------------------------

HRESULT CoQZSQLLogSink::StoreAlone(const CQZMethodContext& ctx, IQZLogItem* item, bool everyCheckpoint) {
  QZADOWrapper db;  // outlives the frame: the clean-up below rolls back and gives the connection back
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    CheckBackOff(ctx);
    const ItemInfo info = ReadInfo(ctx, item);
    Connect(ctx, db);
    qz::ChainIfFailed(db.BeginTransaction(), ctx, u"Begin");
    WriteItem(ctx, item, info, db);
    qz::ChainIfFailed(db.CommitTransaction(), ctx, u"Commit");
    Checkpoint(ctx, db, everyCheckpoint);
    qz::ChainIfFailed(db.Close(), ctx, u"Close");
  });
  // Passing false leaves the journal setting alone, since only a batch's connection had it
  // changed.
  if (FAILED(hr)) Abandon(db, false);
  return hr;
}

// When the database is out of reach, the first item's failed Connect starts the back-off and the
// rest fail in CheckBackOff without another attempt. With 500 items, run_lost_ grows by 500, and
// if none was lost before, EndRun gets the connection failure rather than "Database Unavailable".
void CoQZSQLLogSink::StoreEachAlone(const CQZMethodContext& ctx, const std::vector<qz::ComPtr<IQZLogItem>>& items) {
  for (const auto& item : items) {
    const HRESULT hr = StoreAlone(ctx, item.Get(), false);
    if (SUCCEEDED(hr)) continue;
    // That item is lost by itself, after LogItem had accepted it: EndRun counts it, with the first failure.
    if (run_lost_++ == 0) {
      run_failure_ = hr;
      run_failure_info_ = nullptr;
      // GetErrorInfo also takes the object off the thread, so either branch leaves no stale error
      // info behind for the next item.
      GetErrorInfo(0, run_failure_info_.GetAddressOf());
    } else {
      qz::DiscardErrorInfo();
    }
  }
}

HRESULT CoQZSQLLogSink::StoreInBatch(const CQZMethodContext& ctx, IQZLogItem* item) {
  // The limits are tested only when an item arrives; no timer runs. With 500 items held, the next
  // one commits them and opens a new batch, while a batch that gets no further items waits for
  // EndRun.
  if (batch_open_ && (batch_.size() >= kMaxBatchItems ||
                      qz::MonotonicNanos() - batch_started_ >= static_cast<uint64_t>(
                                                                   std::chrono::nanoseconds(kMaxBatchAge).count()))) {
    // Dropping this error loses no count: CommitBatch has already stored the items again where
    // needed and added those that failed to run_lost_.
    if (FAILED(CommitBatch(ctx))) qz::DiscardErrorInfo();  // concerns the earlier items, not this one
  }
  QZADOWrapper& db = batch_db_;

  // The two flags choose the recovery: neither set, the transaction was not touched; both set,
  // rolling back to the savepoint may save the batch; only the first set, the batch is given up.
  bool writing = false;       // the item's savepoint was asked for
  bool in_savepoint = false;  // and is there
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    CheckBackOff(ctx);
    // Reading the item before anything is sent means an unreadable item fails by itself and leaves
    // an open batch as it was.
    const ItemInfo info = ReadInfo(ctx, item);
    if (!batch_open_) {
      Connect(ctx, db);
      // This has to come before the transaction begins, because SQLite refuses to change
      // temp_store inside one.
      KeepJournalInMemory(db, true);
      qz::ChainIfFailed(db.BeginTransaction(), ctx, u"Begin");
      batch_open_ = true;
      batch_started_ = qz::MonotonicNanos();
    }
    // Set before the savepoint is requested, since a failed statement can itself spoil the
    // transaction; PostgreSQL, for one, then refuses further work until a rollback.
    writing = true;
    RunText(db, ctx, kSavepoint, u"Savepoint");
    in_savepoint = true;
    WriteItem(ctx, item, info, db);
    RunText(db, ctx, kReleaseSavepoint, u"Release Savepoint");
  });
  if (SUCCEEDED(hr)) {
    // The item is kept until the commit, so that it can be stored again if the transaction is
    // lost.
    batch_.emplace_back(item);
    return S_OK;
  }
  if (!writing) {
    if (!batch_open_) Abandon(db, true);  // no connection or no transaction: the item failed as it would alone
    return hr;
  }
  if (in_savepoint) {
    CQZErrorInfoKeeper keep;  // the item's failure is the result
    HRESULT undone = qz::FunctionFrame(ctx, [&] {
      db.CloseCommand();  // the failed step's
      RunText(db, ctx, kRollbackToSavepoint, u"Rollback Savepoint");
      // Rolling back to a savepoint leaves it in place. Releasing it keeps savepoints of the same
      // name from piling up as items fail.
      RunText(db, ctx, kReleaseSavepoint, u"Release Savepoint");
    });
    if (SUCCEEDED(undone)) return hr;  // the batch goes on without this item
    qz::DiscardErrorInfo();
  }
  // The batch is lost with its transaction (the database ended it, the connection broke, or it takes no
  // savepoints): its items and this one are stored again, each by itself.
  qz::DiscardErrorInfo();
  std::vector<qz::ComPtr<IQZLogItem>> items = std::move(batch_);
  batch_.clear();
  batch_open_ = false;
  // The connection goes back before the items are stored again, as StoreAlone borrows its own and
  // the open transaction could block its writes.
  Abandon(db, true);
  StoreEachAlone(ctx, items);
  // This item's failure is returned to LogItem's caller directly and so is not added to run_lost_,
  // which counts only items already accepted. With 3 items in the batch, those 3 are stored first
  // and this one fourth, which keeps the order.
  return StoreAlone(ctx, item, false);
}

HRESULT CoQZSQLLogSink::CommitBatch(const CQZMethodContext& ctx) {
  if (!batch_open_) return S_OK;
  // The batch is taken out and marked closed before anything can fail, so no path commits or
  // stores these items twice.
  std::vector<qz::ComPtr<IQZLogItem>> items = std::move(batch_);
  batch_.clear();
  batch_open_ = false;
  QZADOWrapper& db = batch_db_;
  bool committed = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(db.CommitTransaction(), ctx, u"Commit");
    // From here on the rows are in the database. A failing checkpoint or close is still returned,
    // but the items must not be stored again, or they would be there twice.
    committed = true;
    Checkpoint(ctx, db, false);
    KeepJournalInMemory(db, false);
    qz::ChainIfFailed(db.Close(), ctx, u"Close");
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;  // the commit's failure is the result
    Abandon(db, true);
    if (!committed) StoreEachAlone(ctx, items);  // nothing of the batch was stored
  }
  return hr;
}

void CoQZSQLLogSink::Abandon(QZADOWrapper& db, bool batch) {
  CQZErrorInfoKeeper keep;  // the failure's item stays the thread's error info
  // The rollback's result is ignored, as the caller already has a failure to report. It must
  // precede the journal setting, which cannot be changed while the transaction is open.
  db.RollbackTransaction();  // also covers a wrapper that never connected or never began
  qz::DiscardErrorInfo();
  if (batch) KeepJournalInMemory(db, false);
  HRESULT closed = db.Close();
  if (FAILED(closed)) {
    // A failed close is logged under its own context instead of being returned, so the failure
    // that led here remains the result.
    CQZMethodContext close_ctx(CLSID_QZSQLLogSink, u"LogItem");
    qz::LoggingFrame(close_ctx, [&] { qz::ChainIfFailed(closed, close_ctx, u"Close"); });
  }
}

void CoQZSQLLogSink::KeepJournalInMemory(QZADOWrapper& db, bool batch) {
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(CLSID_QZSQLLogSink, u"KeepJournalInMemory");
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    db.CloseCommand();
    RunText(db, ctx, batch ? u"PRAGMA temp_store = MEMORY" : u"PRAGMA temp_store = DEFAULT", u"Temp Store");
  });
  if (FAILED(hr)) qz::DiscardErrorInfo();  // a database without the setting: nothing to change
}

void CoQZSQLLogSink::CheckBackOff(const CQZMethodContext& ctx) const {
  const uint64_t now = qz::MonotonicNanos();
  if (retry_after_ != 0 && now < retry_after_) {
    // The wait is given in whole milliseconds: 59.5 seconds left gives 59500. It cannot exceed the
    // 60-second period, so it fits a LONG.
    qz::ErrorItem(ctx, kMsgDatabaseUnavailable, qz::kHrPreconditionNotMet, u"Database Unavailable", qz::kCategoryDatabase)
        .Param(u"RETRY_IN_MS", static_cast<LONG>((retry_after_ - now) / 1000000))
        .Throw();
  }
}

CoQZSQLLogSink::ItemInfo CoQZSQLLogSink::ReadInfo(const CQZMethodContext& ctx, IQZLogItem* item) {
  FILETIME time{};
  LONG code = 0;
  ItemInfo info;
  qz::ChainIfFailed(item->GetInfo(&time, &info.category, &code, &info.hr), item, ctx, u"GetInfo");
  info.time_text = CQZDateTime(time).Format();
  // The code is held unsigned so that the shift by 30 in WriteItem brings in zeros; on a negative
  // LONG, 0xC000101D would give -1 instead of 3.
  info.message = static_cast<DWORD>(code);
  return info;
}

void CoQZSQLLogSink::Connect(const CQZMethodContext& ctx, QZADOWrapper& db) {
  HRESULT connected = db.Connect(dsn_.c_str(), user_.c_str(), password_.c_str());
  if (FAILED(connected)) {
    // Count the period from the failure: the pool may have spent a while on its own attempts.
    retry_after_ = qz::MonotonicNanos() + static_cast<uint64_t>(std::chrono::nanoseconds(kBackOffPeriod).count());
    qz::ChainIfFailed(connected, ctx, u"Connect");
  }
  // Any successful connection ends the back-off, so the next failure starts a full period of its
  // own.
  retry_after_ = 0;
}

void CoQZSQLLogSink::Checkpoint(const CQZMethodContext& ctx, QZADOWrapper& db, bool always) {
  const uint64_t now = qz::MonotonicNanos();
  if (!always && now < next_checkpoint_) return;
  // The time moves on before the statement runs, so a failed checkpoint is not retried on the next
  // commit either. After one at 0 ms, commits at 250, 500 and 750 ms skip it and one at 1000 ms
  // runs it. The initial 0 lets the first commit through.
  next_checkpoint_ = now + static_cast<uint64_t>(std::chrono::nanoseconds(kCheckpointPeriod).count());
  RunText(db, ctx, u"CHECKPOINT", u"Checkpoint Log");
}

void CoQZSQLLogSink::WriteItem(const CQZMethodContext& ctx, IQZLogItem* item, const ItemInfo& info, QZADOWrapper& db) {
  qz::ChainIfFailed(db.CreateCommand(u"usp_logitem_add", adCmdStoredProc), ctx, u"Create Cmd");
  qz::ChainIfFailed(db.AddReturnValueParameter(), ctx, u"return value");
  // The code is split over two parameters: 0xC000101D is sent as code 4125 (0x101D) and type 3,
  // and the bits between them are not stored.
  Add(db, ctx, u"@ai_code", static_cast<LONG>(info.message & 0xFFFF), false, u"Code");
  Add(db, ctx, u"@ai_type", static_cast<LONG>(info.message >> 30), false, u"Code");
  Add(db, ctx, u"@ai_category", info.category, false, u"Category");
  Add(db, ctx, u"@ac_datetime", info.time_text.c_str(), false, u"DateTime");
  Add(db, ctx, u"@ai_hresult", static_cast<LONG>(info.hr), false, u"hResult");
  Add(db, ctx, u"@ac_source", event_source_.c_str(), false, u"Source");
  // The empty GUID only gives the output parameter its type and room; the procedure's value is
  // read back below and ties the context and parameter rows to this item.
  Add(db, ctx, u"@ai_logitem_id", GUID{}, true, u"LogItem ID");
  qz::ChainIfFailed(db.RunCommand(), ctx, u"Execute");
  LONG result = 0;
  qz::ChainIfFailed(db.GetParameterValue(u"RETURN_VALUE", &result), ctx, u"Get Result");
  // The procedure can refuse an item while the command itself succeeds, so the return value is
  // checked before the new identifier is used.
  if (result != 0) {
    qz::ErrorItem(ctx, kMsgItemRefused, E_FAIL, u"Item Refused", qz::kCategoryDatabase)
        .Param(u"RETURN_VALUE", result)
        .Throw();
  }
  GUID id{};
  qz::ChainIfFailed(db.GetParameterValue(u"@ai_logitem_id", &id), ctx, u"Get LogItem ID");
  qz::ChainIfFailed(db.CloseCommand(), ctx, u"Close Cmd");

  // Contexts are read until GetContext answers something other than S_OK, so an item without any
  // adds no row here. The item counts from 0 and the table from 1: context 0 is stored with index
  // 1.
  for (LONG i = 0;; ++i) {
    CLSID clsid{};
    IID iid{};
    qz::Bstr function, file, description;
    LONG line = 0;
    if (item->GetContext(i, &clsid, &iid, &function, &file, &line, &description) != S_OK) break;
    qz::ChainIfFailed(db.CreateCommand(u"usp_logitem_add_context", adCmdStoredProc), ctx, u"Create Cmd");
    Add(db, ctx, u"@ai_logitem_id", id, false, u"Log Item ID");
    Add(db, ctx, u"@ai_index", static_cast<LONG>(i + 1), false, u"Context ID");
    Add(db, ctx, u"@ac_object_guid", clsid, false, u"CLSID");
    Add(db, ctx, u"@ac_object_iid", iid, false, u"IID");
    Add(db, ctx, u"@ac_function_name", function.ToU16().c_str(), false, u"Function Name");
    Add(db, ctx, u"@ac_file_name", file.ToU16().c_str(), false, u"File Name");
    Add(db, ctx, u"@ai_line_number", line, false, u"Line Number");
    Add(db, ctx, u"@ac_description", description.ToU16().c_str(), false, u"Description");
    Add(db, ctx, u"@ai_context_id", static_cast<LONG>(0), true, u"Context ID");
    qz::ChainIfFailed(db.RunCommand(), ctx, u"Execute");
    qz::ChainIfFailed(db.CloseCommand(), ctx, u"Close Cmd");
  }

  // Parameters end the same way, at the first answer other than S_OK. No index is passed for them,
  // so their order is carried only by the order of the calls.
  for (LONG i = 0;; ++i) {
    qz::Bstr name, value;
    if (item->GetParam(i, &name, &value) != S_OK) break;
    qz::ChainIfFailed(db.CreateCommand(u"usp_logitem_add_param", adCmdStoredProc), ctx, u"Create Cmd");
    Add(db, ctx, u"@ai_logitem_id", id, false, u"Log Item ID");
    Add(db, ctx, u"@ac_param_name", name.ToU16().c_str(), false, u"Name");
    Add(db, ctx, u"@ac_param_value", value.ToU16().c_str(), false, u"Value");
    Add(db, ctx, u"@ai_value_id", static_cast<LONG>(0), true, u"Param ID");
    qz::ChainIfFailed(db.RunCommand(), ctx, u"Execute");
    qz::ChainIfFailed(db.CloseCommand(), ctx, u"Close Cmd");
  }
}
