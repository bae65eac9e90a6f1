// The operator tools' display check (see qzoperatorcore/display.h).
#include "qzoperatorcore/display.h"

#include <cstdlib>

namespace qz::operatortools {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Whether one platform name of QT_QPA_PLATFORM (its options after ':' aside) finds its display.
bool Usable(std::string name) {
  name = name.substr(0, name.find(':'));
  if (name == "xcb") return Set("DISPLAY");
  if (name.rfind("wayland", 0) == 0) return Set("WAYLAND_DISPLAY");
  return !name.empty();
}

}  // namespace

std::string MissingDisplay(const std::string& program) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  bool usable = false;
  if (platform && *platform) {
    const std::string list = platform;
    for (size_t start = 0; start <= list.size() && !usable;) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      usable = Usable(list.substr(start, end - start));
      start = end + 1;
    }
  } else {
    usable = Set("DISPLAY") || Set("WAYLAND_DISPLAY");
  }
  if (usable) return {};
  return program + ": no display to show its window on: set DISPLAY (an X display), or QT_QPA_PLATFORM=offscreen "
                   "for scripted use";
}

}  // namespace qz::operatortools
