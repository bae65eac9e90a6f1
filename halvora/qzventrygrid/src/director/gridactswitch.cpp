// CoQZVentryGrid's act switch, on the set build thread: at an act-change event the next take becomes current
// and its act's scenes are made into the alternate scene set (HandleScheduledAct); the next build then retires
// the old scenes and their pending display work (the pages waiting, or the scroll buffers' run and scheduled
// starts) and makes the alternate scenes current (SwitchToNewScenes); a scrolling act's body starts six seconds
// after the switch began. A failed change, a storyboard reload or a track left locked rebuild the current act
// (ForceActChange), leaving the old mode's pending work alone.
//
// While the switch runs the display thread is raised above normal, so pages already prepared keep coming.
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "gridnumbers.h"
#include "gridtime.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/thread.h"

namespace {

constexpr DWORD kMsgForcedActChange = 0xC00020A5;
constexpr DWORD kMsgBeginningSwitch = 0x40002090;
constexpr DWORD kMsgFinishedSwitch = 0x40002091;
constexpr int64_t kScrollStartAfterSwitchMs = 6000;

using qz::grid::Height;
using qz::grid::Width;

}  // namespace

size_t CoQZVentryGrid::QueuedTakes() const {
  std::lock_guard lock(take_lock_);
  return takes_.size();
}

HRESULT CoQZVentryGrid::ForceActChange() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"ForceActChange");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZTake> take;
    {
      std::lock_guard lock(take_lock_);
      take = m_pIQZTake;
      if (take) takes_.emplace_front(take);  // the current act first, then the takes already waiting
    }
    qz::CheckPointer(ctx, take.Get(), u"m_pIQZTake");
    LONG act = -1;
    qz::ChainIfFailed(take->GetActID(&act), take, ctx, u"Get ActID from Take");
    qz::ErrorItem(ctx, kMsgForcedActChange, S_OK, u"", qz::halvora::kCategoryGrid).Param(u"Act ID", act).Log();
    m_bForcedActChange.store(true);
    forced_act_changes_.fetch_add(1);
    if (!m_pIQZScheduler) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LONG cookie = 0;
    qz::ChainIfFailed(m_pIQZScheduler->ScheduleEvent(static_cast<IQZScheduleEvent*>(this), qz::grid::AddMs(now, 500),
                                                    m_lTrack, SET_SyncActChange_e, &cookie),
                      m_pIQZScheduler, ctx, u"Scheduling grid act change");
  });
}

HRESULT CoQZVentryGrid::EmptyAltContainers() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"EmptyAltContainers");
  std::vector<qz::ComPtr<IQZGridScene>> scenes;
  {
    std::lock_guard lock(scenes_lock_);
    scenes.swap(alt_grid_scenes_);
    // The alternate scenes were entered in the scene map beside the current act's: they leave it too.
    for (auto it = scene_map_.begin(); it != scene_map_.end();) {
      bool alternate = false;
      for (auto& s : scenes) alternate = alternate || s == it->second;
      it = alternate ? scene_map_.erase(it) : std::next(it);
    }
  }
  for (auto& scene : scenes) qz::LogIfFailed(scene->Destroy(), scene, ctx, u"Destroying alternate scene");
  return S_OK;
}

HRESULT CoQZVentryGrid::HandleScheduledAct() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"HandleScheduledAct");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    if (HANDLE display = GetThreadHandle()) SetThreadPriority(display, THREAD_PRIORITY_ABOVE_NORMAL);
    act_switch_state_.store(2);
    {
      // The mode on air is the one the frame buffers were built for: the next take's act sets its own mode
      // below, and a change tried again after a failure must not take the failed act's mode for it.
      std::lock_guard lock(buffers_lock_);
      m_bPrevPaging.store(frame_buffers_paging_);
    }
    {
      std::lock_guard lock(take_lock_);
      if (!takes_.empty()) {
        m_pIQZTake = takes_.front();
        takes_.pop_front();
      }
    }
    m_lSwitchPhase.store(1);
    qz::ChainIfFailed(SetActInfo(), ctx, u"From ProcessTake: Set act info.");
    {
      std::lock_guard lock(buffers_lock_);
      m_rcShown.bottom = m_rcAct.top;
    }
    m_lScreenplayActID.store(m_lActID.load());
    std::vector<qz::ComPtr<IQZGridScene>> scenes;
    qz::ChainIfFailed(CreateScenes(&scenes), ctx, u"CreateScenes");
    {
      std::lock_guard lock(scenes_lock_);
      alt_grid_scenes_ = scenes;
    }
    qz::ChainIfFailed(SetCostume(), ctx, u"Setting costume");
    qz::ChainIfFailed(CreateSceneMap(scenes), ctx, u"CreateSceneMap");
    m_lSwitchPhase.store(2);
    qz::LogIfFailed(BuildAndRefreshNextSet(FILETIME{0, 0}), ctx, u"Building and refreshing next set during act switch");
  });
  if (FAILED(hr)) {
    // The current take is tried again by the next act change; the failure stays this method's.
    CQZErrorInfoKeeper keep;
    RestoreDisplayThreadPriority();  // raised again by the change that tries the take once more
    m_lSwitchPhase.store(0);
    qz::LogIfFailed(EmptyAltContainers(), ctx, u"Emptying alt scene vector from HandleScheduledAct cleanup");
    qz::LogIfFailed(ForceActChange(), ctx, u"Forcing an act change from HandleScheduledAct cleanup");
  }
  return hr;
}

HRESULT CoQZVentryGrid::SwitchToNewScenes() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"SwitchToNewScenes");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    const FILETIME start = qz::CurrentFileTime();
    const uint16_t counter = static_cast<uint16_t>(m_wSwitchCounter.fetch_add(1) + 1);
    qz::ErrorItem(ctx, kMsgBeginningSwitch, S_OK, u"Beginning switch", qz::halvora::kCategoryGrid)
        .Param(u"Counter", static_cast<LONG>(counter))
        .Log();
    const bool was_paging = m_bPrevPaging.load();
    if (!m_bForcedActChange.load() && was_paging) {
      // The old act's pages are withdrawn: waiting sets, the prepared page and its stage update.
      qz::LogIfFailed(DropPagingState(ctx), ctx, u"Destroy on entries in map of refreshed sets.");
      const LONG update = m_lStageUpdateCookie.exchange(-1);
      if (update != -1 && m_pIQZScheduler) {
        qz::LogIfFailed(m_pIQZScheduler->CancelEvent(m_lTrack, SET_SyncUpdate_e, update), m_pIQZScheduler, ctx,
                        u"Cancelling SyncUpdate for prepared buffers.");
      }
    } else if (!m_bForcedActChange.load()) {
      // The old act scrolled: both buffers stop, its cookies are forgotten and its scheduled starts, restarts
      // and size changes are cancelled.
      qz::LogIfFailed(DropScrollingState(ctx), ctx, u"Stopping the old act's scrolling.");
    }
    qz::LogIfFailed(EmptyContainers(), ctx, u"Switch to new scenes emptying containers.");
    std::vector<qz::ComPtr<IQZGridScene>> scenes;
    {
      std::lock_guard lock(scenes_lock_);
      scenes.swap(alt_grid_scenes_);
      grid_scenes_ = scenes;
    }
    qz::ChainIfFailed(CreateSceneMap(scenes), ctx, u"Switch to new scenes creating scene map");
    qz::CheckPointer(ctx, scenes.empty() ? nullptr : scenes.front().Get(), u"first scene");
    RECT header{}, body{};
    qz::ChainIfFailed(scenes.front()->GetRects(CS_StageRelative_e, &header, &body), scenes.front(), ctx,
                      u"Getting rects.");
    RECT built_header{}, built_body{};
    {
      std::lock_guard lock(buffers_lock_);
      built_header = scene_header_rect_;
      built_body = scene_body_rect_;
    }
    if (IsPaging() != was_paging || Width(header) != Width(built_header) || Height(header) != Height(built_header) ||
        Width(body) != Width(built_body) || Height(body) != Height(built_body)) {
      qz::ChainIfFailed(InitializeFrameBuffers(scenes.front()), ctx, u"Initialize the frame buffers.");
    }
    if (!IsPaging()) {
      {
        // The new buffers run at the speed of the size the grid has now.
        std::lock_guard lock(buffers_lock_);
        qz::CheckPointer(ctx, m_pIQZBodyScrollBuffer.Get(), u"m_pIQZBodyScrollBuffer");
        qz::CheckPointer(ctx, m_pIQZHeaderScrollBuffer.Get(), u"m_pIQZHeaderScrollBuffer");
        const LONG speed = static_cast<LONG>(ScrollSpeedForSizeMode());
        qz::ChainIfFailed(m_pIQZBodyScrollBuffer->SetScrollSpeed(speed), m_pIQZBodyScrollBuffer, ctx,
                          u"Set scroll speed.");
        qz::ChainIfFailed(m_pIQZHeaderScrollBuffer->SetScrollSpeed(speed), m_pIQZHeaderScrollBuffer, ctx,
                          u"Set scroll speed.");
      }
      // The new act's body starts six seconds after the switch began.
      qz::ChainIfFailed(ScheduleScrollStart(qz::grid::AddMs(start, kScrollStartAfterSwitchMs)), ctx,
                        u"Scheduling start of buffer");
    }
    qz::ErrorItem(ctx, kMsgFinishedSwitch, S_OK, u"Finished switch", qz::halvora::kCategoryGrid)
        .Param(u"Counter", static_cast<LONG>(counter))
        .Log();
  });
  {
    CQZErrorInfoKeeper keep;
    RestoreDisplayThreadPriority();
    m_bForcedActChange.store(false);
    act_switch_state_.store(0);
    act_changes_.fetch_add(1);
  }
  return hr;
}

void CoQZVentryGrid::RestoreDisplayThreadPriority() {
  if (HANDLE display = GetThreadHandle()) {
    SetThreadPriority(display, m_bThreadPriorityNormal.load() ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_BELOW_NORMAL);
  }
}
