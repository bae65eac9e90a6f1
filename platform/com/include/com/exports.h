// The four entry points of a deliverable (an in-process component server). A deliverable writes, once, in
// the .cpp that holds its object map:
//
//   QZ_IMPLEMENT_DLL_EXPORTS()
//
// which defines DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer with default
// visibility over the library's module (com/module.h gives their contracts). A deliverable that writes keys
// of its own beyond its classes' (the class keys, AppIDs and file extensions come from each ClassInfo) names
// its two steps instead:
//
//   QZ_IMPLEMENT_DLL_EXPORTS_WITH(RegisterTagKeys, UnregisterTagKeys)
//
// DllRegisterServer then runs the extra step after every class is registered (not when that failed), and
// DllUnregisterServer runs it before the classes are unregistered, reporting the classes' failure first.
// The function types let a loader call the exports through dlsym. Only deliverables (built with hidden
// visibility, qz_add_deliverable) use the macros: a platform library's classes are found through the process
// class table without exports.
#pragma once

#include "com/module.h"

namespace qz {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// The registration steps of the exports over this library's module, with a deliverable's extra step
// (nullptr: none). Hidden, like ThisModule, so each library runs its own.
QZ_HIDDEN inline HRESULT RegisterThisModule(HRESULT (*extra)()) {
  const HRESULT hr = ThisModule().RegisterServer();
  return FAILED(hr) || !extra ? hr : extra();
}
QZ_HIDDEN inline HRESULT UnregisterThisModule(HRESULT (*extra)()) {
  const HRESULT own = extra ? extra() : S_OK;
  const HRESULT classes = ThisModule().UnregisterServer();
  return FAILED(classes) ? classes : own;
}

}  // namespace qz

#define QZ_IMPLEMENT_DLL_EXPORTS_WITH(register_extra, unregister_extra)                                    \
  extern "C" QZ_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {                 \
    return ::qz::ThisModule().GetClassObject(clsid, iid, ppv);                                             \
  }                                                                                                        \
  extern "C" QZ_EXPORT HRESULT DllCanUnloadNow() { return ::qz::ThisModule().CanUnloadNow(); }             \
  extern "C" QZ_EXPORT HRESULT DllRegisterServer() { return ::qz::RegisterThisModule(register_extra); }     \
  extern "C" QZ_EXPORT HRESULT DllUnregisterServer() { return ::qz::UnregisterThisModule(unregister_extra); }

#define QZ_IMPLEMENT_DLL_EXPORTS() QZ_IMPLEMENT_DLL_EXPORTS_WITH(nullptr, nullptr)
