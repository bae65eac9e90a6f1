// The display check of the tools with windows: which environments give Qt a display, and the one line for
// those that do not.
#include "qzoperatorcore/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(MissingDisplay, NamesWhatToSetWhenQtWouldFindNoDisplay) {
  struct Case {
    const char* platform;  // QT_QPA_PLATFORM; null: unset
    const char* display;
    const char* wayland;
    bool missing;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true},        {"", nullptr, nullptr, true},
      {nullptr, ":0", nullptr, false},          {nullptr, nullptr, "wayland-0", false},
      {nullptr, "", "", true},                  {"offscreen", nullptr, nullptr, false},
      {"xcb", nullptr, nullptr, true},          {"xcb", ":1", nullptr, false},
      {"wayland", ":1", nullptr, true},         {"wayland-egl", nullptr, "wayland-1", false},
      {"wayland;xcb", ":1", nullptr, false},    {"xcb:nomitshm", nullptr, nullptr, true},
      {"minimal", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform ? c.platform : "(unset)") + " DISPLAY=" + (c.display ? c.display : "-") +
                 " WAYLAND_DISPLAY=" + (c.wayland ? c.wayland : "-"));
    const auto put = [](const char* name, const char* value) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    };
    put("QT_QPA_PLATFORM", c.platform);
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    const std::string line = qz::operatortools::MissingDisplay("qztool");
    if (c.missing) {
      EXPECT_EQ("qztool: no display to show its window on: set DISPLAY (an X display), or QT_QPA_PLATFORM=offscreen "
                "for scripted use",
                line);
    } else {
      EXPECT_EQ("", line);
    }
  }
}
