// The process serving a class to the machine's clients now, read from the class's endpoint link in the state
// directory ("<state>/rpc/{clsid}" naming "server.<pid>"): for tests that stop or watch a local server.
#pragma once

#include "base/statefiles.h"
#include "base/utf.h"
#include "com/guid.h"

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

}  // namespace qz::testing
