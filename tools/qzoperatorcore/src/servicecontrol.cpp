// One service's stop and start steps (see qzoperatorcore/servicecontrol.h).
#include "qzoperatorcore/servicecontrol.h"

#include "base/utf.h"
#include "kernel/wait.h"

namespace qz::operatortools {
namespace {

using services::ServiceState;

// Polls until the state reads `wanted`; true when it did within the polls.
bool PollFor(const ServiceCalls& calls, std::string_view name, ServiceState wanted) {
  for (int poll = 0; poll < kServicePolls; ++poll) {
    if (calls.on_poll) calls.on_poll();
    Sleep(kServicePollMs);
    ServiceState state = ServiceState::kStopped;
    if (SUCCEEDED(calls.query(name, &state)) && state == wanted) return true;
  }
  return false;
}

}  // namespace

ServiceCalls ServiceCalls::Platform() {
  ServiceCalls calls;
  calls.exists = [](std::string_view name) { return services::IsServiceRecorded(qz::ToUtf16(name)); };
  calls.query = [](std::string_view name, ServiceState* state) {
    return services::QueryServiceState(qz::ToUtf16(name), state, nullptr);
  };
  calls.stop = [](std::string_view name) { return services::StopService(qz::ToUtf16(name)); };
  calls.start = [](std::string_view name) { return services::StartService(qz::ToUtf16(name)); };
  return calls;
}

StepOutcome StopOneService(const ServiceCalls& calls, std::string_view name, bool wait_stop_pending) {
  StepOutcome out;
  if (!calls.exists(name)) {
    out.result = StepOutcome::kNotOpened;
    return out;
  }
  if (FAILED(calls.query(name, &out.found))) {
    out.result = StepOutcome::kFailed;
    out.error_text = "Unable to query service status";
    return out;
  }
  if (out.found == ServiceState::kStartPending || out.found == ServiceState::kRunning) {
    if (FAILED(calls.stop(name))) {
      out.result = StepOutcome::kFailed;
      out.error_text = "Error Stopping Service";
      return out;
    }
    out.acted = true;
    out.timed_out = !PollFor(calls, name, ServiceState::kStopped);
  } else if (out.found == ServiceState::kStopPending && wait_stop_pending) {
    out.timed_out = !PollFor(calls, name, ServiceState::kStopped);
  }
  return out;
}

StepOutcome StartOneService(const ServiceCalls& calls, std::string_view name) {
  StepOutcome out;
  if (!calls.exists(name)) {
    out.result = StepOutcome::kNotOpened;
    return out;
  }
  if (FAILED(calls.query(name, &out.found))) {
    out.result = StepOutcome::kFailed;
    out.error_text = "Unable to query service status";
    return out;
  }
  if (out.found != ServiceState::kStopped) return out;
  if (FAILED(calls.start(name))) {
    out.result = StepOutcome::kFailed;
    out.error_text = "Unable to Start Service";
    return out;
  }
  out.acted = true;
  out.timed_out = !PollFor(calls, name, ServiceState::kRunning);
  return out;
}

}  // namespace qz::operatortools
