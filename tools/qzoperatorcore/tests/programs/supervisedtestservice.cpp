// A service program for the operator tools' tests, started by the service layer (QZ_SERVICE_NAME names its
// service). QZ_TEST_SERVICE_MODE_<service> chooses how it behaves:
//   run          reports running; the stop control (SIGTERM) makes it report stopped and end
//   stubborn     reports running and ignores the stop control
//   stoppending  reports stop pending; SIGUSR1 makes it report stopped and end
// Each thing it does is appended, after the state is reported, as a line to <state dir>/<service>.events:
// "running", "pending", "stopped" or "ignored".
#include "base/statefiles.h"
#include "base/utf.h"
#include "services/services.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Note(const std::string& service, const char* what) {
  const std::string path = qz::StateDirectory() + "/" + service + ".events";
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

}  // namespace

int main() {
  // Nothing of the starter's stays open here: a starter that reads its own error stream to the end must not
  // wait for this program.
  if (const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC); null_fd >= 0) dup2(null_fd, 2);
  using qz::services::ServiceState;
  const std::u16string name = qz::services::SupervisedServiceName();
  if (name.empty()) return 2;
  const std::string service = qz::ToUtf8(name);
  const char* setting = std::getenv(("QZ_TEST_SERVICE_MODE_" + service).c_str());
  const std::string mode = setting ? setting : "run";

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  sigprocmask(SIG_BLOCK, &signals, nullptr);

  if (mode == "stoppending") {
    qz::services::ReportServiceState(name, ServiceState::kStopPending);
    Note(service, "pending");
  } else {
    qz::services::ReportServiceState(name, ServiceState::kRunning);
    Note(service, "running");
  }
  for (;;) {
    const int got = sigwaitinfo(&signals, nullptr);
    if (got < 0) continue;
    const bool ends = (got == SIGTERM && mode == "run") || (got == SIGUSR1 && mode == "stoppending");
    if (ends) {
      qz::services::ReportServiceState(name, ServiceState::kStopped);
      Note(service, "stopped");
      return 0;
    }
    Note(service, "ignored");
  }
}
