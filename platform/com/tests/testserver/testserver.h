// Interfaces and class identifiers of the two small component libraries the component runtime's tests use:
// qzcom_testserver, loaded only by the tests themselves (dlopen or activation), and qzcom_testlinked, which
// the test program links.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(ITestServerThing, IUnknown, "5A7E0001-0000-4000-8000-0000000000A1") {
  // A count the class keeps about its library (live objects, or the module lock count).
  virtual HRESULT LiveObjects(LONG * count) = 0;
};

// In qzcom_testserver, in map order.
inline constexpr CLSID CLSID_TestServerThing = QZ_GUID("5A7EC001-0000-4000-8000-0000000000A1");
inline constexpr CLSID CLSID_TestServerSingleton = QZ_GUID("5A7EC002-0000-4000-8000-0000000000A1");
inline constexpr CLSID CLSID_TestServerSolo = QZ_GUID("5A7EC003-0000-4000-8000-0000000000A1");
inline constexpr CATID CATID_TestServerObjects = QZ_GUID("5A7EF001-0000-4000-8000-0000000000A1");

// In qzcom_testlinked.
inline constexpr CLSID CLSID_TestLinkedThing = QZ_GUID("5A7EC101-0000-4000-8000-0000000000A1");
