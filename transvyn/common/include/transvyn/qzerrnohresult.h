// The HRESULT the delivery family gives a failed system call: HRESULT_FROM_WIN32 of the errno value itself.
// The value is not mapped to the Win32 error closest to it, as qz::HResultFromErrno (base/lasterror.h) maps it:
// the family's records have always carried the errno codes, and what reads them relies on that. The two forms
// differ only where the call left no errno: the sockets then give E_FAIL, the file writers the code of EIO.
// Header-only.
#pragma once

#include "base/hresult.h"

#include <cerrno>
#include <cstdint>

namespace qz::beam {

inline HRESULT SocketErrnoHResult(int error) {
  return error > 0 ? HRESULT_FROM_WIN32(static_cast<uint32_t>(error)) : E_FAIL;
}

inline HRESULT FileErrnoHResult(int error) {
  return HRESULT_FROM_WIN32(static_cast<uint32_t>(error > 0 ? error : EIO));
}

}  // namespace qz::beam
