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
