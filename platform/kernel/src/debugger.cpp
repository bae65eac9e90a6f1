// IsDebuggerPresent from the TracerPid line of /proc/self/status; see kernel/debugger.h.
#include "kernel/debugger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>

namespace {

// -1: look; 0 or 1: the answer the test hook set.
std::atomic<int> g_forced{-1};

}  // namespace

namespace qz {

long TracerPidFromStatus(std::string_view status) {
  constexpr std::string_view kKey = "TracerPid:";
  size_t at = 0;
  while (at < status.size()) {
    size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    if (line.substr(0, kKey.size()) == kKey) {
      std::string value(line.substr(kKey.size()));
      char* rest = nullptr;
      const long pid = std::strtol(value.c_str(), &rest, 10);
      return rest != value.c_str() && pid > 0 ? pid : 0;
    }
    at = end + 1;
  }
  return 0;
}

void SetDebuggerPresentForTesting(std::optional<bool> present) {
  g_forced.store(present ? (*present ? 1 : 0) : -1);
}

}  // namespace qz

BOOL IsDebuggerPresent() {
  const int forced = g_forced.load();
  if (forced >= 0) return forced;
  std::ifstream file("/proc/self/status");
  if (!file) return FALSE;
  std::ostringstream text;
  text << file.rdbuf();
  return qz::TracerPidFromStatus(text.str()) != 0 ? TRUE : FALSE;
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  const size_t length = std::strlen(text);
  if (length == 0) return;
  const char* file = std::getenv("QZ_DEBUG_OUTPUT");
  if (file && *file) {
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write, so the texts of several threads and processes never interleave inside one another.
    (void)!write(fd, text, length);
    close(fd);
    return;
  }
  if (IsDebuggerPresent()) (void)!write(2, text, length);
}
