// The dispatcher: the process-wide lock over all kernel-object state, the wait engine, the timer queue and
// the deadlines of waits on a virtual clock.
//
// A wait links a block into each local object it waits on. Whoever changes an object so that it may
// satisfy waiters calls Signalled() under the lock, which completes, in the order they began, the waits
// that can now take what they need (lowest index first for wait-any, all objects at once for wait-all) and
// wakes their threads. Objects shared with other processes change without this lock; their waiters sleep
// on the objects' change words as well and try again when one moves.
//
// Time-outs on the real clock are futex deadlines on CLOCK_MONOTONIC. On a virtual clock a timed wait puts
// its deadline in deadlines_ and the clock, when advanced past it, ends the wait through TimeReached().
#pragma once

#include "base/clock.h"
#include "kernelobject.h"

#include <map>
#include <mutex>
#include <utility>

namespace qz::kernel {

class TimerObject;

// A descriptor a wait watches beside its objects (for a thread that serves a device itself while it waits):
// the wait also ends when poll reports it ready for `events`, with WAIT_OBJECT_0 + count and what poll
// reported in `revents`. Such a wait sleeps in poll on the descriptor and on its thread's wake descriptor
// (which Complete signals in place of the futex), so it cannot name objects shared with other processes.
struct WatchedDescriptor {
  int fd;
  short events;
  short revents;
};

class Dispatcher final : public ClockListener {
 public:
  // The one dispatcher (made on first use, never destroyed).
  static Dispatcher& Get();

  std::mutex& mutex() { return mutex_; }

  // Waits for objects[0..count) (count 0 with wait_all false: only the time-out, as Sleep does). The
  // caller holds references to the objects for the whole call and no lock.
  DWORD Wait(KernelObject* const* objects, uint32_t count, bool wait_all, DWORD milliseconds);
  // The same until the monotonic clock reaches `deadline` (kNoDeadline: for ever).
  DWORD WaitUntil(KernelObject* const* objects, uint32_t count, bool wait_all, uint64_t deadline) {
    return WaitOn(objects, count, wait_all, deadline, nullptr);
  }
  // A wait-any until `deadline` that watches a descriptor as well; no shared object among the objects.
  DWORD WaitUntil(KernelObject* const* objects, uint32_t count, uint64_t deadline, WatchedDescriptor& watched) {
    return WaitOn(objects, count, false, deadline, &watched);
  }

  // ---- with mutex() held --------------------------------------------------------------------------------
  // The object may now satisfy waiters: completes every wait that can take what it needs, first come first.
  void Signalled(KernelObject& object);
  // Puts the timer in the queue at its due time (taking it out first if it was in), or takes it out.
  void Schedule(TimerObject& timer);
  void Unschedule(TimerObject& timer);
  // Fires the timers and ends the virtual-clock waits due at or before `now`, earliest first; at equal
  // times, timers before time-outs.
  void RunDue(uint64_t now);
  // The earliest timer due time (kNoDeadline when none is armed).
  uint64_t NextTimerDue() const;
  // Places the timers whose due time was given as a wall-clock time again after the wall clock moved.
  void PlaceWallClockTimers();

  // ---- ClockListener ------------------------------------------------------------------------------------
  uint64_t NextDeadline() override;
  void TimeReached(uint64_t now) override;
  void WallClockStepped() override;
  void SourceChanged() override;
  size_t TimedWaiters() override;

 private:
  Dispatcher();

  DWORD WaitOn(KernelObject* const* objects, uint32_t count, bool wait_all, uint64_t deadline,
               WatchedDescriptor* watched);
  // Whether the wait can be satisfied now; on success takes what it needs and sets w.result.
  bool TrySatisfy(Waiter& w);
  // Gives the wait its result and unlinks it everywhere; with `wake`, also wakes its thread (another
  // thread's wait: it reads the result once it has the lock again).
  void Complete(Waiter& w, DWORD result, bool wake);
  void Link(Waiter& w);
  void Unlink(Waiter& w);

  using Key = std::pair<uint64_t, uint64_t>;  // (time, sequence)

  std::mutex mutex_;
  std::map<Key, TimerObject*> timers_;  // mutex_; armed timers by due time (each holds a reference)
  std::map<Key, Waiter*> deadlines_;    // mutex_; virtual-clock waits by deadline
  uint64_t sequence_ = 0;               // mutex_
};

}  // namespace qz::kernel
