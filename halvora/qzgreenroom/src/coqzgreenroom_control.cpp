// CoQZGreenRoom: the controls it applies to the acts it holds, and Reset.
#include "base/lasterror.h"
#include "coqzgreenroom.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/timeofday.h"

// Applies the green room's controls to single acts, through interfaces queried from each act, and
// tears down all it holds. ScheduleDestroyAct files an entry in running_ under the cookie of its
// end event, and Reset uses that cookie to cancel the event. Hiding, showing, resizing and
// aborting are best effort: an act without the needed interface is passed over and a failing call
// is only logged, so a caller walking several acts goes on to the next.
HRESULT CoQZGreenRoom::ScheduleDestroyAct(const Entry& pAQI) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"ScheduleDestroyAct");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pAQI != nullptr, u"pAQI");
    // Stays -1 for an act with a negative duration, which gets no end event. Several entries can
    // share that key because running_ is a multimap.
    LONG cookie = -1;
    qz::ComPtr<IQZSchedule> schedule;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&schedule);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZSchedule").Param(u"IID", IID_IQZSchedule).Throw();
    if (pAQI->Duration() >= 0) {
      // Duration and delay are in milliseconds, Start in 100-ns ticks: 30000 ms with a delay of
      // 500 gives Start + 305,000,000. The cast makes the multiplication 64-bit, as the product
      // soon outgrows 32 bits.
      const uint64_t at = pAQI->Start() + (static_cast<uint64_t>(pAQI->Duration()) + end_act_delay_) * 10000;
      // The end of the act's take, a time of day: it moves with the site's clock when it is set, as the act does.
      hr = qz::halvora::ScheduleAtTimeOfDay(schedule.Get(), GetControllingUnknown(), qz::TicksToFileTime(at), 0, 1,
                                            &cookie);
      qz::ChainIfFailed(hr, schedule, ctx, u"Schedule Act Destruction");
    }
    // Filed after scheduling, since the cookie that serves as the key is known only then.
    std::lock_guard lock(running_lock_);
    running_.emplace(cookie, pAQI);
  });
}

namespace {

HRESULT SetVisible(const CQZMethodContext& ctx, const std::shared_ptr<QZActQueueInfo>& entry, tagQZFlagMode mode) {
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZActStaging> staging;
    // The tests run left to right, so a null entry or act never reaches QueryInterface.
    if (!entry || !entry->Act() ||
        FAILED(entry->Act()->QueryInterface(&staging))) {
      qz::DiscardErrorInfo();
      return;
    }
    qz::LogIfFailed(staging->SetStagingInfo(1, mode), staging, ctx, u"SetStagingInfo");
  });
}

}  // namespace

HRESULT CoQZGreenRoom::HideAct(const Entry& entry) {
  return SetVisible(CQZMethodContext(CLSID_QZGreenRoom, u"HideAct"), entry, QZFM_Clear_e);
}

HRESULT CoQZGreenRoom::ShowAct(const Entry& entry) {
  return SetVisible(CQZMethodContext(CLSID_QZGreenRoom, u"ShowAct"), entry, QZFM_Set_e);
}

// The target receives the source's rectangle and start time. For "resizefirst" ResolveActConflict
// passes the first act as target and the second as source; for "resizesecond" it swaps them.
HRESULT CoQZGreenRoom::ResizeAct(const Entry& target, const Entry& source) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"ResizeAct");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZActSizing> sizing;
    if (!target || !source || !target->Act() ||
        FAILED(target->Act()->QueryInterface(&sizing))) {
      qz::DiscardErrorInfo();
      return;
    }
    RECT rc{};
    source->GetRect(&rc);
    LONG unused = 0;
    qz::LogIfFailed(sizing->NotifyActSizeChange(source->StartTime(), rc, 4, &unused), sizing, ctx, u"SetSize");
  });
}

HRESULT CoQZGreenRoom::AbortAct(const Entry& entry) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"AbortAct");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZAutomationDispatch> dispatch;
    if (!entry || !entry->Act() ||
        FAILED(entry->Act()->QueryInterface(&dispatch))) {
      qz::DiscardErrorInfo();
      return;
    }
    // Execute takes a writable LPWSTR, so the name is held in a local string instead of a literal.
    std::u16string abort = u"Abort";
    qz::LogIfFailed(dispatch->Execute(abort.data(), nullptr), dispatch, ctx, u"Abort act");
  });
}

HRESULT CoQZGreenRoom::Reset() {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"Reset");
  return qz::FunctionFrame(ctx, [&] {
    // Has to come first: the green-room thread waits on both semaphores and cues from these
    // containers, so it must have ended before they are closed and emptied.
    StopAndJoin();
    // Each container is emptied under its own lock; the acts are ended outside every lock, since they may
    // still report while this runs.
    std::deque<Entry> inbound;
    {
      std::lock_guard lock(inbound_lock_);
      inbound.swap(inbound_);
    }
    for (const Entry& entry : inbound) DestroyEntry(entry);
    {
      std::lock_guard lock(cookie_lock_);
      cookies_.clear();
    }
    std::map<LONG, std::map<uint64_t, Entry>> queued;
    {
      std::lock_guard lock(act_map_lock_);
      queued.swap(act_map_);
      cue_counts_.clear();
    }
    for (const auto& [track, queue] : queued)
      for (const auto& [start, entry] : queue) DestroyEntry(entry);
    std::multimap<LONG, Entry> running;
    {
      std::lock_guard lock(running_lock_);
      running.swap(running_);
      // Cleared under the same lock as running_, so RunningEntries cannot hand out acts that are
      // being ended here.
      running_index_.clear();
    }
    qz::ComPtr<IQZSchedule> schedule;
    // Without a scheduler the entries are still destroyed; only the cancelling of their end events
    // is left out.
    if (FAILED(GetControllingUnknown()->QueryInterface(&schedule)))
      qz::DiscardErrorInfo();
    for (const auto& [cookie, entry] : running) {
      DestroyEntry(entry);
      if (schedule && cookie != -1) {
        qz::LogIfFailed(schedule->CancelEvent(0, 1, cookie), schedule, ctx, u"Cancel scheduled act destroy event");
      }
    }
    stock_footage_.clear();
    current_stock_ = nullptr;
    default_fill_ = nullptr;
    for (HANDLE* semaphore : {&notify_semaphore_, &queue_semaphore_}) {
      // The handle is set to null even when closing fails, so a second Reset does not close it
      // again.
      if (*semaphore && !CloseHandle(*semaphore)) {
        qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(),
                      semaphore == &notify_semaphore_ ? u"Close Notify Semaphore" : u"Close Queue Semaphore")
            .Log();
      }
      *semaphore = nullptr;
    }
    stock_rotation_delay_ = 0;
  });
}
