// The private X server of a test process: Xvfb started with -displayfd (it writes its display number once it
// accepts clients), a cookie file of our own so that only this process's clients get in, and screenshots of
// the root window through libX11. Only programs that call Screenshot need libX11 at link time.
#include "testing/xserver.h"

#include "testing/sandbox.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz::testing {
namespace {

// The fd number on which the server writes its display number.
constexpr int kDisplayFd = 3;
// Entry family that matches every address and display number (Xauth's FamilyWild).
constexpr uint16_t kFamilyWild = 0xFFFF;
constexpr const char kCookieName[] = "MIT-MAGIC-COOKIE-1";

void PutCounted(std::string& out, const void* data, size_t size) {
  out.push_back(static_cast<char>((size >> 8) & 0xFF));
  out.push_back(static_cast<char>(size & 0xFF));
  out.append(static_cast<const char*>(data), size);
}

// Writes an authority file with one wildcard entry holding a fresh random cookie, readable by the owner only.
// Entry layout: family (2 bytes, big-endian), then address, display number, name and data, each a 2-byte
// big-endian length and its bytes.
bool WriteAuthority(const std::string& path, std::string* error) {
  unsigned char cookie[16];
  if (getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) {
    *error = "no random bytes for the X cookie";
    return false;
  }
  std::string entry;
  entry.push_back(static_cast<char>(kFamilyWild >> 8));
  entry.push_back(static_cast<char>(kFamilyWild & 0xFF));
  PutCounted(entry, "", 0);  // any address
  PutCounted(entry, "", 0);  // any display number
  PutCounted(entry, kCookieName, sizeof kCookieName - 1);
  PutCounted(entry, cookie, sizeof cookie);

  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  close(fd);
  if (!ok) *error = "cannot write " + path;
  return ok;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetOrUnset(const char* name, bool set, const std::string& value) {
  if (set) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// An 8-bit channel from a pixel and the visual's mask for it.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long max = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<uint32_t>(max == 0xFF ? value : value * 255 / max);
}

}  // namespace

bool XServer::Installed() { return access(kProgram, X_OK) == 0; }

XServer::~XServer() { Stop(); }

bool XServer::Start(int width, int height, std::string* error) {
  if (Running()) {
    *error = "the X server runs already";
    return false;
  }
  // Servers started at the same moment by other tests can pick the same free display number; the one that
  // loses the socket stops ("server already running"), and a new try finds the next number.
  for (int attempt = 1;; ++attempt) {
    if (StartOnce(width, height, error)) return true;
    if (attempt == 5 || error->find("server already running") == std::string::npos) return false;
  }
}

bool XServer::StartOnce(int width, int height, std::string* error) {
  authFile_ = SandboxDir() + "/xserver.auth";
  logFile_ = SandboxDir() + "/xserver.log";
  if (!WriteAuthority(authFile_, error)) return false;

  // Everything the child needs is made before fork: after it, the child only makes system calls.
  const std::string displayFd = std::to_string(kDisplayFd);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args{kProgram, "-displayfd", displayFd, "-screen", "0", screen,
                                "-nolisten", "tcp", "-auth", authFile_};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const int log = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The server goes when this process goes, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (devNull >= 0) dup2(devNull, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    if (fds[1] == kDisplayFd) {
      fcntl(kDisplayFd, F_SETFD, 0);
    } else {
      dup2(fds[1], kDisplayFd);
    }
    execv(kProgram, argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (log >= 0) close(log);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    close(fds[0]);
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  pid_ = pid;

  // The display number, ended by a newline; end of file means the server stopped.
  std::string number;
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!complete) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[64];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !complete; ++i) {
      if (buf[i] == '\n') {
        complete = true;
      } else {
        number.push_back(buf[i]);
      }
    }
  }
  close(fds[0]);
  if (!complete || number.empty()) {
    *error = std::string(kProgram) + " did not start; it printed:\n" + ReadFile(logFile_);
    Stop();
    return false;
  }

  display_ = ":" + number;
  const char* oldDisplay = std::getenv("DISPLAY");
  hadDisplay_ = oldDisplay != nullptr;
  oldDisplay_ = oldDisplay ? oldDisplay : "";
  const char* oldAuthority = std::getenv("XAUTHORITY");
  hadAuthority_ = oldAuthority != nullptr;
  oldAuthority_ = oldAuthority ? oldAuthority : "";
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("XAUTHORITY", authFile_.c_str(), 1);
  return true;
}

void XServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (!display_.empty()) {
    SetOrUnset("DISPLAY", hadDisplay_, oldDisplay_);
    SetOrUnset("XAUTHORITY", hadAuthority_, oldAuthority_);
    display_.clear();
  }
  unlink(authFile_.c_str());
}

bool XServer::Screenshot(XScreenshot* shot, std::string* error) const {
  if (!Running()) {
    *error = "the X server does not run";
    return false;
  }
  ::Display* display = XOpenDisplay(display_.c_str());
  if (!display) {
    *error = "cannot open X display " + display_;
    return false;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) {
    XCloseDisplay(display);
    *error = "XGetImage of the root window failed";
    return false;
  }
  shot->width = attributes.width;
  shot->height = attributes.height;
  shot->pixels.assign(static_cast<size_t>(shot->width) * static_cast<size_t>(shot->height), 0);
  for (int y = 0; y < shot->height; ++y) {
    for (int x = 0; x < shot->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      shot->pixels[static_cast<size_t>(y) * static_cast<size_t>(shot->width) + x] =
          Channel(p, image->red_mask) << 16 | Channel(p, image->green_mask) << 8 | Channel(p, image->blue_mask);
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return true;
}

}  // namespace qz::testing
