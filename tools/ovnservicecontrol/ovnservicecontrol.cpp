// OVNServiceControl: restarts one service of the site (stops it, waits, starts it again) for the rendering
// engine's producer, which reads the exit code: 1 restarted, 0 failed (or nothing asked), 1 after the usage.
//
//   OVNServiceControl -n <service> [-d <delay ms>] [-l]
#include "qzoperatorcore/servicerestart.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage(const char* program) {
  std::printf("Usage: %s -n service name -d delay -l (log)\n", program);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    Usage(argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("ovnservicecontrol %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  qz::operatortools::RestartRequest request;
  for (int option; (option = getopt(argc, argv, "?n:d:l")) != -1;) {
    switch (option) {
      case 'n':
        request.service = optarg;
        break;
      case 'd':
        request.delay_ms = std::strtol(optarg, nullptr, 10);
        break;
      case 'l':
        request.log = true;
        break;
      default:
        return Usage(argv[0]);
    }
  }
  if (request.service.empty()) return qz::operatortools::kRestartFailed;
  std::string output;
  const int code = qz::operatortools::RunServiceRestart(qz::operatortools::ServiceCalls::Platform(), request, &output);
  std::fputs(output.c_str(), stdout);
  return code;
}
