// The global interface table: a process-wide store where one piece of code leaves an interface pointer under
// a cookie and any other thread takes it out again. Every object here is free-threaded, so the table keeps
// the pointer itself (one reference per registration) and hands out new references to it.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IGlobalInterfaceTable, IUnknown, "00000146-0000-0000-C000-000000000046") {
  // Stores pUnk's riid interface (pUnk must answer it) and returns a non-zero cookie that no other
  // registration of the process shares. The table holds one reference until the cookie is revoked.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown * pUnk, REFIID riid, DWORD * pdwCookie) = 0;
  // Drops the registration and its reference; E_INVALIDARG for a cookie that names none.
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
  // A new reference to the registered object's riid interface; E_INVALIDARG for an unknown cookie.
  virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;
};

// The class of the process's table, for CoCreateInstance.
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = QZ_GUID("00000323-0000-0000-C000-000000000046");

namespace qz {

// The process's global interface table (every call gives an object over the same table).
HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** out);

}  // namespace qz
