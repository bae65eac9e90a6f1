#include "qzfilebeamcasttcp/qzsockettcp.h"

#include "base/utf.h"
#include "transvyn/qzerrnohresult.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qz::beam {

HRESULT QZSocketTCP::Initialize() {
  if (state_ == kListening || state_ == kConnected) Close();
  local_ = sockaddr_in{};
  local_.sin_family = AF_INET;
  remote_ = local_;
  state_ = kReady;
  return S_OK;
}

HRESULT QZSocketTCP::SetAddress(sockaddr_in* address, std::u16string_view text) {
  if (state_ != kReady) return E_FAIL;
  const std::string narrow = qz::ToUtf8(text);
  if (narrow.empty()) {
    address->sin_addr.s_addr = htonl(INADDR_ANY);
    return S_OK;
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, narrow.c_str(), &parsed) == 1) {
    address->sin_addr = parsed;
    return S_OK;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(narrow.c_str(), nullptr, &hints, &found) != 0 || !found) return E_FAIL;
  address->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return S_OK;
}

HRESULT QZSocketTCP::SetLocalPort(uint16_t port) {
  if (state_ != kReady) return E_FAIL;
  local_.sin_port = htons(port);
  return S_OK;
}

HRESULT QZSocketTCP::SetRemotePort(uint16_t port) {
  if (state_ != kReady) return E_FAIL;
  remote_.sin_port = htons(port);
  return S_OK;
}

HRESULT QZSocketTCP::GetLocalPort(uint16_t* port) const {
  if (state_ == kUnstarted || state_ == kStarted) return E_FAIL;
  *port = ntohs(local_.sin_port);
  return S_OK;
}

void QZSocketTCP::SetOptions() {
  const int sndbuf = static_cast<int>(send_buffer), rcvbuf = static_cast<int>(receive_buffer);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  timeval timeout{static_cast<time_t>(receive_timeout_ms / 1000),
                  static_cast<suseconds_t>((receive_timeout_ms % 1000) * 1000)};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

HRESULT QZSocketTCP::Listen() {
  if (state_ != kReady) return E_FAIL;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return SocketErrnoHResult(errno);
  fd_ = fd;
  SetOptions();
  socklen_t size = sizeof local_;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local_), &size) != 0) {
    const int error = errno;
    ::close(fd);
    fd_ = -1;
    return SocketErrnoHResult(error);
  }
  state_ = kListening;
  return S_OK;
}

HRESULT QZSocketTCP::Connect() {
  if (state_ != kReady) return E_FAIL;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return SocketErrnoHResult(errno);
  fd_ = fd;
  SetOptions();
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&remote_), sizeof remote_) != 0) {
    const int error = errno;
    ::close(fd);
    fd_ = -1;
    return SocketErrnoHResult(error);
  }
  socklen_t size = sizeof local_;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local_), &size);
  state_ = kConnected;
  return S_OK;
}

HRESULT QZSocketTCP::Accept(QZSocketTCP* target, sockaddr_in* peer) {
  if (state_ != kListening) return S_OK;
  sockaddr_in from{};
  socklen_t size = sizeof from;
  const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
  if (fd < 0) return SocketErrnoHResult(errno);
  if (peer) *peer = from;
  return target->Attach(fd);
}

HRESULT QZSocketTCP::Attach(int fd) {
  if (state_ != kReady) {
    ::close(fd);
    return E_FAIL;
  }
  fd_ = fd;
  socklen_t size = sizeof local_;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local_), &size);
  size = sizeof remote_;
  getpeername(fd, reinterpret_cast<sockaddr*>(&remote_), &size);
  state_ = kConnected;
  return S_OK;
}

HRESULT QZSocketTCP::Send(const void* data, int length, uint32_t* sent) {
  *sent = 0;
  if (state_ != kConnected) return E_FAIL;
  const ssize_t n = ::send(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n < 0) return SocketErrnoHResult(errno);
  *sent = static_cast<uint32_t>(n);
  return S_OK;
}

HRESULT QZSocketTCP::Receive(void* buffer, int size, uint32_t* received) {
  *received = 0;
  if (state_ != kConnected) return E_FAIL;
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return E_FAIL;
  *received = static_cast<uint32_t>(n);
  return n == 0 ? S_FALSE : S_OK;
}

HRESULT QZSocketTCP::Block(bool blocking) {
  if (fd_ < 0) return E_FAIL;
  int flags = fcntl(fd_, F_GETFL);
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd_, F_SETFL, flags) == 0 ? S_OK : SocketErrnoHResult(errno);
}

void QZSocketTCP::Interrupt() {
  const int fd = fd_;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

HRESULT QZSocketTCP::Close() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  state_ = kStarted;
  return S_OK;
}

}  // namespace qz::beam
