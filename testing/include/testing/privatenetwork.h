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

// Whether the loopback interface also carries multicast (the file and command transfers' datagrams).
enum class Multicast { kOff, kOn };

namespace detail {

// Sets `flags` on the loopback interface of the process's namespace. Empty on success, else why not.
inline std::string RaiseLoopback(short flags) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket for the loopback flags: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = "loopback flags unreadable";
  } else {
    request.ifr_flags |= flags;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = "loopback cannot be brought up";
  }
  close(fd);
  return failure;
}

}  // namespace detail

// Moves this test process into the namespace (once; later calls give the first answer) and, with
// Multicast::kOn, lets the loopback interface carry multicast too (from the first call that asks). Empty on
// success, else why it could not be made (the test then skips). Children started afterwards share the namespace.
inline std::string EnterPrivateNetwork(Multicast multicast = Multicast::kOff) {
  static const std::string entered = [] {
    if (unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    return detail::RaiseLoopback(IFF_UP);
  }();
  if (!entered.empty() || multicast == Multicast::kOff) return entered;
  static const std::string with_multicast = detail::RaiseLoopback(IFF_UP | IFF_MULTICAST);
  return with_multicast;
}

}  // namespace qz::testing
