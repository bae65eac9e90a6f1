// Stopping and starting one service of the site the way the operator tools do it: look at its state, send the
// stop control or start it only when its state asks for it, then poll its state up to 60 times, a second
// apart on the platform clock, until it reads stopped (or running).
#pragma once

#include "base/hresult.h"
#include "services/services.h"

#include <functional>
#include <string>
#include <string_view>

namespace qz::operatortools {

inline constexpr int kServicePolls = 60;
inline constexpr DWORD kServicePollMs = 1000;

// The service calls the tools make, the platform's by default. Tests wrap them to see what was asked.
struct ServiceCalls {
  std::function<bool(std::string_view name)> exists;  // whether the service can be opened (it is recorded)
  std::function<HRESULT(std::string_view name, services::ServiceState* state)> query;
  std::function<HRESULT(std::string_view name)> stop;   // the stop control
  std::function<HRESULT(std::string_view name)> start;  // start without arguments
  std::function<void()> on_poll;                        // before each poll's wait, when set
  static ServiceCalls Platform();
};

struct StepOutcome {
  enum Result {
    kDone,       // the step ran (or the state asked for nothing)
    kNotOpened,  // the service cannot be opened (it does not exist)
    kFailed,     // error_text says why
  };
  Result result = kDone;
  std::string error_text;  // "Unable to query service status", "Error Stopping Service", "Unable to Start Service"
  bool acted = false;      // the stop control was sent, or the start made
  bool timed_out = false;  // the polls ended before the state was reached
  services::ServiceState found = services::ServiceState::kStopped;  // the state before the step
};

// The stop step: a service that is start pending or running gets the stop control and is polled until it
// reads stopped. A stop-pending service is polled too when wait_stop_pending is set, and left alone otherwise.
StepOutcome StopOneService(const ServiceCalls& calls, std::string_view name, bool wait_stop_pending);
// The start step: a stopped service is started and polled until it reads running; any other state is left.
StepOutcome StartOneService(const ServiceCalls& calls, std::string_view name);

}  // namespace qz::operatortools
