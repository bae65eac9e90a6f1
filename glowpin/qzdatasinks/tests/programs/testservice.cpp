// A service for the service monitor's tests: reports itself running under the name its supervisor gave it
// and stays so until it is told to stop.
#include "services/services.h"

#include <signal.h>
#include <unistd.h>

#include <string>

int main() {
  const std::u16string name = qz::services::SupervisedServiceName();
  if (name.empty()) return 2;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  if (FAILED(qz::services::ReportServiceState(name, qz::services::ServiceState::kRunning))) return 1;
  int signal = 0;
  sigwait(&stop, &signal);
  qz::services::ReportServiceState(name, qz::services::ServiceState::kStopped);
  return 0;
}
