// CoQZVentryGrid's resize handling: other acts (video above all) take room above the grid, so its top edge
// moves while it plays. The green room asks for a move (NotifyActSizeChange) with the time the other act starts;
// the grid schedules it and, at that time, the display thread slides the header, body and background scroll
// buffers, the grid clocks and the autonomous grid actors together, line by line, until the top is where it was
// asked to be. "Show" and "Hide" move the grid the same way, faster.
//
// Pace: a scheduled move advances one line per 16 ms of elapsed time in steps taken every 32 ms ("Show" and
// "Hide": a line per millisecond, a step every millisecond). A waitable timer wakes the moving thread every
// period; the steps follow the performance counter, so a late wake makes a larger step and the move ends on
// time (gridresizepace.h). The move sleeps instead when the timer cannot be made or armed, when a wait on it
// runs past its time-out, or when wakes keep finding no millisecond passed. While the surfaces move, the
// process runs in the high priority class and the moving thread at the highest level. A growing grid is
// scheduled 16.6 ms per line early.
//
// Locks: buffers_lock_ for the whole transition except while waiting for the next step; the pending sizes go
// with the scheduler records under scheduler_scroll_info_lock_; clock_lock_ for the clock slots, aga_lock_ for
// the registered actors (taken inside a step, after buffers_lock_).
#include "base/lasterror.h"
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "gridresizepace.h"
#include "gridtime.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/handle.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMsgTransitionStart = 0x40002171;
constexpr DWORD kMsgTransitionEnd = 0x40002175;
constexpr DWORD kMsgFindClock = 0xC0002172;
constexpr int64_t kGrowLeadTicksPerLine = 166000;  // 16.6 ms
constexpr size_t kRecordedSteps = 100;

bool IsZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
RECT Moved(RECT r, LONG dy) {
  r.top += dy;
  r.bottom += dy;
  return r;
}

constexpr DWORD kMsgCreateTimer = 0xC0001047;
constexpr DWORD kMsgSetTimer = 0xC0001048;

// The transition's pace maker: an unnamed auto-reset timer that fires every period from one period on. When it
// cannot be made or armed, that is logged and Armed() is false (the transition sleeps instead). However the
// transition ends, the timer is cancelled and closed.
class PaceTimer {
 public:
  PaceTimer(const CQZMethodContext& ctx, int64_t periodMs) {
    timer_ = CreateWaitableTimer(nullptr, FALSE, nullptr);
    if (!timer_) {
      qz::ErrorItem(ctx, kMsgCreateTimer, qz::HResultFromLastError(), u"::CreateWaitableTimer()").Log();
      return;
    }
    LARGE_INTEGER due{};
    due.QuadPart = -periodMs * 10000;  // relative, in 100-ns units
    if (!SetWaitableTimer(timer_, &due, static_cast<LONG>(periodMs), nullptr, nullptr, FALSE)) {
      qz::ErrorItem(ctx, kMsgSetTimer, qz::HResultFromLastError(), u"::SetWaitableTimer()").Log();
      CloseHandle(timer_);
      timer_ = nullptr;
    }
  }
  ~PaceTimer() { Close(); }
  void Close() {
    if (!timer_) return;
    CancelWaitableTimer(timer_);
    CloseHandle(timer_);
    timer_ = nullptr;
  }
  PaceTimer(const PaceTimer&) = delete;
  PaceTimer& operator=(const PaceTimer&) = delete;
  bool Armed() const { return timer_ != nullptr; }
  HANDLE Get() const { return timer_; }

 private:
  HANDLE timer_ = nullptr;
};

// The process in the high priority class and the moving thread at the highest level while the surfaces move;
// both as they were afterwards, however the transition ends.
class TransitionPriority {
 public:
  TransitionPriority()
      : process_class_(GetPriorityClass(GetCurrentProcess())), thread_level_(GetThreadPriority(GetCurrentThread())) {
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  }
  ~TransitionPriority() {
    if (thread_level_ != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(GetCurrentThread(), thread_level_);
    if (process_class_ != 0) SetPriorityClass(GetCurrentProcess(), process_class_);
  }
  TransitionPriority(const TransitionPriority&) = delete;
  TransitionPriority& operator=(const TransitionPriority&) = delete;

 private:
  const DWORD process_class_;
  const int thread_level_;
};

}  // namespace

HRESULT CoQZVentryGrid::NotifyActSizeChange(FILETIME ftTime, RECT rc, LONG lType, LONG* pnStatus) {
  return MethodOf<IQZActSizing>(u"NotifyActSizeChange", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnStatus, u"pnStatus");
    if (IsPaging()) return;
    qz::CheckPointer(ctx, m_pIQZScheduler.Get(), u"m_pIQZScheduler");
    FILETIME when = ftTime;
    {
      std::lock_guard lock(buffers_lock_);
      if (IsZero(m_rcRequested)) m_rcRequested = m_rcGrid;
      const LONG d = rc.bottom - m_rcRequested.top;
      m_rcRequested.top = rc.bottom;
      if (d < 0) {
        const uint64_t lead = static_cast<uint64_t>(-static_cast<int64_t>(d)) * kGrowLeadTicksPerLine;
        const uint64_t t = qz::grid::Ticks(when);
        when = qz::grid::FromTicks(t > lead ? t - lead : 0);
      }
    }
    std::lock_guard lock(scheduler_scroll_info_lock_);
    const uint64_t key = qz::grid::Ticks(when);
    if (auto it = m_GridSizingInfo.find(key); it != m_GridSizingInfo.end()) {
      const LONG old = it->second.cookie;
      qz::ChainIfFailed(m_pIQZScheduler->CancelEvent(m_lTrack, SET_SyncUpdate_e, old), m_pIQZScheduler, ctx,
                        u"Cancelling previous scheduler event.");
      m_mapSchedulerScrollInfo.erase(old);
    }
    LONG cookie = 0;
    qz::ChainIfFailed(m_pIQZScheduler->ScheduleEvent(static_cast<IQZScheduleEvent*>(this), when, m_lTrack,
                                                    SET_SyncUpdate_e, &cookie),
                      m_pIQZScheduler, ctx, u"Scheduling start of scroll buffer");
    m_GridSizingInfo[key] = SizeEntry{rc, when, lType, cookie};
    ScrollInfo info;
    info.action = kScrollResize;
    info.promo = when;
    info.rect = rc;
    if (!m_mapSchedulerScrollInfo.emplace(cookie, info).second) {
      qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Can't insert SchedulerScrollInfo in map", 1).Throw();
    }
    *pnStatus = 1;
  });
}

HRESULT CoQZVentryGrid::GetActSizeInfo(RECT* prcGrid, RECT* prcAct) {
  return MethodOf<IQZActSizing>(u"GetActSizeInfo", [&](const CQZMethodContext&) {
    std::lock_guard lock(buffers_lock_);
    if (prcGrid) *prcGrid = m_rcGrid;
    if (prcAct) *prcAct = m_rcAct;
  });
}

HRESULT CoQZVentryGrid::FindSizeCookie(FILETIME when, LONG* cookie) const {
  std::lock_guard lock(scheduler_scroll_info_lock_);
  auto it = m_GridSizingInfo.find(qz::grid::Ticks(when));
  if (it == m_GridSizingInfo.end()) return S_FALSE;
  if (cookie) *cookie = it->second.cookie;
  return S_OK;
}

void CoQZVentryGrid::SetActRect(const RECT& act) {
  std::lock_guard lock(buffers_lock_);
  m_rcAct = act;
  PublishActRect(act);
  m_rcGrid = act;
  if (IsZero(m_rcShown)) m_rcShown = RECT{0, 0, 720, act.top};
}
RECT CoQZVentryGrid::BackgroundDisplayRect() const {
  std::lock_guard lock(buffers_lock_);
  return m_rcBackgroundDisplay;
}
RECT CoQZVentryGrid::HeaderDisplayRect() const {
  std::lock_guard lock(buffers_lock_);
  return header_display_rect_;
}
RECT CoQZVentryGrid::BodyDisplayRect() const {
  std::lock_guard lock(buffers_lock_);
  return body_display_rect_;
}

// A transition over more than the grid offset threshold scrolls at the speed set for its direction, a shorter
// one at the usual speed, when the speed varies with the transition.
void CoQZVentryGrid::SetTransitionScrollSpeed(const CQZMethodContext& ctx, LONG target) {
  if (!m_bVariableScrollSpeed.load()) return;
  const LONG g = std::abs(target - m_rcAct.top);
  const LONG threshold = m_lGridOffsetThreshold.load();
  auto set_speed = [&](LONG mode, DWORD speed, std::u16string_view step) {
    m_lSizeMode.store(mode);
    qz::ChainIfFailed(m_pIQZBodyScrollBuffer->SetScrollSpeed(static_cast<LONG>(speed)), m_pIQZBodyScrollBuffer, ctx, step);
    qz::ChainIfFailed(m_pIQZHeaderScrollBuffer->SetScrollSpeed(static_cast<LONG>(speed)), m_pIQZHeaderScrollBuffer, ctx,
                      step);
  };
  if (g > threshold && m_rcAct.top < target && m_bEVDScrollSpeedValid.load()) {
    set_speed(1, m_dwEVDScrollSpeed.load(), u"SetScrollSpeed(m_dwEVDScrollSpeed)");
  } else if (g > threshold && target < m_rcAct.top && m_bFullScrollSpeedValid.load()) {
    set_speed(2, m_dwFullScrollSpeed.load(), u"SetScrollSpeed(m_dwFullScrollSpeed)");
  } else if (g <= threshold) {
    set_speed(0, m_dwScrollSpeed.load(), u"SetScrollSpeed()");
  }
}

// One step of a transition: the header, body, clock and background views moved by dy lines, the buffers told
// (the body's updates suspended meanwhile), and the grid's own actors moved with them.
void CoQZVentryGrid::MoveGridDisplay(const CQZMethodContext& ctx, LONG dy) {
  header_display_rect_ = Moved(header_display_rect_, dy);
  body_display_rect_ = Moved(body_display_rect_, dy);
  m_rcClockDisplay = Moved(m_rcClockDisplay, dy);
  m_rcBackgroundDisplay = Moved(m_rcBackgroundDisplay, dy);
  qz::ChainIfFailed(m_pIQZBodyScrollBuffer->SuspendUpdates(1), m_pIQZBodyScrollBuffer, ctx, u"SuspendUpdates(TRUE)");
  {
    std::lock_guard clocks(clock_lock_);
    if (SUCCEEDED(FindClock())) {
      for (auto& clock : m_pIQZClockScrollBuffer) {
        if (clock) {
          qz::ChainIfFailed(clock->TransitionViewSize(m_rcClockDisplay, -1, 0, nullptr), clock, ctx,
                            u"Clock TransitionViewSize");
        }
      }
    } else {
      qz::DiscardErrorInfo();
    }
  }
  qz::ChainIfFailed(m_pIQZHeaderScrollBuffer->TransitionViewSize(header_display_rect_, -1, 0, nullptr),
                    m_pIQZHeaderScrollBuffer, ctx, u"Header TransitionViewSize");
  qz::ChainIfFailed(m_pIQZBodyScrollBuffer->TransitionViewSize(body_display_rect_, -1, 0, nullptr),
                    m_pIQZBodyScrollBuffer, ctx, u"Body TransitionViewSize");
  if (m_pIQZBackgroundScrollBuffer) {
    qz::ChainIfFailed(m_pIQZBackgroundScrollBuffer->TransitionViewSize(m_rcBackgroundDisplay, -1, 0, nullptr),
                      m_pIQZBackgroundScrollBuffer, ctx, u"Background TransitionViewSize");
  }
  m_rcGrid = RECT{header_display_rect_.left, header_display_rect_.top, header_display_rect_.right,
                  body_display_rect_.bottom};
  m_rcBackgroundDisplay = m_rcGrid;
  qz::ChainIfFailed(TransitionAutonomousGridActors(), ctx, u"TransitionAutonomousGridActors");
  qz::ChainIfFailed(m_pIQZBodyScrollBuffer->SuspendUpdates(0), m_pIQZBodyScrollBuffer, ctx, u"SuspendUpdates(FALSE)");
}

HRESULT CoQZVentryGrid::HandleResizeNotification(const RECT* prcTarget, bool bFast, bool bLog) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"HandleResizeNotification");
  bool stopped = false;  // the buffers were stopped: a failure from here on restarts them
  bool header_moving = false;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, prcTarget, u"prcTarget");
    std::unique_lock lock(buffers_lock_);
    qz::CheckPointer(ctx, m_pIQZHeaderScrollBuffer.Get(), u"!m_pIQZHeaderScrollBuffer");
    qz::CheckPointer(ctx, m_pIQZBodyScrollBuffer.Get(), u"!m_pIQZBodyScrollBuffer");
    const int64_t period = bFast ? 1 : 32;
    const int64_t per_line = bFast ? 1 : 16;
    if (IsZero(m_rcGrid)) {
      m_rcGrid = m_rcAct;
      header_display_rect_ = scene_header_rect_;
      body_display_rect_ = scene_body_rect_;
      m_rcClockDisplay = m_rcClockBounds;
      m_rcBackgroundDisplay = RECT{body_display_rect_.left, header_display_rect_.top, body_display_rect_.right,
                                   body_display_rect_.bottom};
    }
    const LONG target = prcTarget->bottom;
    int64_t t = static_cast<int64_t>(target) - m_rcGrid.top;
    if (t == 0) return;
    qz::CheckParameter(ctx, target >= 0, u"EVD skipped. Transition would scroll up past top of screen");
    qz::CheckParameter(ctx, target <= kScreenLines, u"EVD skipped. Transition would scroll down past bottom of screen");
    const bool down = t >= 1;
    t = t < 0 ? -t : t;
    SetTransitionScrollSpeed(ctx, target);
    header_moving = header_transition_.load();
    stopped = true;
    qz::ChainIfFailed(m_pIQZBodyScrollBuffer->Scroll(0), m_pIQZBodyScrollBuffer, ctx, u"Scroll(FALSE)");
    if (header_moving) {
      qz::ChainIfFailed(m_pIQZHeaderScrollBuffer->Scroll(0), m_pIQZHeaderScrollBuffer, ctx, u"Scroll(FALSE)");
    }
    PaceTimer timer(ctx, period);
    if (bLog) {
      qz::ErrorItem(ctx, kMsgTransitionStart, S_OK, u"QZVentryGrid::HandleResizeNotification", qz::halvora::kCategoryGrid)
          .Param(u"Mechanism", timer.Armed() ? u"WaitableTimer" : u"::Sleep()")
          .Param(u"Old Top", m_rcGrid.top)
          .Param(u"Transition", static_cast<LONG>(t))
          .Param(u"Direction", down ? u"Down" : u"Up")
          .Log();
    }
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency)) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"::QueryPerformanceFrequency()").Throw();
    }
    std::optional<TransitionPriority> priority(std::in_place);
    LARGE_INTEGER counter{};
    if (!QueryPerformanceCounter(&counter)) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"::QueryPerformanceCounter()").Throw();
    }
    qz::grid::ResizePace pace(period, per_line, t, frequency.QuadPart / 1000, timer.Armed(), counter.QuadPart);
    std::u16string steps_text;
    size_t recorded = 0;
    while (!pace.Done()) {
      lock.unlock();
      if (pace.TimerInUse()) {
        if (WaitForSingleObject(timer.Get(), static_cast<DWORD>(10 * period)) != WAIT_OBJECT_0) pace.TimerMissed();
      } else {
        Sleep(static_cast<DWORD>(period));
      }
      lock.lock();
      if (!QueryPerformanceCounter(&counter)) {
        qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"::QueryPerformanceCounter()").Throw();
      }
      const int64_t lines = pace.Wake(counter.QuadPart);
      if (lines == 0) continue;
      if (recorded < kRecordedSteps) {
        const std::string step = std::to_string(lines);
        steps_text += std::u16string(step.begin(), step.end()) + u"  ";
        ++recorded;
      }
      MoveGridDisplay(ctx, static_cast<LONG>(down ? lines : -lines));
    }
    if (bLog) {
      qz::ErrorItem(ctx, kMsgTransitionEnd, S_OK, u"HandleResizeNotification()", qz::halvora::kCategoryGrid)
          .Param(u"Pixel steps", steps_text)
          .Param(u"Timer", pace.TimerInUse() ? u"WaitableTimer" : u"Sleep()")
          .Param(u"Consecutive zeros", pace.ConsecutiveZeros() ? u"TRUE" : u"FALSE")
          .Param(u"Zero sleeps", static_cast<LONG>(pace.ZeroWakes()))
          .Param(u"Max Zero sleeps allowed", static_cast<LONG>(pace.ZeroWakeAllowance()))
          .Log();
    }
    timer.Close();
    priority.reset();
    stopped = false;
    qz::ChainIfFailed(m_pIQZBodyScrollBuffer->Scroll(1), m_pIQZBodyScrollBuffer, ctx, u"Scroll(TRUE)");
    if (header_moving) {
      qz::ChainIfFailed(m_pIQZHeaderScrollBuffer->Scroll(1), m_pIQZHeaderScrollBuffer, ctx, u"Scroll(TRUE)");
    }
  });
  if (FAILED(hr)) {
    if (!stopped) return hr;
    // The body buffer never stays suspended or stopped after a failed transition.
    CQZErrorInfoKeeper keep;
    std::lock_guard lock(buffers_lock_);
    if (m_pIQZBodyScrollBuffer) {
      qz::LogIfFailed(m_pIQZBodyScrollBuffer->SuspendUpdates(0), m_pIQZBodyScrollBuffer, ctx, u"SuspendUpdates(FALSE)");
      qz::LogIfFailed(m_pIQZBodyScrollBuffer->Scroll(1), m_pIQZBodyScrollBuffer, ctx, u"Scroll(TRUE)");
    }
    if (header_moving && m_pIQZHeaderScrollBuffer) {
      qz::LogIfFailed(m_pIQZHeaderScrollBuffer->Scroll(1), m_pIQZHeaderScrollBuffer, ctx, u"Scroll(TRUE)");
    }
    return hr;
  }
  return qz::FunctionFrame(ctx, [&] { CleanVideoWindows(ctx); });
}

void CoQZVentryGrid::CleanVideoWindows(const CQZMethodContext& ctx) {
  qz::CheckPointer(ctx, m_pIQZGreenRoom.Get(), u"m_pIQZGreenRoom");
  qz::ComPtr<IQZGreenRoomActNotify> notify;
  const HRESULT q = m_pIQZGreenRoom->QueryInterface(&notify);
  if (FAILED(q)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, q, u"Get IQZGreenRoomActNotify interface")
        .Param(u"IID", IID_IQZGreenRoomActNotify)
        .Throw();
  }
  qz::ChainIfFailed(notify->NotifyActStatus(static_cast<IQZAct*>(this), QZAS_CleanVideoWindows), notify, ctx,
                    u"Notify Green Room of Act Resize");
}

// Called with clock_lock_ held.
HRESULT CoQZVentryGrid::FindClock() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"FindClock");
  m_pIQZClockInFocus = nullptr;
  for (auto& b : m_pIQZClockScrollBuffer) b = nullptr;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    for (size_t i = 0; i < 2; ++i) {
      if (!m_pIQZGridClock[i]) continue;
      m_pIQZClockInFocus = m_pIQZGridClock[i];
      qz::ComPtr<IQZActor> actor;
      const HRESULT q = m_pIQZClockInFocus->QueryInterface(&actor);
      if (FAILED(q)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, q, u"QI for actor").Param(u"IID", IID_IQZActor).Throw();
      qz::ChainIfFailed(actor->GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &m_rcClockBounds), actor, ctx,
                        u"Clock rect for resize purposes.");
      if (FAILED(m_pIQZClockInFocus->GetStageSurface(QZ_IID_PPV_ARGS(&m_pIQZClockScrollBuffer[i])))) {
        m_pIQZClockScrollBuffer[i] = nullptr;
        qz::DiscardErrorInfo();
      }
    }
  });
  if (FAILED(hr)) {
    for (auto& b : m_pIQZClockScrollBuffer) b = nullptr;
    {
      CQZErrorInfoKeeper keep;
      qz::ErrorItem(ctx, kMsgFindClock, hr, u"QZVentryGrid::FindClock()", qz::halvora::kCategoryGrid).Log();
    }
  }
  return hr;
}

HRESULT CoQZVentryGrid::SetGridClockInterface(IQZAClock* pIQZClock, LONG lRegister) {
  return MethodOf<IQZActSizing2>(u"SetGridClockInterface", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZClock, u"pIQZClock");
    std::lock_guard buffers(buffers_lock_);
    std::lock_guard lock(clock_lock_);
    for (auto& slot : m_pIQZGridClock) {
      if (slot && qz::IsSameObject(slot.Get(), pIQZClock) && lRegister == 0) {
        slot = nullptr;
        break;
      }
      if (!slot && lRegister == 1) {
        slot = pIQZClock;
        break;
      }
    }
    const LONG displacement = m_rcClockDisplay.top - m_rcClockBounds.top;
    qz::LogIfFailed(FindClock(), ctx, u"FindClock()");
    m_rcClockDisplay = Moved(m_rcClockBounds, displacement);
    for (auto& clock : m_pIQZClockScrollBuffer) {
      if (clock) {
        qz::ChainIfFailed(clock->TransitionViewSize(m_rcClockDisplay, -1, 0, nullptr), clock, ctx,
                          u"Clock TransitionViewSize");
      }
    }
  });
}

HRESULT CoQZVentryGrid::SetAGAInterface(IQZAutonomousGridActor* pIQZAGA, LONG lRegister, IQZOffScreenBuffer*,
                                        BYTE bSubjectToEVD, BYTE bContainsClock, RECT rcStart) {
  return MethodOf<IQZActSizing2>(u"SetAGAInterface", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZAGA, u"pIQZAGA");
    LONG displacement = 0;
    {
      std::lock_guard buffers(buffers_lock_);
      displacement = m_rcGrid.top - m_rcAct.top;
    }
    std::lock_guard lock(aga_lock_);
    auto it = m_mapAGA.find(pIQZAGA);
    if (it == m_mapAGA.end() && lRegister == 1) {
      AgaEntry entry{pIQZAGA, nullptr, rcStart, Moved(rcStart, displacement), bSubjectToEVD, bContainsClock};
      qz::ChainIfFailed(pIQZAGA->GetStageSurface(QZ_IID_PPV_ARGS(&entry.surface)), pIQZAGA,
                        ctx, u"AutonomousGridActor buffer for resize.");
      auto& placed = m_mapAGA.emplace(pIQZAGA, std::move(entry)).first->second;
      if (placed.surface) {
        qz::ChainIfFailed(placed.surface->TransitionViewSize(placed.current, -1, 0, nullptr), placed.surface, ctx,
                          u"AutonomousGridActor TransitionViewSize");
      }
    } else if (it != m_mapAGA.end() && lRegister == 0) {
      m_mapAGA.erase(it);
    }
  });
}

// Called with buffers_lock_ held, inside a transition step.
HRESULT CoQZVentryGrid::TransitionAutonomousGridActors() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"TransitionAutonomousGridActors");
  return qz::FunctionFrame(ctx, [&] {
    const LONG displacement = m_rcGrid.top - m_rcAct.top;
    std::lock_guard lock(aga_lock_);
    for (auto& [actor, entry] : m_mapAGA) {
      if (!entry.surface) continue;
      entry.current = Moved(entry.start, displacement);
      qz::ChainIfFailed(entry.surface->TransitionViewSize(entry.current, -1, 0, nullptr), entry.surface, ctx,
                        u"AutonomousGridActor TransitionViewSize");
    }
  });
}
