// Test helper: writes COUNT information records under SOURCE, record n (from 1) with event identifier n and
// the insertion strings SOURCE and n, then exits 0 (1 with a message when a call fails, 2 for bad usage).
//
//   qzeventlog_writer SOURCE COUNT
//
// QZ_TEST_SITE_ACCOUNT_GROUP and QZ_TEST_SITE_GROUP, when set, name the site-account group and the site's group by
// number (the tests' accounts have no entries in /etc/group).
#include "base/statefiles.h"
#include "base/utf.h"
#include "eventlog/eventlog.h"
#include "testing/siteaccounts.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  qz::testing::InstallSiteAccountsOfTest();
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
