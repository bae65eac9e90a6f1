// CoQZSchedule's delivery thread: the wait for pulses, the passes over the queues, the track sync locks and the
// calls into the clients, with their timing checks; see coqzschedule.h.
#include "base/lasterror.h"
#include "coqzschedule.h"

#include "base/clock.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "halvora/cperfstopwatch.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

#include <iterator>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kTicksPerMs = 10000;

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Brings every entry of a queue to the clocks' offset now and takes out those whose due time changed.
template <class Queue>
std::vector<qz::schedule::ScheduleEntry> FollowClockTakingMoved(Queue& queue, int64_t now_offset) {
  std::vector<qz::schedule::ScheduleEntry> moved;
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->second.FollowClock(now_offset)) {
      moved.push_back(std::move(it->second));
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  return moved;
}

}  // namespace

using qz::schedule::ScheduleEntry;
using qz::schedule::TrackLockInfo;

DWORD CoQZSchedule::RunThread() {
  thread_in_body_ = true;
  CQZMethodContext ctx(CLSID_QZSchedule, u"RunThread");
  const HRESULT hr = qz::LoggingFrame(ctx, [&] {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL))
      qz::ErrorItem(ctx, qz::kMsgSetThreadPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();
    CPerfStopwatch beat;  // milliseconds since the previous pulse was taken up
    beat.Start();
    handler_watch_.SetUnits(CPerfStopwatch::kMicroseconds);

    // When several are signalled the first wins: stop, then a pulse, then a probe.
    const HANDLE exec = exec_event_.load();
    const HANDLE handles[] = {GetStopEvent(), exec, GetQueryStatusEvent()};
    const DWORD count = handles[2] ? 3 : 2;
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_OBJECT_0 + 2) {
        SetQueryStatusAnswer(0);
        QueryStatusComplete();
        continue;
      }
      if (woke != WAIT_OBJECT_0 + 1)
        qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Main wait in thread failed").Throw();

      if (!ResetEvent(exec))
        qz::ErrorItem(ctx, qz::kMsgResetEvent, qz::HResultFromLastError(), u"Resetting m_hExecEvent").Log();
      beat.Stop();
      uint64_t interval = 0;
      beat.GetElapsed(&interval);
      beat.Reset();
      beat.Start();
      interval_reported_ = interval > max_heartbeat_;
      if (interval_reported_) {
        qz::ErrorItem(ctx, qz::halvora::kMsgInterval, S_OK, u"Measuring interval between responses to heartbeat", qz::kCategoryStatus)
            .Param(u"Interval", interval)
            .Log();
      }
      qz::LogIfFailed(CheckAsyncQueue(), ctx, u"Check Async Queue");
      qz::LogIfFailed(CheckSyncQueue(), ctx, u"Check Sync Queue");
      PassDone();
    }
  });
  thread_in_body_ = false;
  return static_cast<DWORD>(hr);
}

qz::ClockReading CoQZSchedule::PassCheck(uint64_t& previous, const char16_t* text) {
  CQZMethodContext ctx(CLSID_QZSchedule, u"PassCheck");
  const qz::ClockReading clock = qz::ReadClock();
  const uint64_t now = clock.monotonic;
  // The pass interval is reported only while the heartbeat itself is on time.
  if (!interval_reported_ && previous != 0) {
    const uint64_t ms = Distance(now, previous) / kTicksPerMs;
    if (ms > max_heartbeat_) {
      interval_reported_ = true;
      qz::ErrorItem(ctx, qz::halvora::kMsgInterval, S_OK, text, qz::kCategoryStatus).Param(u"Interval", ms).Log();
    }
  }
  previous = now;
  return clock;
}

void CoQZSchedule::FollowAsyncClock(int64_t now_offset) {
  if (!qz::IsClockStep(async_offset_, now_offset)) return;
  async_offset_ = now_offset;
  qz::schedule::AsyncQueue& queue = async_queue_;
  std::vector<ScheduleEntry> moved = FollowClockTakingMoved(queue, now_offset);
  // Each back among the entries of its due time in scheduling order.
  for (ScheduleEntry& e : moved) {
    auto at = queue.upper_bound(e.due);
    while (at != queue.begin() && std::prev(at)->first == e.due && std::prev(at)->second.sequence > e.sequence) --at;
    queue.emplace_hint(at, e.due, std::move(e));
  }
}

void CoQZSchedule::FollowSyncClock(int64_t now_offset) {
  if (!qz::IsClockStep(sync_offset_, now_offset)) return;
  sync_offset_ = now_offset;
  for (auto& [track, queue] : sync_queues_) {
    std::vector<ScheduleEntry> moved = FollowClockTakingMoved(queue, now_offset);
    // The key holds the scheduling order: each goes back to its place among the equal times.
    for (ScheduleEntry& e : moved) {
      const qz::schedule::SyncKey key = qz::schedule::SyncKeyOf(e);
      queue.emplace(key, std::move(e));
    }
  }
}

bool CoQZSchedule::IsMissed(const ScheduleEntry& e, uint64_t now) const {
  return now > e.due + uint64_t{half_window_} * kTicksPerMs;
}

bool CoQZSchedule::IsDue(const ScheduleEntry& e, uint64_t now) const {
  if (IsMissed(e, now)) return false;
  // A refresh is prepared ahead of time: due as soon as it reaches the front of its track.
  if (e.type == SET_SyncRefresh_e) return true;
  return now + uint64_t{half_window_} * kTicksPerMs > e.due;
}

HRESULT CoQZSchedule::CheckAsyncQueue() {
  CQZMethodContext ctx(CLSID_QZSchedule, u"CheckAsyncQueue");
  return qz::FunctionFrame(ctx, [&] {
    PassCheck(previous_async_pass_, u"Measuring interval between calls to CheckAsyncQueue");
    std::lock_guard lock(async_lock_);
    // Read under the lock: a booking placed before this reading is followed here, one after it is placed anew.
    const qz::ClockReading clock = qz::ReadClock();
    const int64_t offset = clock.Offset();
    FollowAsyncClock(offset);
    uint64_t now = clock.monotonic;
    // Missed entries first, against the time of the pass: a periodic series that fell behind comes back one
    // period later each time and is caught up here.
    while (!stopping_ && !async_queue_.empty() && IsMissed(async_queue_.begin()->second, now)) {
      ScheduleEntry e = std::move(async_queue_.begin()->second);
      async_queue_.erase(async_queue_.begin());
      Deliver(std::move(e), true, offset);
    }
    // Due entries, the time read again after each; one that became missed waits for the next pass.
    while (!stopping_ && !async_queue_.empty() && IsDue(async_queue_.begin()->second, now)) {
      ScheduleEntry e = std::move(async_queue_.begin()->second);
      async_queue_.erase(async_queue_.begin());
      Deliver(std::move(e), false, offset);
      now = qz::ReadClock().monotonic;
    }
  });
}

void CoQZSchedule::LockTrackLocks(const char16_t* member) {
  if (track_lock_.try_lock()) return;  // no wait to measure
  const uint64_t asked = qz::ReadClock().monotonic;
  track_lock_.lock();
  const uint64_t waited = Distance(qz::ReadClock().monotonic, asked) / kTicksPerMs;
  if (waited > kMaxLockWaitMs) {
    CQZMethodContext ctx(CLSID_QZSchedule, u"CheckSyncQueue");
    qz::ErrorItem(ctx, qz::halvora::kMsgHeldBySyncLock, S_OK, u"The Scheduler was held by SyncLock over 16ms.", qz::kCategoryStatus)
        .Param(u"Milliseconds Held", waited)
        .Param(u"Locking member", member)
        .Log();
  }
}

HRESULT CoQZSchedule::CheckSyncQueue() {
  CQZMethodContext ctx(CLSID_QZSchedule, u"CheckSyncQueue");
  return qz::FunctionFrame(ctx, [&] {
    const uint64_t asked = PassCheck(previous_sync_pass_, u"Measuring interval between calls to CheckSyncQueue").monotonic;
    std::lock_guard lock(sync_lock_);
    // Read under the lock, as for the asynchronous queue.
    const qz::ClockReading clock = qz::ReadClock();
    const int64_t offset = clock.Offset();
    uint64_t now = clock.monotonic;
    const uint64_t waited = Distance(now, asked) / kTicksPerMs;
    if (waited > kMaxLockWaitMs) {
      qz::ErrorItem(ctx, qz::halvora::kMsgHeldBySyncLock, S_OK, u"The Scheduler was held by SyncLock over 16ms.", qz::kCategoryStatus)
          .Param(u"Milliseconds Held", waited)
          .Param(u"Locking member", u"m_csSyncSchedMap")
          .Log();
    }
    FollowSyncClock(offset);
    // Handlers may add tracks (a cancel names a new one): map iterators stay valid, and none is erased here.
    for (auto& [track, queue] : sync_queues_) {
      if (stopping_) break;
      bool locked = false;
      // Missed entries first, against the time of the pass.
      while (!stopping_ && !queue.empty() && IsMissed(queue.begin()->second, now)) {
        LockTrackLocks(u"m_csTrackSyncLock(1)");
        std::lock_guard held(track_lock_, std::adopt_lock);
        TrackLockInfo& info = LockInfo(track);
        ScheduleEntry& e = queue.begin()->second;
        if (info.count > 0) {
          // The track is held by an earlier event: report the missed one (again after the interval).
          if (info.locked_cookie != e.Cookie() && info.locked_cookie != 0) {
            const uint64_t current = qz::ReadClock().monotonic;
            if (!e.follows_wall) e.FollowClock(offset);  // the target in the wall clock's reckoning now
            if (!info.reported ||
                Distance(current, info.last_report) / kTicksPerMs >= uint64_t{track_locked_interval_}) {
              qz::ErrorItem(ctx, qz::halvora::kMsgMissedSyncEvent, S_OK, u"The Scheduler missed a sync event.", qz::kCategoryStatus)
                  .Param(u"Target Time", qz::TicksToFileTime(e.target))
                  .Param(u"Type", e.type)
                  .Param(u"Cookie", e.Cookie())
                  .Param(u"Track", track)
                  .Param(u"Locked Cookie", info.locked_cookie)
                  .Param(u"Locked TimeStamp", qz::TicksToFileTime(info.lock_time))
                  .Log();
              info.reported = true;
              info.last_report = current;
            }
          }
          locked = true;
          break;
        }
        ScheduleEntry taken = std::move(queue.begin()->second);
        queue.erase(queue.begin());
        DeliverSync(info, std::move(taken), true, offset);
      }
      if (locked) continue;
      // Then due entries while the track is free; a client that declines leaves it free for the next one.
      while (!stopping_ && !queue.empty() && IsDue(queue.begin()->second, now)) {
        LockTrackLocks(u"m_csTrackSyncLock(2)");
        std::lock_guard held(track_lock_, std::adopt_lock);
        TrackLockInfo& info = LockInfo(track);
        if (info.count > 0) break;
        ScheduleEntry taken = std::move(queue.begin()->second);
        queue.erase(queue.begin());
        DeliverSync(info, std::move(taken), false, offset);
        now = qz::ReadClock().monotonic;
      }
    }
  });
}

void CoQZSchedule::DeliverSync(TrackLockInfo& info, ScheduleEntry entry, bool missed, int64_t offset) {
  entry.FollowClock(offset);
  if (info.reported) {
    CQZMethodContext ctx(CLSID_QZSchedule, u"CheckSyncQueue");
    qz::ErrorItem(ctx, qz::halvora::kMsgTrackLockReleased, S_OK, u"The Scheduler Sync Track Lock was released.", qz::kCategoryStatus)
        .Param(u"Track", entry.track)
        .Param(u"Cookie", entry.Cookie())
        .Param(u"Released Cookie", info.locked_cookie)
        .Param(u"Released TimeStamp", qz::TicksToFileTime(info.lock_time))
        .Log();
  }
  info.reported = false;
  ++info.count;  // taken before the call: the client may release it from inside its handler
  info.lock_time = entry.target;
  info.locked_cookie = entry.Cookie();
  if (Deliver(std::move(entry), missed, offset) != 0) --info.count;  // declined or failed: the track is free
}

int CoQZSchedule::Deliver(ScheduleEntry entry, bool missed, int64_t offset) {
  entry.FollowClock(offset);
  const char16_t* const method = missed ? u"MissedEvent" : u"ExecuteEvent";
  CPerfStopwatch& watch = handler_watch_;
  watch.Reset();
  watch.Start();
  // The entry, taken out of its queue, holds the reference on the sink for the call.
  IQZScheduleEvent* const sink = entry.sink.Get();
  const LONG type = entry.type;
  const FILETIME target = qz::TicksToFileTime(entry.target);
  const HRESULT hr = missed ? sink->MissedEvent(type, entry.Cookie(), target) : sink->NotifyEvent(type, entry.Cookie(), target);
  if (FAILED(hr)) {
    CQZMethodContext ctx(CLSID_QZSchedule, method);
    qz::LogIfFailed(hr, sink, ctx, missed ? u"Notify object that correct time missed" : u"Notify object at correct time");
  }
  watch.Stop();
  const HRESULT rescheduled = type == SET_AsyncAutoUpdate_e ? RescheduleAutoEvent(entry) : S_FALSE;
  if (FAILED(rescheduled)) {
    CQZMethodContext ctx(CLSID_QZSchedule, method);
    qz::LogIfFailed(rescheduled, ctx, u"Resechedule Auto Event");
  }
  uint64_t took = 0;
  watch.GetElapsed(&took);
  if (took > max_notify_) {
    CQZMethodContext ctx(CLSID_QZSchedule, method);
    qz::ErrorItem(ctx, qz::halvora::kMsgTookTooLong, rescheduled, missed ? u"MissedEvent took too long" : u"NotifyEvent took too long",
                  qz::kCategoryStatus)
        .Param(u"Interval", took)
        .Param(u"EventType", type)
        .Log();
  }
  return hr == S_OK ? 0 : 1;
}

HRESULT CoQZSchedule::RescheduleAutoEvent(ScheduleEntry& entry) {
  CQZMethodContext ctx(CLSID_QZSchedule, u"RescheduleAutoEvent");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (entry.type != SET_AsyncAutoUpdate_e) return S_FALSE;
    // From the previous target, not from now: the periods do not drift, and missed ones are delivered in turn.
    // Both clocks' times move by the interval (the entry followed the clocks at its delivery).
    entry.target += uint64_t{entry.interval} * kTicksPerMs;
    entry.due += uint64_t{entry.interval} * kTicksPerMs;
    qz::ChainIfFailed(InternalScheduleEvent(std::move(entry), false), ctx, u"Internal Schedule Event");
    return S_OK;
  });
}
