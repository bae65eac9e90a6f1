// Unnamed events, and the event calls for both unnamed and named events.
#include "eventobject.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "dispatcher.h"
#include "handletable.h"
#include "kernel/event.h"
#include "namedeventobject.h"

namespace qz::kernel {

Take EventObject::TryTake(ThreadState&, WaitBlock&) {
  if (manual_reset_) return state_.load(std::memory_order_acquire) & kSignalled ? Take::kYes : Take::kNo;
  return state_.fetch_and(~kSignalled, std::memory_order_acq_rel) & kSignalled ? Take::kYes : Take::kNo;
}

void EventObject::Signal() {
  uint64_t s = state_.load(std::memory_order_acquire);
  while (!(s & kSignalled) && !state_.compare_exchange_weak(s, (s | kSignalled) + kSetCount, std::memory_order_acq_rel)) {
  }
}

void EventObject::WaitersChanged(int delta) {
  state_.fetch_add(static_cast<uint64_t>(static_cast<int64_t>(delta) * static_cast<int64_t>(kWatcher)),
                   std::memory_order_acq_rel);
}

void EventObject::SetWatched() {
  // Once signalled, a wait that need not block can return without the lock and its thread close the last
  // handle while the waiters are still being released here: the event is held until the lock is let go.
  const Ref<EventObject> hold(this);
  Dispatcher& d = Dispatcher::Get();
  std::lock_guard lock(d.mutex());
  Signal();
  d.Signalled(*this);
}

void EventObject::Reset() {
  std::lock_guard lock(Dispatcher::Get().mutex());
  state_.fetch_and(~kSignalled, std::memory_order_acq_rel);
}

void EventObject::Pulse() {
  const Ref<EventObject> hold(this);  // as for a set
  Dispatcher& d = Dispatcher::Get();
  std::lock_guard lock(d.mutex());
  // With nobody waiting the pulse is lost: it only leaves the event reset.
  if (state_.load(std::memory_order_relaxed) & kWatchers) {
    Signal();
    d.Signalled(*this);
  }
  state_.fetch_and(~kSignalled, std::memory_order_acq_rel);
}

}  // namespace qz::kernel

using namespace qz::kernel;

namespace {

// The calls on an event need no reference: the caller keeps the handle open for the call. An unnamed event
// is not touched after the change that releases a waiter (a set or pulse that finds waiters holds it while
// it releases them), and neither is a named one by a set or a reset (one step on its gate). A pulse of a
// named event still moves the gate after the pulse count may have released a waiter that takes the event and
// closes its last handle, so it holds a reference for the call.
template <bool kPulse, EventOp kOp, class Change>
BOOL ChangeEvent(HANDLE event, Change change) {
  KernelObject* o = HandleTable::Get().Peek(event);
  if (o && o->type() == ObjectType::kEvent) {
    change(*static_cast<EventObject*>(o));
    return TRUE;
  }
  if (o && o->type() == ObjectType::kNamedEvent) {
    // Another account's event: a request its owner's processes apply, which may fail.
    if (!static_cast<NamedEventObject*>(o)->writable()) return static_cast<NamedEventObject*>(o)->Change(kOp) ? TRUE : FALSE;
    if constexpr (kPulse) {
      Ref<NamedEventObject> hold(static_cast<NamedEventObject*>(o));
      change(*hold);
    } else {
      change(*static_cast<NamedEventObject*>(o));
    }
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  if (!name || !*name) {
    HANDLE h = HandleTable::Get().Insert(Adopt(new EventObject(manual_reset != FALSE, initial_state != FALSE)));
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
  }
  bool existed = false;
  Ref<NamedEventObject> event = NamedEventObject::Open(name, true, manual_reset != FALSE, initial_state != FALSE, &existed);
  if (!event) return nullptr;
  HANDLE h = HandleTable::Get().Insert(event);
  if (h) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  Ref<NamedEventObject> event = NamedEventObject::Open(name, false, false, false, &existed);
  if (!event) return nullptr;
  return HandleTable::Get().Insert(event);
}

BOOL SetEvent(HANDLE event) {
  return ChangeEvent<false, EventOp::kSet>(event, [](auto& e) { e.Set(); });
}

BOOL ResetEvent(HANDLE event) {
  return ChangeEvent<false, EventOp::kReset>(event, [](auto& e) { e.Reset(); });
}

BOOL PulseEvent(HANDLE event) {
  return ChangeEvent<true, EventOp::kPulse>(event, [](auto& e) { e.Pulse(); });
}
