// The thread's last Win32 error, as set by every platform call that fails and read with GetLastError.
#pragma once

#include "base/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

namespace qz {

// The Win32 error value closest to an errno value (ERROR_GEN_FAILURE when there is none).
DWORD Win32ErrorFromErrno(int err);

// Sets the thread's last error from errno (or from the given errno value) and returns it.
DWORD SetLastErrorFromErrno();
DWORD SetLastErrorFromErrno(int err);

// The HRESULT of a failed call: HRESULT_FROM_WIN32 of the thread's last error, or of errno (or the given errno
// value) as Win32ErrorFromErrno maps it. A call that failed without setting an error gives E_FAIL, so that a
// failure is never reported as S_OK.
HRESULT HResultFromLastError();
HRESULT HResultFromErrno();
HRESULT HResultFromErrno(int err);

}  // namespace qz
