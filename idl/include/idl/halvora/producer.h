// The producer (the rendering engine's root object): its class, its two outgoing interfaces, and the classes
// of the long-lived components it creates by fixed class identifier (part of idl/halvora.h).
#pragma once

#include "idl/halvora/actorframework.h"

inline constexpr CLSID CLSID_QZProducer = QZ_GUID("DABAC001-1998-11D1-B9E5-00805FCD9693");

// The producer's life events. No component of the system subscribes; a failing sink is ignored.
QZ_INTERFACE(IQZProducerEvent, IUnknown, "DABA8003-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT OnStartupComplete() = 0;
  virtual HRESULT OnBeginShutdown(LONG nReasonCode) = 0;
  virtual HRESULT OnShutdownComplete() = 0;
};

// Fired when a configuration change switched the four factories to a newly loaded storyboard (nOptions 0).
// A sink that answers 0xC004020D (an act the new storyboard does not hold) is passed over silently.
QZ_INTERFACE(IQZStoryboardReloadEvent, IUnknown, "DABA807C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT OnStoryboardReloaded(LONG nOptions) = 0;
};

// The named manual-reset event that the producer's thread watches and clears.
inline constexpr char16_t kQZStoryboardReloadEventName[] = u"stb_reload";
