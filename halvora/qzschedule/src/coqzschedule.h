// CoQZSchedule (Halvora.QZSchedule): the per-track scheduler. Clients hand it an IQZScheduleEvent, a UTC
// target time, a track and an event type; its delivery thread calls NotifyEvent when the event is due and
// MissedEvent when it finds it past its window. Types 3 to 5 are synchronous: one queue per track, and a
// client that accepts one (S_OK) holds the track's sync lock until it calls ReleaseSyncLock once. Every other
// type goes to one asynchronous queue; type 2 repeats every interval until it is cancelled.
//
// The stage manager aggregates the scheduler and calls Create with its own registry key and Destroy before its
// last release. Create starts the delivery thread, creates the heartbeat (Halvora.QZNTHeartBeat) and advises it
// with the controlling unknown, so under aggregation the heartbeat holds the stage manager and its pulses reach
// the scheduler through it. Each pulse sets the exec event; the thread then makes one pass: the asynchronous
// queue, then the tracks in ascending order. Destroy (and the final release) stops the thread, drops every
// entry without delivery and lets go of the heartbeat, which breaks the reference cycle.
//
// IQZScheduleWallClock books the same events for a time of day (idl/halvora/scheduling.h).
//
// Time: due and missed, pass intervals and lock waits on the monotonic clock of the process time source; a
// target (a wall-clock time) becomes a monotonic due time when its entry is booked, and each pass follows a
// step of the wall clock (qzscheduleentry.h); the heartbeat interval and handler durations on the performance
// counter (CPerfStopwatch).
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "halvora/cperfstopwatch.h"
#include "idl/halvora.h"
#include "qzscheduleentry.h"
#include "qzschedule/qzscheduletesting.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

class CoQZSchedule : public qz::ComClass<CoQZSchedule, IQZSchedule, IQZScheduleWallClock, IQZHeartBeatSink,
                                         IQZMonitorImpl<CoQZSchedule>,
                                         qz::SupportsErrorInfo<IQZSchedule, IQZMonitor, IQZHeartBeatSink,
                                                               IQZScheduleWallClock>,
                                         IQZScheduleTesting, qz::FreeThreadedMarshaler>,
                     public CQZWorkerThread,
                     public qz::ClassMethods<CoQZSchedule, IQZSchedule> {
 public:
  static constexpr qz::CategoryInfo kCategories[] = {{CATID_HalvoraObjects, u"Halvora Objects"}};
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSchedule,
      .progid = u"Halvora.QZSchedule",
      .description = u"QZSchedule Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
  };

  // Configuration (read by Create below <key>\Scheduler, HKEY_LOCAL_MACHINE; under a debugger the "...Debug"
  // forms): "InRange" (ms, default 32; the window is +/- half of it), "MaxHeartBeat" (ms, 32), "MaxNotify"
  // (us, 1000), "TrackLockedMsgInterval" (ms, 10000; 0 means the default).
  static constexpr DWORD kDefaultInRange = 32;                  // ms
  static constexpr DWORD kDefaultMaxHeartBeat = 32;             // ms
  static constexpr DWORD kDefaultMaxNotify = 1000;              // us
  static constexpr DWORD kDefaultTrackLockedMsgInterval = 10000;  // ms
  static constexpr uint64_t kMaxLockWaitMs = 16;

  void FinalRelease();

  // ---- IQZSchedule ----------------------------------------------------------------------------------------------
  HRESULT ScheduleEvent(IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType, LONG* pnCookie) override;
  HRESULT ScheduleAutoEvent(IUnknown* pUnk, FILETIME ftNotifyTime, DWORD dwInterval, LONG* pnCookie) override;
  HRESULT CancelEvent(LONG nTrack, LONG nEventType, LONG nCookie) override;
  HRESULT CancelAutoEvent(LONG nCookie) override;
  HRESULT ReleaseSyncLock(LONG nTrack) override;
  HRESULT Destroy() override;
  HRESULT Create(LPCWSTR wszRegKey) override;

  // ---- IQZScheduleWallClock -----------------------------------------------------------------------------------
  HRESULT ScheduleWallClockEvent(IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType,
                                 LONG* pnCookie) override;

  // ---- IQZHeartBeatSink -----------------------------------------------------------------------------------------
  HRESULT Pulse(DWORD dwTime) override;


  // ---- IQZScheduleTesting ---------------------------------------------------------------------------------------
  HRESULT GetPassCount(ULONG* pulPasses) override;
  HRESULT WaitForPasses(ULONG ulPasses) override;
  HRESULT GetLockCount(LONG nTrack, LONG* plCount) override;
  HRESULT GetConfiguration(DWORD* pdwHalfWindow, DWORD* pdwMaxHeartBeat, DWORD* pdwMaxNotify,
                           DWORD* pdwTrackLockedInterval) override;
  HRESULT SetCookieCounter(LONG lCounter) override;

 protected:
  // The delivery thread (coqzschedule_thread.cpp).
  DWORD RunThread() override;

 private:
  using ScheduleEntry = qz::schedule::ScheduleEntry;

  // ---- scheduling (coqzschedule.cpp) ---------------------------------------------------------------------------
  HRESULT GenericScheduleEvent(IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType, DWORD dwInterval,
                               bool followsWall, LONG* pnCookie);
  // ScheduleEvent and ScheduleWallClockEvent (method of interface I): the checks, then the scheduling step under
  // the object lock.
  template <class I>
  HRESULT ScheduleOneShot(LPCWSTR method, IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType,
                          bool followsWall, LONG* pnCookie);
  // Puts an entry into its queue; a new booking (place) is placed on the monotonic clock there, under the
  // queue's lock, so a pass that follows a clock step sees it either placed before the step or after it.
  HRESULT InternalScheduleEvent(ScheduleEntry&& entry, bool place);
  void ReadConfiguration(const std::u16string& key);
  // Creates the heartbeat, advises it and starts it; raises in Create's frame.
  void CreateHeartBeat(const CQZMethodContext& ctx);
  // Stops the thread and drops the entries, the lock records and the heartbeat; never raises.
  HRESULT Reset();

  // ---- the delivery thread (coqzschedule_thread.cpp) -------------------------------------------------------------
  // Reads the clocks and reports a pass interval above "MaxHeartBeat"; previous is this check's previous-pass
  // time (monotonic ticks).
  qz::ClockReading PassCheck(uint64_t& previous, const char16_t* text);
  // Under the queue's lock: when the wall clock was stepped since the queue was last placed, the entries booked
  // for a wall time are placed again. So every entry booked for a wall time stays placed at the queue's offset.
  void FollowAsyncClock(int64_t now_offset);  // under async_lock_
  void FollowSyncClock(int64_t now_offset);   // under sync_lock_
  HRESULT CheckAsyncQueue();
  HRESULT CheckSyncQueue();
  // Locks track_lock_, reporting a wait above 16 ms as `member`.
  void LockTrackLocks(const char16_t* member);
  // Delivers one synchronous entry (taken out of its track's queue) under track_lock_ and updates the lock.
  void DeliverSync(qz::schedule::TrackLockInfo& info, ScheduleEntry entry, bool missed, int64_t offset);
  // Calls the client (NotifyEvent or MissedEvent) with the entry's target at the clocks' offset now, and
  // reschedules a periodic entry; 0 when the client said S_OK.
  int Deliver(ScheduleEntry entry, bool missed, int64_t offset);
  // Puts a delivered periodic entry back one interval later: S_OK; S_FALSE for other types.
  HRESULT RescheduleAutoEvent(ScheduleEntry& entry);
  bool IsMissed(const ScheduleEntry& e, uint64_t now) const;
  bool IsDue(const ScheduleEntry& e, uint64_t now) const;
  qz::schedule::TrackLockInfo& LockInfo(LONG track);  // under track_lock_
  void PassDone();


  // Set by Create and Reset, under the object lock; the exec event is also read by Pulse on the heartbeat's
  // thread, which runs only between Create's advise and Reset's stop.
  std::atomic<HANDLE> exec_event_{nullptr};
  qz::ComPtr<IQZHeartBeat> heart_;
  DWORD advise_cookie_ = 0;
  std::u16string key_;
  bool thread_left_running_ = false;  // Reset gave up waiting for the thread (a handler that never returns)

  // Configuration, written by Create while the thread may already run.
  std::atomic<DWORD> half_window_{kDefaultInRange / 2};
  std::atomic<DWORD> max_heartbeat_{kDefaultMaxHeartBeat};
  std::atomic<DWORD> max_notify_{kDefaultMaxNotify};
  std::atomic<DWORD> track_locked_interval_{kDefaultTrackLockedMsgInterval};

  // Locks, all re-entrant so that a handler may call ScheduleAutoEvent, CancelEvent, CancelAutoEvent and
  // ReleaseSyncLock on the delivery thread:
  //   - the object lock: ScheduleEvent's scheduling step, Destroy;
  //   - async_lock_: the asynchronous queue; held by the thread for its whole asynchronous pass;
  //   - sync_lock_ (m_csSyncSchedMap): the track queues; held by the thread for its whole synchronous pass;
  //   - track_lock_ (m_csTrackSyncLock): the sync-lock records; held by the thread around each synchronous
  //     decision and delivery, so releases from other threads land between deliveries.
  // Order: the object lock before a queue lock; sync_lock_ before track_lock_. Because handlers run with the pass
  // locks held, a handler must not call ScheduleEvent or Destroy, nor wait for a thread that does.
  std::recursive_mutex async_lock_;
  qz::schedule::AsyncQueue async_queue_;   // guarded by async_lock_
  int64_t async_offset_ = 0;             // guarded by async_lock_: the clocks' offset the queue is placed at
  std::recursive_mutex sync_lock_;
  qz::schedule::SyncQueues sync_queues_;   // guarded by sync_lock_
  int64_t sync_offset_ = 0;              // guarded by sync_lock_: the same for the track queues
  std::recursive_mutex track_lock_;
  std::map<LONG, qz::schedule::TrackLockInfo> track_locks_;  // guarded by track_lock_
  std::atomic<uint64_t> sequence_{0};    // scheduling order

  // The delivery thread's own state.
  std::atomic<bool> stopping_{false};    // set by Reset: a pass in progress delivers nothing more
  std::atomic<bool> thread_in_body_{false};
  bool interval_reported_ = false;
  CPerfStopwatch handler_watch_;         // times each handler, in microseconds
  uint64_t previous_async_pass_ = 0;     // monotonic ticks; 0 before the first pass
  uint64_t previous_sync_pass_ = 0;


  // Passes finished, for the test interface.
  std::mutex pass_mutex_;
  std::condition_variable pass_done_;
  ULONG passes_ = 0;                     // guarded by pass_mutex_
};
