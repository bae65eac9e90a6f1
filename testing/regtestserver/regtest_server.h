// The class of qzregistry_testserver, a component library the registry's tests never link: they register
// it and create its object through the registry alone.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IRegTestThing, IUnknown, "5A7E0002-0000-4000-8000-0000000000B2") {
  virtual HRESULT Answer(LONG * value) = 0;
};

inline constexpr CLSID CLSID_RegTestThing = QZ_GUID("5A7EC201-0000-4000-8000-0000000000B2");
inline constexpr CATID CATID_RegTestObjects = QZ_GUID("5A7EF201-0000-4000-8000-0000000000B2");
