// The four entry points of a deliverable (an in-process component server). A deliverable writes, once, in
// the .cpp that holds its object map:
//
//   QZ_IMPLEMENT_DLL_EXPORTS()
//
// which defines DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer with default
// visibility over the library's module (com/module.h gives their contracts). The function types let a
// loader call them through dlsym. Only deliverables (built with hidden visibility, qz_add_deliverable) use
// the macro: a platform library's classes are found through the process class table without exports.
#pragma once

#include "com/module.h"

namespace qz {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

}  // namespace qz

#define QZ_IMPLEMENT_DLL_EXPORTS()                                                           \
  extern "C" QZ_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) { \
    return ::qz::ThisModule().GetClassObject(clsid, iid, ppv);                             \
  }                                                                                        \
  extern "C" QZ_EXPORT HRESULT DllCanUnloadNow() { return ::qz::ThisModule().CanUnloadNow(); } \
  extern "C" QZ_EXPORT HRESULT DllRegisterServer() { return ::qz::ThisModule().RegisterServer(); } \
  extern "C" QZ_EXPORT HRESULT DllUnregisterServer() { return ::qz::ThisModule().UnregisterServer(); }
