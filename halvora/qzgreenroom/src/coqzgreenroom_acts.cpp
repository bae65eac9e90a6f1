// CoQZGreenRoom: the green-room thread's work (intake, cueing, the pass over acts a step jumped, end events) and
// the reports of schedule events and act status. Its loop and cue clock: coqzgreenroom_cueclock.cpp.
#include "base/lasterror.h"
#include "coqzgreenroom.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "halvora/steppedover.h"
#include "kernel/semaphore.h"

#include <vector>

// Moves each entry through the green room: QueueAct takes it from the inbound list into its
// track's start-ordered queue, CueAct takes the earliest one in range from there to the running
// maps, and EndAct removes it when its cookie comes back. Ownership moves with the entry, so the
// step that holds it when something fails has to destroy it. NotifyEvent and NotifyActStatus run
// on other threads; NotifyEvent only leaves a cookie and a semaphore release for EndAct. Locks
// cover the container work alone and are dropped before an act is cued or destroyed.
void CoQZGreenRoom::DestroyEntry(const Entry& entry) {
  if (entry) entry->Destroy(true);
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
        // A normally cued act keeps out whatever starts before its end: with one cued for 20:00 to
        // 20:05, a new act for 19:50 to 19:55 is refused. A stranded one keeps out overlapping
        // acts only, so there the earlier act gets in.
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
    // MayCue and CueAct take act_map_lock_ themselves and it is not recursive, so this must stay
    // outside the block above. CueAct's S_FALSE, nothing in range yet, passes as success.
    if (MayCue(track)) qz::ChainIfFailed(CueAct(track), ctx, u"Cue Act");
  });
  // Ends an entry that did not reach the act map, such as a refused one. After the handover entry
  // is null, so a failure of CueAct does not destroy an act that is still queued.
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
      // S_OK means an act was taken from the queue, even one whose Cue failed, so the next is
      // tried; S_FALSE means nothing is in range and ends the track's turn.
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
    // An act that fails its cue is logged and dropped, and S_OK lets CheckCueAct go on to the
    // track's next act. Moving it into dropped empties entry, so the clean-up after the frame
    // cannot destroy it again.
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
    // A step of 10 minutes to 20:10 gives before = 20:00. An act from 20:03 to 20:08 was passed
    // whole; one from 20:03 to 20:12 has time left, one from 19:59 was already due before the
    // step, and one with a negative duration never counts as passed.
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
      // RunningEntries gave a copy, so a status report during AbortAct may take an act out of the
      // index without disturbing this walk. A failed abort is logged and the remaining acts still
      // get their turn.
      qz::LogIfFailed(AbortAct(entry), ctx, u"Abort stepped over act");
    }
  });
}

HRESULT CoQZGreenRoom::NotifyEvent(LONG, LONG nCookie, FILETIME) {
  return MethodOf<IQZScheduleEvent>(u"NotifyEvent", [&](const CQZMethodContext& ctx) {
    {
      // The cookie goes in before the release, because EndAct takes one cookie per call and fails
      // on an empty queue.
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
      // An unknown cookie is logged and EndAct still succeeds; the cookie has been used up by
      // then.
      if (it == running_.end()) {
        qz::ErrorItem(ctx, qz::halvora::kMsgCookieNotFound, E_FAIL, u"Lookup act from cookie", qz::kCategoryStatus)
            .Param(u"Cookie", cookie)
            .Log();
        return;
      }
      entry = std::move(it->second);
      running_.erase(it);
      // The act may have left the index earlier through an off-stage or failure report; erasing an
      // absent key does nothing.
      running_index_.erase(entry->Act());
    }
    const LONG track = entry->Track();
    DestroyEntry(entry);  // outside every lock: the act may still report
    if (track >= 0) {
      {
        std::lock_guard lock(act_map_lock_);
        // Lowered once the act is gone and before MayCue asks: on a full track the count falls
        // from 3 to 2, which frees the place for the next act.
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
      // A report from an act that is not in the index, such as a second one after off stage, is
      // ignored with success.
      if (it == running_index_.end()) return;
      // Whatever the status, running_ keeps its own reference until the end event reaches EndAct;
      // the status test below touches the index alone.
      entry = it->second;
      // Off stage or failed: it no longer blocks its track's new acts.
      if (lStatus == QZAS_Failed || lStatus == QZAS_OffStage) running_index_.erase(it);
    }
    if (lStatus == QZAS_Failed || lStatus == QZAS_OffStage || lStatus == QZAS_CleanVideoWindows)
      qz::ChainIfFailed(CleanUpVideoWindows(entry), ctx, u"Cleanup Video Windows");
    if (lStatus == QZAS_Failed || lStatus == QZAS_OffStage)
      qz::ChainIfFailed(CleanUpTheStage(entry, lStatus == QZAS_Failed), ctx, u"Clean Stage");
    // The failed act has left running_index_ by now, so a copy from RunningEntries no longer
    // contains it.
    if (lStatus == QZAS_Failed) qz::ChainIfFailed(RecoverFromFailedAct(entry), ctx, u"Recover");
  });
}
