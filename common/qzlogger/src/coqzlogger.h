// CoQZLogger (QZCommon.QZLogger): the one logger of a process. Every component hands its error and log items
// to it (LogErrorItem creates it by CLSID; its class object is a singleton); LogItem only queues the item, and
// every configured sink gets each queued item, oldest first, from a thread of its own at the lowest priority.
//
// Sinks are classes named under the host's key, <host key>\Logger\Sinks\<name>, value CLSID, and registered
// in the "QZCommon Log Sink Objects" category. The logger creates each one in-process, gives it its own key
// and is its service manager (reports are accepted and ignored). Lifecycle calls reach the sinks in the order
// of their names (ordinal, case-sensitive); items reach each sink in the order they were logged, each sink at
// its own pace; a sink's own filters decide what it records. Failures of sinks on the item path are
// swallowed: a sink that fails an item does not keep it from the other sinks.
//
// A failed sink never stops the logger nor the other sinks: a sink that does not load or does not start is
// left out, and one that fails a lifecycle call stays; each such failure is logged as a record of its own
// (the sink's failure chained with "Sink Failed", the sink's name as SINK), which the other sinks take.
//
// Lifecycle (IQZService, by hand; the logger never reports its status to its manager):
//   Create   from Invalid, Destroyed: takes the manager, loads the sinks (each with its queue's semaphore); it
//            fails only when none is configured ("No Sinks") or none loads ("Not All Sinks"), and then
//            destroys those that did and leaves the status as it was, so it can be tried again
//   Start    from Created, Stopped: starts the sinks in name order (one that fails is destroyed and left
//            out), then their threads; Starting -> Running, or StartFailed when no sink started or a thread
//            did not (the started sinks are stopped again by Destroy)
//   Stop     from Running, Suspended: stops the threads (each first delivers its queue), then the sinks
//            (the records of sinks that failed to stop are handed to the sinks at once: Destroy would drop
//            them, and a sink that still takes items once stopped records them)
//   Suspend  from Running: as Stop, then the sinks' Suspend; Resume from Suspended: the sinks, then the threads
//   Destroy  from Stopped, StartFailed: destroys and releases the sinks, then drops the items still queued
// A call in any other status fails with "Check Status" and changes nothing; lifecycle calls are serialised.
//
// The queues: items are accepted in every status, before Create included; each queued entry holds a reference
// to the item itself. Every loaded sink has a queue and a thread of its own (at the lowest priority), so a
// sink that is slow or stuck (a database locked, a disk that does not answer) holds up no other sink: LogItem
// appends the item to every sink's queue under one lock, so each sink sees the items in the order they were
// logged, and each thread hands its sink the items of its own queue, oldest first, in takes of at most
// kTakeItems. Items logged while no sink is loaded (before Create, or while Create loads them) wait in the
// logger's own queue and go to every sink that Create loads.
//
// Each queue holds at most kMaxQueuedItems; past that its oldest item is dropped for that sink alone, and the
// gap is made known to that sink by one warning item (0x8000102D "Log Queue Full", DROPPED = how many since
// its last such item, LIMIT) at most once per kQueueFullReportPeriod on the platform's time source: the
// first drop is reported with the sink's next item, later ones when the period since the last report is over
// (the thread wakes for it when the queue is empty by then), and what is still unreported when the thread
// stops is reported before it ends. So the DROPPED counts a sink receives add up to the items it never got.
// A thread drains its whole queue whenever it starts and whenever its semaphore wakes it (released when the
// queue stops being empty). Each drain is one run for the sinks that answer IQZLogItemRun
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CoQZLogger : public qz::ComClass<CoQZLogger, IQZLogger, IQZService, IQZServiceManagerImpl<CoQZLogger>,
                                       qz::SupportsErrorInfo<IQZLogger, IQZService, IQZServiceManager>,
                                       qz::FreeThreadedMarshaler>,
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

  // The most items a sink's queue holds; past it the oldest are dropped and reported.
  static constexpr size_t kMaxQueuedItems = 10000;
  // The most items a sink's thread takes off its queue at a time.
  static constexpr size_t kTakeItems = 256;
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

 private:
  class SinkThread;

  // One loaded sink: its interfaces, its queue and the thread that feeds it.
  struct Sink {
    Sink();
    ~Sink();

    std::u16string name;
    qz::ComPtr<IQZService> service;
    qz::ComPtr<IQZLogItemSink> sink;
    qz::ComPtr<IQZLogItemRun> run;  // null for a sink that stores each item by itself
    std::unique_ptr<SinkThread> thread;
    HANDLE semaphore = nullptr;  // released when the queue stops being empty; lives as long as the entry

    std::deque<qz::ComPtr<IQZLogItem>> queue;  // guarded by queue_mutex_; oldest first
    size_t dropped = 0;                         // guarded by queue_mutex_; dropped since the last report
    uint64_t next_drop_report = 0;              // guarded by queue_mutex_; monotonic ns: no report before it
  };

  // Loads the sinks under pwszLoggerKey\Sinks into sinks_ (one that fails is logged and left out); fails when
  // none is configured or none loaded.
  HRESULT LoadSinks(LPCWSTR pwszLoggerKey);
  // Loads one sink (throws on failure).
  void LoadSink(const CQZMethodContext& ctx, const std::u16string& sinksPath, const std::u16string& name);
  // Stops the feeding threads, then destroys (failures ignored) and releases every sink with what its queue
  // still holds.
  void CloseSinks();
  // Makes the loaded sinks the ones LogItem feeds, each starting with what the logger's own queue holds.
  void PublishSinks();
  // Removes the named sink: LogItem no longer feeds it, and it is destroyed and released.
  void DropSink(const std::u16string& name);
  // Runs call on every sink in name order; each failure is logged (LogSinkFailure) and the next sink still
  // called. The names of the sinks that failed.
  template <class Call>
  std::vector<std::u16string> ForEachSink(const CQZMethodContext& ctx, Call&& call);
  // Logs the failure of the named sink: chain() raises it chained with "Sink Failed", and the item gets the
  // sink's name (SINK).
  template <class Chain>
  void LogSinkFailure(const CQZMethodContext& ctx, const std::u16string& name, Chain&& chain);
  // Starts the feeding thread of every sink (waiting for each to say it runs when wait is set); on failure
  // the threads started are stopped again and the start's failure returned.
  HRESULT StartThreads(bool wait);
  // Stops every feeding thread, each after it has delivered its queue; the first failure reported.
  HRESULT StopThreads();

  // A sink's thread: drains the queue when it starts, on every wake of its semaphore and when told to stop.
  DWORD FeedSink(Sink& s, HANDLE stopEvent);
  // Delivers the sink's queue, in takes, as one run; the report of dropped items goes first when due.
  void DrainSink(Sink& s);
  // Hands one item to the sink; an item whose information cannot be read is lost for it.
  void Deliver(Sink& s, IQZLogItem* item);
  // The count of items the sink lost since its last report when that report is due (kQueueFullReportPeriod
  // after the last one, or with flush at once), else 0; called under queue_mutex_.
  static size_t TakeDroppedCount(Sink& s, bool flush);
  // Delivers "Log Queue Full" for that many dropped items to the sink.
  void ReportDropped(Sink& s, size_t dropped);
  // How long the sink's thread may wait before a report of dropped items is due (INFINITE when none is
  // pending).
  DWORD DropReportWaitMs(Sink& s);
  // Appends the item to one queue, dropping (and counting) the oldest when the queue is full; under
  // queue_mutex_. Whether the queue was empty before.
  static bool Append(std::deque<qz::ComPtr<IQZLogItem>>& queue, size_t& dropped, const qz::ComPtr<IQZLogItem>& item,
                     std::vector<qz::ComPtr<IQZLogItem>>& evicted);

  // Lifecycle state: written under lifecycle_mutex_. A sink's thread reads its own entry only while it runs,
  // and sinks_ changes only while no thread runs (Start drops the sinks that failed before it starts them).
  std::mutex lifecycle_mutex_;
  std::atomic<tagQZServiceStatusCode> status_{SSC_Invalid_e};  // read anywhere
  qz::ComPtr<IQZServiceManager> manager_;  // guarded by lifecycle_mutex_
  std::u16string registry_key_;            // guarded by lifecycle_mutex_
  std::map<std::u16string, std::unique_ptr<Sink>> sinks_;  // by name in ordinal order

  std::mutex queue_mutex_;
  std::vector<Sink*> fed_;                      // guarded by queue_mutex_; the sinks LogItem feeds, in name order
  std::deque<qz::ComPtr<IQZLogItem>> pending_;  // guarded by queue_mutex_; logged while no sink is fed
  size_t pending_dropped_ = 0;                  // guarded by queue_mutex_; dropped from pending_
};
