// The database event notifier (family QZCommon): sets, pulses or resets a named event of the machine for
// code that runs in the database (through the database's automation functions). Each call opens the event
// by name, acts and closes it again.
#pragma once

#include "com/dispatch.h"
#include "com/unknown.h"

inline constexpr CLSID CLSID_QZDBNotification = QZ_GUID("DABAC021-1998-11D1-B9E5-00805FCD9693");

QZ_INTERFACE(IQZDBNotification, IDispatch, "DABA806A-1998-11D1-B9E5-00805FCD9693") {
  // S_OK when done; S_FALSE when no event of that name exists; E_ACCESSDENIED for a name the notifier is not
  // allowed to touch.
  virtual HRESULT SetEventViaDB(BSTR bstrEventName) = 0;
  virtual HRESULT PulseEventViaDB(BSTR bstrEventName) = 0;
  virtual HRESULT ResetEvent(BSTR bstrEventName) = 0;
};
