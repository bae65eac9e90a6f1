// The automation channel's classes and the contract of its command objects (part of idl/halvora.h, after the
// act's section, which declares the channel's own interfaces and the automation dispatch).
#pragma once

#include "idl/halvora/act.h"

inline constexpr CLSID CLSID_QZAutomationChannel = QZ_GUID("DABAC46A-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAutomationTakeCommands = QZ_GUID("DABAC46B-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAutomationTrackCommands = QZ_GUID("DABAC46C-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAutomationScreenplayCommands = QZ_GUID("DABAC472-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAutomationStageCommands = QZ_GUID("DABAC473-1998-11D1-B9E5-00805FCD9693");

// The object behind one automation object name ("Take", "Track", ...). The channel creates it from the CLSID
// value of its command class key, calls Create once, Execute for every command line naming the object (on the
// channel's thread, one at a time) and Destroy before it lets the object go.
QZ_INTERFACE(IQZAutomationCommand, IUnknown, "DABA845A-1998-11D1-B9E5-00805FCD9693") {
  // pIUnkAutomationTarget: the producer; pwsRegistryKey: the object's command class key under HKEY_LOCAL_MACHINE.
  virtual HRESULT Create(IUnknown * pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) = 0;
  virtual HRESULT Destroy() = 0;
  // pwsMethod compared without regard to case; varArgs VT_EMPTY, VT_BSTR, VT_I4 or VT_ARRAY | VT_VARIANT
  // (zero-based) by the number of arguments on the line.
  virtual HRESULT Execute(LPCWSTR pwsMethod, VARIANT varArgs) = 0;
};
