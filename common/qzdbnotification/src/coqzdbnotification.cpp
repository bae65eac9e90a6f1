// CoQZDBNotification: the named-event notifier for database code; see coqzdbnotification.h.
#include "coqzdbnotification.h"

#include "base/lasterror.h"
#include "com/bstr.h"
#include "qzdbnotification/allowedevents.h"
#include "kernel/event.h"
#include "kernel/handle.h"

#include <string_view>

// What distinguishes the three methods: the operation and the two texts of their failures.
struct CoQZDBNotification::Operation {
  const char16_t* method;
  // SetEvent, PulseEvent and ResetEvent of the Windows API share this signature, which lets Signal
  // run any of them.
  BOOL (*apply)(HANDLE);
  const char16_t* operation_failed;
  const char16_t* open_failed;
};

namespace {

// GetIDsOfNames and Invoke must use the same table, so that an id obtained from one means the same
// member in the other.
constexpr qz::DispatchMember<CoQZDBNotification> kMembers[] = {
    {u"SetEventViaDB", &CoQZDBNotification::SetEventViaDB},
    {u"PulseEventViaDB", &CoQZDBNotification::PulseEventViaDB},
    {u"ResetEvent", &CoQZDBNotification::ResetEvent},
};

}  // namespace

// The shared body of the three methods: check the name against the allow-list, open the event,
// apply the operation, close the handle. The check comes before the open, so an unlisted name gets
// E_ACCESSDENIED whether or not such an event exists.
HRESULT CoQZDBNotification::Signal(const Operation& op, BSTR name) {
  return Method(op.method, [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, name != nullptr, u"bstrEventName");
    // The length comes from the BSTR, not from the first NUL. "cfg_reload", a NUL and "x" make 12
    // characters and do not match the listed 10, though OpenEventW would stop at the NUL and open
    // cfg_reload.
    const std::u16string_view event(name, SysStringLen(name));
    // The whole text is compared, so a name with an embedded NUL never passes as a listed one.
    if (!qz::dbnotification::IsAllowedEvent(event))
      qz::ErrorItem(ctx, qz::kMsgOpenNamedEvent, E_ACCESSDENIED, op.open_failed).Param(u"NAME", event).Throw();

    // Opens an existing event and never creates one.
    HANDLE handle = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    if (!handle) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return S_FALSE;  // nobody waits on it now: not an error
      qz::ErrorItem(ctx, qz::kMsgOpenNamedEvent, HRESULT_FROM_WIN32(error), op.open_failed).Throw();
    }
    if (!op.apply(handle)) {
      // Read before CloseHandle, which may overwrite the last error.
      const DWORD error = GetLastError();
      CloseHandle(handle);
      qz::ErrorItem(ctx, qz::kMsgSetEvent, HRESULT_FROM_WIN32(error), op.operation_failed).Throw();
    }
    // The operation has already taken effect, so a failed close is logged and the call still
    // succeeds.
    if (!CloseHandle(handle))
      qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"CloseHandle").Log();
    return S_OK;
  });
}

HRESULT CoQZDBNotification::SetEventViaDB(BSTR bstrEventName) {
  static constexpr Operation kSet{u"SetEventViaDB", ::SetEvent, u"SetEvent failed in Notification object",
                                  u"Error opening event from SetEventViaDB"};
  return Signal(kSet, bstrEventName);
}

HRESULT CoQZDBNotification::PulseEventViaDB(BSTR bstrEventName) {
  // PulseEvent releases only threads waiting at that moment; one that starts to wait later misses
  // the pulse.
  static constexpr Operation kPulse{u"PulseEventViaDB", ::PulseEvent, u"Pulse Event failed in Notification object",
                                    u"Error opening event from PulseEventViaDB"};
  return Signal(kPulse, bstrEventName);
}

HRESULT CoQZDBNotification::ResetEvent(BSTR bstrEventName) {
  // The leading :: is needed: inside this class, plain ResetEvent would name the method itself.
  static constexpr Operation kReset{u"ResetEvent", ::ResetEvent, u"Reset Event failed in Notification object",
                                    u"Error opening event from ResetEventViaDB"};
  return Signal(kReset, bstrEventName);
}

HRESULT CoQZDBNotification::GetIDsOfNames(LPCOLESTR name, DISPID* id) {
  return qz::FindMember<CoQZDBNotification>(kMembers, name, id);
}

HRESULT CoQZDBNotification::Invoke(DISPID id, VARIANT* args, UINT count, VARIANT* result) {
  return qz::InvokeMember<CoQZDBNotification>(this, kMembers, id, args, count, result);
}
