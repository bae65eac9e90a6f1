// The process serving a class to the machine's clients now, read from the class's endpoint link in the state
// directory ("<state>/rpc/{clsid}" naming "server.<pid>"): for tests that stop or watch a local server.
#pragma once

#include "base/statefiles.h"
#include "base/utf.h"
#include "com/guid.h"
#include "testing/sandbox.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace qz::testing {

// The pid of the server publishing clsid; 0 when none does.
inline pid_t ClassServerPid(const GUID& clsid) {
  const std::string link = qz::StateDirectory() + "/rpc/" + qz::ToUtf8(qz::GuidToString(clsid));
  char target[64];
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return 0;
  const std::string name(target, static_cast<size_t>(n));
  if (name.rfind("server.", 0) != 0 || name.size() == 7) return 0;
  try {
    return static_cast<pid_t>(std::stoi(name.substr(7)));
  } catch (const std::exception&) {
    return 0;
  }
}

// Opens this test's sandbox, state directory and the server's endpoint to the machine's other accounts, so that
// only the transport's account check stands between such an account and the server.
inline void OpenServerEndpointToOthers(pid_t server) {
  const std::string state = qz::StateDirectory();
  chmod(SandboxDir().c_str(), 0711);
  chmod(state.c_str(), 0711);
  chmod((state + "/rpc").c_str(), 0771);
  chmod((state + "/rpc/server." + std::to_string(server)).c_str(), 0666);
}

}  // namespace qz::testing
