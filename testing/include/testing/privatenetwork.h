// A network namespace of the test process's own, with only the loopback interface up: servers a test starts
// may take the well-known ports (FTP's 21) and nothing the test sends can leave the machine.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qz::testing {

// Moves this test process into the namespace (once; later calls give the first answer). Empty on success,
// else why it could not be made (the test then skips). Children started afterwards share the namespace.
inline std::string EnterPrivateNetwork() {
  static const std::string failure = [] {
    if (unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
      if (fd >= 0) close(fd);
      return std::string("loopback flags unreadable");
    }
    request.ifr_flags |= IFF_UP;
    const bool up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up ? std::string() : std::string("loopback cannot be brought up");
  }();
  return failure;
}

}  // namespace qz::testing
