// Whether an operator tool with windows (Qt) has a display to show them on, asked before its QApplication is
// made: without one Qt ends the process with its own message and an abort.
#pragma once

#include <string>

namespace qz::operatortools {

// Empty when the platform Qt would pick has its display: QT_QPA_PLATFORM names it (a list separated by ';'
// is tried in order: "xcb" needs DISPLAY, "wayland..." WAYLAND_DISPLAY, any other, such as "offscreen",
// needs none); unset, DISPLAY or WAYLAND_DISPLAY. Else the one line the program prints before it exits with 1.
std::string MissingDisplay(const std::string& program);

}  // namespace qz::operatortools
