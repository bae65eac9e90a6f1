// Helper of the tests that share lines between processes. Dials the phone-book entry named on the command line
// (user and password as given), prints "connected <handle>" once the line is up, then
//   qzras_helper stay <entry> <user> <password>   waits until the line is no longer listed (another process hung
//                                                  it up), prints "gone" and ends with 0;
//   qzras_helper leave <entry> <user> <password>  ends at once without hanging up.
// Ends with 1 when the dial does not connect within 30 seconds.
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "ras/ras.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

HANDLE g_connected = nullptr;

void Notify(HRASCONN, UINT message, RASCONNSTATE state, DWORD, DWORD) {
  if (message == WM_RASDIALEVENT && state == RASCS_Connected) SetEvent(g_connected);
}

bool Listed(HRASCONN line) {
  std::vector<RASCONNW> lines(8);
  lines[0].dwSize = sizeof(RASCONNW);
  DWORD size = static_cast<DWORD>(lines.size() * sizeof(RASCONNW)), count = 0;
  if (RasEnumConnectionsW(lines.data(), &size, &count) != 0) return true;
  for (DWORD i = 0; i < count; ++i) {
    if (lines[i].hrasconn == line) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qzras_helper stay|leave <entry> <user> <password>\n");
    return 2;
  }
  const std::string mode = argv[1];
  g_connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  RASDIALPARAMSA params{};
  params.dwSize = sizeof(params);
  std::strncpy(params.szEntryName, argv[2], RAS_MaxEntryName);
  std::strncpy(params.szUserName, argv[3], UNLEN);
  std::strncpy(params.szPassword, argv[4], PWLEN);
  HRASCONN line = nullptr;
  const DWORD rc = RasDialA(nullptr, nullptr, &params, 1, reinterpret_cast<LPVOID>(&Notify), &line);
  if (rc != 0) {
    std::fprintf(stderr, "RasDialA: %u\n", rc);
    return 1;
  }
  if (WaitForSingleObject(g_connected, 30000) != WAIT_OBJECT_0) return 1;
  std::printf("connected %llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(line)));
  std::fflush(stdout);
  if (mode == "leave") _exit(0);
  // Another process hangs the line up; the machine-wide list is the only sign of it, so it is looked at
  // now and then, for a minute at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (Listed(line)) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    Sleep(20);
  }
  std::printf("gone\n");
  std::fflush(stdout);
  return 0;
}
