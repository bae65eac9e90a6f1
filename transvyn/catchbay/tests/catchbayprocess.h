// What the tests of the Catchbay program share: a network namespace of the test's own (loopback only, so no
// datagram leaves the machine), the libraries registered as an installer would, the supervisor's end of the
// readiness protocol, and starting and ending the program as a separate process.
#pragma once

#include "com/activation.h"
#include "idl/qzcommon.h"
#include "idl/transvyn.h"
#include "testing/files.h"
#include "testing/sandbox.h"
#include "testing/wait.h"
#include "testing/libraries.h"
#include "testing/notifysocket.h"
#include "testing/program.h"
#include "testing/privatenetwork.h"
#include "transvyn/testing/testbasics.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace catchbaytest {

using qz::testing::As;
using qz::testing::NotifySocket;
using qz::testing::StartProgram;
using qz::testing::WaitForExit;

// The receive service's program, as the tests start it.
inline constexpr char kProgram[] = "catchbay";

// An object of a registered class, made in process (a failure is the test's).
template <class I>
qz::ComPtr<I> Make(const CLSID& clsid) {
  qz::ComPtr<I> object;
  EXPECT_EQ(S_OK, qz::CreateInstance(clsid, &object, CLSCTX_INPROC_SERVER));
  return object;
}

// The bytes waiting in the receive queues of this namespace's UDP sockets bound to `port` (/proc/net/udp).
inline size_t UdpReceiveQueue(LONG port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the heading
  size_t queued = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    const size_t port_at = local.rfind(':'), rx_at = queues.find(':');
    if (port_at == std::string::npos || rx_at == std::string::npos) continue;
    if (std::stol(local.substr(port_at + 1), nullptr, 16) != port) continue;
    queued += std::stoul(queues.substr(rx_at + 1), nullptr, 16);
  }
  return queued;
}

// Sends the fragments in order, as a head end does. A send the socket refuses for the moment is tried again
// until it goes; every 16 fragments the sender waits until the receivers on `port` have read what was sent, so
// a slow (sanitized) receiver drops nothing. Each wait ends after 10 s.
inline void SendFragments(IQZFileTransmitter* transmitter, const std::vector<uint32_t>& fragments, LONG port) {
  size_t sent = 0;
  for (uint32_t n : fragments) {
    HRESULT hr = E_FAIL;
    qz::testing::WaitUntil([&] { return SUCCEEDED(hr = transmitter->SendFragment(n)); }, std::chrono::seconds(10));
    ASSERT_EQ(S_OK, hr) << "fragment " << n;
    if (++sent % 16 == 0) {
      qz::testing::WaitUntil([&] { return UdpReceiveQueue(port) == 0; }, std::chrono::seconds(10));
    }
  }
}

using qz::testing::RegisterLibrary;

}  // namespace catchbaytest
