// Waiting in tests for a condition another thread or process brings about, with a deadline in real time.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

namespace qz::testing {

// Asks `done` until it answers true or `timeout` has passed; true when it did. Between asks the thread sleeps
// a short while, so a loaded machine's other threads get the processor instead of this one spinning.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits at most timeout_ms for the child process pid to end and reaps it: its exit status (128 + the signal
// when a signal ended it). -1 when it had not ended by then (it is killed and reaped) or is no child of ours.
inline int WaitForExit(pid_t pid, int timeout_ms) {
  int status = 0;
  pid_t ended = 0;
  WaitUntil([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }, std::chrono::milliseconds(timeout_ms));
  if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

}  // namespace qz::testing
