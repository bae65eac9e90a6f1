// CoQZGreenRoom: the green-room thread (intake, cue timer, end events) and the reports of schedule events and
// act status.
#include "base/lasterror.h"
#include "coqzgreenroom.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "halvora/steppedover.h"
#include "kernel/semaphore.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"

#include <vector>

void CoQZGreenRoom::DestroyEntry(const Entry& entry) {
  if (entry) entry->Destroy(true);
}

DWORD CoQZGreenRoom::RunThread() {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"RunThread");
  qz::LoggingFrame(ctx, [&] {
    HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer) {
      qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, qz::HResultFromLastError(),
                    u"Creating waitable timer for cueing acts")
          .Throw();
    }
    // The cue timer's twin on the site's clock: due at the wall-clock time of a tick of the cue timer's grid, it
    // comes at once when the clock is set forward past that time, so what the step brought within the cue range
    // is cued then, not at the next tick.
    HANDLE wall_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!wall_timer) {
      const HRESULT hr = qz::HResultFromLastError();
      CloseHandle(timer);
      qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, hr, u"Creating waitable timer for cueing acts").Throw();
    }
    const auto closeTimer = [&] {
      if (!CancelWaitableTimer(timer)) {
        qz::ErrorItem(ctx, qz::halvora::kMsgCancelTimer, qz::HResultFromLastError(), u"Canceling cue act timer").Log();
      }
      CloseHandle(timer);
      CancelWaitableTimer(wall_timer);
      CloseHandle(wall_timer);
    };
    // Where the first tick falls on the monotonic line, whose grid the later ticks keep.
    const uint64_t first_tick = qz::MonotonicNanos() + static_cast<uint64_t>(cue_poll_interval_) * 1000000;
    // Relative: a step of the wall clock neither holds the first tick up nor brings it forward.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(cue_poll_interval_) * 10000;
    if (!SetWaitableTimer(timer, &due, cue_poll_interval_, nullptr, nullptr, FALSE)) {
      const HRESULT hr = qz::HResultFromLastError();
      CloseHandle(timer);
      qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, hr, u"Setting waitable timer interval").Throw();
    }
    // A tick while every track's queue is empty has nothing to cue, and only QueueAct (on this thread) fills a
    // queue: the timer rests while the queues are empty, and when an act waits in one again it is set for the
    // next tick of its grid, the tick it would have given the act anyway. Not with an interval of 0 (one tick,
    // at the start).
    bool ticking = true;
    followed_offset_ = qz::ReadClock().Offset();
    uint64_t looked_at = qz::MonotonicNanos();  // when the clock was last followed, in nanoseconds
    // Sets the twin for the first tick of the grid more than half a period ahead (so a tick that comes a little
    // late on the monotonic clock is not followed by its twin at once). Its time of day is the one the thread
    // follows: after a step the thread has not followed yet, the twin is due at once.
    const auto setWallTwin = [&] {
      if (cue_poll_interval_ == 0) return;
      const uint64_t monotonic = qz::MonotonicNanos() / 100;  // both in 100-ns ticks
      const uint64_t period = static_cast<uint64_t>(cue_poll_interval_) * 10000;
      const uint64_t grid = first_tick / 100;
      const uint64_t from = monotonic + period / 2;
      const uint64_t next = from < grid ? grid : grid + ((from - grid) / period + 1) * period;
      LARGE_INTEGER at;
      at.QuadPart = static_cast<LONGLONG>(next + static_cast<uint64_t>(followed_offset_));
      if (!SetWaitableTimer(wall_timer, &at, 0, nullptr, nullptr, FALSE)) {
        qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(), u"Setting the cue timer's twin").Log();
      }
    };
    // On every wake, before anything is cued: the site's clock the acts are cued by is the one last followed,
    // and a step since then is followed first. A step forward passes over the acts whose whole time it jumped,
    // all against the one reading; true when the acts in range are to be cued after it. While the timer rests no
    // act waits: the offset is taken as it is.
    const auto followClock = [&] {
      const qz::ClockReading clock = qz::ReadClock();
      const int64_t offset = clock.Offset();
      const bool stepped = ticking && qz::IsClockStep(followed_offset_, offset);
      if (stepped && offset > followed_offset_)
        qz::LogIfFailed(PassOverSteppedActs(offset - followed_offset_, clock.wall), ctx, u"Pass over stepped acts");
      followed_offset_ = offset;
      looked_at = clock.monotonic * 100;
      return stepped;
    };
    setWallTwin();
    const auto tickWhileActsWait = [&] {
      if (cue_poll_interval_ == 0) return;
      const bool waiting = AnyActQueued();
      if (ticking && !waiting) {
        if (!CancelWaitableTimer(timer)) {
          qz::ErrorItem(ctx, qz::halvora::kMsgCancelTimer, qz::HResultFromLastError(), u"Canceling cue act timer")
              .Log();
          return;
        }
        CancelWaitableTimer(wall_timer);
        ticking = false;
      } else if (!ticking && waiting) {
        // A tick at the time this wake looked at the acts would find only what QueueAct tried to cue then: the
        // one after it. A tick that fell since (the thread ran late) is had now, and the timer is set for the
        // next one after the time it is set at.
        const uint64_t period = static_cast<uint64_t>(cue_poll_interval_) * 1000000;
        const auto tickAfter = [&](uint64_t t) {
          return t < first_tick ? first_tick : first_tick + ((t - first_tick) / period + 1) * period;
        };
        uint64_t looked = looked_at;
        for (;;) {
          const uint64_t now = qz::MonotonicNanos();
          if (tickAfter(looked) <= now) {
            qz::LogIfFailed(CheckCueAct(), ctx, u"CheckCueAct");
            looked = now;
            if (AnyActQueued()) continue;
            if (ticking) CancelWaitableTimer(timer);  // set in a turn before: it rests again
            ticking = false;
            return;
          }
          due.QuadPart = -static_cast<LONGLONG>((tickAfter(now) - now + 99) / 100);  // relative, in 100-ns units
          if (!SetWaitableTimer(timer, &due, cue_poll_interval_, nullptr, nullptr, FALSE)) {
            qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(),
                          u"Setting waitable timer interval")
                .Log();
            return;
          }
          ticking = true;
          if (tickAfter(looked) > qz::MonotonicNanos()) break;  // else a tick fell while the timer was set
        }
        setWallTwin();
      }
    };
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    const HANDLE handles[] = {GetStopEvent(), GetQueryStatusEvent(), notify_semaphore_, queue_semaphore_, timer,
                              wall_timer};
    for (;;) {
      const DWORD waited = WaitForMultipleObjects(6, handles, FALSE, INFINITE);
      if (waited == WAIT_OBJECT_0) {
        closeTimer();
        return;
      }
      const bool stepped = followClock();
      switch (waited) {
        case WAIT_OBJECT_0 + 1:
          SetQueryStatusAnswer(0);
          QueryStatusComplete();
          break;
        case WAIT_OBJECT_0 + 2:
          qz::LogIfFailed(EndAct(), ctx, u"End Act");
          break;
        case WAIT_OBJECT_0 + 3:
          qz::LogIfFailed(QueueAct(), ctx, u"Queue Act");
          break;
        case WAIT_OBJECT_0 + 4:
        case WAIT_OBJECT_0 + 5:
          break;  // a tick or its twin: below
        case WAIT_FAILED: {
          const HRESULT hr = qz::HResultFromLastError();
          closeTimer();
          qz::ErrorItem(ctx, qz::kMsgWait, hr, u"Main wait in thread failed").Throw();
        }
        default:
          break;  // an abandoned handle: wait again
      }
      // A tick cues what its range holds; so does a step, whichever wake found it (the twin cues only then).
      const bool tick = waited == WAIT_OBJECT_0 + 4;
      if (tick || stepped) qz::LogIfFailed(CheckCueAct(), ctx, u"CheckCueAct");
      if (tick || stepped || waited == WAIT_OBJECT_0 + 5) setWallTwin();
      tickWhileActsWait();
    }
  });
  return 0;
}

bool CoQZGreenRoom::AnyActQueued() const {
  std::lock_guard lock(act_map_lock_);
  for (const auto& [track, queue] : act_map_)
    if (!queue.empty()) return true;
  return false;
}

[[noreturn]] void CoQZGreenRoom::Refuse(const CQZMethodContext& ctx, DWORD code, const char16_t* text,
                                        const Entry& entry, const Entry& blocking) {
  qz::ErrorItem(ctx, code, E_FAIL, text, qz::kCategoryStatus)
      .Param(u"Track", entry->Track())
      .Param(u"New ActID", entry->ActId())
      .Param(u"New StartTime", entry->StartTime())
      .Param(u"New Duration", entry->Duration())
      .Param(u"Cued ActID", blocking->ActId())
      .Param(u"Cued StartTime", blocking->StartTime())
      .Param(u"Cued Duration", blocking->Duration())
      .Throw();
}

HRESULT CoQZGreenRoom::QueueAct() {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"QueueAct");
  Entry entry;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    {
      std::lock_guard lock(inbound_lock_);
      if (inbound_.empty()) qz::ErrorItem(ctx, qz::kMsgQueue, E_FAIL, u"Act Queue", qz::kCategoryStatus).Throw();
      entry = std::move(inbound_.front());
      inbound_.pop_front();
    }
    {
      std::lock_guard lock(running_lock_);
      for (const auto& [act, cued] : running_index_) {
        if (!entry->IsSameTrack(*cued)) continue;
        if (IsStranded(*cued) ? entry->Overlaps(*cued) : entry->StartsBeforeEndOf(*cued))
          Refuse(ctx, qz::halvora::kMsgActBlockedByCued, u"Cued Act prevents new Act from being queued.", entry, cued);
      }
    }
    const LONG track = entry->Track();
    {
      std::lock_guard lock(act_map_lock_);
      auto& queue = act_map_[track];
      for (const auto& [start, queued] : queue) {
        if (entry->Overlaps(*queued))
          Refuse(ctx, qz::halvora::kMsgActOverlapsQueued, u"Act start time is within play time of existing Act.", entry,
                 queued);
      }
      queue.emplace(entry->Start(), entry);
      entry = nullptr;  // the act map owns it now
    }
    if (MayCue(track)) qz::ChainIfFailed(CueAct(track), ctx, u"Cue Act");
  });
  if (FAILED(hr) && entry) {
    CQZErrorInfoKeeper keep;
    DestroyEntry(entry);
  }
  return hr;
}

HRESULT CoQZGreenRoom::CheckCueAct() {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"CheckCueAct");
  return qz::FunctionFrame(ctx, [&] {
    std::vector<LONG> tracks;
    {
      std::lock_guard lock(act_map_lock_);
      for (const auto& [track, queue] : act_map_) tracks.push_back(track);
    }
    for (LONG track : tracks) {
      HRESULT last = S_OK;
      while (last == S_OK && MayCue(track)) {
        last = CueAct(track);
        qz::ChainIfFailed(last, ctx, u"Cue Act");
      }
    }
  });
}

HRESULT CoQZGreenRoom::CueAct(LONG track) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"CueAct");
  Entry entry;
  const HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    {
      std::lock_guard lock(act_map_lock_);
      auto& queue = act_map_[track];
      const uint64_t limit = CueRangeEnd();
      if (!queue.empty() && queue.begin()->first <= limit) {
        entry = std::move(queue.begin()->second);
        queue.erase(queue.begin());
      }
    }
    if (!entry) return S_FALSE;
    if (!IsTrackShown(track)) qz::ChainIfFailed(HideAct(entry), ctx, u"Hiding incoming act");
    qz::ChainIfFailed(FindConflicts(entry), ctx, u"Find Conflicts");
    qz::ComPtr<IQZAct> act = entry->Act();
    qz::CheckPointer(ctx, act.Get(), u"Get Act");
    const HRESULT cued = act->Cue(GetControllingUnknown());
    if (FAILED(cued)) {
      qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(cued, act, ctx, u"Cue Act"); });
      Entry dropped = std::move(entry);
      DestroyEntry(dropped);
      return S_OK;
    }
    {
      std::lock_guard lock(act_map_lock_);
      ++cue_counts_[track];
    }
    const HRESULT scheduled = ScheduleDestroyAct(entry);
    if (FAILED(scheduled)) {
      // The act was cued but its end cannot be booked: it goes, and so does its place among the track's cues.
      std::lock_guard lock(act_map_lock_);
      --cue_counts_[track];
    }
    qz::ChainIfFailed(scheduled, ctx, u"Schedule Act destruction");
    {
      std::lock_guard lock(running_lock_);
      running_index_[act.Get()] = entry;
    }
    entry = nullptr;  // the map of running acts holds it
    return S_OK;
  });
  if (FAILED(hr) && entry) {
    CQZErrorInfoKeeper keep;
    DestroyEntry(entry);
  }
  return hr;
}

HRESULT CoQZGreenRoom::PassOverSteppedActs(int64_t step, uint64_t now) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"PassOverSteppedActs");
  return qz::FunctionFrame(ctx, [&] {
    // Before the step the clock showed at most now - step: an act starting after that was still to come.
    const uint64_t before = now - static_cast<uint64_t>(step);
    const auto passed = [&](const QZActQueueInfo& e) {
      return e.Duration() >= 0 && e.End() <= now && e.Start() > before;
    };
    const auto record = [&](const Entry& e) {
      qz::halvora::LogTakeSteppedOver(ctx, e->Track(), e->ActId(), e->Start(), e->Duration(), step);
    };
    std::vector<Entry> queued;
    {
      std::lock_guard lock(act_map_lock_);
      for (auto& [track, queue] : act_map_) {
        for (auto it = queue.begin(); it != queue.end();) {
          if (passed(*it->second)) {
            queued.push_back(std::move(it->second));
            it = queue.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    for (const Entry& entry : queued) {
      record(entry);
      DestroyEntry(entry);
    }
    // A cued act is aborted before its time; its entry goes with its end event, which the step made due.
    for (const Entry& entry : RunningEntries()) {
      if (!passed(*entry)) continue;
      record(entry);
      qz::LogIfFailed(AbortAct(entry), ctx, u"Abort stepped over act");
    }
  });
}

HRESULT CoQZGreenRoom::NotifyEvent(LONG, LONG nCookie, FILETIME) {
  return MethodOf<IQZScheduleEvent>(u"NotifyEvent", [&](const CQZMethodContext& ctx) {
    {
      std::lock_guard lock(cookie_lock_);
      cookies_.push_back(nCookie);
    }
    if (!notify_semaphore_ || !ReleaseSemaphore(notify_semaphore_, 1, nullptr)) {
      qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(),
                    u"Notifying thread of scheduled event")
          .Throw();
    }
  });
}

HRESULT CoQZGreenRoom::MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) {
  return NotifyEvent(nType, nCookie, ftNotifyTime);  // a missed end ends its act all the same
}

HRESULT CoQZGreenRoom::EndAct() {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"EndAct");
  return qz::FunctionFrame(ctx, [&] {
    LONG cookie = 0;
    {
      std::lock_guard lock(cookie_lock_);
      if (cookies_.empty()) qz::ErrorItem(ctx, qz::kMsgQueue, E_FAIL, u"Cookie Queue", qz::kCategoryStatus).Throw();
      cookie = cookies_.front();
      cookies_.pop_front();
    }
    Entry entry;
    {
      std::lock_guard lock(running_lock_);
      auto it = running_.find(cookie);
      if (it == running_.end()) {
        qz::ErrorItem(ctx, qz::halvora::kMsgCookieNotFound, E_FAIL, u"Lookup act from cookie", qz::kCategoryStatus)
            .Param(u"Cookie", cookie)
            .Log();
        return;
      }
      entry = std::move(it->second);
      running_.erase(it);
      running_index_.erase(entry->Act());
    }
    const LONG track = entry->Track();
    DestroyEntry(entry);  // outside every lock: the act may still report
    if (track >= 0) {
      {
        std::lock_guard lock(act_map_lock_);
        --cue_counts_[track];
      }
      if (MayCue(track)) qz::ChainIfFailed(CueAct(track), ctx, u"Cue Act");
    }
  });
}

HRESULT CoQZGreenRoom::NotifyActStatus(IQZAct* pAct, LONG lStatus) {
  return MethodOf<IQZGreenRoomActNotify>(u"NotifyActStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pAct != nullptr, u"pAct");
    Entry entry;  // held while the report is handled, even when the end event ends the act meanwhile
    {
      std::lock_guard lock(running_lock_);
      auto it = running_index_.find(pAct);
      if (it == running_index_.end()) return;
      entry = it->second;
      // Off stage or failed: it no longer blocks its track's new acts.
      if (lStatus == QZAS_Failed || lStatus == QZAS_OffStage) running_index_.erase(it);
    }
    if (lStatus == QZAS_Failed || lStatus == QZAS_OffStage || lStatus == QZAS_CleanVideoWindows)
      qz::ChainIfFailed(CleanUpVideoWindows(entry), ctx, u"Cleanup Video Windows");
    if (lStatus == QZAS_Failed || lStatus == QZAS_OffStage)
      qz::ChainIfFailed(CleanUpTheStage(entry, lStatus == QZAS_Failed), ctx, u"Clean Stage");
    if (lStatus == QZAS_Failed) qz::ChainIfFailed(RecoverFromFailedAct(entry), ctx, u"Recover");
  });
}
