// The kernel's service thread: fires waitable timers on the real clock, notices steps of the system's wall
// clock, and reaps child processes (through their pidfds) to signal their process objects. Started on first
// use; runs for the rest of the process.
#pragma once

#include <mutex>
#include <vector>

namespace qz::kernel {

class ProcessObject;

class KernelService {
 public:
  // The service, started on the first call.
  static KernelService& Get();
  // Wakes the service if it was started (after a change of the time source).
  static void WakeIfStarted();

  // Makes the thread look at the timer queue again.
  void Wake();
  // Watches a child until it ends; the service holds a reference to it meanwhile.
  void Watch(ProcessObject& process);

 private:
  KernelService();
  void Run();
  // The child has ended and been reaped: stop holding it.
  void Forget(ProcessObject& process);

  int epoll_;
  int wake_fd_;       // eventfd
  int timer_fd_;      // CLOCK_MONOTONIC timerfd: the earliest real-time timer due time
  int wall_step_fd_;  // CLOCK_REALTIME timerfd that reports steps of the wall clock

  std::mutex watch_mutex_;
  std::vector<ProcessObject*> watched_;  // watch_mutex_; the children being watched, a reference each
};

}  // namespace qz::kernel
