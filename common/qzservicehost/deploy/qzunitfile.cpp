// qzunitfile: writes the systemd units of the site's services for an installation, with the text -Service
// writes (qzservicehost/servicehost.h), for the default accounts, group and directories. Run by `cmake --install`
// from the build tree; never installed. It reads no registry.
//
//   qzunitfile UNIT_DIR BIN_DIR PROGRAM...   one unit per site service whose program is named
//   qzunitfile --help | --version
#include "base/utf.h"
#include "qzservicehost/servicehost.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr char kUsage[] = "usage: qzunitfile UNIT_DIR BIN_DIR PROGRAM...\n";
constexpr char kHelp[] =
    "\n"
    "Writes UNIT_DIR/<service>.service for each site service whose program is named, starting\n"
    "BIN_DIR/<program> under the default accounts, group and directories (as -Service writes them).\n"
    "\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every unit was written, 1 when one could not be, 2 for bad usage.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("qzunitfile %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  if (argc < 3 || std::string(argv[1]).rfind("-", 0) == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The installed units name the site's default state directory and registry store.
  unsetenv("QZ_STATE_DIR");
  unsetenv("QZ_REGISTRY");
  const std::string unit_dir = argv[1];
  const std::string bin_dir = argv[2];
  for (const qz::servicehost::SiteService& service : qz::servicehost::SiteServices()) {
    bool wanted = false;
    for (int i = 3; i < argc; ++i) wanted = wanted || service.program == std::string(argv[i]);
    if (!wanted) continue;
    qz::servicehost::UnitConfinement confinement;
    confinement.group = u"ventry";
    confinement.grants = service.grants;
    confinement.writable = qz::servicehost::WritablePaths(service.grants);
    // The logger service writes out its queues when it stops, for at most a minute (its logger's stop limit,
    // after which what is left is counted in a record): the unit gives it that and half a minute for the
    // rest of its stop before the supervisor kills it.
    const std::string service_lines =
        std::u16string_view(service.name) == u"QZLoggerService" ? "TimeoutStopSec=90\n" : "";
    std::string text;
    const HRESULT hr = qz::servicehost::UnitFileText(service.name, bin_dir + "/" + service.program,
                                                     service.account ? service.account : u"ventry", &text,
                                                     service_lines, "", confinement);
    const std::string path = unit_dir + "/" + qz::ToUtf8(service.name) + ".service";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (FAILED(hr) || !(out << text) || !(out.close(), out)) {
      std::fprintf(stderr, "qzunitfile: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("-- Installing: %s\n", path.c_str());
  }
  return 0;
}
