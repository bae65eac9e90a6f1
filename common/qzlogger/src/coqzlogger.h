// CoQZLogger (QZCommon.QZLogger): the one logger of a process. Every component hands its error and log items
// to it (LogErrorItem creates it by CLSID; its class object is a singleton); LogItem only queues the item, and
// every configured sink gets each queued item, oldest first, from a thread of its own at the lowest priority.
//
// Sinks are classes named under the host's key, <host key>\Logger\Sinks\<name>, value CLSID, and registered
// in the "QZCommon Log Sink Objects" category. The logger creates each one in-process, gives it its own key
// and is its service manager (reports are accepted and ignored). Lifecycle calls reach the sinks in the order
// of their names (ordinal, case-sensitive); items reach each sink in the order they were logged, each sink at
// its own pace; a sink's own filters decide what it records. A sink that fails an item does not keep it from
// the other sinks; the item is counted as lost for that sink (see the queues below).
//
// A failed sink never stops the logger nor the other sinks: a sink that does not load or does not start is
// left out, and one that fails a lifecycle call stays; each such failure is logged as a record of its own
// (the sink's failure chained with "Sink Failed", the sink's name as SINK), which the other sinks take.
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

  // The queues: items are accepted in every status but Destroyed, before Create included; each queued entry
  // holds a reference to the item itself. Every loaded sink has a queue and a thread of its own (lowest priority), so
  // a sink that is slow or stuck (a database locked, a disk that does not answer) holds up no other sink: LogItem
  // appends the item to every sink's queue under one lock, so each sink sees the items in the order they were
  // logged, and each thread hands its sink the items of its own queue, oldest first, in takes of at most
  // kTakeItems. Items logged while intake is closed (before Create, while Create loads the sinks, from Stop or
  // Suspend to the next Start or Resume) wait in the logger's own queue, bounded likewise, and go to every sink.
  //
  // Each queue holds at most kMaxQueuedItems; past that its oldest item is dropped for that sink alone. Every
  // item a sink does not get is counted for it: dropped from its full queue, failed by its LogItem, lost by its
  // run (EndRun's count), left in its queue by a stop that found it stuck. The count goes out as one warning
  // item (0x8000102D "Log Queue Full", DROPPED = how many since its last such item, SINK = the sink, LIMIT),
  // queued for every sink, so the sinks that work store what one that does not lost; at most once per
  // kQueueFullReportPeriod a sink, on the platform's time source, by whichever thread runs first once it is
  // due (every thread wakes for it), so neither a stuck sink nor a failing one keeps its losses unsaid, and a
  // kill loses at most the queues and one period's counts. The DROPPED counts of one sink's reports add up to
  // the items it never got (a report the sink itself fails alone is not counted again; one its run loses is).
  // A sink whose run fails is recorded once, when it starts failing (the failure chained with "Sink Failing",
  // SINK), and again when a run of it succeeds ("Sink Recovered", 0x40001065, SINK).
  // A thread drains its whole queue whenever it starts and whenever its semaphore wakes it (released when the
  // queue stops being empty). Each drain is one run for the sinks that answer IQZLogItemRun
  // (framework/iqzlogitemrun.h): BeginRun before the drain's first item, EndRun once the queue is empty.
  //
  // The most items a sink's queue holds; past it the oldest are dropped and reported.
  static constexpr size_t kMaxQueuedItems = 10000;
  // The most items a sink's thread takes off its queue at a time.
  static constexpr size_t kTakeItems = 256;
  // How long Start waits for the thread to say it runs (a time-out counts as started).
  static constexpr DWORD kStartWaitMs = 30000;
  // The shortest time between two reports of the items one sink did not get.
  static constexpr std::chrono::seconds kQueueFullReportPeriod{1};
  // How long Stop and the Destroy after it deliver, on the platform's time source: what the sinks have not
  // got by then is counted as lost for them and reported (the reports still go out). The logger service's
  // unit gives the service's stop this and a margin (TimeoutStopSec).
  static constexpr std::chrono::seconds kStopLimit{60};
  // How much longer than the limit Stop waits for a sink's thread, which counts what it could not deliver.
  static constexpr std::chrono::milliseconds kStopGrace{2000};

  void FinalRelease();

  // ---- IQZLogger: queues the item and returns at once (any thread, any status) ----------------------------
  HRESULT LogItem(IQZLogItem* pIQZLogItem) override;

  // ---- IQZService -----------------------------------------------------------------------------------------
  // Lifecycle (IQZService, by hand; the logger never reports its status to its manager):
  //   Create   from Invalid, Destroyed: takes the manager, loads the sinks (each with its queue's semaphore); it
  //            fails only when none is configured ("No Sinks") or none loads ("Not All Sinks"), and then
  //            destroys those that did and leaves the status as it was, so it can be tried again
  //   Start    from Created, Stopped: starts the sinks in name order (one that fails is destroyed and left
  //            out), then their threads; Starting -> Running, or StartFailed when no sink started or a thread
  //            did not (the started sinks are stopped again by Destroy)
  //   Stop     from Running, Suspended: ends intake first (what is logged from then on waits in the logger's
  //            own queue), then tells every thread at once to stop; each delivers its queue before it ends, and
  //            one still stuck in its sink after the threads' stop wait is abandoned there, its queue and the
  //            items in its hands counted as lost for it; then delivers what was logged meanwhile itself, then
  //            the sinks' Stop, and the reports of losses are queued. Bounded by time, not by items: what a
  //            sink has not got kStopLimit after Stop began (Destroy's delivery included) is counted as lost
  //            for it instead of delivered, and only the reports of losses still go out
  //   Suspend  from Running: as Stop, then the sinks' Suspend; Resume from Suspended: the sinks, then the threads
  //            (Start and Resume open intake again: the logger's own queue goes to every sink's queue first)
  //   Destroy  from Stopped, StartFailed: delivers on its own thread, to every sink not stuck in a call, what
  //            was logged since intake closed and the last reports of losses (the sinks take items until they
  //            are destroyed), then destroys and releases the sinks; from that delivery until the next Create
  //            LogItem refuses items with "Check Status", since nothing would take them
  // A call in any other status fails with "Check Status" and changes nothing; lifecycle calls are serialised.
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
    size_t lost = 0;                            // guarded by queue_mutex_; items it did not get, not yet reported
    uint64_t next_loss_report = 0;              // guarded by queue_mutex_; monotonic ns: no report before it
    size_t in_hand = 0;                         // guarded by queue_mutex_; taken off the queue, not settled yet
    bool abandoned = false;                     // guarded by queue_mutex_; its thread was given up in a call
    bool failing = false;          // its last run failed and that was recorded (the thread's, or Destroy's)
    std::atomic<bool> feeding{false};  // its thread's body runs (still, after Stop: abandoned in the sink)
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
  // Tells every feeding thread to stop at once and waits for each, each after it has delivered its queue;
  // what a thread still stuck in its sink leaves in the queue is counted as lost for that sink. The first
  // failure reported.
  HRESULT StopThreads();
  // Ends intake: from now on LogItem keeps items in the logger's own queue (for the next Start, or for the
  // sinks' last delivery in Destroy).
  void CloseIntake();
  // Opens intake again: the logger's own queue goes to every sink's queue first.
  void OpenIntake();
  // Delivers on the calling thread, to every sink whose thread has ended, what was logged since intake closed
  // and the reports of what was lost; a sink stuck in a call is counted instead. Stop's, before the sinks
  // stop, and Destroy's (refuse: LogItem refuses items from then on).
  void DeliverLast(bool refuse);

  // A sink's thread: drains the queue when it starts, on every wake of its semaphore, when a report of
  // losses is due and when told to stop.
  DWORD FeedSink(Sink& s, HANDLE stopEvent);
  // Delivers the sink's queue, in takes, as one run; counts what the sink did not store as lost for it,
  // records its first failure and its recovery, and sends the reports of losses that are due.
  void DrainSink(Sink& s);
  // Hands one item to the sink; an item whose information cannot be read is lost for it. The failure is left
  // as the thread's error info.
  HRESULT Deliver(Sink& s, IQZLogItem* item);
  // Records a failure of the sink (the thread's error info) once, when it starts failing.
  void NoteFailure(Sink& s, HRESULT hr);
  // Records that a failing sink took items whole again ("Sink Recovered"), once, when it stops failing.
  void NoteRecovered(Sink& s);
  // Queues a report ("Log Queue Full": SINK, DROPPED, LIMIT) for every sink that lost items and whose report
  // is due (kQueueFullReportPeriod after its last one, or with flush at once) to every sink, so that the
  // sinks that work store what the others lost.
  void ReportLosses(bool flush);
  // How long a feeding thread may wait before a report of losses is due (INFINITE when none is pending).
  DWORD LossReportWaitMs();
  // The stop's time limit: begun by Stop (or by a Destroy no Stop came before), ended by Start, Resume and
  // Destroy. Whether it has passed; how long a stop waits for a thread now.
  void BeginStopLimit();
  bool PastStopLimit() const;
  DWORD StopWaitMs() const;
  // Queues the item for every sink fed (or in the logger's own queue while intake is closed); with refused
  // given, a client's item, which is refused (*refused) once Destroy began its last delivery. False when a
  // semaphore could not be released.
  bool Enqueue(const qz::ComPtr<IQZLogItem>& item, bool* refused = nullptr);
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

  HANDLE stop_all_ = nullptr;  // manual-reset: set by Stop and Suspend, which every feeding thread waits on
  std::atomic<uint64_t> stop_limit_{0};  // monotonic ns: the end of the stop's delivery; 0 while none runs

  std::mutex queue_mutex_;
  bool intake_open_ = false;                    // guarded by queue_mutex_; LogItem feeds the sinks' queues
  bool refusing_ = false;                       // guarded by queue_mutex_; from Destroy's last delivery to Create
  std::vector<Sink*> fed_;                      // guarded by queue_mutex_; the sinks LogItem feeds, in name order
  std::deque<qz::ComPtr<IQZLogItem>> pending_;  // guarded by queue_mutex_; logged while intake is closed
  size_t pending_dropped_ = 0;                  // guarded by queue_mutex_; dropped from pending_
};
