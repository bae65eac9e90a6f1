// The process's memory figures from /proc/self/status; see qzprocessmemory.h.
#include "qzhousekeeper/qzprocessmemory.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The kB figure of a "Name:  1234 kB" line, in bytes.
bool KilobyteField(const std::string& line, uint64_t* bytes) {
  // Parsing starts after the colon, and the stream extraction skips the padding: "VmRSS:   1234
  // kB" gives 1234 and "kB", hence 1263616 bytes.
  std::istringstream in(line.substr(line.find(':') + 1));
  uint64_t kb = 0;
  std::string unit;
  if (!(in >> kb >> unit) || unit != "kB") return false;
  *bytes = kb * 1024;
  return true;
}

}  // namespace

// Both figures must be found and well formed. On false, one of them may already have been
// overwritten, so the caller must not use the result.
bool ParseProcessMemory(std::istream& status, QZProcessMemory* figures) {
  bool have_current = false, have_peak = false;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) have_current = KilobyteField(line, &figures->current);
    if (line.rfind("VmHWM:", 0) == 0) have_peak = KilobyteField(line, &figures->peak);
  }
  return have_current && have_peak;
}

bool ReadProcessMemory(QZProcessMemory* figures) {
  std::ifstream status("/proc/self/status");
  if (!status) return false;
  if (ParseProcessMemory(status, figures)) return true;
  // A parse failure sets no errno of its own, so one is set here for callers that report it.
  errno = EINVAL;
  return false;
}
