// Activation: finding a class's class object and creating objects by CLSID.
//
// CoGetClassObject looks, in this order, at
//   1. class objects published in this process with CoRegisterClassObject (for the contexts they were
//      registered for; a REGCLS_MULTIPLEUSE local-server registration also serves in-process requests);
//   2. with CLSCTX_INPROC_SERVER: the object maps of every library already loaded in the process (each
//      module joins the process class table when it loads), in load order; then the in-process server
//      resolver, when one is installed: it names the library file of the class (the registry library reads
//      HKCR\CLSID\{...}\InprocServer32), which is loaded here and asked through its DllGetClassObject;
//   3. with CLSCTX_LOCAL_SERVER: the local-server activator, when one is installed (the out-of-process
//      calls library).
// A step that does not know the class (REGDB_E_CLASSNOTREG) passes the request on; any other failure is the
// result. With nothing found the result is REGDB_E_CLASSNOTREG. Activation needs no CoInitializeEx.
//
// Libraries loaded by activation stay loaded until CoFreeUnusedLibraries finds that their DllCanUnloadNow
// says S_OK.
#pragma once

#include "com/classfactory.h"
#include "com/unknown.h"

#include <string>

// ---- class contexts and registration flags ---------------------------------------------------------------
using CLSCTX = DWORD;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

using REGCLS = DWORD;
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;

// Names the machine of a remote activation. Only the local machine exists: a non-null name is refused.
struct COSERVERINFO {
  DWORD dwReserved1;
  LPWSTR pwszName;
  void* pAuthInfo;
  DWORD dwReserved2;
};

// The class object of clsid, queried for iid. E_POINTER for a null ppv; E_INVALIDARG for a context with no
// server bit; E_NOTIMPL for a named remote machine; REGDB_E_CLASSNOTREG when nothing provides the class.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, COSERVERINFO* server, REFIID iid, void** ppv);

// Creates an object of clsid through its class object's IClassFactory::CreateInstance(outer, iid).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** ppv);

// Publishes a class object in this process until CoRevokeClassObject(*cookie). Cookies are never 0 and not
// reused while the process runs. E_INVALIDARG for a null object or cookie pointer, or for a context
// without CLSCTX_INPROC_SERVER or CLSCTX_LOCAL_SERVER.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD clsctx, DWORD flags, DWORD* cookie);
// Withdraws a published class object and releases it; CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD cookie);

// Unloads the libraries that activation loaded and whose DllCanUnloadNow says S_OK.
void CoFreeUnusedLibraries();

namespace qz {

// Creates an object of clsid into a ComPtr<T> through its out-parameter form:
//   qz::ComPtr<IQZLogger> logger;
//   HRESULT hr = qz::CreateInstance(CLSID_QZLogger, &logger);
template <class T>
HRESULT CreateInstance(REFCLSID clsid, T** out, DWORD clsctx = CLSCTX_SERVER, IUnknown* outer = nullptr) {
  return CoCreateInstance(clsid, outer, clsctx, IidOf<T>(), reinterpret_cast<void**>(out));
}

// ---- hooks -------------------------------------------------------------------------------------------
// Names the in-process server library of a class that no loaded library provides: S_OK with an absolute
// file path (UTF-8) in *library_path; REGDB_E_CLASSNOTREG when the class has no in-process server; another
// failure (e.g. E_ACCESSDENIED for a library outside the allowed directories) stops the activation.
using InprocServerResolver = HRESULT (*)(REFCLSID clsid, std::string* library_path);
// Finds or starts the local server of a class and returns its class object (a proxy) queried for iid;
// REGDB_E_CLASSNOTREG when the class has no local server.
using LocalServerActivator = HRESULT (*)(REFCLSID clsid, DWORD clsctx, REFIID iid, void** ppv);

// Told when a class object registered with CLSCTX_LOCAL_SERVER is published (publish = true, from
// CoRegisterClassObject; a failure fails the registration) and when it is revoked (publish = false), so the
// class can be offered to other processes on the local server's endpoint.
using LocalServerPublisher = HRESULT (*)(REFCLSID clsid, DWORD cookie, bool publish);

// Install a hook (nullptr removes it). The registry library installs the resolver when it loads; the
// out-of-process calls library installs the activator and the publisher.
void SetInprocServerResolver(InprocServerResolver resolver);
void SetLocalServerActivator(LocalServerActivator activator);
void SetLocalServerPublisher(LocalServerPublisher publisher);

// The class object published with CoRegisterClassObject for clsid and one of the contexts in clsctx (for
// the local server's endpoint, which serves it to other processes); CO_E_OBJNOTREG when there is none.
HRESULT GetRegisteredClassObject(REFCLSID clsid, DWORD clsctx, IUnknown** object);

}  // namespace qz
