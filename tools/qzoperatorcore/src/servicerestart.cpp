// The service restart (see qzoperatorcore/servicerestart.h).
#include "qzoperatorcore/servicerestart.h"

#include "kernel/wait.h"

namespace qz::operatortools {

int RunServiceRestart(const ServiceCalls& calls, const RestartRequest& request, std::string* output) {
  if (request.service.empty()) return kRestartFailed;
  auto line = [&](const std::string& text) {
    if (request.log) *output += text + "\n";
  };
  auto error = [&](const std::string& text) {
    if (request.log) *output += "Error - " + text;
  };
  const std::string& name = request.service;
  line("OVNServiceControl Execution: ");

  // A service name the platform refuses names no service.
  const bool valid = services::IsValidServiceName(std::u16string(name.begin(), name.end()));
  StepOutcome stop;
  if (!valid) {
    stop.result = StepOutcome::kNotOpened;
  } else {
    stop = StopOneService(calls, name, true);
  }
  if (stop.result == StepOutcome::kNotOpened) stop.error_text = "Unable to open service";
  if (stop.result == StepOutcome::kDone && stop.timed_out) stop.error_text = "Timeout Expired";
  if (!stop.error_text.empty()) {
    error(stop.error_text);
    error("Stop Service failed");
    return kRestartFailed;
  }
  line("Stopping " + name);

  const long delay = request.delay_ms < 0 ? 0 : request.delay_ms;
  if (delay > 0) Sleep(static_cast<DWORD>(delay));
  line("After delay of " + std::to_string(delay) + " mS");

  StepOutcome start = StartOneService(calls, name);
  if (start.result == StepOutcome::kNotOpened) start.error_text = "Unable to open service";
  if (start.result == StepOutcome::kDone && start.timed_out) start.error_text = "Timeout Expired";
  // A service that is neither stopped nor running after the stop step (one that restarted by itself is
  // running) did not restart.
  if (start.result == StepOutcome::kDone && !start.acted && start.found != services::ServiceState::kRunning)
    start.error_text = "Service did not stop";
  if (!start.error_text.empty()) {
    error(start.error_text);
    error("Start Service failed");
    return kRestartFailed;
  }
  line("Restarting " + name);
  return kRestartSucceeded;
}

}  // namespace qz::operatortools
