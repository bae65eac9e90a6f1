// IrdSimPeer: the simulated satellite receiver (testing/irdsim) as a second process on the master of a PtyPeer.
// What the device writes to the line reaches irdsim, which answers as a DSR4200V; Command sends irdsim one of
// its control lines (withhold, badcrc, split, noise, lose, lock, set), and Frames gives every frame it received.
#pragma once

#include "testing/ptypeer.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qz::testing {

class IrdSimPeer {
 public:
  explicit IrdSimPeer(const PtyPeer& line) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, line.master(), 3);
    const std::string program = BinDir() + "/irdsim";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    control_ = in[1];
    output_ = out[0];
    reader_ = std::thread([this] { Read(); });
  }
  ~IrdSimPeer() {
    close(control_);  // irdsim ends at the end of its input
    if (pid_ > 0) WaitForExit(pid_, 5000);
    reader_.join();
    close(output_);
  }
  IrdSimPeer(const IrdSimPeer&) = delete;
  IrdSimPeer& operator=(const IrdSimPeer&) = delete;

  bool Started() const { return pid_ > 0; }

  // Sends one control line and waits (real time, bounded) until irdsim has applied it.
  bool Command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(control_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    return WaitFor([&] {
      for (const std::string& l : lines_)
        if (l == "OK " + line) return true;
      return false;
    });
  }
  // The frames irdsim received, as hex text ("10 70 00 ..."), once at least `count` came (or the wait ran out).
  std::vector<std::string> Frames(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    WaitFor([&] { return FramesLocked().size() >= count; }, limit);
    std::lock_guard<std::mutex> guard(lock_);
    return FramesLocked();
  }

 private:
  std::vector<std::string> FramesLocked() const {
    std::vector<std::string> frames;
    for (const std::string& l : lines_)
      if (l.rfind("RX ", 0) == 0) frames.push_back(l.substr(3));
    return frames;
  }
  // pred asked under the lock of what irdsim wrote.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitUntil(
        [&] {
          std::lock_guard<std::mutex> guard(lock_);
          return pred();
        },
        limit);
  }
  void Read() {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(output_, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> guard(lock_);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int control_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

}  // namespace qz::testing
