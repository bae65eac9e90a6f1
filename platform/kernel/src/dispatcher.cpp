// The wait engine, the timer queue and the kernel's view of the time source.
#include "dispatcher.h"

#include "base/clock.h"
#include "base/lasterror.h"

#include "futex.h"
#include "kernelservice.h"
#include "threadstate.h"
#include "timerobject.h"
#include "timespec.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace qz::kernel {

Dispatcher::Dispatcher() = default;

Dispatcher& Dispatcher::Get() {
  static Dispatcher* dispatcher = [] {
    auto* d = new Dispatcher;
    AddClockListener(d);
    return d;
  }();
  return *dispatcher;
}

namespace {
// Made when the library loads, so its listener is registered before any clock runs listeners (a listener
// may not register another from inside a call).
[[maybe_unused]] Dispatcher& g_made_at_load = Dispatcher::Get();
}  // namespace

// ---- waits ------------------------------------------------------------------------------------------------

namespace {

// The calling thread's wake descriptor for waits that watch a descriptor (an eventfd made on first use and
// closed with the thread), or -1 when none can be made.
int ThreadWakeDescriptor() {
  struct Owned {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Owned() {
      if (fd >= 0) close(std::exchange(fd, -1));
    }
  };
  thread_local Owned owned;
  return owned.fd;
}

// Sleeps in poll on the watched descriptor and the wake descriptor until one is ready, a signal arrives or the
// absolute CLOCK_MONOTONIC deadline in nanoseconds passes (kNoDeadline: none; 0: only a look). Sets
// watched.revents; a wake is consumed. Whether the watched descriptor is ready.
bool PollWatched(WatchedDescriptor& watched, int wake_fd, uint64_t deadline) {
  pollfd fds[2] = {{watched.fd, watched.events, 0}, {wake_fd, POLLIN, 0}};
  timespec left{};
  if (deadline != kNoDeadline && deadline != 0) {
    const uint64_t now = qz::RealClockMonotonicNanos();
    left = ToTimespec(deadline > now ? deadline - now : 0);
  }
  const int r = ppoll(fds, 2, deadline == kNoDeadline ? nullptr : &left, nullptr);
  watched.revents = r > 0 ? fds[0].revents : 0;
  if (r > 0 && (fds[1].revents & POLLIN)) {
    uint64_t v;
    [[maybe_unused]] const ssize_t n = read(wake_fd, &v, sizeof v);
  }
  return watched.revents != 0;
}

}  // namespace

DWORD Dispatcher::Wait(KernelObject* const* objects, uint32_t count, bool wait_all, DWORD milliseconds) {
  uint64_t deadline = kNoDeadline;
  if (milliseconds != INFINITE) {
    const uint64_t now = CurrentTimeSource().MonotonicNanos();
    deadline = now + static_cast<uint64_t>(milliseconds) * 1000000ull;
  }
  return WaitUntil(objects, count, wait_all, deadline);
}

DWORD Dispatcher::WaitOn(KernelObject* const* objects, uint32_t count, bool wait_all, uint64_t deadline,
                         WatchedDescriptor* watched) {
  Waiter w;
  w.thread = &ThreadState::Current();
  if (watched) {
    w.wake_fd = ThreadWakeDescriptor();
    if (w.wake_fd < 0) {
      qz::SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
    watched->revents = 0;
  }
  w.count = count;
  w.wait_all = wait_all;
  for (uint32_t i = 0; i < count; ++i) {
    w.blocks[i] = WaitBlock{objects[i], &w, nullptr, nullptr, false, 0, 0, false, 0};
    w.has_shared = w.has_shared || objects[i]->IsShared();
  }
  if (watched && w.has_shared) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }

  TimeSource& source = CurrentTimeSource();
  const bool real_time = source.IsRealTime();
  uint64_t real_deadline = kNoDeadline;
  FutexWord words[1 + MAXIMUM_WAIT_OBJECTS];

  std::unique_lock lock(mutex_);
  for (uint32_t i = 0; i < count; ++i)
    if (objects[i]->IsShared()) objects[i]->BeginWait(w.blocks[i]);
  // Linked before the first look, so that no object changes without the lock while the wait looks at it.
  Link(w);
  bool started = false;
  for (;;) {
    // The change words are read before looking at the objects, so a change made after the look wakes the
    // sleep below at once (a wait-all's own take and give-back excepted, see KernelObject::Untake).
    if (w.has_shared) {
      for (uint32_t i = 0; i < count; ++i)
        if (objects[i]->IsShared()) w.blocks[i].change_seen = objects[i]->ChangeValue();
    }
    if (TrySatisfy(w)) {
      Complete(w, w.result, false);
      return w.result;
    }
    uint32_t n = 0;
    words[n++] = FutexWord{FutexAddress(w.done), 0, false};
    if (w.has_shared) {
      for (uint32_t i = 0; i < count; ++i) {
        KernelObject* o = objects[i];
        if (o->IsShared()) words[n++] = FutexWord{o->ChangeWord(), w.blocks[i].change_seen, true};
      }
    }
    if (!started) {
      // Read under the lock: a virtual clock meets the deadline below under this lock too, so either the
      // clock is seen past it here or the deadline is queued before the clock reaches it.
      if (deadline != kNoDeadline && source.MonotonicNanos() >= deadline) {
        // Only a look: a watched descriptor already ready ends it as an object would.
        const DWORD result = watched && PollWatched(*watched, w.wake_fd, 0) ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
        Complete(w, result, false);
        return result;
      }
      started = true;
      if (deadline != kNoDeadline) {
        if (real_time) {
          real_deadline = deadline;
        } else {
          w.deadline = deadline;
          w.deadline_seq = ++sequence_;
          deadlines_.emplace(Key{deadline, w.deadline_seq}, &w);
        }
      }
    } else if (real_deadline != kNoDeadline && source.MonotonicNanos() >= real_deadline) {
      Complete(w, WAIT_TIMEOUT, false);
      return WAIT_TIMEOUT;
    }
    lock.unlock();
    if (watched) {
      PollWatched(*watched, w.wake_fd, real_deadline);
      lock.lock();
      if (w.done.load(std::memory_order_acquire)) return w.result;
      // Nothing completed the wait meanwhile (that takes the lock), so no object became signalled.
      if (watched->revents) {
        Complete(w, WAIT_OBJECT_0 + count, false);
        return w.result;
      }
      continue;
    }
    if (w.has_shared) {
      for (uint32_t i = 0; i < count; ++i)
        if (objects[i]->IsShared()) objects[i]->SleepBegin();
    }
    FutexWaitAny(words, n, real_deadline);
    if (w.has_shared) {
      for (uint32_t i = 0; i < count; ++i)
        if (objects[i]->IsShared()) objects[i]->SleepEnd();
    }
    lock.lock();
    // Another thread completed the wait (it holds the lock while it does, so w is settled here).
    if (w.done.load(std::memory_order_acquire)) return w.result;
  }
}

bool Dispatcher::TrySatisfy(Waiter& w) {
  ThreadState& thread = *w.thread;
  if (!w.wait_all) {
    for (uint32_t i = 0; i < w.count; ++i) {
      const Take t = w.blocks[i].object->TryTake(thread, w.blocks[i]);
      if (t != Take::kNo) {
        w.result = (t == Take::kAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        return true;
      }
    }
    return false;
  }
  // Wait-all: every local object must be ready before anything is taken; shared objects can change at any
  // moment, so they are taken first and given back if one of them cannot be.
  for (uint32_t i = 0; i < w.count; ++i) {
    KernelObject* o = w.blocks[i].object;
    if (!o->IsShared() && !o->Ready(thread, w.blocks[i])) return false;
  }
  for (uint32_t i = 0; i < w.count; ++i) {
    KernelObject* o = w.blocks[i].object;
    if (!o->IsShared()) continue;
    if (o->TryTake(thread, w.blocks[i]) == Take::kNo) {
      for (uint32_t j = 0; j < i; ++j)
        if (w.blocks[j].object->IsShared()) w.blocks[j].object->Untake(w.blocks[j]);
      return false;
    }
  }
  int abandoned = -1;
  for (uint32_t i = 0; i < w.count; ++i) {
    KernelObject* o = w.blocks[i].object;
    if (o->IsShared()) continue;
    if (o->TryTake(thread, w.blocks[i]) == Take::kAbandoned && abandoned < 0) abandoned = static_cast<int>(i);
  }
  w.result = abandoned >= 0 ? WAIT_ABANDONED_0 + static_cast<DWORD>(abandoned) : WAIT_OBJECT_0;
  return true;
}

void Dispatcher::Link(Waiter& w) {
  for (uint32_t i = 0; i < w.count; ++i) {
    WaitBlock& b = w.blocks[i];
    KernelObject* o = b.object;
    if (o->IsShared()) continue;
    b.prev = o->waiters_tail;
    b.next = nullptr;
    if (o->waiters_tail)
      o->waiters_tail->next = &b;
    else
      o->waiters_head = &b;
    o->waiters_tail = &b;
    b.linked = true;
    o->WaitersChanged(1);
  }
}

void Dispatcher::Unlink(Waiter& w) {
  for (uint32_t i = 0; i < w.count; ++i) {
    WaitBlock& b = w.blocks[i];
    if (!b.linked) continue;
    KernelObject* o = b.object;
    (b.prev ? b.prev->next : o->waiters_head) = b.next;
    (b.next ? b.next->prev : o->waiters_tail) = b.prev;
    b.prev = b.next = nullptr;
    b.linked = false;
    o->WaitersChanged(-1);
  }
}

void Dispatcher::Complete(Waiter& w, DWORD result, bool wake) {
  Unlink(w);
  if (w.deadline != kNoDeadline) {
    deadlines_.erase(Key{w.deadline, w.deadline_seq});
    w.deadline = kNoDeadline;
  }
  w.result = result;
  if (wake) {
    // The waiter re-takes the lock before it reads the result, so w stays valid until we release it.
    w.done.store(1, std::memory_order_release);
    if (w.wake_fd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(w.wake_fd, &one, sizeof one);
    } else {
      FutexWake(FutexAddress(w.done), 1, false);
    }
  }
}

void Dispatcher::Signalled(KernelObject& object) {
  if (!object.waiters_head) return;
  // Completing a wait unlinks its blocks, so the waiters are listed first. A wait-any may name the object
  // twice; Link() puts one wait's blocks next to each other, so comparing with the previous entry lists each
  // wait once. No wait is completed twice: the lock is held throughout.
  Waiter* few[32];
  std::vector<Waiter*> many;
  size_t n = 0;
  Waiter* previous = nullptr;
  for (WaitBlock* b = object.waiters_head; b; b = b->next) {
    if (b->waiter == previous) continue;
    previous = b->waiter;
    if (n < 32) {
      few[n] = previous;
    } else {
      if (n == 32) many.assign(few, few + 32);
      many.push_back(previous);
    }
    ++n;
  }
  Waiter** list = n <= 32 ? few : many.data();
  for (size_t i = 0; i < n; ++i) {
    Waiter& w = *list[i];
    if (TrySatisfy(w)) Complete(w, w.result, true);
  }
}

// ---- timers and deadlines ---------------------------------------------------------------------------------

void Dispatcher::Schedule(TimerObject& timer) {
  if (timer.queued) {
    timers_.erase(timer.queue_key);
  } else {
    timer.AddRef();
    timer.queued = true;
  }
  timer.queue_key = Key{timer.due, ++sequence_};
  timers_.emplace(timer.queue_key, &timer);
  KernelService::Get().Wake();
}

void Dispatcher::Unschedule(TimerObject& timer) {
  if (!timer.queued) return;
  timers_.erase(timer.queue_key);
  timer.queued = false;
  timer.Release();  // never the last reference: a queued timer has open handles
}

void Dispatcher::RunDue(uint64_t now) {
  for (;;) {
    auto t = timers_.begin();
    auto d = deadlines_.begin();
    const bool timer_due = t != timers_.end() && t->first.first <= now;
    const bool wait_due = d != deadlines_.end() && d->first.first <= now;
    if (!timer_due && !wait_due) return;
    if (timer_due && (!wait_due || t->first.first <= d->first.first)) {
      t->second->Fire(now);
    } else {
      // A shared object may have been signalled before the deadline while its waiter has not yet looked.
      Waiter& w = *d->second;
      Complete(w, w.has_shared && TrySatisfy(w) ? w.result : WAIT_TIMEOUT, true);
    }
  }
}

uint64_t Dispatcher::NextTimerDue() const { return timers_.empty() ? kNoDeadline : timers_.begin()->first.first; }

void Dispatcher::PlaceWallClockTimers() {
  std::vector<TimerObject*> wall;
  for (auto& [key, timer] : timers_)
    if (timer->wall_due) wall.push_back(timer);
  if (wall.empty()) return;
  TimeSource& source = CurrentTimeSource();
  const uint64_t monotonic_now = source.MonotonicNanos();
  const uint64_t wall_now = source.WallTicks();
  for (TimerObject* timer : wall) timer->PlaceWallClockDue(monotonic_now, wall_now);
}

uint64_t Dispatcher::NextDeadline() {
  std::lock_guard lock(mutex_);
  uint64_t next = NextTimerDue();
  if (!deadlines_.empty()) next = std::min(next, deadlines_.begin()->first.first);
  return next;
}

void Dispatcher::TimeReached(uint64_t now) {
  std::lock_guard lock(mutex_);
  RunDue(now);
}

void Dispatcher::WallClockStepped() {
  std::lock_guard lock(mutex_);
  PlaceWallClockTimers();
  RunDue(CurrentTimeSource().MonotonicNanos());
}

void Dispatcher::SourceChanged() { KernelService::WakeIfStarted(); }

size_t Dispatcher::TimedWaiters() {
  std::lock_guard lock(mutex_);
  return deadlines_.size();
}

}  // namespace qz::kernel
