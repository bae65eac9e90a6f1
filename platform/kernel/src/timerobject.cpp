// Waitable timers: the object, its schedule, and the timer calls.
#include "timerobject.h"

#include "base/clock.h"
#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/virtualclockadjustment.h"
#include "dispatcher.h"
#include "handletable.h"
#include "kernel/waitabletimer.h"

namespace qz::kernel {

Take TimerObject::TryTake(ThreadState&, WaitBlock&) {
  if (!signalled) return Take::kNo;
  if (!manual_reset_) signalled = false;
  return Take::kYes;
}

void TimerObject::Arm(uint64_t due_at, bool wall, uint64_t wall_ticks, uint32_t period) {
  signalled = false;
  armed = true;
  due = due_at;
  wall_due = wall;
  due_wall = wall_ticks;
  period_ms = period;
  Dispatcher::Get().Schedule(*this);
}

void TimerObject::Cancel() {
  armed = false;
  wall_due = false;
  Dispatcher::Get().Unschedule(*this);
}

void TimerObject::Fire(uint64_t now) {
  Dispatcher& d = Dispatcher::Get();
  signalled = true;
  d.Signalled(*this);
  if (period_ms == 0) {
    Cancel();
    return;
  }
  // The next period keeps the phase of the first due time; periods the clock jumped over fire once.
  const uint64_t period = static_cast<uint64_t>(period_ms) * 1000000ull;
  if (due <= now) due += ((now - due) / period + 1) * period;
  wall_due = false;
  d.Schedule(*this);
}

void TimerObject::PlaceWallClockDue(uint64_t monotonic_now, uint64_t wall_now) {
  const uint64_t ahead = due_wall > wall_now ? MonotonicNanosForWallTicks(due_wall - wall_now) : 0;
  due = ahead > kNoDeadline - 1 - monotonic_now ? kNoDeadline - 1 : monotonic_now + ahead;
  Dispatcher::Get().Schedule(*this);
}

void TimerObject::LastHandleClosed() {
  std::lock_guard lock(Dispatcher::Get().mutex());
  Cancel();
}

}  // namespace qz::kernel

using namespace qz::kernel;

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, LPCWSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return HandleTable::Get().Insert(Adopt(new TimerObject(manual_reset != FALSE)));
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period_ms, PTIMERAPCROUTINE completion,
                      LPVOID, BOOL) {
  if (!due_time || period_ms < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (completion) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  Ref<TimerObject> t = LookupAs<TimerObject>(timer, ObjectType::kTimer);
  if (!t) return FALSE;
  Dispatcher& d = Dispatcher::Get();
  std::lock_guard lock(d.mutex());
  qz::TimeSource& source = qz::CurrentTimeSource();
  const uint64_t now = source.MonotonicNanos();
  const LONGLONG ticks = due_time->QuadPart;
  if (ticks < 0) {
    const uint64_t relative = static_cast<uint64_t>(-(ticks + 1)) + 1;  // no overflow at the minimum
    const uint64_t ns = relative > (qz::kNoDeadline - now) / 100 ? qz::kNoDeadline - 1 : now + relative * 100;
    t->Arm(ns, false, 0, static_cast<uint32_t>(period_ms));
  } else {
    const uint64_t wall = static_cast<uint64_t>(ticks);
    const uint64_t wall_now = source.WallTicks();
    // The wall clock may run at another rate than the monotonic one (a slewed virtual clock).
    const uint64_t ahead = wall > wall_now ? qz::MonotonicNanosForWallTicks(wall - wall_now) : 0;
    const uint64_t ns = ahead > qz::kNoDeadline - 1 - now ? qz::kNoDeadline - 1 : now + ahead;
    t->Arm(ns, true, wall, static_cast<uint32_t>(period_ms));
  }
  // A due time already past fires now rather than at the next look at the clock.
  if (t->due <= now) d.RunDue(now);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
  Ref<TimerObject> t = LookupAs<TimerObject>(timer, ObjectType::kTimer);
  if (!t) return FALSE;
  std::lock_guard lock(Dispatcher::Get().mutex());
  t->Cancel();
  return TRUE;
}
