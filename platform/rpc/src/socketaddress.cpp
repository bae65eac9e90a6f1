// The address of an endpoint socket (see socketaddress.h).
#include "socketaddress.h"

#include "base/lasterror.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qz::rpc {

SocketAddress::~SocketAddress() {
  if (dir_fd_ >= 0) close(dir_fd_);
}

HRESULT SocketAddress::Open(const std::string& dir, const std::string& name) {
  if (dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
  addr_ = {};
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  dir_fd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd_ < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
    return qz::HResultFromErrno(err);
  }
  addr_.sun_family = AF_UNIX;
  const int n = std::snprintf(addr_.sun_path, sizeof(addr_.sun_path), "/proc/self/fd/%d/%s", dir_fd_, name.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof(addr_.sun_path)) {
    // Only a file name longer than the socket endpoints ever use gets here.
    close(dir_fd_);
    dir_fd_ = -1;
    addr_ = {};
    return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  }
  return S_OK;
}

}  // namespace qz::rpc
