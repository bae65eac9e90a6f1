// Test helper: writes COUNT information records under SOURCE, record n (from 1) with event identifier n and
// the insertion strings SOURCE and n, then exits 0 (1 with a message when a call fails, 2 for bad usage).
//
//   qzeventlog_writer SOURCE COUNT
#include "base/utf.h"
#include "eventlog/eventlog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qzeventlog_writer SOURCE COUNT\n", stderr);
    return 2;
  }
  const std::u16string source = qz::ToUtf16(argv[1]);
  const int count = std::atoi(argv[2]);
  HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
  if (!log) {
    std::fprintf(stderr, "RegisterEventSourceW failed: %u\n", GetLastError());
    return 1;
  }
  for (int n = 1; n <= count; ++n) {
    const std::u16string number = qz::ToUtf16(std::to_string(n));
    LPCWSTR strings[] = {source.c_str(), number.c_str()};
    if (!ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, static_cast<DWORD>(n), nullptr, 2, 0, strings, nullptr)) {
      std::fprintf(stderr, "ReportEventW failed at %d: %u\n", n, GetLastError());
      return 1;
    }
  }
  DeregisterEventSource(log);
  return 0;
}
