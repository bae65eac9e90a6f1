// CoQZGreenRoom: the green-room thread's loop and its cue clock (the cue timer, its twin on the site's clock, and
// the site's clock as the thread follows it).
#include "coqzgreenroom.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/gridtick.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"

// The cue timer ticks every CuePollInterval on the monotonic line, on the grid of its first tick. A tick while
// every track's queue is empty has nothing to cue, and only QueueAct (on the green-room thread) fills a queue: the
// timer rests while the queues are empty, and when an act waits in one again it is set for the next tick of its
// grid, the tick it would have given the act anyway. Not with an interval of 0 (one tick, at the start).
//
// Its twin on the site's clock is due at the wall-clock time of a tick of the grid: it comes at once when the
// clock is set forward past that time, so what the step brought within the cue range is cued then, not at the
// next tick. Everything here runs on the green-room thread.
class CoQZGreenRoom::CueClock {
 public:
  // Makes and sets both timers (a failure is raised) and takes the site's clock as it is now.
  CueClock(CoQZGreenRoom& room, const CQZMethodContext& ctx);
  ~CueClock() { Close(); }
  CueClock(const CueClock&) = delete;
  CueClock& operator=(const CueClock&) = delete;

  HANDLE Timer() const { return timer_; }
  HANDLE Twin() const { return twin_; }
  // Cancels and closes both timers (a failure to cancel the cue timer is logged); once.
  void Close();
  // On every wake, before anything is cued: the site's clock the acts are cued by is the one last followed, and a
  // step since then is followed first. A step forward passes over the acts whose whole time it jumped, all
  // against the one reading; true when the acts in range are to be cued after it. While the timer rests no act
  // waits: the offset is taken as it is.
  bool Follow();
  // Sets the twin for the first tick of the grid more than half a period ahead (so a tick that comes a little
  // late on the monotonic clock is not followed by its twin at once). Its time of day is the one the thread
  // follows: after a step the thread has not followed yet, the twin is due at once.
  void SetTwin();
  // After each wake: the timer rests while no act waits, and ticks again on its grid once one does.
  void TickWhileActsWait();

 private:
  // The first tick of the grid later than `t` (nanoseconds on the monotonic line).
  uint64_t TickAfter(uint64_t t) const;
  void Rest();
  void Resume();

  CoQZGreenRoom& room_;
  const CQZMethodContext& ctx_;
  HANDLE timer_ = nullptr;
  HANDLE twin_ = nullptr;
  uint64_t first_tick_ = 0;  // where the first tick falls on the monotonic line, whose grid the later ticks keep
  bool ticking_ = true;
  uint64_t looked_at_ = 0;  // when the clock was last followed, in nanoseconds
};

CoQZGreenRoom::CueClock::CueClock(CoQZGreenRoom& room, const CQZMethodContext& ctx) : room_(room), ctx_(ctx) {
  timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  if (!timer_) {
    qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, qz::HResultFromLastError(),
                  u"Creating waitable timer for cueing acts")
        .Throw();
  }
  twin_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  if (!twin_) {
    const HRESULT hr = qz::HResultFromLastError();
    CloseHandle(timer_);
    timer_ = nullptr;
    qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, hr, u"Creating waitable timer for cueing acts").Throw();
  }
  const LONG interval = room_.cue_poll_interval_;
  first_tick_ = qz::MonotonicNanos() + static_cast<uint64_t>(interval) * 1000000;
  // Relative: a step of the wall clock neither holds the first tick up nor brings it forward.
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(interval) * 10000;
  if (!SetWaitableTimer(timer_, &due, interval, nullptr, nullptr, FALSE)) {
    const HRESULT hr = qz::HResultFromLastError();
    CloseHandle(timer_);
    CloseHandle(twin_);
    timer_ = twin_ = nullptr;
    qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, hr, u"Setting waitable timer interval").Throw();
  }
  room_.followed_offset_ = qz::ReadClock().Offset();
  looked_at_ = qz::MonotonicNanos();
  SetTwin();
}

void CoQZGreenRoom::CueClock::Close() {
  if (timer_) {
    if (!CancelWaitableTimer(timer_)) {
      qz::ErrorItem(ctx_, qz::halvora::kMsgCancelTimer, qz::HResultFromLastError(), u"Canceling cue act timer").Log();
    }
    CloseHandle(timer_);
    timer_ = nullptr;
  }
  if (twin_) {
    CancelWaitableTimer(twin_);
    CloseHandle(twin_);
    twin_ = nullptr;
  }
}

uint64_t CoQZGreenRoom::CueClock::TickAfter(uint64_t t) const {
  return qz::halvora::GridTickAfter(first_tick_, static_cast<uint64_t>(room_.cue_poll_interval_) * 1000000, t);
}

void CoQZGreenRoom::CueClock::SetTwin() {
  if (room_.cue_poll_interval_ == 0) return;
  const uint64_t monotonic = qz::MonotonicNanos() / 100;  // both in 100-ns ticks
  const uint64_t period = static_cast<uint64_t>(room_.cue_poll_interval_) * 10000;
  const uint64_t next = qz::halvora::GridTickAfter(first_tick_ / 100, period, monotonic + period / 2);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(next + static_cast<uint64_t>(room_.followed_offset_));
  if (!SetWaitableTimer(twin_, &at, 0, nullptr, nullptr, FALSE)) {
    qz::ErrorItem(ctx_, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(), u"Setting the cue timer's twin").Log();
  }
}

bool CoQZGreenRoom::CueClock::Follow() {
  const qz::ClockReading clock = qz::ReadClock();
  const int64_t offset = clock.Offset();
  const bool stepped = ticking_ && qz::IsClockStep(room_.followed_offset_, offset);
  if (stepped && offset > room_.followed_offset_) {
    qz::LogIfFailed(room_.PassOverSteppedActs(offset - room_.followed_offset_, clock.wall), ctx_,
                    u"Pass over stepped acts");
  }
  room_.followed_offset_ = offset;
  looked_at_ = clock.monotonic * 100;
  return stepped;
}

void CoQZGreenRoom::CueClock::TickWhileActsWait() {
  if (room_.cue_poll_interval_ == 0) return;
  const bool waiting = room_.AnyActQueued();
  if (ticking_ && !waiting) {
    Rest();
  } else if (!ticking_ && waiting) {
    Resume();
  }
}

void CoQZGreenRoom::CueClock::Rest() {
  if (!CancelWaitableTimer(timer_)) {
    qz::ErrorItem(ctx_, qz::halvora::kMsgCancelTimer, qz::HResultFromLastError(), u"Canceling cue act timer").Log();
    return;
  }
  CancelWaitableTimer(twin_);
  ticking_ = false;
}

void CoQZGreenRoom::CueClock::Resume() {
  // A tick at the time this wake looked at the acts would find only what QueueAct tried to cue then: the one
  // after it. A tick that fell since (the thread ran late) is had now, and the timer is set for the next one
  // after the time it is set at.
  uint64_t looked = looked_at_;
  for (;;) {
    const uint64_t now = qz::MonotonicNanos();
    if (TickAfter(looked) <= now) {
      qz::LogIfFailed(room_.CheckCueAct(), ctx_, u"CheckCueAct");
      looked = now;
      if (room_.AnyActQueued()) continue;
      if (ticking_) CancelWaitableTimer(timer_);  // set in a turn before: it rests again
      ticking_ = false;
      return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>((TickAfter(now) - now + 99) / 100);  // relative, in 100-ns units
    if (!SetWaitableTimer(timer_, &due, room_.cue_poll_interval_, nullptr, nullptr, FALSE)) {
      qz::ErrorItem(ctx_, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(), u"Setting waitable timer interval")
          .Log();
      return;
    }
    ticking_ = true;
    if (TickAfter(looked) > qz::MonotonicNanos()) break;  // else a tick fell while the timer was set
  }
  SetTwin();
}

DWORD CoQZGreenRoom::RunThread() {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"RunThread");
  qz::LoggingFrame(ctx, [&] {
    CueClock clock(*this, ctx);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    const HANDLE handles[] = {GetStopEvent(), GetQueryStatusEvent(), notify_semaphore_, queue_semaphore_,
                              clock.Timer(), clock.Twin()};
    for (;;) {
      const DWORD waited = WaitForMultipleObjects(6, handles, FALSE, INFINITE);
      if (waited == WAIT_OBJECT_0) {
        clock.Close();
        return;
      }
      const bool stepped = clock.Follow();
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
          clock.Close();
          qz::ErrorItem(ctx, qz::kMsgWait, hr, u"Main wait in thread failed").Throw();
        }
        default:
          break;  // an abandoned handle: wait again
      }
      // A tick cues what its range holds; so does a step, whichever wake found it (the twin cues only then).
      const bool tick = waited == WAIT_OBJECT_0 + 4;
      if (tick || stepped) qz::LogIfFailed(CheckCueAct(), ctx, u"CheckCueAct");
      if (tick || stepped || waited == WAIT_OBJECT_0 + 5) clock.SetTwin();
      clock.TickWhileActsWait();
    }
  });
  return 0;
}
