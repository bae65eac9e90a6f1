// qzservicehelper: restarts a service, starts it after a pause, or reboots the machine, on behalf of a
// process that goes on (or ends) meanwhile. Started detached by RestartService, StartServiceAfter and
// RequestReboot (services/services.h), never by hand:
//   qzservicehelper restart <name> <ms>
//   qzservicehelper start <name> <ms>
//   qzservicehelper reboot <ms>
//   qzservicehelper reload
// A service without a unit file is stopped and started through the layer. For one with a unit file, and for
// the reboot, systemd does the work: a timer of its own runs /usr/bin/systemctl after the pause, so the
// request survives the end of the calling service's processes, this one among them. A reload has systemd, when
// it is the machine's service manager, read its units and drop-ins again (after a service's account changed).
#include "services/services.h"

#include "base/utf.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char kSystemdRun[] = "/usr/bin/systemd-run";
constexpr char kSystemctl[] = "/usr/bin/systemctl";
// How long a restart or delayed start waits for the service to stop before giving up.
constexpr int kStopWaitMs = 120000;

void SleepMs(unsigned long ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool ParseMs(const char* text, unsigned long* ms) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != 0 || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  *ms = static_cast<unsigned long>(v);
  return true;
}

// Runs the program with its arguments (no shell) and waits for it: its exit status, 127 when it did not run.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// Has systemd run "systemctl <verb> [unit]" once the pause is over.
int ThroughSystemd(const std::string& verb, const std::string& unit, unsigned long ms) {
  std::vector<std::string> args{kSystemdRun, "--no-block", "--collect", "--quiet",
                                "--on-active=" + std::to_string(ms) + "ms", kSystemctl, verb};
  if (!unit.empty()) args.push_back(unit);
  return Run(args);
}

bool WaitStopped(std::u16string_view name) {
  for (int waited = 0; waited < kStopWaitMs; waited += 100) {
    qz::services::ServiceState state = qz::services::ServiceState::kStopped;
    qz::services::QueryServiceState(name, &state, nullptr);
    if (state == qz::services::ServiceState::kStopped) return true;
    SleepMs(100);
  }
  return false;
}

constexpr char kUsage[] =
    "usage: qzservicehelper restart|start <service> <milliseconds> | reboot <milliseconds> | reload\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string verb = argv[1];
  if (argc == 2 && (verb == "--help" || verb == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs("\nRestarts a service, starts it after a pause, reboots the machine, or has systemd read its units\n"
               "again, for a caller that asked (started detached by the service layer, never by hand).\n", stdout);
    return 0;
  }
  if (argc == 2 && verb == "--version") {
    std::printf("qzservicehelper %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  if (verb == "reload") {
    if (argc != 2) return Usage();
    struct stat manager{};
    // systemd's own test of whether it runs (sd_booted): nothing to tell otherwise.
    if (lstat("/run/systemd/system", &manager) != 0 || !S_ISDIR(manager.st_mode)) return 0;
    return Run({kSystemctl, "daemon-reload"});
  }
  unsigned long ms = 0;
  if (verb == "reboot") {
    if (argc != 3 || !ParseMs(argv[2], &ms)) return Usage();
    return ThroughSystemd("reboot", {}, ms);
  }
  if ((verb != "restart" && verb != "start") || argc != 4 || !ParseMs(argv[3], &ms)) return Usage();
  const std::u16string name = qz::ToUtf16(argv[2]);
  qz::services::ServiceConfig config;
  if (FAILED(qz::services::ReadServiceRecord(name, &config))) {
    std::fprintf(stderr, "qzservicehelper: no service %s\n", argv[2]);
    return 1;
  }
  if (!config.unit_file.empty()) {
    std::string unit = qz::ToUtf8(config.unit_file);
    unit = unit.substr(unit.rfind('/') + 1);
    return ThroughSystemd(verb, unit, ms);
  }
  if (verb == "restart") {
    qz::services::StopService(name);
    if (!WaitStopped(name)) return 1;
    SleepMs(ms);
  } else {
    SleepMs(ms);
    if (!WaitStopped(name)) return 1;
  }
  return FAILED(qz::services::StartService(name)) ? 1 : 0;
}
