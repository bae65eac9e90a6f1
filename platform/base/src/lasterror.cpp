// The thread's last Win32 error and the errno mapping used wherever a POSIX call fails under the layer.
#include "base/lasterror.h"

#include "base/hresult.h"

#include <cerrno>

namespace {
// Per thread, so a failure on one thread does not overwrite the error another is about to read.
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

namespace qz {

// Several errno values share one code, so the mapping cannot be reversed: EBUSY and EAGAIN both
// give ERROR_BUSY. Values not listed become ERROR_GEN_FAILURE, so a nonzero errno never maps to
// success.
DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    // A network file system that lost its server or connection: the errors callers retry on.
    case ESTALE:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH: return ERROR_UNEXP_NET_ERR;
    case ECONNRESET:
    case ENOTCONN:
    case ECONNABORTED: return ERROR_VC_DISCONNECTED;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EAGAIN: return ERROR_BUSY;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

// Reads errno as the argument, before any other call can change it.
DWORD SetLastErrorFromErrno() { return SetLastErrorFromErrno(errno); }

DWORD SetLastErrorFromErrno(int err) {
  DWORD e = Win32ErrorFromErrno(err);
  SetLastError(e);
  return e;
}

// HRESULT_FROM_WIN32(0) is S_OK, so a failure with no recorded error would pass for success;
// E_FAIL is returned instead. Error 2 gives 0x80070002.
HRESULT HResultFromLastError() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

HRESULT HResultFromErrno() { return HResultFromErrno(errno); }

// Zero becomes E_FAIL as in HResultFromLastError; the thread's last error is left untouched.
HRESULT HResultFromErrno(int err) { return err == 0 ? E_FAIL : HRESULT_FROM_WIN32(Win32ErrorFromErrno(err)); }

}  // namespace qz
