// CoQZVentryGrid's set build thread: woken by the check-queue tick (and by an act change), it keeps the pages
// ahead filled by asking the act's grid scenes, one rotation item at a time, for their sets, checks every tenth
// wake whether the track was left locked, and performs a scheduled act change.
//
// The thread holds a reference on the grid for its whole life and waits only together with its kill event.
#include "base/lasterror.h"
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "com/coinit.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "gridnumbers.h"
#include "gridtime.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

namespace {

constexpr DWORD kMsgSceneNotInCachedItem = 0x800021C4;
constexpr HRESULT kHrActFactoryUnknownAct = static_cast<HRESULT>(0xC004020D);
constexpr DWORD kMsgNoStartScene = 0xC0002110;

}  // namespace

// Does nothing while a thread handle is held, so a second call starts no second thread. The
// reference is taken before _beginthreadex because the new thread may run to its end, and release
// it, before that call returns. When no thread was made, nobody else would give it back, so the
// failure path does.
HRESULT CoQZVentryGrid::StartBuildSceneThread() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"StartBuildSceneThread");
  return qz::FunctionFrame(ctx, [&] {
    if (build_thread_) return;
    qz::CheckPointer(ctx, m_hKillBuildEvent, u"m_hKillBuildEvent");
    GetUnknown()->AddRef();  // the thread's own reference, let go when its body returns
    const uintptr_t h = _beginthreadex(nullptr, 0, &CoQZVentryGrid::BuildThreadProc, this, 0, nullptr);
    if (!h) {
      GetUnknown()->Release();
      qz::ErrorItem(ctx, qz::kMsgCreateThread, qz::HResultFromLastError(), u"_beginthreadex failed").Throw();
    }
    build_thread_ = reinterpret_cast<HANDLE>(h);
  });
}

// The order at the end matters: the Release may be the last one and destroy the grid with the COM
// pointers it holds, so COM must still be initialized on this thread. The result is copied out
// first, as the grid must not be touched after the Release.
unsigned CoQZVentryGrid::BuildThreadProc(void* start) {
  auto* grid = static_cast<CoQZVentryGrid*>(start);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const DWORD result = grid->RunBuildSceneThread();
  grid->GetUnknown()->Release();
  CoUninitialize();
  return result;
}

// Signals the kill event and joins. The event is looked at between wakes, so a build in progress
// finishes its step before the thread ends. It must not be called on the build thread itself,
// which would then wait for its own end. Clearing the handle at the end is what lets
// StartBuildSceneThread create a thread again.
HRESULT CoQZVentryGrid::StopBuildSceneThread() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"StopBuildSceneThread");
  if (!build_thread_) return S_OK;
  if (m_hKillBuildEvent && !SetEvent(m_hKillBuildEvent)) {
    qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"SetEvent").Log();
  }
  if (WaitForSingleObject(build_thread_, kThreadStopTimeoutMs) != WAIT_OBJECT_0) {
    // Logged, and still joined: the thread must never run on after the grid's state is gone.
    qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Scene build thread did not stop in time").Log();
    WaitForSingleObject(build_thread_, INFINITE);
  }
  CloseHandle(build_thread_);
  build_thread_ = nullptr;
  return S_OK;
}

// Each wake does one thing according to act_switch_state_: 1 is a change that is due and goes to
// HandleScheduledAct, which moves it to 2; 0 is normal running and goes to BuildCycle. In any
// other state the wake is only counted. SwitchToNewScenes sets the state back to 0.
DWORD CoQZVentryGrid::RunBuildSceneThread() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"RunBuildSceneThread");
  SetThreadPriority(GetCurrentThread(),
                    m_bThreadPriorityNormal.load() ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_BELOW_NORMAL);
  // From here on, cache fills stop at the kill event, whatever InitialSetBuild had put in this
  // slot.
  kill_build_for_fill_.store(m_hKillBuildEvent);
  // The kill event comes first on purpose: when both events are signalled, WaitForMultipleObjects
  // reports the lowest index, so a pending tick cannot hold off the stop.
  const HANDLE handles[2] = {m_hKillBuildEvent, m_hCheckQueueEvent};
  LONG wakes = 0;
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1) return 0;  // killed, or the wait failed
    build_wakes_.fetch_add(1);
    const LONG state = act_switch_state_.load();
    if (state == 1) {
      qz::LogIfFailed(HandleScheduledAct(), ctx, u"Process a scheduled act");
    } else if (state == 0) {
      const HRESULT hr = BuildCycle(ctx, wakes);
      if (hr == S_FALSE) return 0;  // the display thread has gone
    }
    // The count runs from 0 to 9 and then starts over, so BuildCycle sees 9 on the tenth wake, the
    // twentieth and so on. Wakes spent on an act change count too; if the tenth is one of those,
    // the track lock check waits for the next round of ten.
    ++wakes;
    if (wakes > 9) wakes = 0;
  }
}

// One wake's work in normal running. Failures of the single steps are logged and do not end the
// thread; S_FALSE is the one result that does, and it means the display thread stopped after it
// had been started.
HRESULT CoQZVentryGrid::BuildCycle(const CQZMethodContext& ctx, LONG wakes) {
  if (!IsPaging()) qz::LogIfFailed(FeedScrollBuffers(), ctx, u"Feeding the scroll buffers.");
  // With a queue size of 3, a wake that finds 3 sets waiting builds nothing, and one that finds 2
  // builds. Phase 2 passes even with a full queue, because that build is the one that performs the
  // switch, and the sets filling the queue belong to the act being left.
  if (IsPaging() && (GetRefreshedSetCount() < m_lPagingQueueSize.load() || m_lSwitchPhase.load() == 2)) {
    const HRESULT hr = BuildAndRefreshNextSet(FILETIME{0, 0});
    // This one result is dropped without a log entry, together with its error info; other failures
    // are logged.
    if (hr == kHrActFactoryUnknownAct) {
      qz::DiscardErrorInfo();
    } else {
      qz::LogIfFailed(hr, ctx, u"Building and refreshing next set.");
    }
  }
  // m_bDisplayStarted keeps the time before the first start from being taken for a stopped display
  // thread.
  if (m_bDisplayStarted.load() && !DisplayThreadRunning()) {
    qz::ErrorItem(ctx, qz::halvora::kMsgGridRunStopped, static_cast<HRESULT>(qz::halvora::kMsgGridRunStopped),
                  u"RunThread stopped", qz::kCategoryStatus)
        .Log();
    return S_FALSE;
  }
  if (wakes >= 9) qz::LogIfFailed(TrackLockCheck(), ctx, u"Checking for TrackLock");
  return S_OK;
}

// With a current scene, the scene itself says when its successor is due, and for a scrolling act
// that time is then corrected for drift. Without one there is nothing to continue from, so the
// time is derived from now and the start delay.
HRESULT CoQZVentryGrid::GetNextBuildTime(FILETIME* time) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"GetNextBuildTime");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZGridScene> scene = CurrentScene();
    if (!scene) {
      FILETIME now{};
      GetSystemTimeAsFileTime(&now);
      *time = qz::grid::StartBuildTime(now, m_dwStartDelay.load());
      // The warning is given once, not at every call; the flag is cleared again as soon as a scene
      // has delivered a time, so a later loss of the scene is reported anew.
      if (!start_time_warned_.exchange(true)) {
        qz::ErrorItem(ctx, kMsgNoStartScene, S_OK, u"Get next build time.", qz::halvora::kCategoryGrid).Log();
      }
      return;
    }
    qz::ChainIfFailed(scene->GetNextBuildTime(time), scene, ctx, u"Getting Next Build Time");
    if (!IsPaging()) qz::ChainIfFailed(CorrectBuildTime(time), ctx, u"Correcting the build time for the drift");
    start_time_warned_.store(false);
  });
}

// Fills the queue or the scroll buffer before the display starts, using the same
// BuildAndRefreshNextSet as the build thread. It ends when enough is waiting, when the stop event
// is set, after too many idle builds in a row, or when the rotation has gone through as many scene
// changes as there are scenes.
HRESULT CoQZVentryGrid::InitialSetBuild(FILETIME buildTime) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"InitialSetBuild");
  // The build thread does not run yet: a fill of the rotation cache made for these builds stops when the display
  // thread is told to stop (Destroy), as the build thread's own fills stop at its kill event.
  const HANDLE stop = GetStopEvent();
  HANDLE none = nullptr;
  // The slot is taken only if it is empty, so a kill event already stored there stays in force.
  const bool own_fill_kill = stop && kill_build_for_fill_.compare_exchange_strong(none, stop);
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    const size_t scenes = GridScenes().size();
    size_t changes = 0;
    LONG last_id = 0;
    LONG idle = 0;  // builds in a row that failed or handed nothing on
    // This counts changes of the current scene's ID, not distinct scenes. With a single scene of
    // ID 5, the first pass finds no current scene and builds, the second sees 5 instead of 0,
    // counts one change, builds once more, and the loop ends. With no scenes at all nothing is
    // built.
    while (changes < scenes) {
      if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
      if (qz::ComPtr<IQZGridScene> current = CurrentScene()) {
        LONG id = 0;
        const HRESULT got = current->GetInstanceID(&id);
        if (FAILED(got)) {
          qz::LogIfFailed(got, current, ctx, u"Recording ID for last scene refreshed.");
        } else if (id != last_id) {
          ++changes;
          last_id = id;
        }
      }
      const LONG queued = sets_queued_.load();
      const HRESULT built = BuildAndRefreshNextSet(buildTime);
      qz::LogIfFailed(built, ctx, u"Building and refreshing next set during start up");
      // The build thread goes on from wherever this stops: a rotation that cannot be read, or scenes that give
      // nothing, must not keep the display thread from starting.
      idle = SUCCEEDED(built) && sets_queued_.load() != queued ? 0 : idle + 1;
      if (idle >= kMaxStartUpIdleBuilds) return;
      if (IsPaging()) {
        if (GetRefreshedSetCount() >= m_lPagingQueueSize.load()) return;
      } else {
        qz::ComPtr<IQZGraphicScroll2> body = BodyScrollBuffer();
        if (!body) return;
        // For a scrolling act the refreshed sets are moved into the scroll buffers at once, since
        // it is the lines waiting there that tell when to stop. A failed move leaves the inner
        // loop, as the same set could otherwise be tried forever.
        while (GetRefreshedSetCount() > 0) {
          const HRESULT moved = PrepareFrameBuffersScrolling();
          if (FAILED(moved)) {
            qz::LogIfFailed(moved, ctx, u"Prepare frame buffers scrolling from build and refresh.");
            break;
          }
        }
        LONG lines = 0;
        const HRESULT got = body->GetBufferQueueLines(&lines);
        if (FAILED(got)) {
          qz::LogIfFailed(got, body, ctx, u"Testing buffer size.");
        } else if (lines > m_lScrollQueueSize.load()) {
          return;
        }
      }
      // Only a build that returned S_OK moves the time forward; after a failure the next pass asks
      // again with the time it had.
      if (built == S_OK && CurrentScene()) {
        FILETIME next = buildTime;
        const HRESULT timed = GetNextBuildTime(&next);
        if (FAILED(timed)) {
          qz::LogIfFailed(timed, ctx, u"Getting Next Build Time");
        } else {
          buildTime = next;
        }
      }
    }
  });
  // Given back only if the slot still holds the stop event, so a handle stored by someone else in
  // the meantime is not wiped out.
  if (own_fill_kill) {
    HANDLE expected = stop;
    kill_build_for_fill_.compare_exchange_strong(expected, nullptr);
  }
  return hr;
}

// Returns its own counted reference, so the caller can go on using the scene without the lock even
// if current_scene_ is replaced meanwhile. It is null after an act switch until the first rotation
// item has been taken.
qz::ComPtr<IQZGridScene> CoQZVentryGrid::CurrentScene() const {
  std::lock_guard lock(scenes_lock_);
  return current_scene_;
}

// Finds a scene that still has sets, taking rotation items until one builds, then refreshes its
// available sets into the queue. A pending act switch is carried out first. A buildTime of zero
// stands for now, and it matters only when there is no current scene; otherwise GetNextBuildTime
// replaces it.
HRESULT CoQZVentryGrid::BuildAndRefreshNextSet(FILETIME buildTime) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"BuildAndRefreshNextSet");
  LONG item_number = -1;
  qz::ComPtr<IQZTelePrompter> unbuilt_rows;  // rows of a taken item whose scene has not been asked to build
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    if (m_lSwitchPhase.load() == 2) {
      // The next act's scenes are ready: the switch happens here, and the new act's first set follows. The
      // new act is built at the configured speed's rate until a measurement of its own ends.
      SetScrollRate(0);
      // The settings are read before the switch because SwitchToNewScenes gives the new scroll
      // buffers their speed, which must be the one configured for the new act.
      qz::ChainIfFailed(GetConfigurationData(), ctx, u"Getting starting node.");
      qz::LogIfFailed(SwitchToNewScenes(), ctx, u"Switching to new scenes.");
      qz::ChainIfFailed(CalcDelayBetweenCorrections(), ctx, u"Calc delay after switch");
      {
        std::lock_guard lock(scenes_lock_);
        current_scene_ = nullptr;
      }
      m_bStartingNodeChanged.store(true);  // the new act's rotation starts from its beginning
      m_lSwitchPhase.store(0);
    }
    qz::ComPtr<IQZGridScene> ready;
    // Each pass asks the current scene for more sets first and takes a new rotation item only when
    // it has none. An item whose build does not return S_OK still becomes current, so the next
    // pass goes on from it.
    for (int pass = 0; !ready; ++pass) {
      qz::ComPtr<IQZGridScene> current = CurrentScene();
      if (current) {
        LONG more = 0;
        qz::ChainIfFailed(current->HasMoreSets(&more), current, ctx, u"Checking for more sets to refresh.");
        if (more == 1) {
          ready = current;
          break;
        }
      }
      // Ends a rotation in which no scene has anything to show; without this limit the build
      // thread would circle here and no longer notice its kill event.
      if (pass > static_cast<int>(kMaxScenePasses)) {
        qz::ErrorItem(ctx, kMsgSceneNotInCachedItem, E_FAIL, u"No scene of the rotation has a set to show.",
                      qz::halvora::kCategoryGrid)
            .Throw();
      }
      if (!current) {
        if (qz::grid::Ticks(buildTime) == 0) GetSystemTimeAsFileTime(&buildTime);
        m_bStartingNodeChanged.store(true);
      } else {
        qz::ChainIfFailed(GetNextBuildTime(&buildTime), ctx, u"Unable to get next build time from RunBuildSceneThread");
      }
      qz::ComPtr<IQZRotationItem> item;
      qz::ChainIfFailed(GetNextRotationItemToBuild(&item), ctx, u"Get next rotation item.");
      LONG id = 0;
      qz::ChainIfFailed(item->GetSceneInstanceID(&id), item, ctx, u"GetSceneInstanceID from build next scene");
      qz::ComPtr<IQZGridScene> scene = GetSceneById(id);
      if (!scene) {
        qz::ErrorItem(ctx, kMsgSceneNotInCachedItem, E_FAIL, u"Get scene specified in cached rotation item.",
                      qz::halvora::kCategoryGrid)
            .Param(u"Instance Id", id)
            .Throw();
      }
      // Done only when the scene changes and both scenes implement IQZMuppetStage; otherwise the
      // step is left out without an error.
      if (current && current != scene) {
        qz::ComPtr<IQZMuppetStage> from, to;
        if (SUCCEEDED(current->QueryInterface(&from)) &&
            SUCCEEDED(scene->QueryInterface(&to))) {
          qz::ChainIfFailed(from->TransferMuppets(to), from, ctx, u"Transfer muppets from previous stage");
        }
      }
      RECT body{};
      {
        std::lock_guard lock(buffers_lock_);
        body = scene_body_rect_;
      }
      qz::ChainIfFailed(scene->SetCurrentRect(body), scene, ctx, u"Set Current Body Rect");
      qz::ComPtr<IQZRotationItem2> item2;
      HRESULT qhr = item->QueryInterface(&item2);
      if (FAILED(qhr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, qhr, u"Get IQZRotationItem2 interface.").Throw();
      qz::ChainIfFailed(item->GetItemNumber(&item_number), item, ctx, u"Get item number.");
      qz::ChainIfFailed(item2->GetTelePrompter(&unbuilt_rows), item2, ctx, u"Get TelePrompter.");
      FILETIME begin{}, end{};
      qz::ChainIfFailed(item2->GetQueryBegin(&begin), item2, ctx, u"Get query begin time.");
      qz::ChainIfFailed(item2->GetQueryEnd(&end), item2, ctx, u"Get query end time.");
      qz::ComPtr<IQZGridScene2> scene2;
      qhr = scene->QueryInterface(&scene2);
      if (FAILED(qhr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, qhr, u"Get IQZGridScene2 interface.").Param(u"IID", IID_IQZGridScene2).Throw();
      }
      qz::ChainIfFailed(scene2->SetQueryData(unbuilt_rows, begin, end), scene2, ctx,
                        u"Set grid scene's query information.");
      // The result is kept instead of thrown, because the rows have changed owner whether or not
      // the build succeeded. Clearing unbuilt_rows stops the cleanup below from destroying rows
      // that the scene now holds.
      const HRESULT built = scene->BuildGridScene(buildTime, GetScrollRate());
      unbuilt_rows = nullptr;  // the scene owns the rows from here on
      {
        std::lock_guard lock(scenes_lock_);
        current_scene_ = scene;
        current_item_number_ = item_number;
      }
      // With no scene before it, a failed build fails the whole call. With one, the failure is
      // logged and the loop tries the next item.
      if (!current) {
        qz::ChainIfFailed(built, scene, ctx, u"Build grid scene from refresh next set");
      } else {
        qz::LogIfFailed(built, scene, ctx, u"Build grid scene from refresh next set");
      }
      if (built == S_OK) ready = scene;
    }

    tagQZSceneRefreshInfo info{1, 1, 0};
    qz::ChainIfFailed(ready->BuildSceneSet(&info), ready, ctx, u"Refresh scene set from refresh next set.");
    LONG number = 0;
    {
      std::lock_guard lock(scenes_lock_);
      number = current_item_number_;
    }
    for (DWORD i = 0; i < info.dwSetsAvailable; ++i) {
      // Each set has its own frame, so one that cannot be refreshed or queued is logged and the
      // remaining ones still go out.
      qz::LogIfFailed(qz::FunctionFrame(ctx, [&] {
                        qz::ComPtr<IQZGraphicPair> pair;
                        qz::ChainIfFailed(ready->RefreshSet(&pair), ready, ctx, u"Refreshing single set.");
                        qz::ComPtr<IQZGraphicPair2> pair2;
                        HRESULT phr = pair->QueryInterface(&pair2);
                        if (FAILED(phr)) {
                          qz::ErrorItem(ctx, qz::kMsgQueryInterface, phr, u"QI for IQZGraphicPair2 interface.")
                              .Param(u"IID", IID_IQZGraphicPair2)
                              .Throw();
                        }
                        qz::ChainIfFailed(pair2->SetRotationItemId(number), pair2, ctx, u"Set rotation item id.");
                        qz::ChainIfFailed(AddGraphicPairToQueue(pair), ctx, u"Adding graphic pair to queue.");
                      }),
                      ctx, u"Refreshing single set.");
    }
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    if (unbuilt_rows) qz::LogIfFailed(unbuilt_rows->Destroy(), unbuilt_rows, ctx, u"Destroy Teleprompter.");
    // The item was taken from the rotation but the call failed, so its expected show time is
    // removed. If this call took no item, the number is still -1 and no record is touched.
    if (item_number != -1) {
      std::lock_guard lock(timing_lock_);
      for (auto it = timing_records_.begin(); it != timing_records_.end(); ++it) {
        if (it->item_number == item_number) {
          timing_records_.erase(it);
          break;
        }
      }
    }
  }
  return hr;
}
