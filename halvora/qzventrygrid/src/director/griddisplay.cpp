// CoQZVentryGrid's display thread: it starts the grid's periodic check-queue tick, then waits on its stop
// event, the scheduler's mailbox, the monitor probe and the registry's change event, one at a time.
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "gridtime.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

HRESULT CoQZVentryGrid::HandleStartUp() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"HandleStartUp");
  return qz::FunctionFrame(ctx, [&] {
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
    if (qz::ComPtr<IQZGridScene> first = FirstScene()) {
      qz::ChainIfFailed(InitializeFrameBuffers(first), ctx, u"Initializing frame buffers");
    }
    qz::ChainIfFailed(StartCacheSceneThread(), ctx, u"Starting the scene caching thread");
    qz::ChainIfFailed(CalcDelayBetweenCorrections(), ctx, u"Calc delay after switch");
    qz::ChainIfFailed(StartBuildSceneThread(), ctx, u"Starting the scene build thread");
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (!IsPaging()) {
      // The body buffer starts at the first build time: the start second, half a second on, after the delay.
      const uint64_t t = qz::grid::Ticks(now);
      const FILETIME first = qz::grid::AddMs(qz::grid::FromTicks(t - t % 10000000ULL),
                                             500 + static_cast<int64_t>(m_dwStartDelay.load()));
      qz::ChainIfFailed(ScheduleScrollStart(first), ctx, u"Scheduling start of scroll buffer");
    }
    LONG cookie = -1;
    qz::ChainIfFailed(m_pIQZScheduler->ScheduleAutoEvent(static_cast<IQZScheduleEvent*>(this),
                                                        qz::grid::AddMs(now, kCheckQueueIntervalMs),
                                                        kCheckQueueIntervalMs, &cookie),
                      m_pIQZScheduler, ctx, u"Scheduling auto event in HandleStartUp");
    m_lAutoEventCookie.store(cookie);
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
        qz::ErrorItem(ctx, 0xC0002049, S_OK, u"Refreshed Sets Queue is empty in Run Thread", 5).Log();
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
  SetThreadPriority(GetCurrentThread(),
                    m_bThreadPriorityNormal.load() ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_BELOW_NORMAL);
  m_bDisplayStarted.store(true);
  const HRESULT started = HandleStartUp();
  if (FAILED(started)) {
    qz::LogIfFailed(started, ctx, u"Handling start up");
    return 1;
  }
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
