// The errno mapping: network file-system failures come out as the errors that callers retry on.
#include "base/hresult.h"
#include "base/lasterror.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(LastError, ErrnoMapsToTheWin32ErrorCallersTestFor) {
  struct Case {
    int err;
    DWORD win32;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {ENOSPC, ERROR_DISK_FULL},
      {ESTALE, ERROR_UNEXP_NET_ERR},
      {ETIMEDOUT, ERROR_UNEXP_NET_ERR},
      {ENETDOWN, ERROR_UNEXP_NET_ERR},
      {ENETUNREACH, ERROR_UNEXP_NET_ERR},
      {EHOSTUNREACH, ERROR_UNEXP_NET_ERR},
      {ECONNRESET, ERROR_VC_DISCONNECTED},
      {ENOTCONN, ERROR_VC_DISCONNECTED},
      {ECONNABORTED, ERROR_VC_DISCONNECTED},
      {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.win32, qz::Win32ErrorFromErrno(c.err)) << "errno " << c.err;
    EXPECT_EQ(c.win32, qz::SetLastErrorFromErrno(c.err));
    EXPECT_EQ(c.win32, GetLastError());
  }
  EXPECT_EQ(59u, ERROR_UNEXP_NET_ERR);
  EXPECT_EQ(86u, ERROR_INVALID_PASSWORD);
  EXPECT_EQ(240u, ERROR_VC_DISCONNECTED);
}

// A failed call's HRESULT: the Win32 error's, and E_FAIL where the call set no error (never S_OK).
TEST(LastError, FailedCallsGiveAFailureHResultEvenWithNoErrorSet) {
  struct Case {
    DWORD last_error;
    int err;
    HRESULT from_last_error;
    HRESULT from_errno;
  } cases[] = {
      {ERROR_SUCCESS, 0, E_FAIL, E_FAIL},
      {ERROR_FILE_NOT_FOUND, ENOENT, QZ_HR(0x80070002), QZ_HR(0x80070002)},
      {ERROR_ACCESS_DENIED, EACCES, E_ACCESSDENIED, E_ACCESSDENIED},
      {ERROR_GEN_FAILURE, EIO, QZ_HR(0x8007001F), QZ_HR(0x8007001F)},
      {ERROR_CONNECTION_REFUSED, ECONNREFUSED, QZ_HR(0x800704C9), QZ_HR(0x800704C9)},
  };
  for (const Case& c : cases) {
    SetLastError(c.last_error);
    EXPECT_EQ(c.from_last_error, qz::HResultFromLastError()) << "last error " << c.last_error;
    EXPECT_EQ(c.from_errno, qz::HResultFromErrno(c.err)) << "errno " << c.err;
    errno = c.err;
    EXPECT_EQ(c.from_errno, qz::HResultFromErrno()) << "errno " << c.err;
  }
  // A value that is already an HRESULT passes through as it is.
  SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
  EXPECT_EQ(E_OUTOFMEMORY, qz::HResultFromLastError());
}
