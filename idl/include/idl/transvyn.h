// The interfaces of the delivery family (type library Transvyn), one section per group of interfaces. Every
// operation returns an HRESULT.
#pragma once

#include "com/unknown.h"

// ---- command objects -------------------------------------------------------------------------------------------

// Anything that travels to a site as a message.
QZ_INTERFACE(IQZMessage, IUnknown, "DABB0003-1998-11D1-B9E5-00805FCD9693"){};

// A command carried out at the site. Every command class answers ISupportErrorInfo for this interface.
QZ_INTERFACE(IQZCommand, IQZMessage, "DABB0004-1998-11D1-B9E5-00805FCD9693") {
  // Carries the command out (each command class has its own body).
  virtual HRESULT Run() = 0;
  // Ends a command that is still running; E_NOTIMPL for commands that cannot be stopped.
  virtual HRESULT Stop() = 0;
};
