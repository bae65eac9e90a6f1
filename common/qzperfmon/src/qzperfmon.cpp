// The QZPerfMon library: the performance library's three entry points over the process's provider, and
// the registration of the library under the service performance key. The library serves no class.
#include "com/exports.h"
#include "com/module.h"
#include "com/objectmap.h"
#include "cqzperfprovider.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

namespace {

HRESULT RegisterLibrary() {
  qz::ScopedRegKey service, monitoring;
  LONG rc = service.Create(HKEY_LOCAL_MACHINE, qz::perfmon::kServicePerformanceKey, KEY_READ | KEY_WRITE);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteString(service.Get(), u"Library", qz::ThisModule().FilePath());
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteString(service.Get(), u"Open", u"PrfData_Open");
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteString(service.Get(), u"Collect", u"PrfData_Collect");
  if (rc == ERROR_SUCCESS) rc = monitoring.Create(HKEY_LOCAL_MACHINE, qz::perfmon::kMonitoringKey, KEY_READ | KEY_WRITE);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(monitoring.Get(), u"ReRegister", 1);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT KeepKeys() { return S_OK; }  // the keys stay on unregistration

}  // namespace

QZ_IMPLEMENT_DLL_EXPORTS_WITH(RegisterLibrary, KeepKeys)

// Rebuilds the catalogue; always 0.
extern "C" QZ_EXPORT DWORD PrfData_Open(LPWSTR) {
  try {
    qz::perfmon::CQZPerfProvider::Instance().Rebuild();
  } catch (...) {
  }
  return 0;
}

// Fills the caller's buffer with the blocks of the objects the value name asks for ("Global", or title
// indexes separated by blanks): 0, ERROR_MORE_DATA with *lpcbTotalBytes 0, or an HRESULT with *lppData as it
// was.
extern "C" QZ_EXPORT DWORD PrfData_Collect(LPWSTR lpValueName, LPVOID* lppData, LPDWORD lpcbTotalBytes,
                                           LPDWORD lpNumObjectTypes) {
  return qz::perfmon::CQZPerfProvider::Instance().Collect(lpValueName, lppData, lpcbTotalBytes, lpNumObjectTypes);
}

// Nothing to do: the catalogue stays for the next Open.
extern "C" QZ_EXPORT DWORD PrfData_Close() { return 0; }
