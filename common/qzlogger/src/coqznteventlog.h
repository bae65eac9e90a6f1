// CoQZNTEventLog (QZCommon.QZNTEventLog): the log sink that writes every item its filters let pass as one
// record of the site's event log (platform/eventlog), under the source named by the sink's EventSource value.
//
// Threads: LogItem, BeginRun and EndRun run on the logger's thread for this sink, the lifecycle on the thread
// that drives the logger, which stops its threads before it stops or suspends its sinks. The status and the
// source handle are atomics that both read; the settings and the filters change only in Create and Destroy,
// and the batch only on the item path or while no item flows.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/iqzlogitemrun.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzlogfilterconsumer.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"
#include "idl/qzloggerclasses.h"
#include "kernel/handle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class CoQZNTEventLog
    : public qz::ComClass<CoQZNTEventLog, IQZService, IQZLogItemSink, IQZLogItemRun,
                          IQZServiceManagerImpl<CoQZNTEventLog>,
                          qz::SupportsErrorInfo<IQZService, IQZLogItemSink, IQZServiceManager>,
                          qz::FreeThreadedMarshaler>,
      public QZLogFilterConsumer<CoQZNTEventLog>,
      public qz::ClassMethods<CoQZNTEventLog, IQZService> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZNTEventLog,
      .progid = u"QZCommon.QZNTEventLog",
      .version_independent_progid = u"QZCommon.QZNTEventLog",
      .description = u"QZNTEventLog Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonLogSinkCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // The longest EventSource value read (the value's buffer holds 128 characters with the terminator).
  static constexpr DWORD kMaxEventSourceChars = 127;
  // Parameter values written as insertion strings after the time and the detail text.
  static constexpr LONG kMaxParamStrings = 16;
  // The bounds of one batch within a run.
  static constexpr size_t kMaxBatchRecords = 500;
  static constexpr std::chrono::milliseconds kMaxBatchAge{250};

  void FinalRelease();

  // ---- IQZService --------------------------------------------------------------------------------------------
  // The sink implements its lifecycle itself (status codes of the service template):
  //   Create   from Invalid or Destroyed; reads EventSource (at most 127 characters) and creates the filters.
  //            Any failure, a refused call included, leaves CreateFailed.
  //   Start    from Created or Stopped, through Starting: registers the event source.      -> Running
  //   Stop     from Running or Suspended, through Stopping: deregisters it.               -> Stopped
  //   Suspend  from Running, through Suspending: deregisters it.                          -> Suspended
  //   Resume   from Suspended, through Resuming: registers it again.                      -> Running
  //   Destroy  from Stopped only; destroys the filters and lets the manager go. Any failure, a refused call
  //            included, leaves DestroyFailed.
  // A refused call fails with "Check Status"; a failure after the transitional status was entered leaves the
  // step's failure status. Records are written only while the source is registered: LogItem fails with "No
  // Event Source" (0xC000101D, 0xC0040400) otherwise, before the filters are asked. The sink reports nothing
  // to its manager.
  HRESULT Create(IQZServiceManager* pManager, LPCWSTR pwszRegistryKey) override;
  HRESULT Destroy() override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Suspend(LONG nTimePeriod) override;
  HRESULT Resume() override;
  HRESULT QueryStatus(tagQZServiceStatusCode* pnStatusCode) override;

  // ---- IQZLogItemSink ----------------------------------------------------------------------------------------
  HRESULT LogItem(IQZLogItem* pIQZLogItem) override;

  // ---- IQZLogItemRun -----------------------------------------------------------------------------------------
  // Runs (IQZLogItemRun, framework/iqzlogitemrun.h): within a run the sink keeps the records of the items it
  // takes and writes them in one transaction of the event log (ReportEventsW) when the run ends, and before an
  // item once it holds kMaxBatchRecords or the oldest was taken kMaxBatchAge ago; LogItem's S_OK then means the
  // record is in the batch, and EndRun fails with "Report Log Item" when the log refused a batch of the run (its
  // records are lost for the log, as a refused record alone is; syslog has them) and counts them as lost.
  // Outside a run every record is written by itself. A batch still held when the source is deregistered is
  // written first.
  HRESULT BeginRun() override;
  HRESULT EndRun(ULONG* pcLost) override;

 private:
  // One record as ReportEventW takes it.
  struct Record {
    WORD type = 0;
    WORD category = 0;
    DWORD message = 0;
    std::vector<std::u16string> strings;
    BYTE data[4] = {};
    std::u16string account;  // the operator it is written for (IQZLogItemAccount); empty: the site's own
  };
  // Runs a lifecycle call: the status must be one of `accepted` ("Check Status" otherwise); `during` (when not
  // SSC_Invalid_e) is set while `work` runs; `after` on success. On failure the status becomes `failed`: always
  // for a call without a transitional status, else only when it still is `during`.
  template <class Work>
  HRESULT Lifecycle(LPCWSTR method, std::initializer_list<tagQZServiceStatusCode> accepted,
                    tagQZServiceStatusCode during, tagQZServiceStatusCode after, tagQZServiceStatusCode failed,
                    Work&& work);

  // Registers the event source (RegisterEventSourceW on this machine); "Register" (0xC0001038) when refused.
  HRESULT RegisterSource();
  // The event log hands the records of a process whose account may not write its store to the system log alone,
  // and answers success for them. The sink asks, when it registers its source, whether the store's file is one
  // this process may write; when it is not, every record still goes to the system log, and LogItem (or EndRun,
  // for a run's batch, counting its records as lost) fails with "Report Log Item" (ERROR_ACCESS_DENIED), so a
  // record the event log did not keep is never answered as written.
  //
  // Raises "Report Log Item" for `records` records that only the system log got, when the store does not take
  // this process's records.
  void CheckStoreTookRecords(const CQZMethodContext& ctx, DWORD records);
  // Writes the batch, if any, in one transaction; "Report Log Item" when the log refused it (the batch is gone
  // either way).
  HRESULT WriteBatch(const CQZMethodContext& ctx);
  // Deregisters the event source when it is registered, after writing what the batch holds. Always S_OK.
  HRESULT DeregisterSource();

  // A record carries its whole text in its insertion strings (no message file):
  //   type      error when bits 31 and 30 of the item's code are both set, warning when only bit 31 is,
  //             information otherwise;
  //   category  the item's category (low 16 bits); event identifier: the item's code, all 32 bits;
  //   strings   1: the item's time in local time, as the date-time text "MM/DD/YYYY hh:mm:ss.fff";
  //             2: one line "\r\n  <ProgID or braced CLSID> : <function> : <file>(<line>) : <description>" per
  //                context, origin first, then "\r\n  Product: a.b.c.d" and "\r\n  File: a.b.c.d";
  //             3 and on: the values of the item's first kMaxParamStrings parameters, in order;
  //   data      the item's HRESULT, 4 bytes little-endian.
  // The insertion strings of one item, as given above.
  std::vector<std::u16string> RecordStrings(IQZLogItem* item, const FILETIME& time);

  std::atomic<tagQZServiceStatusCode> status_{SSC_Invalid_e};  // written by the lifecycle, read anywhere
  std::atomic<HANDLE> event_source_handle_{nullptr};           // set while registered; read by LogItem
  std::atomic<bool> store_takes_records_{false};               // set with the handle: the store keeps its records
  qz::ComPtr<IQZServiceManager> manager_;  // lifecycle thread only; kept from Create to Destroy, never called
  std::u16string registry_key_;            // lifecycle thread only
  std::u16string event_source_;            // written by Create, read by Start and Resume

  // The run and its batch: the logger's thread for this sink, and the lifecycle while that thread is stopped.
  bool in_run_ = false;
  std::vector<Record> batch_;   // oldest first
  uint64_t batch_started_ = 0;  // monotonic ns
  ULONG run_lost_ = 0;           // records of batches refused earlier in the run
  HRESULT run_failure_ = S_OK;   // the first of those refusals
};
