// CoQZVentryGrid as the scheduler's client: the deliveries of NotifyEvent and MissedEvent, the one-slot mailbox
// that hands them to the display thread, and the check that frees a track left locked.
//
// The mailbox (m_lNotifyType, m_lNotifyCookie) is ordered by the manual-reset m_hScheduleEvent: the scheduler's
// thread writes it only while the event is reset and sets the event afterwards; the display thread reads it
// once the event is set and resets the event when it has finished. An event that finds the mailbox full is
// refused and its sync lock released at once, so the scheduler never waits on the grid.
#include "base/lasterror.h"
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/event.h"
#include "kernel/wait.h"

namespace {

constexpr DWORD kMsgStillProcessing = 0xC0002044;
constexpr HRESULT kHrStillProcessing = static_cast<HRESULT>(0xC0040200);

}  // namespace

HRESULT CoQZVentryGrid::NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) {
  return MethodOf<IQZScheduleEvent>(u"NotifyEvent", [&](const CQZMethodContext& ctx) {
    return NotifyOrMissed(ctx, nType, nCookie, ftNotifyTime, false);
  });
}

HRESULT CoQZVentryGrid::MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) {
  return MethodOf<IQZScheduleEvent>(u"MissedEvent", [&](const CQZMethodContext& ctx) {
    return NotifyOrMissed(ctx, nType, nCookie, ftNotifyTime, true);
  });
}

void CoQZVentryGrid::ReleaseSyncLockLogged(const CQZMethodContext& ctx, std::u16string_view step) {
  if (!m_pIQZScheduler) return;
  qz::LogIfFailed(m_pIQZScheduler->ReleaseSyncLock(m_lTrack), m_pIQZScheduler, ctx, step);
}

HRESULT CoQZVentryGrid::NotifyOrMissed(const CQZMethodContext& ctx, LONG nType, LONG nCookie, FILETIME ftNotifyTime,
                                       bool missed) {
  const std::u16string_view release_step =
      missed ? u"Release SyncLock from MissedEvent" : u"Release SyncLock from NotifyEvent";
  // A synchronous event that nobody will handle gives the track back before anything is reported: otherwise
  // the track stays locked for as long as the grid lives.
  const bool sync = IsSyncScheduleEventType(nType);
  if (!DisplayThreadRunning()) {
    if (sync) ReleaseSyncLockLogged(ctx, release_step);
    if (m_bDisplayStarted.load()) {
      qz::ErrorItem(ctx, qz::halvora::kMsgGridRunStopped, static_cast<HRESULT>(qz::halvora::kMsgGridRunStopped),
                    u"RunThread stopped", qz::kCategoryStatus)
          .Throw();
    }
    return S_OK;
  }
  if (nCookie == m_lAutoEventCookie.load()) {
    if (m_hCheckQueueEvent) SetEvent(m_hCheckQueueEvent);
    return S_OK;
  }
  if (nType == SET_SyncUpdate_e) {
    m_lLastSyncUpdateCookie.store(nCookie);
    sync_update_delivered_.store(true);
  }
  switch (WaitForSingleObject(m_hScheduleEvent, 0)) {
    case WAIT_TIMEOUT:  // empty: the display thread has finished the previous event
      m_lNotifyType = nType;
      m_lNotifyCookie = nCookie;
      if (!SetEvent(m_hScheduleEvent)) {
        qz::ErrorItem(ctx, qz::kMsgSetEvent, qz::HResultFromLastError(),
                      missed ? u"Still processing last notification" : u"Notifying thread of scheduled event")
            .Throw();
      }
      return S_OK;
    case WAIT_OBJECT_0: {  // full: the event is dropped
      if (sync) ReleaseSyncLockLogged(ctx, release_step);
      std::u16string text = u"Still processing last notification";
      if (!missed) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        text += u" at " + CQZDateTime(now).Format() + u".  Event time: " + CQZDateTime(ftNotifyTime).Format();
      }
      qz::ErrorItem(ctx, kMsgStillProcessing, kHrStillProcessing, text, qz::kCategoryStatus).Throw();
    }
    default: {
      const HRESULT hr = qz::HResultFromLastError();
      if (sync) ReleaseSyncLockLogged(ctx, release_step);
      qz::ErrorItem(ctx, qz::kMsgWait, hr, u"Event probably not yet created").Throw();
    }
  }
}

bool CoQZVentryGrid::ScheduledEventPending() const {
  return m_hScheduleEvent && WaitForSingleObject(m_hScheduleEvent, 0) == WAIT_OBJECT_0;
}

HRESULT CoQZVentryGrid::ResetScheduleEvent() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"ResetScheduleEvent");
  return qz::FunctionFrame(ctx, [&] {
    if (!ResetEvent(m_hScheduleEvent)) {
      qz::ErrorItem(ctx, qz::kMsgSetEvent, qz::HResultFromLastError(), u"Still processing last notification").Throw();
    }
  });
}

HRESULT CoQZVentryGrid::TrackLockCheck() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"TrackLockCheck");
  return qz::FunctionFrame(ctx, [&] {
    bool locked = false;
    if (IsPaging()) {
      // A page's refresh and update fall due together, so between pages the delivered update is always the
      // pending one: an update delivered since the previous check is movement, not a lock.
      const LONG delivered = m_lLastSyncUpdateCookie.load();
      locked = m_lStageUpdateCookie.load() == delivered && delivered == track_lock_seen_cookie_;
      track_lock_seen_cookie_ = delivered;
    } else {
      // Scrolling keeps its pending starts, restarts and size changes in the scheduler scroll-info map until
      // the display thread handles them. The newest of them delivered and still there has not been handled
      // (or was refused): the body waits for it and nothing newer is coming. None pending: the counter starts
      // again.
      LONG newest = 0;
      {
        std::lock_guard lock(scheduler_scroll_info_lock_);
        if (m_mapSchedulerScrollInfo.empty()) {
          m_lTrackLockCount.store(0);
          return;
        }
        newest = m_mapSchedulerScrollInfo.rbegin()->first;
      }
      locked = newest == m_lLastSyncUpdateCookie.load();
    }
    if (!sync_update_delivered_.load()) locked = false;
    if (!locked) {
      m_lTrackLockCount.store(0);
      return;
    }
    if (m_lTrackLockCount.fetch_add(1) + 1 > kTrackLockLimit) {
      ReleaseSyncLockLogged(ctx, u"Release SyncLock from RunBuildSceneThread");
      qz::LogIfFailed(ForceActChange(), ctx, u"Forcing an act change to recover from track-lock");
      m_lTrackLockCount.store(0);
    }
  });
}

bool CoQZVentryGrid::CheckQueueSignalled() const {
  return m_hCheckQueueEvent && WaitForSingleObject(m_hCheckQueueEvent, 0) == WAIT_OBJECT_0;
}
