// Per-thread counting of CoInitializeEx/CoUninitialize (apartments do not exist on this platform).
#include "com/coinit.h"

namespace {

thread_local DWORD t_joins = 0;  // this thread's CoInitializeEx calls not yet undone

constexpr DWORD kKnownFlags =
    COINIT_MULTITHREADED | COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  if (reserved || (coinit & ~kKnownFlags)) return E_INVALIDARG;
  return t_joins++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_joins > 0) --t_joins;
}
