// IDispatch, the automation interface. Components here call each other through their vtables only, so it
// carries no late-binding members: it marks an interface as automation-compatible, lets a VARIANT hold such
// an object as VT_DISPATCH, and answers QueryInterface(IID_IDispatch) on every interface derived from it.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IDispatch, IUnknown, "00020400-0000-0000-C000-000000000046"){};
using LPDISPATCH = IDispatch*;
