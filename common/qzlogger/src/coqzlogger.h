// CoQZLogger (QZCommon.QZLogger): the one logger of a process. Every component hands its error and log items
// to it (LogErrorItem creates it by CLSID; its class object is a singleton); LogItem only queues the item, and
// a worker thread at the lowest priority hands each queued item, oldest first, to every configured sink.
//
// Sinks are classes named under the host's key, <host key>\Logger\Sinks\<name>, value CLSID, and registered
// in the "QZCommon Log Sink Objects" category. The logger creates each one in-process, gives it its own key
// and is its service manager (reports are accepted and ignored). Items and lifecycle calls reach the sinks in
// the order of their names (ordinal, case-sensitive); a sink's own filters decide what it records. Failures
// of sinks on the item path are swallowed: a sink that fails an item does not keep it from the next sink.
//
// A failed sink never stops the logger nor the other sinks: a sink that does not load or does not start is
// left out, and one that fails a lifecycle call stays; each such failure is logged as a record of its own
// (the sink's failure chained with "Sink Failed", the sink's name as SINK), which the other sinks take.
//
// Lifecycle (IQZService, by hand; the logger never reports its status to its manager):
//   Create   from Invalid, Destroyed: takes the manager, makes the queue's semaphore, loads the sinks; it
//            fails only when none is configured ("No Sinks") or none loads ("Not All Sinks"), and then
//            destroys those that did and leaves the status as it was, so it can be tried again
//   Start    from Created, Stopped: starts the sinks in name order (one that fails is destroyed and left
//            out), then the thread; Starting -> Running, or StartFailed when no sink started or the thread
//            did not (the started sinks are stopped again by Destroy)
//   Stop     from Running, Suspended: stops the thread (it first delivers every queued item), then the sinks
//            (the records of sinks that failed to stop are handed to the sinks at once: Destroy would drop
//            them, and a sink that still takes items once stopped records them)
//   Suspend  from Running: as Stop, then the sinks' Suspend; Resume from Suspended: the sinks, then the thread
//   Destroy  from Stopped, StartFailed: destroys and releases the sinks, then drops the items still queued
// A call in any other status fails with "Check Status" and changes nothing; lifecycle calls are serialised.
//
// The queue: items are accepted in every status, before Create included; each entry holds a reference to the
// item itself. It holds at most kMaxQueuedItems; past that the oldest item is dropped, and the gap is made
// known by one warning item (0x8000102D "Log Queue Full", DROPPED = how many since the last such item, LIMIT)
// at most once per kQueueFullReportPeriod on the platform's time source: the first drop is reported with the
// next delivery, later ones when the period since the last report is over (the thread wakes for it when the
// queue is empty by then), and what is still unreported when the thread stops is reported before it ends.
// The thread drains the whole queue whenever it starts and whenever the semaphore wakes it (the semaphore is
// released when the queue stops being empty), so items logged before Create or while stopped are delivered
// as soon as the thread runs. Each drain is one run for the sinks that answer IQZLogItemRun
// (framework/iqzlogitemrun.h): BeginRun before the drain's first item, EndRun once the queue is empty.
//
// Lock order: the lifecycle lock, then the queue lock; the queue lock is never held while a sink or another
// object runs.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/iqzlogitemrun.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"
#include "kernel/handle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CoQZLogger : public qz::ComClass<CoQZLogger, IQZLogger, IQZService, IQZServiceManagerImpl<CoQZLogger>,
                                       qz::SupportsErrorInfo<IQZLogger, IQZService, IQZServiceManager>,
                                       qz::FreeThreadedMarshaler>,
                   public CQZWorkerThread,
                   public qz::ClassMethods<CoQZLogger, IQZLogger> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLogger,
      .progid = u"QZCommon.QZLogger",
      .description = u"QZLogger Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonLogCategories,
      .factory = qz::FactoryKind::kSingletonKeepsFailure,
      .aggregatable = false,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // The most items the queue holds; past it the oldest are dropped and reported.
  static constexpr size_t kMaxQueuedItems = 10000;
  // How long Start waits for the thread to say it runs (a time-out counts as started).
  static constexpr DWORD kStartWaitMs = 30000;
  // The shortest time between two "Log Queue Full" reports.
  static constexpr std::chrono::seconds kQueueFullReportPeriod{1};

  void FinalRelease();

  // ---- IQZLogger: queues the item and returns at once (any thread, any status) ----------------------------
  HRESULT LogItem(IQZLogItem* pIQZLogItem) override;

  // ---- IQZService -----------------------------------------------------------------------------------------
  HRESULT Create(IQZServiceManager* pManager, LPCWSTR pwszRegistryKey) override;
  HRESULT Destroy() override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Suspend(LONG nTimePeriod) override;
  HRESULT Resume() override;
  HRESULT QueryStatus(tagQZServiceStatusCode* pnStatusCode) override;

 protected:
  // The worker thread: drains the queue when it starts, on every wake of the semaphore and when told to stop.
  DWORD RunThread() override;

 private:
  struct Sink {
    qz::ComPtr<IQZService> service;
    qz::ComPtr<IQZLogItemSink> sink;
    qz::ComPtr<IQZLogItemRun> run;  // null for a sink that stores each item by itself
  };

  // Loads the sinks under pwszLoggerKey\Sinks into sinks_ (one that fails is logged and left out); fails when
  // none is configured or none loaded.
  HRESULT LoadSinks(LPCWSTR pwszLoggerKey);
  // Loads one sink (throws on failure).
  void LoadSink(const CQZMethodContext& ctx, const std::u16string& sinksPath, const std::u16string& name);
  // Destroys (failures ignored) and releases every sink.
  void CloseSinks();
  // Runs call on every sink in name order; each failure is logged (LogSinkFailure) and the next sink still
  // called. The names of the sinks that failed.
  template <class Call>
  std::vector<std::u16string> ForEachSink(const CQZMethodContext& ctx, Call&& call);
  // Logs the failure of the named sink: chain() raises it chained with "Sink Failed", and the item gets the
  // sink's name (SINK).
  template <class Chain>
  void LogSinkFailure(const CQZMethodContext& ctx, const std::u16string& name, Chain&& chain);
  // Delivers the oldest queued item (after the report of dropped items, if any) to every sink. S_FALSE when
  // the queue is empty; a failure when the item's information cannot be read (the item is then lost).
  HRESULT ProcessInputQueue();
  void DrainQueue();
  void Deliver(IQZLogItem* item);
  // The count of items dropped since the last report when that report is due (kQueueFullReportPeriod after
  // the last one, or with flush at once), else 0; called under queue_mutex_.
  size_t TakeDroppedCount(bool flush);
  // Delivers "Log Queue Full" for that many dropped items.
  void ReportDropped(const CQZMethodContext& ctx, size_t dropped);
  // How long the thread may wait before a report of dropped items is due (INFINITE when none is pending).
  DWORD DropReportWaitMs();
  // Closes the semaphore, and drops the queued items when dropItems is set.
  void CloseQueue(bool dropItems);

  // Lifecycle state: written under lifecycle_mutex_. The worker thread reads sinks_ only while it runs,
  // and sinks_ changes only while it does not.
  std::mutex lifecycle_mutex_;
  std::atomic<tagQZServiceStatusCode> status_{SSC_Invalid_e};  // read anywhere
  qz::ComPtr<IQZServiceManager> manager_;  // guarded by lifecycle_mutex_
  std::u16string registry_key_;            // guarded by lifecycle_mutex_
  std::map<std::u16string, Sink> sinks_;   // by name in ordinal order

  std::mutex queue_mutex_;
  std::deque<qz::ComPtr<IQZLogItem>> queue_;  // guarded by queue_mutex_; oldest first
  size_t dropped_ = 0;                         // guarded by queue_mutex_; dropped since the last report
  uint64_t next_drop_report_ = 0;              // guarded by queue_mutex_; monotonic ns: no report before it
  HANDLE semaphore_ = nullptr;                 // guarded by queue_mutex_; from Create to Destroy
};
