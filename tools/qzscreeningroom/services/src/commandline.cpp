// The workbench's "DEV" switch (see qzscreeningroom/commandline.h).
#include "qzscreeningroom/commandline.h"

#include <strings.h>

namespace qz::screeningroom {

bool IsVentryKey(const std::string& key) {
  static constexpr char kBase[] = "Software\\Ventry Networks\\";
  constexpr size_t kBaseLength = sizeof kBase - 1;
  if (key.size() <= kBaseLength || strncasecmp(key.c_str(), kBase, kBaseLength) != 0) return false;
  const std::string rest = key.substr(kBaseLength);
  if (rest.front() == '\\' || rest.back() == '\\' || rest.find("\\\\") != std::string::npos) return false;
  for (char c : rest)
    if (c == '\0' || c == '/') return false;
  return true;
}

std::string RenderingKeyFromArguments(const std::vector<std::string>& args) {
  // Each switch is recorded as "TRUE", and a plain word right after a switch becomes its value.
  std::string dev;
  bool dev_seen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/') || arg.substr(1) != "DEV") continue;
    dev_seen = true;
    dev = "TRUE";
    if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-' && args[i + 1][0] != '/') dev = args[++i];
  }
  return dev_seen && IsVentryKey(dev) ? dev : kDefaultRenderingKeyUtf8;
}

}  // namespace qz::screeningroom
