// A second process for the kernel tests. Commands:
//   set <name>                         opens the named event and sets it; exit 0, or 2 when it cannot open it
//   wait <name> <ready-name> <ms>      opens the named event, sets the named event <ready-name> (so the test
//                                      knows it is about to wait), waits; exit 0 when signalled, 1 on time-out
//   make-wait <name> <ready-name> <ms> creates the auto-reset event <name> (exit 4 when it existed already), sets
//                                      <ready-name>, waits; exit 0 when signalled, 1 on time-out
//   hold <name> <ready-name>           creates the named manual-reset event <name> signalled, sets
//                                      <ready-name>, then waits for ever (the test ends it)
//   sleep                              sleeps for ever (the test ends it)
//   exit <code>                        exits with that code
//   run <program> [<arg>...]           writes its own capability lines of /proc/self/status as "before
//                                      <line>", starts the program with SpawnProcess and waits for it, writes
//                                      the lines again as "after <line>"; exits with the program's exit code
// QZ_TEST_SITE_ACCOUNTS (uids besides root, separated by commas) and QZ_TEST_SITE_GROUP (a gid) stand for the
// site's settings, which this program does not read.
#include "base/statefiles.h"
#include "base/utf.h"
#include "kernel/kernel.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

HANDLE OpenNamed(const char* name) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, qz::ToUtf16(name).c_str()); }

void SetNamed(const char* name) {
  HANDLE h = OpenNamed(name);
  if (!h) std::exit(3);
  SetEvent(h);
  CloseHandle(h);
}

// This process's "Cap..." lines of /proc/self/status, each after `label` and a blank, on standard output.
void WriteCapabilities(const char* label) {
  std::ifstream status("/proc/self/status");
  std::string out;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Cap", 0) == 0) out += std::string(label) + " " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);  // before the program's own lines
}

std::vector<uid_t> SiteAccountsOfTest() {
  std::vector<uid_t> accounts;
  const char* text = std::getenv("QZ_TEST_SITE_ACCOUNTS");
  for (char* end = nullptr; text && *text; text = *end ? end + 1 : end) {
    accounts.push_back(static_cast<uid_t>(std::strtoul(text, &end, 10)));
    if (end == text) break;
  }
  return accounts;
}

gid_t SiteGroupOfTest() { return static_cast<gid_t>(std::strtol(std::getenv("QZ_TEST_SITE_GROUP"), nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the test that started it, even when the test fails before ending it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 70;
  if (argc < 2) return 64;
  const std::string command = argv[1];
  if (std::getenv("QZ_TEST_SITE_ACCOUNTS")) qz::SetSiteAccountsResolver(&SiteAccountsOfTest);
  if (std::getenv("QZ_TEST_SITE_GROUP")) qz::SetSiteGroupResolver(&SiteGroupOfTest);
  if (command == "set" && argc == 3) {
    HANDLE h = OpenNamed(argv[2]);
    if (!h) return 2;
    SetEvent(h);
    CloseHandle(h);
    return 0;
  }
  if (command == "wait" && argc == 5) {
    HANDLE h = OpenNamed(argv[2]);
    if (!h) return 2;
    SetNamed(argv[3]);
    const DWORD r = WaitForSingleObject(h, static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)));
    CloseHandle(h);
    return r == WAIT_OBJECT_0 ? 0 : 1;
  }
  if (command == "make-wait" && argc == 5) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, qz::ToUtf16(argv[2]).c_str());
    if (!h) return 2;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 4;
    SetNamed(argv[3]);
    const DWORD r = WaitForSingleObject(h, static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)));
    CloseHandle(h);
    return r == WAIT_OBJECT_0 ? 0 : 1;
  }
  if (command == "hold" && argc == 4) {
    HANDLE h = CreateEventW(nullptr, TRUE, TRUE, qz::ToUtf16(argv[2]).c_str());
    if (!h) return 2;
    SetNamed(argv[3]);
    for (;;) Sleep(INFINITE);
  }
  if (command == "sleep" && argc == 2) {
    for (;;) Sleep(INFINITE);
  }
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "run" && argc >= 3) {
    WriteCapabilities("before");
    HANDLE process = qz::SpawnProcess(std::vector<std::string>(argv + 2, argv + argc));
    if (!process) return 65;
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    WriteCapabilities("after");
    return static_cast<int>(code);
  }
  return 64;
}
