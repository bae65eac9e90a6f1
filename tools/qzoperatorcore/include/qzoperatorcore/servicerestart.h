// The service restart: stops one service, waits a given time on the platform clock and starts it again, as
// the restart tool does for the rendering engine's producer. Its exit codes are read by that caller.
//
// A restart succeeds only when the service exists, reaches stopped (a stop-pending service is waited for)
// and then reaches running, each within the polls.
#pragma once

#include "qzoperatorcore/servicecontrol.h"

#include <string>

namespace qz::operatortools {

inline constexpr int kRestartSucceeded = 1;
inline constexpr int kRestartFailed = 0;

struct RestartRequest {
  std::string service;  // empty: nothing is done
  long delay_ms = 0;    // a negative delay counts as 0
  bool log = false;     // progress lines and error texts go to *output only when set
};

// Runs the restart and returns the exit code (kRestartSucceeded, or kRestartFailed for a failed restart
// and for a request without a service). What the tool prints is appended to *output.
int RunServiceRestart(const ServiceCalls& calls, const RestartRequest& request, std::string* output);

}  // namespace qz::operatortools
