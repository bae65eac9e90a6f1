// The supervisor's end of the readiness protocol, for tests that start a site program as its unit would: a
// datagram socket in the sandbox, named to the program by NOTIFY_SOCKET.
#pragma once

#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace qz::testing {

class NotifySocket {
 public:
  NotifySocket() {
    path_ = SandboxDir() + "/notify.sock";
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << path_;
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& path() const { return path_; }
  // Waits up to timeout_ms until what was received (every message so far, a line each) holds text.
  bool WaitFor(const std::string& text, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) received_ += std::string(buf, static_cast<size_t>(n)) + "\n";
      if (received_.find(text) != std::string::npos) return true;
    }
    return received_.find(text) != std::string::npos;
  }
  const std::string& received() const { return received_; }

 private:
  std::string path_;
  std::string received_;
  int fd_ = -1;
};

}  // namespace qz::testing
