// A private X server for tests that show windows: a virtual-framebuffer server (Xvfb) started for one test
// process, reachable only with a cookie kept in the test's sandbox, and screenshots of its root window.
//
//   qz::testing::XServer x;
//   if (!qz::testing::XServer::Installed()) GTEST_SKIP() << "no " << qz::testing::XServer::kProgram;
//   std::string error;
//   ASSERT_TRUE(x.Start(800, 600, &error)) << error;   // DISPLAY and XAUTHORITY now name it
//   ... show something ...
//   qz::testing::XScreenshot shot;
//   ASSERT_TRUE(x.Screenshot(&shot, &error)) << error;
//
// Start and Stop change the process environment (DISPLAY, XAUTHORITY): call them while no other thread of
// the test runs. Tests that take screenshots link libX11 (the X11 target of CMake's FindX11).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qz::testing {

// An image of the X screen: width x height pixels 0x00RRGGBB, rows top-down, no padding.
struct XScreenshot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

class XServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/Xvfb";

  // Whether the server program is there to be started.
  static bool Installed();

  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts the server with one screen of width x height pixels at 24 bits, listening on its local socket
  // only, and points DISPLAY and XAUTHORITY of this process at it. Waits until the server accepts clients
  // (at most 30 s). False, with the reason (and what the server printed) in *error, when it does not start.
  bool Start(int width, int height, std::string* error);
  // Stops the server (waiting for it to end) and puts DISPLAY and XAUTHORITY back as they were. Safe to call
  // when not started.
  void Stop();

  bool Running() const { return pid_ > 0; }
  // ":<number>" while running.
  const std::string& DisplayName() const { return display_; }

  // The whole root window as the server shows it (every mapped window included).
  bool Screenshot(XScreenshot* shot, std::string* error) const;

 private:
  // One try of Start.
  bool StartOnce(int width, int height, std::string* error);

  pid_t pid_ = -1;
  std::string display_;
  std::string authFile_;
  std::string logFile_;
  // The environment before Start: whether each variable was set, and its value.
  bool hadDisplay_ = false;
  std::string oldDisplay_;
  bool hadAuthority_ = false;
  std::string oldAuthority_;
};

}  // namespace qz::testing
