// The wait calls, Sleep and SwitchToThread.
#include "base/hresult.h"
#include "base/lasterror.h"
#include "dispatcher.h"
#include "eventobject.h"
#include "namedeventobject.h"
#include "handletable.h"
#include "kernel/descriptorwait.h"
#include "kernel/wait.h"
#include "threadstate.h"

#include <sched.h>

#include <algorithm>
#include <mutex>

using namespace qz::kernel;

namespace {

// Waits that need not block, on handles the caller keeps open for the call: no reference, and for one
// object or a wait-any no dispatcher lock. An unnamed event nobody waits on is taken by compare-and-swap of
// its state word; a named event's state lives outside the lock anyway. Anything else (or an object some wait
// is linked to, or nothing to take yet) goes to the dispatcher. A wait-all over local objects looks at them
// all under the lock before it links to any (TakeAllNow).
enum class Fast { kTaken, kNothing, kAsk };

// A handle that cannot be waited on: an operator's of a site's named event, which it reaches only through
// requests (namedeventobject.h).
bool Unwaitable(KernelObject* o) {
  return o->type() == ObjectType::kNamedEvent && !static_cast<NamedEventObject*>(o)->waitable();
}

[[gnu::always_inline]] inline Fast TakeAlone(KernelObject* o) {
  if (o->type() == ObjectType::kEvent) {
    auto* e = static_cast<EventObject*>(o);
    for (;;) {
      const uint64_t s = e->State();
      if (s & EventObject::kWatchers) return Fast::kAsk;
      if (!(s & EventObject::kSignalled)) return Fast::kNothing;
      if (e->TakeFrom(s)) return Fast::kTaken;
    }
  }
  if (o->type() == ObjectType::kNamedEvent) return static_cast<NamedEventObject*>(o)->TakeNow() ? Fast::kTaken : Fast::kNothing;
  return Fast::kAsk;
}

// A wait-any over unnamed events: the lowest index signalled, taken, provided every event before it stayed
// unsignalled (its set count unchanged) from before the take until after it, so the result is one the
// dispatcher could have given at the moment of the take. WAIT_FAILED: ask the dispatcher.
DWORD TakeFirstEvent(KernelObject* const* objects, DWORD count, bool* nothing) {
  uint64_t seen[MAXIMUM_WAIT_OBJECTS];
  *nothing = false;
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i]->type() != ObjectType::kEvent) return WAIT_FAILED;
    auto* e = static_cast<EventObject*>(objects[i]);
    const uint64_t s = e->State();
    if (s & EventObject::kWatchers) return WAIT_FAILED;
    if (!(s & EventObject::kSignalled)) {
      seen[i] = s & ~EventObject::kWatchers;
      continue;
    }
    if (!e->TakeFrom(s)) return WAIT_FAILED;
    for (DWORD j = 0; j < i; ++j) {
      if ((static_cast<EventObject*>(objects[j])->State() & ~EventObject::kWatchers) != seen[j]) {
        e->GiveBack();  // an earlier event was set meanwhile: give this one back and let the dispatcher choose
        return WAIT_FAILED;
      }
    }
    return WAIT_OBJECT_0 + i;
  }
  *nothing = true;
  return WAIT_FAILED;
}

// A wait-all that need not block, looked at before it links to anything, under the dispatcher lock, on
// objects the caller keeps open for the call. Under that lock every local object keeps its state but an
// unnamed event nobody waits on, which a set or a take may change by compare-and-swap without the lock. A
// manual-reset one can only be set that way, so once seen signalled it stays so. Each signalled auto-reset
// one is held instead (Hold), so that nothing can take it meanwhile; once the whole set is known, the held
// events are let go with their signal taken when every object is ready and as they were otherwise, and the
// rest is taken as the dispatcher takes it. Nothing is taken unless everything is, and nobody sees a held
// event change. kAsk: the set holds a shared object, which the dispatcher's wait takes and gives back.
Fast TakeAllNow(KernelObject* const* objects, DWORD count, DWORD* result) {
  for (DWORD i = 0; i < count; ++i)
    if (objects[i]->IsShared()) return Fast::kAsk;
  ThreadState& thread = ThreadState::Current();
  WaitBlock unused{};
  uint64_t held[MAXIMUM_WAIT_OBJECTS];
  uint64_t held_mask = 0;  // bit i: objects[i] is an event held as held[i] showed it
  std::lock_guard lock(Dispatcher::Get().mutex());
  bool ready = true;
  for (DWORD i = 0; ready && i < count; ++i) {
    KernelObject* o = objects[i];
    if (o->type() != ObjectType::kEvent) {
      ready = o->Ready(thread, unused);
      continue;
    }
    auto* e = static_cast<EventObject*>(o);
    for (uint64_t s = e->State();; s = e->State()) {
      if (!(s & EventObject::kSignalled)) {
        ready = false;
        break;
      }
      // Watched (some wait is linked to it): it changes only under the lock already.
      if (e->ManualReset() || (s & EventObject::kWatchers)) break;
      if (e->Hold(s)) {
        held[i] = s;
        held_mask |= uint64_t{1} << i;
        break;
      }
    }
  }
  int abandoned = -1;
  for (DWORD i = 0; i < count; ++i) {
    if (held_mask & (uint64_t{1} << i)) {
      static_cast<EventObject*>(objects[i])->LetGo(held[i], ready);
    } else if (ready && objects[i]->TryTake(thread, unused) == Take::kAbandoned && abandoned < 0) {
      abandoned = static_cast<int>(i);
    }
  }
  if (!ready) return Fast::kNothing;
  *result = abandoned >= 0 ? WAIT_ABANDONED_0 + static_cast<DWORD>(abandoned) : WAIT_OBJECT_0;
  return Fast::kTaken;
}

// Whether a wait-all names one object twice: waiting for all of one object twice cannot mean anything sound.
bool NamesOneTwice(KernelObject* const* objects, DWORD count) {
  if (count <= 16) {
    for (DWORD i = 1; i < count; ++i)
      for (DWORD j = 0; j < i; ++j)
        if (objects[i] == objects[j]) return true;
    return false;
  }
  KernelObject* sorted[MAXIMUM_WAIT_OBJECTS];
  std::copy(objects, objects + count, sorted);
  std::sort(sorted, sorted + count);
  return std::adjacent_find(sorted, sorted + count) != sorted + count;
}

}  // namespace

namespace {
// Several objects: the fast takes of a wait-any or the first look of a wait-all, then the dispatcher's wait (`wait(objects)`) unless
// `poll` says a miss ends the wait at once.
template <class WaitFn>
DWORD WaitMany(DWORD count, const HANDLE* handles, BOOL wait_all, bool poll, WaitFn wait) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  HandleTable& table = HandleTable::Get();
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = table.Peek(handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (Unwaitable(objects[i])) {
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
  }
  if (!wait_all) {
    bool nothing = false;
    const DWORD r = count == 1 ? WAIT_FAILED : TakeFirstEvent(objects, count, &nothing);
    if (r != WAIT_FAILED) return r;
    if (count == 1) {
      const Fast f = TakeAlone(objects[0]);
      if (f == Fast::kTaken) return WAIT_OBJECT_0;
      nothing = f == Fast::kNothing;
    }
    if (nothing && poll) return WAIT_TIMEOUT;
  } else {
    if (NamesOneTwice(objects, count)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    DWORD result = WAIT_FAILED;
    const Fast f = TakeAllNow(objects, count, &result);
    if (f == Fast::kTaken) return result;
    if (f == Fast::kNothing && poll) return WAIT_TIMEOUT;
  }
  // The dispatcher: the wait holds references to its objects while it may block.
  Ref<KernelObject> refs[MAXIMUM_WAIT_OBJECTS];
  if (!table.LookupAll(handles, count, refs)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  for (DWORD i = 0; i < count; ++i) objects[i] = refs[i].get();
  return wait(objects);
}

// Whether a wait until `deadline` may only look: the clock is already there.
bool DeadlinePassed(uint64_t deadline) {
  return deadline != qz::kNoDeadline && qz::CurrentTimeSource().MonotonicNanos() >= deadline;
}
}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  return WaitMany(count, handles, wait_all, milliseconds == 0, [&](KernelObject** objects) {
    return Dispatcher::Get().Wait(objects, count, wait_all != FALSE, milliseconds);
  });
}

namespace qz {
DWORD WaitForMultipleObjectsUntil(DWORD count, const HANDLE* handles, BOOL wait_all, uint64_t deadline) {
  return WaitMany(count, handles, wait_all, DeadlinePassed(deadline), [&](KernelObject** objects) {
    return kernel::Dispatcher::Get().WaitUntil(objects, count, wait_all != FALSE, deadline);
  });
}
}  // namespace qz

namespace qz {
DWORD WaitForMultipleObjectsOrDescriptorUntil(DWORD count, const HANDLE* handles, int fd, short events,
                                              short* revents, uint64_t deadline) {
  if (revents) *revents = 0;
  if (fd < 0 || !revents) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (count > 0 && count <= MAXIMUM_WAIT_OBJECTS && handles) {
    // Looked at before any fast take, so that a named event fails the call whether or not it is signalled.
    HandleTable& table = HandleTable::Get();
    for (DWORD i = 0; i < count; ++i) {
      KernelObject* o = table.Peek(handles[i]);
      if (o && o->IsShared()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
  }
  // A miss of the fast takes goes to the dispatcher even past the deadline: it looks at the descriptor.
  return WaitMany(count, handles, FALSE, false, [&](KernelObject** objects) {
    kernel::WatchedDescriptor watched{fd, events, 0};
    const DWORD r = kernel::Dispatcher::Get().WaitUntil(objects, count, deadline, watched);
    *revents = watched.revents;
    return r;
  });
}
}  // namespace qz

namespace {
// One object: the fast take first, then the dispatcher's wait (`wait(objects)`) unless `poll` says a miss
// ends the wait at once.
template <class WaitFn>
DWORD WaitOne(HANDLE handle, bool poll, WaitFn wait) {
  KernelObject* peeked = HandleTable::Get().Peek(handle);
  if (!peeked) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (Unwaitable(peeked)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return WAIT_FAILED;
  }
  const Fast f = TakeAlone(peeked);
  if (f == Fast::kTaken) return WAIT_OBJECT_0;
  if (f == Fast::kNothing && poll) return WAIT_TIMEOUT;
  Ref<KernelObject> object = HandleTable::Get().Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  KernelObject* objects[1] = {object.get()};
  return wait(objects);
}
}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitOne(handle, milliseconds == 0,
                 [&](KernelObject** objects) { return Dispatcher::Get().Wait(objects, 1, false, milliseconds); });
}

namespace qz {
DWORD WaitForSingleObjectUntil(HANDLE handle, uint64_t deadline) {
  return WaitOne(handle, DeadlinePassed(deadline), [&](KernelObject** objects) {
    return kernel::Dispatcher::Get().WaitUntil(objects, 1, false, deadline);
  });
}
}  // namespace qz

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  Dispatcher::Get().Wait(nullptr, 0, false, milliseconds);
}

namespace qz {
void SleepUntil(uint64_t deadline) {
  if (DeadlinePassed(deadline)) return;
  kernel::Dispatcher::Get().WaitUntil(nullptr, 0, false, deadline);
}
}  // namespace qz

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}
