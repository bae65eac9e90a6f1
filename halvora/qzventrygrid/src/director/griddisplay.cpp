// CoQZVentryGrid's display thread: it starts the grid (frame buffers, the first sets, the other threads, the
// body's start and the periodic check-queue tick), then waits on its stop event, the scheduler's mailbox, the
// monitor probe and the registry's change event, one at a time.
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "gridtime.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

HRESULT CoQZVentryGrid::HandleStartUp() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"HandleStartUp");
  return qz::FunctionFrame(ctx, [&] {
    FILETIME start{};
    GetSystemTimeAsFileTime(&start);
    qz::CheckPointer(ctx, m_pIQZStageManager.Get(), u"m_pIQZStageManager");
    qz::CheckPointer(ctx, m_pIQZScheduler.Get(), u"m_pIQZScheduler");
    qz::LogIfFailed(SetCardCapabilities(), ctx, u"Setting card capabilities.");
    // The scenes learn the mode the stage allows: a stage without scroll buffers pages every act.
    m_bPrevPaging.store(IsPaging());
    bool paging = false;
    qz::ChainIfFailed(GetMode(&paging), ctx, u"Getting mode.");
    const LONG mode = paging || !m_bScrollCapable.load() ? 1 : 0;
    for (const auto& scene : GridScenes()) {
      qz::ChainIfFailed(scene->SetPagingOrScrolling(mode), scene, ctx, u"Setting scene's paging or scrolling");
    }
    // Everything of the start is timed from the first build time: the first sets are built for it, the body
    // buffer starts at it, and the check-queue tick begins half a second later.
    const FILETIME first = qz::grid::StartBuildTime(start, m_dwStartDelay.load());
    if (qz::ComPtr<IQZGridScene> scene = FirstScene()) {
      qz::ChainIfFailed(InitializeFrameBuffers(scene), ctx, u"Initializing frame buffers");
    }
    qz::ChainIfFailed(CalcDelayBetweenCorrections(), ctx, u"Calc delay after switch");
    // The first sets are ready before the other threads run (and, scrolling, in the body before it starts).
    qz::ChainIfFailed(InitialSetBuild(first), ctx, u"Loading RefreshedSetQueue");
    // Stopped meanwhile (Destroy): nothing more is started.
    if (WaitForSingleObject(GetStopEvent(), 0) == WAIT_OBJECT_0) return;
    qz::ChainIfFailed(StartCacheSceneThread(), ctx, u"Starting the scene caching thread");
    qz::ChainIfFailed(StartBuildSceneThread(), ctx, u"Starting BuildScene Thread");
    if (!IsPaging()) qz::ChainIfFailed(ScheduleScrollStart(first), ctx, u"Scheduling start of scroll buffer");
    LONG cookie = -1;
    qz::ChainIfFailed(m_pIQZScheduler->ScheduleAutoEvent(static_cast<IQZScheduleEvent*>(this),
                                                        qz::grid::AddMs(first, kCheckQueueIntervalMs),
                                                        kCheckQueueIntervalMs, &cookie),
                      m_pIQZScheduler, ctx, u"Scheduling auto event in HandleStartUp");
    m_lAutoEventCookie.store(cookie);
    // The grid is on air: the track's video windows start afresh.
    CleanVideoWindows(ctx);
  });
}

void CoQZVentryGrid::HandleScheduledEvent() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"RunThread");
  const LONG type = m_lNotifyType;
  const LONG cookie = m_lNotifyCookie;
  if (type == SET_SyncUpdate_e && IsPaging()) {
    qz::LogIfFailed(UpdateStage(), ctx, u"Update stage paging from Run Thread");
  } else if (type == SET_SyncUpdate_e) {
    qz::LogIfFailed(HandleScrollEvent(cookie), ctx, u"Scroll event from Run Thread");
  } else if (type == SET_SyncRefresh_e) {
    if (GetRefreshedSetCount() == 0) {
      if (act_switch_state_.load() != 1 && act_switch_state_.load() != 2) {
        qz::ErrorItem(ctx, qz::halvora::kMsgGridRefreshQueueEmpty, S_OK,
                      u"Refreshed Sets Queue is empty in Run Thread", 5)
            .Log();
      }
    } else if (IsPaging()) {
      qz::LogIfFailed(PrepareFrameBuffersPaging(cookie), ctx, u"Prepare frame buffers paging from Run Thread");
    }
  } else if (type == SET_SyncActChange_e) {
    act_switch_state_.store(1);
    if (m_hCheckQueueEvent) SetEvent(m_hCheckQueueEvent);
  }
  qz::LogIfFailed(ResetScheduleEvent(), ctx, u"Reset schedule event");
  if (IsSyncScheduleEventType(type) && m_pIQZScheduler) {
    qz::LogIfFailed(m_pIQZScheduler->ReleaseSyncLock(m_lTrack), m_pIQZScheduler, ctx,
                    u"Release SyncLock from Display Thread after queue is empty");
  }
}

DWORD CoQZVentryGrid::RunThread() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"RunThread");
  const HRESULT started = HandleStartUp();
  if (FAILED(started)) {
    // A display that never started: the scheduler's events only give the track back from here on.
    qz::LogIfFailed(started, ctx, u"Startup of grid from thread.");
    return 1;
  }
  SetThreadPriority(GetCurrentThread(),
                    m_bThreadPriorityNormal.load() ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_BELOW_NORMAL);
  m_bDisplayStarted.store(true);
  HANDLE handles[4] = {GetStopEvent(), m_hScheduleEvent, GetQueryStatusEvent(), m_hRegChangeEvent};
  DWORD count = 0;
  for (HANDLE h : handles) {
    if (!h) break;
    ++count;
  }
  for (;;) {
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) return 0;
    if (r == WAIT_OBJECT_0 + 1) {
      HandleScheduledEvent();
    } else if (r == WAIT_OBJECT_0 + 2) {
      SetQueryStatusAnswer(0);
      QueryStatusComplete();
    } else if (r == WAIT_OBJECT_0 + 3) {
      HRESULT hr = LoadRegistryValues(true);
      if (SUCCEEDED(hr)) hr = SetRegistryChangeNotify();
      if (FAILED(hr)) {
        qz::LogIfFailed(hr, ctx, u"Reloading registry values");
        return 1;
      }
    } else {
      qz::ErrorItem(ctx, qz::kMsgWait, E_FAIL, u"WaitForMultipleObjects").Log();
      return 1;
    }
  }
}
