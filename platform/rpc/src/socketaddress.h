// The address of an endpoint socket, whatever the length of its directory's path. A Unix socket address
// holds a path of at most 107 bytes, and a state directory may be longer; so the directory is opened (as a
// path descriptor, never through a symbolic link) and the socket is named through this process's descriptor
// of it, "/proc/self/fd/<n>/<name>", which is short whatever the directory. Nothing changes the working
// directory, so any thread may bind or connect at any time.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace qz::rpc {

class SocketAddress {
 public:
  SocketAddress() = default;
  ~SocketAddress();
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // The socket name (a plain file name) in the directory dir. S_OK, ERROR_BAD_PATHNAME (as an HRESULT) when
  // dir is a symbolic link or no directory or name is no plain name, or the failure to open dir.
  HRESULT Open(const std::string& dir, const std::string& name);

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t Size() const { return sizeof(addr_); }
  // The short path of the socket, valid while this address lives (the directory stays open).
  const char* Path() const { return addr_.sun_path; }

 private:
  int dir_fd_ = -1;
  sockaddr_un addr_{};
};

}  // namespace qz::rpc
