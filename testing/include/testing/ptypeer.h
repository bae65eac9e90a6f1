// PtyPeer: the far end of a serial line for tests. It makes a pseudo-terminal pair with openpty, keeps the
// master (what the peer writes there the port reads, and the other way round) and a descriptor of the slave
// (so the line outlives the port's opens and closes and its termios can be read), and sends what a
// pseudo-terminal cannot carry (BREAK, line errors, modem lines) to the port's side-channel socket.
#pragma once

#include "serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

class PtyPeer {
 public:
  PtyPeer() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    path_ = name;
  }
  ~PtyPeer() {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // The slave's /dev path, what the port opens.
  const std::string& path() const { return path_; }
  int master() const { return master_; }

  // Writes all of `bytes` to the line (blocking while the line's buffer is full).
  void Write(const std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN) throw std::runtime_error("pty write failed");
    }
  }
  // Reads until `count` bytes came or `timeout` passed; gives what came.
  std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t n = read(master_, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  // The far end goes away (a cable pulled, a peer process ended): the master is closed, and the port's side
  // of the line reads as hung up from now on.
  void HangUp() {
    if (master_ >= 0) close(std::exchange(master_, -1));
  }

  // The side channel (the port must be open: it binds the socket).
  bool Break() const { return Send(serial::LinesKind::kBreak, 0); }
  bool LineError(DWORD ce_bits) const { return Send(serial::LinesKind::kLineError, ce_bits); }
  bool ModemLines(DWORD ms_bits) const { return Send(serial::LinesKind::kModemLines, ms_bits); }

  // The line's settings as the port left them.
  termios SlaveTermios() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  bool Send(serial::LinesKind kind, DWORD value) const {
    const std::string socket_path = serial::LinesSocketPath(path_);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), std::min(socket_path.size() + 1, sizeof addr.sun_path - 1));
    const std::vector<uint8_t> message = serial::LinesMessage(kind, value);
    const bool ok = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                           sizeof addr) == static_cast<ssize_t>(message.size());
    close(fd);
    return ok;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace qz::testing
