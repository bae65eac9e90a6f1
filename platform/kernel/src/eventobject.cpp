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
  if (!signalled_) return Take::kNo;
  if (!manual_reset_) signalled_ = false;
  return Take::kYes;
}

void EventObject::Set() {
  Dispatcher& d = Dispatcher::Get();
  std::lock_guard lock(d.mutex());
  signalled_ = true;
  d.Signalled(*this);
}

void EventObject::Reset() {
  std::lock_guard lock(Dispatcher::Get().mutex());
  signalled_ = false;
}

void EventObject::Pulse() {
  Dispatcher& d = Dispatcher::Get();
  std::lock_guard lock(d.mutex());
  signalled_ = true;
  d.Signalled(*this);
  signalled_ = false;
}

}  // namespace qz::kernel

using namespace qz::kernel;

namespace {

Ref<EventBase> LookupEvent(HANDLE event) {
  return LookupAs<EventBase>(event, {ObjectType::kEvent, ObjectType::kNamedEvent});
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
  Ref<EventBase> e = LookupEvent(event);
  if (!e) return FALSE;
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  Ref<EventBase> e = LookupEvent(event);
  if (!e) return FALSE;
  e->Reset();
  return TRUE;
}

BOOL PulseEvent(HANDLE event) {
  Ref<EventBase> e = LookupEvent(event);
  if (!e) return FALSE;
  e->Pulse();
  return TRUE;
}
