// The recording service helper: a test that calls RestartService, StartServiceAfter or RequestReboot (or
// runs a program that does) names the recording helper in place of the real one, and reads back each run's
// arguments ("restart Halvora 10000", "start Halvora 10000", "reboot 5000"). Child processes inherit the
// choice through the environment.
#pragma once

#include "testing/sandbox.h"

#include <poll.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace qz::testing {

inline void UseRecordingServiceHelper() {
  setenv("QZ_SERVICE_HELPER", (BinDir() + "/qzrecordingservicehelper").c_str(), 1);
}

// The runs recorded so far, oldest first, once there are at least `at_least` of them or timeout_ms passed
// (the helper runs detached, after the call that started it has returned).
inline std::vector<std::string> RecordedServiceHelperCalls(size_t at_least = 0, int timeout_ms = 10000) {
  std::vector<std::string> lines;
  for (int waited = 0;; waited += 10) {
    lines.clear();
    std::ifstream in(SandboxDir() + "/service-helper-calls.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= at_least || waited >= timeout_ms) return lines;
    poll(nullptr, 0, 10);
  }
}

}  // namespace qz::testing
