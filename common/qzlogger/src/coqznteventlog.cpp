// CoQZNTEventLog: the event-log sink. See coqznteventlog.h.
#include "coqznteventlog.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/marshal.h"
#include "com/taskmem.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "framework/iqzlogitemaccount.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "framework/qzparamtext.h"
#include "framework/qzplugin.h"
#include "framework/qzregistryreaders.h"
#include "registry/classes.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

constexpr DWORD kMsgNoEventSource = qz::kMsgPreconditionNotMet;     // 0xC000101D

bool IsOneOf(tagQZServiceStatusCode s, std::initializer_list<tagQZServiceStatusCode> set) {
  for (auto x : set) {
    if (s == x) return true;
  }
  return false;
}

// The event type of a message code: its severity bits 31 and 30.
WORD EventTypeOf(DWORD code) {
  // The error test comes first because error codes also have bit 31 set. 0xC000101D has both bits
  // and is an error, 0x8000102D has only bit 31 and is a warning, and 0x40001065 has only bit 30
  // and falls through to information.
  if ((code & 0xC0000000u) == 0xC0000000u) return EVENTLOG_ERROR_TYPE;
  if (code & 0x80000000u) return EVENTLOG_WARNING_TYPE;
  return EVENTLOG_INFORMATION_TYPE;
}

// The name a context's class is shown with: its registered ProgID, else its CLSID as braced text.
std::u16string ClassText(REFCLSID clsid) {
  LPOLESTR progid = nullptr;
  // ProgIDFromCLSID allocates the text with the COM task allocator, so it is copied before
  // CoTaskMemFree. An unregistered class takes the fallback below and nothing has to be freed.
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progid)) && progid) {
    std::u16string text = progid;
    CoTaskMemFree(progid);
    return text;
  }
  return qz::GuidToString(clsid);
}

std::u16string VersionText(WORD a, WORD b, WORD c, WORD d) {
  std::string text = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  // Digits and dots are ASCII, so widening char by char gives correct UTF-16.
  return std::u16string(text.begin(), text.end());
}

}  // namespace

void CoQZNTEventLog::FinalRelease() {
  CQZErrorInfoKeeper keep;
  // A sink released while registered (its Stop was never called) still gives its source back.
  DeregisterSource();
  DestroyServices();
  manager_ = nullptr;
}

// Shared path of the lifecycle methods: checks the status, sets the transitional one, runs the
// work and sets the final one. Work reports failure by throwing, which skips the final status;
// Method turns that into the HRESULT tested below. SSC_Invalid_e as "during" means there is no
// transitional status. None of the accepted sets passed in this file contains a failed status, so
// an object that reaches one refuses further lifecycle calls and is cleaned up by FinalRelease.
template <class Work>
HRESULT CoQZNTEventLog::Lifecycle(LPCWSTR method, std::initializer_list<tagQZServiceStatusCode> accepted,
                                  tagQZServiceStatusCode during, tagQZServiceStatusCode after,
                                  tagQZServiceStatusCode failed, Work&& work) {
  HRESULT hr = Method(method, [&](const CQZMethodContext& ctx) {
    if (!IsOneOf(status_, accepted)) {
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Check Status", qz::kCategoryStatus).Throw();
    }
    if (during != SSC_Invalid_e) status_ = during;
    work(ctx);
    status_ = after;
  });
  // With a transitional status, a refused call leaves the status alone: Start while Running throws
  // before "during" is set, and Running is not Starting, so it stays Running. Without one (Create,
  // Destroy), a failure of either kind, a refused status included, ends in the failed status.
  if (FAILED(hr) && (during == SSC_Invalid_e || status_ == during)) status_ = failed;
  return hr;
}

// ---- IQZService --------------------------------------------------------------------------------------------

HRESULT CoQZNTEventLog::Create(IQZServiceManager* pManager, LPCWSTR pwszRegistryKey) {
  // The parameters are checked in a frame of their own, before the status is looked at, so a null
  // argument ends in CreateFailed whatever the status was.
  HRESULT hr = Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pManager != nullptr, u"pManager");
    qz::CheckParameter(ctx, pwszRegistryKey != nullptr, u"pwszRegistryKey");
  });
  if (FAILED(hr)) {
    status_ = SSC_CreateFailed_e;
    return hr;
  }
  return Lifecycle(u"Create", {SSC_Invalid_e, SSC_Destroyed_e}, SSC_Invalid_e, SSC_Created_e, SSC_CreateFailed_e,
                   [&](const CQZMethodContext& c) {
                     qz::ComPtr<IQZServiceManager> manager;
                     HRESULT query = pManager->QueryInterface(&manager);
                     if (FAILED(query)) {
                       qz::ErrorItem(c, qz::kMsgQueryInterface, query, u"QI Manager")
                           .Param(u"IID", IID_IQZServiceManager)
                           .Throw();
                     }
                     // Set before the steps that can still fail: the error items below name
                     // registry_key_ as REGKEY. After a failed Create both members stay set until
                     // the object is released.
                     manager_ = manager;
                     registry_key_ = pwszRegistryKey;

                     qz::ScopedRegKey key;
                     if (key.OpenForRead(HKEY_LOCAL_MACHINE, pwszRegistryKey) != ERROR_SUCCESS) {
                       qz::ErrorItem(c, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Sink Key")
                           .Param(u"REGKEY", registry_key_)
                           .Throw();
                     }
                     std::u16string source;
                     if (FAILED(QueryStringFromRegistry(CLSID_QZNTEventLog, key.Get(), pwszRegistryKey,
                                                        u"EventSource", &source, kMaxEventSourceChars))) {
                       qz::DiscardErrorInfo();  // the reader's own item gives way to the sink's
                       qz::ErrorItem(c, qz::kMsgQueryRegistryValue, E_FAIL, u"Query EventSource")
                           .Param(u"REGKEY", registry_key_)
                           .Param(u"REGVALUE", u"EventSource")
                           .Throw();
                     }
                     event_source_ = source;
                     // The filters are loaded by path rather than through this key, so it is not
                     // needed past this point.
                     key.Close();

                     // The count is not looked at afterwards; only the result of CreateServices
                     // decides whether Create succeeds.
                     DWORD count = 0;
                     qz::ChainIfFailed(CreateServices((registry_key_ + u"\\Filters").c_str(), &count), c,
                                       u"Create Filters");
                   });
}

// Accepted only from Stopped, by which time the source has been given back. event_source_ keeps
// its old text, which the next successful Create replaces.
HRESULT CoQZNTEventLog::Destroy() {
  return Lifecycle(u"Destroy", {SSC_Stopped_e}, SSC_Invalid_e, SSC_Destroyed_e, SSC_DestroyFailed_e,
                   [&](const CQZMethodContext&) {
                     // The filters go with the configuration they came from: a later Create reads them anew.
                     DestroyServices();
                     manager_ = nullptr;
                     registry_key_.clear();
                   });
}

HRESULT CoQZNTEventLog::Start() {
  return Lifecycle(u"Start", {SSC_Created_e, SSC_Stopped_e}, SSC_Starting_e, SSC_Running_e, SSC_StartFailed_e,
                   [&](const CQZMethodContext& c) { qz::ChainIfFailed(RegisterSource(), c, u"RegSource"); });
}

HRESULT CoQZNTEventLog::Stop() {
  // DeregisterSource returns S_OK in every case, so its result is not checked: a last batch that
  // cannot be written does not turn a stop into StopFailed.
  return Lifecycle(u"Stop", {SSC_Running_e, SSC_Suspended_e}, SSC_Stopping_e, SSC_Stopped_e, SSC_StopFailed_e,
                   [&](const CQZMethodContext&) { DeregisterSource(); });
}

// Gives the source back just as Stop does, so LogItem fails with "No Event Source" while
// suspended. The source name is kept, and Resume registers it again.
HRESULT CoQZNTEventLog::Suspend(LONG) {
  return Lifecycle(u"Suspend", {SSC_Running_e}, SSC_Suspending_e, SSC_Suspended_e, SSC_SuspendFailed_e,
                   [&](const CQZMethodContext&) { DeregisterSource(); });
}

HRESULT CoQZNTEventLog::Resume() {
  return Lifecycle(u"Resume", {SSC_Suspended_e}, SSC_Resuming_e, SSC_Running_e, SSC_ResumeFailed_e,
                   [&](const CQZMethodContext& c) { qz::ChainIfFailed(RegisterSource(), c, u"RegSource"); });
}

HRESULT CoQZNTEventLog::QueryStatus(tagQZServiceStatusCode* pnStatusCode) {
  return Method(u"QueryStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnStatusCode, u"pnStatusCode");
    *pnStatusCode = status_;
  });
}

HRESULT CoQZNTEventLog::RegisterSource() {
  CQZMethodContext ctx(CLSID_QZNTEventLog, u"RegisterSource");
  return qz::FunctionFrame(ctx, [&] {
    HANDLE handle = RegisterEventSourceW(nullptr, event_source_.c_str());
    if (!handle) qz::ErrorItem(ctx, qz::kMsgRegister, E_FAIL, u"Register").Throw();
    // The log has opened (or made) its store by now, when this process writes it at all.
    const std::string path = qz::eventlog::EventLogPath();
    // AT_EACCESS tests with the effective user and group ids, the ones that apply when the file is
    // really opened. A file that is absent, or not both readable and writable, gives false. The
    // answer is kept until the next registration, and CheckStoreTookRecords consults it after each
    // write.
    store_takes_records_ = faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    // The new handle is in place before the old one is closed, so the member does not hold a
    // closed handle in between.
    HANDLE old = event_source_handle_.exchange(handle);
    if (old) DeregisterEventSource(old);
  });
}

// Runs after the report call has succeeded: that success alone does not show that the store took
// the records. When the store was not accessible at registration, the write is turned into an
// access-denied failure, with RECORDS giving the number concerned (1 for a single item, the batch
// size for a batch).
void CoQZNTEventLog::CheckStoreTookRecords(const CQZMethodContext& ctx, DWORD records) {
  if (store_takes_records_) return;
  qz::ErrorItem(ctx, qz::kMsgReportLogItem, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), u"Report Log Item")
      .Param(u"RECORDS", records)
      .Param(u"LOG", u"system log only")
      .Throw();
}

HRESULT CoQZNTEventLog::DeregisterSource() {
  // Records still batched go out first, because WriteBatch needs the handle that is cleared below.
  if (!batch_.empty()) {
    CQZErrorInfoKeeper keep;
    CQZMethodContext ctx(CLSID_QZNTEventLog, u"DeregisterSource");
    if (FAILED(WriteBatch(ctx))) qz::DiscardErrorInfo();
  }
  // The exchange leaves null behind, so a second call, such as FinalRelease after Stop, finds
  // nothing to close.
  HANDLE handle = event_source_handle_.exchange(nullptr);
  if (handle) DeregisterEventSource(handle);
  return S_OK;
}

// ---- IQZLogItemSink ------------------------------------------------------------------------------------------

HRESULT CoQZNTEventLog::LogItem(IQZLogItem* pIQZLogItem) {
  return MethodOf<IQZLogItemSink>(u"LogItem", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    HANDLE handle = event_source_handle_;
    if (!handle) {
      qz::ErrorItem(ctx, kMsgNoEventSource, qz::kHrPreconditionNotMet, u"No Event Source")
          .Param(u"PARAM", u"m_hEventSource")
          .Throw();
    }
    // Three outcomes: a failure is chained and fails the item, S_OK lets it through, and any other
    // success code means it is filtered out, which the caller sees as success.
    HRESULT filtered = Filter(pIQZLogItem);
    qz::ChainIfFailed(filtered, ctx, u"Check Filters");
    if (filtered != S_OK) return;

    FILETIME time{};
    LONG category = 0, code = 0;
    HRESULT item_hr = S_OK;
    qz::ChainIfFailed(pIQZLogItem->GetInfo(&time, &category, &code, &item_hr), pIQZLogItem, ctx, u"GetInfo");

    Record record;
    // The code arrives as a signed LONG; the cast keeps its bits, so the severity test in
    // EventTypeOf works on codes that are negative as a LONG.
    record.message = static_cast<DWORD>(code);
    record.type = EventTypeOf(record.message);
    record.category = static_cast<WORD>(category);
    record.strings = RecordStrings(pIQZLogItem, time);
    // An operator's item is written as the operator's record (the log keeps those to their share).
    if (qz::ComPtr<IQZLogItemAccount> account; SUCCEEDED(pIQZLogItem->QueryInterface(&account))) {
      qz::Bstr name;
      // Only S_OK counts as having an account. Otherwise record.account stays empty, which later
      // selects the write without an account.
      if (account->GetOperatorAccount(&name) == S_OK) record.account = name.ToU16();
    }
    const uint32_t hr_bits = static_cast<uint32_t>(item_hr);
    // Stores the item's HRESULT low byte first whatever the machine's byte order: E_FAIL,
    // 0x80004005, becomes 05 40 00 80.
    for (int i = 0; i < 4; ++i) record.data[i] = static_cast<BYTE>(hr_bits >> (8 * i));
    if (in_run_) {
      // A full or too old batch is written before this record joins it. Age is checked only when
      // another item arrives, with no timer behind it; what remains at the end of the run is
      // written by EndRun.
      if (!batch_.empty() &&
          (batch_.size() >= kMaxBatchRecords ||
           qz::MonotonicNanos() - batch_started_ >= static_cast<uint64_t>(std::chrono::nanoseconds(kMaxBatchAge).count()))) {
        // Read before WriteBatch, which empties batch_ whether or not the write succeeds.
        const size_t batched = batch_.size();
        const HRESULT written = WriteBatch(ctx);
        if (FAILED(written)) {  // concerns the earlier items, not this one: EndRun tells of them
          qz::DiscardErrorInfo();
          // Only the first failure of the run is kept, while the lost counts add up.
          if (run_lost_ == 0) run_failure_ = written;
          run_lost_ += static_cast<ULONG>(batched);
        }
      }
      if (batch_.empty()) batch_started_ = qz::MonotonicNanos();
      batch_.push_back(std::move(record));
      // Success here means batched, not written; a later failure of the write shows in EndRun's
      // count.
      return;
    }
    // The pointers borrow the text in record.strings, so record must stay unchanged until the
    // report call returns.
    std::vector<LPCWSTR> pointers;
    for (const auto& text : record.strings) pointers.push_back(text.c_str());
    const EVENTREPORT report{record.type,        record.category, record.message,
                             static_cast<WORD>(pointers.size()), pointers.data(), sizeof record.data,
                             record.data,        record.account.empty() ? nullptr : record.account.c_str()};
    // ReportEventW has no argument for an account, so a record with one goes through ReportEventsW
    // as a batch of one.
    if (!(record.account.empty()
              ? ReportEventW(handle, record.type, record.category, record.message, nullptr,
                             static_cast<WORD>(pointers.size()), sizeof record.data, pointers.data(), record.data)
              : ReportEventsW(handle, 1, &report))) {
      qz::ErrorItem(ctx, qz::kMsgReportLogItem, qz::HResultFromLastError(), u"Report Log Item").Throw();
    }
    CheckStoreTookRecords(ctx, 1);
  });
}

// ---- IQZLogItemRun -------------------------------------------------------------------------------------------

HRESULT CoQZNTEventLog::BeginRun() {
  in_run_ = true;
  return S_OK;
}

HRESULT CoQZNTEventLog::EndRun(ULONG* pcLost) {
  return MethodOf<IQZLogItemRun>(u"EndRun", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pcLost, u"pcLost");
    in_run_ = false;
    // The size is taken before WriteBatch empties the batch, and the exchanges reset the counters
    // for the next run. If 100 records were lost earlier and 40 are still batched, pcLost becomes
    // 100 when the last write succeeds and 140 when it fails.
    const ULONG batched = static_cast<ULONG>(batch_.size());
    const ULONG earlier = std::exchange(run_lost_, 0);
    const HRESULT earlier_failure = std::exchange(run_failure_, S_OK);
    const HRESULT written = WriteBatch(ctx);
    *pcLost = earlier + (FAILED(written) ? batched : 0);  // the log took none of a refused batch's records
    // A last batch that went out does not hide earlier losses: the run still fails, with the first
    // failure kept. If the last write failed too, its own failure is returned instead.
    if (SUCCEEDED(written) && earlier > 0) {
      qz::ErrorItem(ctx, qz::kMsgReportLogItem, earlier_failure, u"Report Log Item").Throw();
    }
    return written;
  });
}

HRESULT CoQZNTEventLog::WriteBatch(const CQZMethodContext& ctx) {
  // Taking the records out first leaves batch_ empty on every path, so a refused batch is not
  // tried again and its records cannot be counted twice. The clear is needed because a moved-from
  // vector has no guaranteed content.
  std::vector<Record> records = std::move(batch_);
  batch_.clear();
  // An empty batch succeeds even without a registered source, so a run whose items were all
  // filtered out does not fail.
  if (records.empty()) return S_OK;
  return qz::FunctionFrame(ctx, [&] {
    HANDLE handle = event_source_handle_;
    if (!handle) {
      qz::ErrorItem(ctx, kMsgNoEventSource, qz::kHrPreconditionNotMet, u"No Event Source")
          .Param(u"PARAM", u"m_hEventSource")
          .Throw();
    }
    // Both vectors get their full size up front, and each inner list is complete before its data()
    // is taken, so the addresses stored in reports stay valid until the call.
    std::vector<std::vector<LPCWSTR>> pointers(records.size());
    std::vector<EVENTREPORT> reports(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      Record& r = records[i];
      for (const auto& text : r.strings) pointers[i].push_back(text.c_str());
      reports[i] = EVENTREPORT{r.type, r.category, r.message, static_cast<WORD>(pointers[i].size()), pointers[i].data(),
                               sizeof r.data, r.data, r.account.empty() ? nullptr : r.account.c_str()};
    }
    if (!ReportEventsW(handle, static_cast<DWORD>(reports.size()), reports.data())) {
      qz::ErrorItem(ctx, qz::kMsgReportLogItem, qz::HResultFromLastError(), u"Report Log Item")
          .Param(u"RECORDS", static_cast<DWORD>(reports.size()))
          .Throw();
    }
    CheckStoreTookRecords(ctx, static_cast<DWORD>(reports.size()));
  });
}

// The order of the strings is fixed: the local time, then one block with the contexts and
// versions, then the parameter values from the third string on. Values go in without their names,
// so position alone identifies them.
std::vector<std::u16string> CoQZNTEventLog::RecordStrings(IQZLogItem* item, const FILETIME& time) {
  std::vector<std::u16string> strings;
  strings.push_back(CQZDateTime(time).ToLocal().Format());

  std::u16string detail;
  for (LONG i = 0;; ++i) {
    CLSID clsid{};
    IID iid{};
    qz::Bstr function, file, description;
    LONG line = 0;
    // Contexts are read by index until the first answer other than S_OK, so a failing call ends
    // the list just as its end does.
    if (item->GetContext(i, &clsid, &iid, &function, &file, &line, &description) != S_OK) break;
    detail += u"\r\n  " + ClassText(clsid) + u" : " + function.ToU16() + u" : " + file.ToU16() + u"(" +
              qz::ParamTextInt32(line) + u") : " + description.ToU16();
  }
  // An item whose version calls fail shows 0.0.0.0.
  WORD a = 0, b = 0, c = 0, d = 0;
  item->GetProductVersion(&a, &b, &c, &d);
  detail += u"\r\n  Product: " + VersionText(a, b, c, d);
  // Cleared again so that a failing GetFileVersion does not show the product version as the
  // file's.
  a = b = c = d = 0;
  item->GetFileVersion(&a, &b, &c, &d);
  detail += u"\r\n  File: " + VersionText(a, b, c, d);
  strings.push_back(std::move(detail));

  // Stops at the first index without a parameter or at kMaxParamStrings; parameters beyond that
  // limit are left out of the record.
  for (LONG i = 0; i < kMaxParamStrings; ++i) {
    qz::Bstr name, value;
    if (item->GetParam(i, &name, &value) != S_OK) break;
    strings.push_back(value.ToU16());
  }
  return strings;
}
