// CoQZAct: playback from the cue to the end of the act and its abort, the deliveries of the scheduler, and the
// act's teardown (Destroy, Reset).
#include "base/lasterror.h"
#include "coqzact.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "halvora/timeofday.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

#include <cstdint>

namespace {

// Of these four codes only kMsgFindSceneCookie is thrown, with E_FAIL; the other three are logged
// as status items with S_OK and change nothing in the flow.
constexpr DWORD kMsgCuedLate = 0x8000218A;
constexpr DWORD kMsgFindSceneCookie = 0xC000206B;
constexpr DWORD kMsgAbortNotification = 0x80002177;
constexpr DWORD kMsgHiddenByGreenRoom = 0x80002033;
// The act's updates come at its scenes' play times, times of day.
constexpr DWORD kOffScreenBufferOptions = QZOSBO_PreNotify | QZOSBO_PostNotify | QZOSBO_TimeOfDay;
using qz::act::kTicksPerMs;
using qz::act::Ticks;

// Throws on failure, so callers run it inside a FunctionFrame or a ChainedStep. A null handle is
// reported as E_HANDLE, because no Win32 call ran that could have left a last error.
void SetOrReset(const CQZMethodContext& ctx, HANDLE h, bool set, const char16_t* description) {
  const BOOL done = h ? (set ? SetEvent(h) : ResetEvent(h)) : FALSE;
  if (!done) {
    const HRESULT hr = h ? qz::HResultFromLastError() : E_HANDLE;
    qz::ErrorItem(ctx, set ? qz::kMsgSetEvent : qz::kMsgResetEvent, hr, description).Throw();
  }
}

}  // namespace

// ---- Destroy and Reset ---------------------------------------------------------------------------------------

HRESULT CoQZAct::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    // Deliveries are closed before the teardown starts, so the scheduler cannot fill a slot again
    // once Reset has emptied it. The end slot stays closed until the next Cue opens it.
    CloseDeliveries();
    Reset();
    (void)ctx;
  });
}

// After this RecordEnd fails with E_HANDLE. Destroy and the failing worker thread both call it, so
// it must not wait for the worker.
void CoQZAct::CloseDeliveries() {
  end_open_ = false;
  // The qualified name matters: a plain Destroy() would be the act's own, which runs the whole
  // teardown.
  CQZScheduleEvent::Destroy();
}

// Teardown in a fixed order: stop the worker, end the wait for the stage, cancel and destroy what
// playback made, then drop references and handles. Failures on the way are logged and the rest
// still runs, so one failing step does not keep the others from being released.
void CoQZAct::Reset() {
  CQZMethodContext ctx(CLSID_QZAct, u"Reset");
  CQZErrorInfoKeeper keep;
  // Deliveries racing with the stop are refused; the thread then ends.
  stopping_ = true;
  // There is no thread before the first Cue. The worker has to be stopped ahead of everything
  // below, since it uses the scenes, the buffer and the event handles released there.
  if (GetThreadHandle()) {
    const HRESULT stopped = Stop();
    if (FAILED(stopped)) qz::ErrorItem(ctx, qz::kMsgStopThread, stopped, u"Stop Thread").Log();
  }
  // Left set, the flag would make NotifyEvent, MissedEvent and RecordEnd answer S_FALSE to every
  // delivery after a later Cue.
  stopping_ = false;
  // A wait for the stage gives up before the buffer (whose update thread may be the one waiting) is destroyed.
  CloseStage();
  // AbortAct sets kAborted only after it has done these same four steps, so an aborted act skips
  // them. An act that ended normally still has its scenes and its buffer, and they go here.
  if (m_eStatus.load() != kAborted) {
    {
      // CancelScheduledEvents needs the act lock. It is released again before the buffer is
      // destroyed, because the buffer's update thread may need the lock to finish a notification.
      qz::ObjectLockGuard lock(this);
      qz::LogIfFailed(CancelScheduledEvents(), ctx, u"Cancel all scheduled events");
    }
    DestroyAllScenes(ctx);
    qz::LogIfFailed(DestroyOffscreenBuffer(), ctx, u"Destroy the offscreen buffer");
    qz::LogIfFailed(UnlockStage(), ctx, u"Unlock the stage");
  }
  {
    qz::ObjectLockGuard lock(this);
    m_pNextScene = nullptr;
    m_pOnStageScene = nullptr;
    m_mapSceneCookies.clear();
    m_mapProxySceneCookies.clear();
  }
  m_pProducer = nullptr;
  m_pSchedule = nullptr;
  m_pStageManager = nullptr;
  m_pGreenRoomNotify = nullptr;
  m_pTake = nullptr;
  m_strName.clear();
  m_strQuery.clear();
  m_strAutoCommandIn.clear();
  m_strAutoCommandOut.clear();
  // Each handle is nulled after closing, so a second Reset closes nothing twice.
  for (HANDLE* h : {&m_hCueEvent, &m_hAbortEvent, &m_hVisibleEvent}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
  // Unlike the three events above, the end slot's event is emptied and kept open.
  if (end_event_) ResetEvent(end_event_);
  ResetMembers();
}

// Both sets are destroyed whatever m_bProxy says, each in a frame of its own, so an error in the
// first does not keep the second from being destroyed.
void CoQZAct::DestroyAllScenes(const CQZMethodContext& ctx) {
  qz::LogIfFailed(qz::FunctionFrame(ctx, [&] { DestroyScenes(m_setScenes, u"Destroy Scene"); }), ctx,
                  u"Destroy non-Proxy scenes");
  qz::LogIfFailed(qz::FunctionFrame(ctx, [&] { DestroyScenes(m_setProxyScenes, u"Destroy Proxy Scene"); }), ctx,
                  u"Destroy Proxy scenes");
}

// ---- the cue -------------------------------------------------------------------------------------------------

HRESULT CoQZAct::Cue(IUnknown* pUnkStageManager) {
  // Errors up to the surface query are thrown to the caller. Errors in OnCue are not: they are
  // logged and become an abort, which the worker thread carries out.
  return Method(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pUnkStageManager != nullptr, u"pUnkStageManager");
    auto query = [&](REFIID iid, void** out, const char16_t* step) {
      const HRESULT hr = pUnkStageManager->QueryInterface(iid, out);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", iid).Throw();
    };
    query(QZ_IID_PPV_ARGS(&m_pSchedule), u"Get IQZSchedule");
    query(QZ_IID_PPV_ARGS(&m_pStageManager), u"Get IQZStageManager");
    query(QZ_IID_PPV_ARGS(&m_pGreenRoomNotify), u"Get IQZGreenRoomActNotify");

    const HRESULT started = Start();
    if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();
    qz::ChainIfFailed(CQZScheduleEvent::Create(GetStopEvent()), ctx, u"Give kill thread event to Schedule Event");
    // Opened before OnCue schedules anything; an end delivered while this is false is refused with
    // E_HANDLE.
    end_open_ = true;

    // An act without a take passes here but does not play: OnCue raises on the null m_pTake and
    // the abort event is set.
    if (m_pTake) {
      qz::ChainIfFailed(m_pTake->GetTrack(&m_lTrack), m_pTake, ctx, u"Get Track");
      qz::ChainIfFailed(m_pTake->GetPromoTime(&m_ftPromoTime), m_pTake, ctx, u"Get Promo Time");
    }

    qz::ComPtr<IQZStageManager3> manager3;
    const HRESULT is3 = m_pStageManager->QueryInterface(&manager3);
    if (FAILED(is3)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, is3, u"Get IQZStageManager3 interface.")
          .Param(u"IID", IID_IQZStageManager3)
          .Throw();
    }
    tagQZGlobalSurfaceInfo info{};
    qz::ChainIfFailed(manager3->GetGlobalSurfaceInfo(m_lTrack, 0, &info), manager3, ctx,
                      u"Get global frame buffer info.");
    {
      // The act owns the string and the object in this struct. Those of an earlier cue are freed
      // first, then the plain assignment takes over the new ones, so info must not be freed here
      // as well.
      qz::ObjectLockGuard lock(this);
      qz::ClearBstr(&m_GlobalSurfaceInfo.bstrCleanupFillPath);
      if (m_GlobalSurfaceInfo.pIUnknown) m_GlobalSurfaceInfo.pIUnknown->Release();
      m_GlobalSurfaceInfo = info;
    }

    const HRESULT cued = OnCue();
    if (FAILED(cued)) qz::LogIfFailed(cued, ctx, u"Cue this Act on the QZGreenRoom thread.");
    // Any result but S_OK aborts the act, other success codes included. The worker then runs
    // AbortAct, which also cancels whatever OnCue had scheduled before it failed.
    if (cued != S_OK) {
      qz::LogIfFailed(qz::FunctionFrame(ctx, [&] { SetOrReset(ctx, m_hAbortEvent, true, u"Set Abort Event"); }), ctx,
                      u"Setting abort event");
    }
  });
}

// Leaves no cleanup to itself when a step fails: the buffer, the end cookie and the scene cookies
// are stored as soon as they exist, so AbortAct can find and undo them.
HRESULT CoQZAct::OnCue() {
  CQZMethodContext ctx(CLSID_QZAct, u"OnCue");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pTake.Get(), u"m_pTake");
    qz::ComPtr<IQZOffScreenBuffer> buffer;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZOffScreenBuffer, &buffer, u"Create Off-Screen Buffer");
    {
      // Stored ahead of buffer->Create, so that after a failed Create the abort still finds the
      // buffer and destroys it.
      qz::ObjectLockGuard lock(this);
      m_pOffScreenBuffer = buffer;
    }
    // The edges of the rectangle become a position and a size: left 100 and right 740 give a width
    // of 640.
    qz::ChainIfFailed(buffer->Create(static_cast<IQZAct*>(this), m_rcAct.left, m_rcAct.top,
                                     m_rcAct.right - m_rcAct.left, m_rcAct.bottom - m_rcAct.top,
                                     kOffScreenBufferOptions),
                      buffer, ctx, u"Create OffScreen Buffer");

    LONG duration = 0;
    qz::ChainIfFailed(m_pTake->GetDuration(&duration), m_pTake, ctx, u"Get Duration");
    const int64_t promo = Ticks(m_ftPromoTime);
    // The duration is in milliseconds and is widened before it is multiplied. 240000 ms gives
    // 2,400,000,000 ticks, which a 32-bit LONG could not hold; the end is then four minutes after
    // the promo time.
    const FILETIME end = qz::TicksToFileTime(static_cast<uint64_t>(promo + int64_t{duration} * kTicksPerMs));
    const int64_t now = static_cast<int64_t>(qz::WallTicks());
    // A late cue is only reported, and scheduling goes on with the original times. Diff is in
    // milliseconds: 5,000,000 ticks late is logged as 500.
    if (promo < now) {
      qz::ErrorItem(ctx, kMsgCuedLate, S_OK, u"Act::OnCue called after the Target Time.", qz::kCategoryStatus)
          .Param(u"ActID: ", m_lActID)
          .Param(u"Track: ", m_lTrack)
          .Param(u"TargetTime: ", m_ftPromoTime)
          .Param(u"Diff: ", static_cast<LONG>((now - promo) / kTicksPerMs))
          .Log();
    }
    // The end and the scenes' refreshes are times of the take's day: they follow a step of the site's clock.
    LONG endCookie = -1;
    qz::ChainIfFailed(qz::halvora::ScheduleAtTimeOfDay(m_pSchedule.Get(), static_cast<IQZAct*>(this), end, m_lTrack,
                                                       SET_AsyncUpdate_e, &endCookie),
                      m_pSchedule, ctx, u"Schedule the end of the act");
    // Kept so that CancelScheduledEvents can withdraw the end; -1 means that none is scheduled.
    m_lOffStageCookie = endCookie;

    // Held until all cookies are stored. A refresh may be delivered as soon as it is scheduled,
    // and RefreshNextScene, which takes the same lock, then waits instead of missing its cookie in
    // the map.
    qz::ObjectLockGuard lock(this);
    const SceneSet& set = m_bProxy ? m_setProxyScenes : m_setScenes;
    auto& cookies = m_bProxy ? m_mapProxySceneCookies : m_mapSceneCookies;
    for (const CQZSceneEntry& entry : set) {
      IQZScene* scene = entry.pScene.Get();
      qz::ChainIfFailed(scene->Cue(m_pStageManager.Get()), scene, ctx, u"Cue Scene");
      LONG cookie = -1;
      qz::ChainIfFailed(qz::halvora::ScheduleAtTimeOfDay(m_pSchedule.Get(), static_cast<IQZAct*>(this),
                                                         entry.ftPlayTime, m_lTrack, SET_SyncRefresh_e, &cookie),
                        m_pSchedule, ctx, u"Schedule synchronous refresh for scene");
      // One cookie must lead to one scene. If the map already has this cookie, nothing was
      // inserted, so the event is cancelled here and the whole cue fails.
      if (!cookies.emplace(cookie, entry).second) {
        qz::LogIfFailed(m_pSchedule->CancelEvent(m_lTrack, SET_SyncRefresh_e, cookie), m_pSchedule, ctx,
                        u"Cancel Event");
        qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Couldn't insert scheduler cookie in map").Throw();
      }
    }
    m_eStatus = kCued;
  });
}

// ---- deliveries ----------------------------------------------------------------------------------------------

HRESULT CoQZAct::NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) {
  // The end bypasses the adapter's slot and its stopping_ test; RecordEnd makes that test itself
  // and logs the refusal.
  if (nType == SET_AsyncUpdate_e) return RecordEnd(kNotified, nCookie, ftNotifyTime, u"NotifyEvent");
  if (stopping_.load()) return S_FALSE;
  return CQZScheduleEvent::NotifyEvent(nType, nCookie, ftNotifyTime);
}

HRESULT CoQZAct::MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) {
  if (nType == SET_AsyncUpdate_e) return RecordEnd(kMissed, nCookie, ftNotifyTime, u"MissedEvent");
  if (stopping_.load()) return S_FALSE;
  return CQZScheduleEvent::MissedEvent(nType, nCookie, ftNotifyTime);
}

// Only hands the end over to the worker, so the scheduler's thread is not held up by the act's
// work. A missed end is recorded like a punctual one and logged in addition, so the act still
// ends, only late.
HRESULT CoQZAct::RecordEnd(LONG kind, LONG nCookie, FILETIME ftNotifyTime, LPCWSTR method) {
  return MethodOf<IQZScheduleEvent>(method, [&](const CQZMethodContext& ctx) -> HRESULT {
    auto params = [&](qz::ErrorItem& item) -> qz::ErrorItem& {
      return item.Param(u"Target Time", ftNotifyTime).Param(u"Type", LONG{SET_AsyncUpdate_e}).Param(u"Cookie", nCookie);
    };
    // True before Cue has opened the slot and after CloseDeliveries has shut it.
    if (!end_open_.load() || !end_event_) {
      qz::ErrorItem(ctx, qz::kMsgWait, E_HANDLE, u"Event probably not yet created").Throw();
    }
    if (stopping_.load()) {
      qz::ErrorItem item(ctx, qz::halvora::kMsgKillThreadEventSet, S_OK,
                         kind == kNotified ? u"Notify event with kill thread event set."
                                           : u"Missed event with kill thread event set.",
                         qz::kCategoryStatus);
      params(item).Log();
      return S_FALSE;
    }
    // The zero timeout makes this a test and not a wait. It relies on a manual-reset event: on an
    // auto-reset one the test itself would clear the pending end. If the slot is full, the first
    // delivery stays and this one is refused with an error.
    if (WaitForSingleObject(end_event_, 0) == WAIT_OBJECT_0) {
      qz::ErrorItem item(ctx, qz::halvora::kMsgStillProcessing, kStillProcessingResult,
                         u"Still processing last notification.", qz::kCategoryStatus);
      params(item).Throw();
    }
    end_cookie_ = nCookie;
    if (!SetEvent(end_event_)) {
      qz::ErrorItem(ctx, qz::kMsgSetEvent, qz::HResultFromLastError(), u"Notifying thread of scheduled event")
          .Throw();
    }
    if (kind == kMissed) {
      qz::ErrorItem item(ctx, qz::halvora::kMsgMissedEvent, S_OK, u"Missed event in CQZScheduleEvent.",
                         qz::kCategoryStatus);
      params(item).Log();
    }
    return S_OK;
  });
}

// ---- the worker thread ---------------------------------------------------------------------------------------

DWORD CoQZAct::RunThread() {
  // Serves one signal per round until the stop event is set. After the end or an abort the loop
  // goes on, because late refreshes must still give the track's sync lock back. An error thrown in
  // any branch leaves the loop and aborts the act.
  CQZMethodContext ctx(CLSID_QZAct, u"RunThread");
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  // A pending refresh is served before a pending end, so the end always finds the last scene refreshed.
  HANDLE handles[] = {GetStopEvent(), m_hAbortEvent, GetNotifyEvent(), end_event_, m_hCueEvent};
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    for (;;) {
      // With several handles signalled the lowest index is returned, so the array's order is the
      // priority: stop, abort, refresh, end, cue. If a refresh (2) and the end (3) are both
      // pending, the result is WAIT_OBJECT_0 + 2 and the end is found in a later round.
      const DWORD woken = WaitForMultipleObjects(5, handles, FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0) return;
      if (woken == WAIT_OBJECT_0 + 1) {
        qz::ChainIfFailed(AbortAct(), ctx, u"Dispatch thread to complete Abort");
        // Reset after the abort, not before: a request raised while AbortAct ran is cleared too,
        // and it would only have found the act already aborted.
        qz::ChainedStep(ctx, u"Resetting abort event",
                        [&] { SetOrReset(ctx, m_hAbortEvent, false, u"Resetting Abort Event"); });
      } else if (woken == WAIT_OBJECT_0 + 2) {
        // Out of the slot first: the slot is free for the next delivery while this one is worked on.
        const ScheduleDelivery delivery = TakeDelivery();
        if (m_eStatus.load() >= kEnded) {
          // After the end or the abort a late refresh only gives the track back.
          if (delivery.type == SET_SyncRefresh_e)
            qz::ChainIfFailed(ReleaseSchedulerLock(), ctx, u"Release scheduler's sync lock");
        } else if (delivery.type == SET_SyncRefresh_e) {
          qz::ChainIfFailed(ProcessRefresh(delivery), ctx, u"Process scheduler notification");
        } else if (IsSyncScheduleEventType(delivery.type)) {
          // Other synchronous types have no work here, but they hold the track's sync lock as
          // well. Asynchronous ones hold none and are dropped.
          qz::ChainIfFailed(ReleaseSchedulerLock(), ctx, u"Release scheduler's sync lock");
        }
      } else if (woken == WAIT_OBJECT_0 + 3) {
        // Emptied before the work, as with the refresh slot. An end that arrives after the act has
        // ended or was aborted is dropped.
        ResetEvent(end_event_);
        if (m_eStatus.load() < kEnded) qz::ChainIfFailed(ProcessEnd(), ctx, u"Process scheduler notification");
      } else if (woken == WAIT_OBJECT_0 + 4) {
        qz::ChainedStep(ctx, u"Resetting cue event",
                        [&] { SetOrReset(ctx, m_hCueEvent, false, u"Resetting Cue Event"); });
      } else {
        qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Main wait in thread failed").Throw();
      }
    }
  });
  // Reached with a failure only when a step in the loop threw; a normal stop leaves hr at S_OK and
  // the thread's exit code at 0.
  if (FAILED(hr)) {
    qz::LogIfFailed(hr, ctx, u"Worker thread");
    // No more deliveries: the scheduler frees the track of everything still queued for this act.
    CloseDeliveries();
    qz::LogIfFailed(AbortAct(), ctx, u"Abort the Act");
  }
  return static_cast<DWORD>(hr);
}

// The refresh and the release run in separate frames, so a failing refresh cannot skip the
// release. Either failure is returned and ends the worker's loop.
HRESULT CoQZAct::ProcessRefresh(const ScheduleDelivery& delivery) {
  CQZMethodContext ctx(CLSID_QZAct, u"ProcessNotification");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(RefreshNextScene(delivery.cookie), ctx, u"Refresh next scene");
  });
  // The track's sync lock goes back once, whatever the refresh did.
  if (FAILED(hr)) {
    // Keeps the error information of the refresh, which the release and its logging could
    // otherwise replace.
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(ReleaseSchedulerLock(), ctx, u"Release scheduler's sync lock");
    return hr;
  }
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(ReleaseSchedulerLock(), ctx, u"Release scheduler's sync lock");
  });
}

// Call it once for each synchronous delivery taken out of the slot. It serves the worker and also
// CancelScheduledEvents, for a delivery that was never worked on.
HRESULT CoQZAct::ReleaseSchedulerLock() {
  CQZMethodContext ctx(CLSID_QZAct, u"ReleaseSchedulerLock");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pTake.Get(), u"m_pTake");
    qz::CheckPointer(ctx, m_pSchedule.Get(), u"m_pSchedule");
    LONG track = 0;
    qz::ChainIfFailed(m_pTake->GetTrack(&track), m_pTake, ctx, u"Get Track");
    qz::ChainIfFailed(m_pSchedule->ReleaseSyncLock(track), m_pSchedule, ctx, u"Release Sync Lock");
  });
}

// Draws the scene that belongs to the cookie into the off-screen buffer and makes it the next
// scene. The act lock is held throughout, so the update thread cannot swap scenes in the middle;
// the swap itself happens later, in PreUpdateNotify.
HRESULT CoQZAct::RefreshNextScene(LONG cookie) {
  CQZMethodContext ctx(CLSID_QZAct, u"RefreshNextScene");
  return qz::FunctionFrame(ctx, [&] {
    qz::ObjectLockGuard lock(this);
    bool proxy = false;
    // The cookie alone does not say which kind of scene it belongs to, so both maps are searched
    // and proxy remembers which one to erase from.
    auto found = m_mapSceneCookies.find(cookie);
    if (found == m_mapSceneCookies.end()) {
      found = m_mapProxySceneCookies.find(cookie);
      if (found == m_mapProxySceneCookies.end()) {
        // An abort clears both maps, so an unknown cookie is expected then and counts as success;
        // ProcessRefresh still releases the track. In any other state it is an error.
        if (m_eStatus.load() == kAborted) return;
        qz::ErrorItem(ctx, kMsgFindSceneCookie, E_FAIL, u"Find scene corresponding to cookie")
            .Param(u"COOKIE", cookie)
            .Param(u"ACTID", m_lActID)
            .Param(u"NAME", m_strName)
            .Param(u"PROMOTIME", m_ftPromoTime)
            .Param(u"TRACK", m_lTrack)
            .Throw();
      }
      proxy = true;
    }
    qz::CheckPointer(ctx, m_pOffScreenBuffer.Get(), u"m_pOffScreenBuffer");
    qz::ComPtr<IQZGraphic> graphic;
    const HRESULT is = m_pOffScreenBuffer->QueryInterface(&graphic);
    if (FAILED(is)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, is, u"Get IQZGraphic").Param(u"IID", IID_IQZGraphic).Throw();

    qz::ChainIfFailed(graphic->Clear(m_rcAct.left, m_rcAct.top, m_rcAct.right - m_rcAct.left,
                                     m_rcAct.bottom - m_rcAct.top, m_clrBackground),
                      graphic, ctx, u"Clear offscreen buffer");
    // Scene and play time are copied out first, because erasing the entry invalidates found.
    // Erasing before the build also means that a failed build leaves no cookie of a past event to
    // cancel.
    qz::ComPtr<IQZScene> scene = found->second.pScene;
    const FILETIME playTime = found->second.ftPlayTime;
    (proxy ? m_mapProxySceneCookies : m_mapSceneCookies).erase(found);

    // Muppets move over only if both scenes offer IQZMuppetStage. A failed query just leaves its
    // pointer null, and the error information it set is discarded. The first scene has no
    // predecessor and skips this.
    if (m_pOnStageScene) {
      qz::ComPtr<IQZMuppetStage> from;
      m_pOnStageScene->QueryInterface(&from);
      qz::ComPtr<IQZMuppetStage> to;
      scene->QueryInterface(&to);
      qz::DiscardErrorInfo();
      if (from && to) {
        qz::ChainIfFailed(from->TransferMuppets(to.Get()), from, ctx, u"Transfer muppets from OnStage scene");
      }
    }

    bool built = true;
    // What a failed build does is the scene's choice: ignore and alt drop the error, log records
    // it, and every other mode throws and so ends in an abort.
    const HRESULT buildResult = scene->Build(graphic.Get());
    if (FAILED(buildResult)) {
      tagQZFailMode mode = FM_Throw_e;
      qz::ComPtr<IQZFailMode> failMode;
      scene->QueryInterface(&failMode);
      {
        CQZErrorInfoKeeper keep;  // the build's item stays the one reported
        // Set again because a failed GetFailMode may have written to mode. A scene without a
        // usable fail mode is treated as throwing.
        if (!failMode || FAILED(failMode->GetFailMode(&mode))) mode = FM_Throw_e;
      }
      if (mode == FM_Ignore_e || mode == FM_Alt_e) {
        qz::DiscardErrorInfo();
      } else if (mode == FM_Log_e) {
        qz::LogIfFailed(buildResult, scene, ctx, u"Build Scene");
      } else {
        qz::ChainIfFailed(buildResult, scene, ctx, u"Build Scene");
      }
      // Nothing is invalidated for such a scene: the buffer was cleared, but no update is
      // requested for it and m_lUpdateCookie keeps its earlier value.
      built = false;
    }
    if (built) {
      qz::ChainIfFailed(scene->Refresh(graphic.Get()), scene, ctx, u"Refresh");
      // Has to come after the scene has drawn and before InvalidateRect: it converts the finished
      // pixels in place, and it needs the act lock held here.
      qz::ChainIfFailed(FinalizeGraphic(), ctx, u"Finalize our graphic.");
      LONG update = -1;
      RECT rc = m_rcAct;
      qz::ChainIfFailed(m_pOffScreenBuffer->InvalidateRect(&rc, playTime, &update), m_pOffScreenBuffer, ctx,
                        u"Invalidate Rect");
      // Stored under the same lock as m_pNextScene below, so a notification that takes the lock
      // sees the cookie and its scene together, even if the update starts at once.
      m_lUpdateCookie = update;
    }
    m_pNextScene = scene;
  });
}

// ---- the end of the act --------------------------------------------------------------------------------------

HRESULT CoQZAct::ProcessEnd() {
  // Takes the act off in order: scene, Out command, Out animation, report, stage. The stage is
  // given back last, so the animation and the report still run while the act holds it. A failing
  // step throws, the status stays below kEnded, and the worker's failure path aborts the act.
  CQZMethodContext ctx(CLSID_QZAct, u"ProcessNotification");
  return qz::FunctionFrame(ctx, [&] {
    m_lOffStageCookie = -1;
    {
      // From here no update puts a scene on stage: the swap looks at the closed stage under the same lock.
      qz::ObjectLockGuard lock(this);
      {
        std::lock_guard stage(stage_lock_);
        stage_closed_ = true;
      }
      qz::ChainIfFailed(CurrentSceneOffStage(), ctx, u"Take current scene off-stage");
    }
    if (!m_strAutoCommandOut.empty()) {
      qz::ChainIfFailed(DispatchAutomationCommand(m_strAutoCommandOut), ctx, u"Dispatch Out automation command");
    }
    // Both flags must be exactly 1. Otherwise the Out animation is skipped without an error.
    if (m_pAnimationOut && m_GlobalSurfaceInfo.fIsHideable == 1 && m_GlobalSurfaceInfo.fIsResizeable == 1) {
      qz::ComPtr<IQZGraphicAnimation> animation =
          StageSurface<IQZGraphicAnimation>(ctx, u"Query for surface's IQZGraphicAnimation interface");
      RECT rc = m_rcAct;
      qz::ChainedStep(ctx, u"Animate Act Out", [&] { m_pAnimationOut->Animate(animation.Get(), &rc); });
    }
    // The green room and the stage manager are called without any lock of the act.
    qz::CheckPointer(ctx, m_pGreenRoomNotify.Get(), u"m_pGreenRoomNotify");
    qz::ChainIfFailed(m_pGreenRoomNotify->NotifyActStatus(static_cast<IQZAct*>(this), 3), m_pGreenRoomNotify, ctx,
                      u"Notify Green Room of Act OffStage");
    CloseStage();  // a wait still under way gives up, and a late update does not take the stage again
    qz::ChainIfFailed(UnlockStage(), ctx, u"Unlock the stage");
    // Set last: from now on the worker drops a further end and answers a late refresh only by
    // releasing the sync lock. Scenes and buffer live on until Reset or an abort.
    m_eStatus = kEnded;
  });
}

// ---- the abort -----------------------------------------------------------------------------------------------

HRESULT CoQZAct::AbortAct() {
  // Undoes a cue at any stage, including one that failed halfway, so most steps log their errors
  // and go on.
  CQZMethodContext ctx(CLSID_QZAct, u"AbortAct");
  return qz::FunctionFrame(ctx, [&] {
    if (m_eStatus.load() == kAborted) return;  // aborted once; nothing is reported twice
    // A wait for the stage gives up first, so nothing below waits behind another act.
    CloseStage();
    {
      qz::ObjectLockGuard lock(this);
      qz::LogIfFailed(CancelScheduledEvents(), ctx, u"Cancel all scheduled events");
    }
    DestroyAllScenes(ctx);

    auto warning = [&](DWORD code, const char16_t* text) {
      FILETIME promo{};
      // Without a take, or if the call fails, the promo time is logged as zero.
      if (m_pTake) qz::LogIfFailed(m_pTake->GetPromoTime(&promo), m_pTake, ctx, u"Get the Act Promo Time");
      qz::ErrorItem(ctx, code, S_OK, text, qz::kCategoryStatus)
          .Param(u"Track", m_lTrack)
          .Param(u"ActInstanceID", m_lActID)
          .Param(u"ActName", m_strName)
          .Param(u"PromoTime", promo)
          .Param(u"CurrentTime", qz::CurrentFileTime())
          .Log();
    };
    // Bit 0x1 is the visible flag. A visible act reports its failure to the green room and then
    // hides itself; one that was already hidden sends no report and only logs why it did not show.
    if (m_dwStagingFlags.load() & 1) {
      if (m_pGreenRoomNotify) {
        qz::LogIfFailed(m_pGreenRoomNotify->NotifyActStatus(static_cast<IQZAct*>(this), 2), m_pGreenRoomNotify, ctx,
                        u"Notify Green Room of Act failure");
      }
      qz::LogIfFailed(SetStagingInfo(1, QZFM_Clear_e), ctx, u"Make self invisible");
      warning(kMsgAbortNotification, u"Act received an Abort notification.");
    } else {
      warning(kMsgHiddenByGreenRoom, u"Act did not show because it was hidden by the GreenRoom.");
    }
    qz::LogIfFailed(DestroyOffscreenBuffer(), ctx, u"Destroy OffscreenBuffer");
    // The stage goes back only after the buffer has been destroyed, so the act's own buffer is out
    // of the way before another act can take the stage.
    qz::LogIfFailed(UnlockStage(), ctx, u"Unlock the stage");
    // Tells Reset that the cleanup is done, and makes a second AbortAct return at once.
    m_eStatus = kAborted;
  });
}

HRESULT CoQZAct::CancelScheduledEvents() {
  CQZMethodContext ctx(CLSID_QZAct, u"CancelScheduledEvents");
  return qz::FunctionFrame(ctx, [&] {
    if (m_pTake && m_pSchedule) {
      LONG track = 0;
      const HRESULT got = m_pTake->GetTrack(&track);
      // Events are cancelled by track, so without it none can be withdrawn and the cookies stay
      // stored. The pending deliveries below are dealt with all the same.
      if (FAILED(got)) {
        qz::LogIfFailed(got, m_pTake, ctx, u"Get Track");
      } else {
        // Read and cleared in one atomic step, because ProcessEnd sets the same field without the
        // act lock; the end is thus cancelled at most once.
        const LONG endCookie = m_lOffStageCookie.exchange(-1);
        if (endCookie != -1) {
          qz::LogIfFailed(m_pSchedule->CancelEvent(track, SET_AsyncUpdate_e, endCookie), m_pSchedule, ctx,
                          u"Cancel OffStage Event");
        }
        for (auto* cookies : {&m_mapSceneCookies, &m_mapProxySceneCookies}) {
          for (const auto& [cookie, entry] : *cookies) {
            qz::LogIfFailed(m_pSchedule->CancelEvent(track, SET_SyncRefresh_e, cookie), m_pSchedule, ctx,
                            u"Cancel Scene Refresh Event");
          }
          cookies->clear();
        }
      }
    }
    // A delivery still waiting in a slot is let go; a refresh gives its track back.
    ScheduleDelivery pending;
    // A synchronous delivery taken out here never reaches the worker, so its sync lock must be
    // released now or the track would stay locked.
    if (TakePendingDelivery(&pending) && IsSyncScheduleEventType(pending.type)) {
      qz::LogIfFailed(ReleaseSchedulerLock(), ctx, u"Release scheduler's sync lock");
    }
    if (end_event_) ResetEvent(end_event_);
  });
}

HRESULT CoQZAct::DestroyOffscreenBuffer() {
  CQZMethodContext ctx(CLSID_QZAct, u"DestroyOffscreenBuffer");
  return qz::FunctionFrame(ctx, [&] {
    // The local reference keeps the buffer alive while Destroy runs without the lock. A null
    // buffer, as before a cue or after an earlier call, counts as success.
    qz::ComPtr<IQZOffScreenBuffer> buffer;
    {
      qz::ObjectLockGuard lock(this);
      buffer = m_pOffScreenBuffer;
    }
    if (!buffer) return;
    // Without the act lock: the buffer's update thread may be inside a notification of this act.
    qz::LogIfFailed(buffer->Destroy(), buffer, ctx, u"Destroy offscreen buffer");
    qz::ObjectLockGuard lock(this);
    // Cleared only if it is still the same buffer; one stored in the meantime is left alone.
    if (m_pOffScreenBuffer == buffer) m_pOffScreenBuffer = nullptr;
  });
}

// Reaches the channel through the producer: its IQZDiagnostics interface hands out the object by
// name. A failure at any step is returned; ProcessEnd passes it on, so a failed Out command aborts
// the act.
HRESULT CoQZAct::DispatchAutomationCommand(const std::u16string& command) {
  CQZMethodContext ctx(CLSID_QZAct, u"DispatchAutomationCommand");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZDiagnostics> diagnostics;
    qz::ChainIfFailed(GetProducer(QZ_IID_PPV_ARGS(&diagnostics)), ctx,
                      u"Get producer's IQZDiagnostics interface.");
    qz::ComPtr<IQZAutomationChannel2> channel;
    qz::ChainIfFailed(diagnostics->GetObject(u"Automation Channel", QZ_IID_PPV_ARGS(&channel)),
                      diagnostics, ctx, u"Get automation channel.");
    // The text goes to the channel as it stands; what it may run is the channel's decision.
    const qz::Variant text(command);
    qz::ChainIfFailed(channel->ExecuteCommand(text), channel, ctx, u"Dispatch automation command.");
  });
}
