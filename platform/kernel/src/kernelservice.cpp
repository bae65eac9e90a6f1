// The kernel service thread.
#include "kernelservice.h"

#include "base/clock.h"
#include "dispatcher.h"
#include "processobject.h"
#include "timespec.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace qz::kernel {
namespace {

// epoll data values of the service's own descriptors; watched processes are tagged with their object.
constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kTimerTag = 2;
constexpr uint64_t kWallStepTag = 3;

std::atomic<KernelService*> g_service{nullptr};

void ArmWallStepWatch(int fd) {
  // An absolute CLOCK_REALTIME timer far ahead, cancelled (read fails with ECANCELED) when the clock is set.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  itimerspec due{};
  due.it_value.tv_sec = now.tv_sec + 100LL * 365 * 24 * 3600;
  timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr);
}

}  // namespace

KernelService::KernelService()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timer_fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
      wall_step_fd_(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
  const struct {
    int fd;
    uint64_t tag;
  } own[] = {{wake_fd_, kWakeTag}, {timer_fd_, kTimerTag}, {wall_step_fd_, kWallStepTag}};
  for (const auto& o : own) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = o.tag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, o.fd, &ev);
  }
  ArmWallStepWatch(wall_step_fd_);
}

KernelService& KernelService::Get() {
  static KernelService* service = [] {
    auto* s = new KernelService;
    std::thread([s] { s->Run(); }).detach();
    g_service.store(s, std::memory_order_release);
    return s;
  }();
  return *service;
}

void KernelService::WakeIfStarted() {
  if (KernelService* s = g_service.load(std::memory_order_acquire)) s->Wake();
}

void KernelService::Wake() {
  const uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof(one));
  (void)n;  // a full counter already means "wake"
}

void KernelService::Watch(ProcessObject& process) {
  process.AddRef();
  {
    std::lock_guard lock(watch_mutex_);
    watched_.push_back(&process);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &process;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, process.pidfd, &ev) != 0) {
    // Cannot happen for a fresh pidfd; reap now rather than never.
    siginfo_t info{};
    waitid(P_PIDFD, static_cast<id_t>(process.pidfd), &info, WEXITED);
    process.Ended(info.si_code, info.si_status);
    Forget(process);
  }
}

void KernelService::Forget(ProcessObject& process) {
  {
    std::lock_guard lock(watch_mutex_);
    watched_.erase(std::find(watched_.begin(), watched_.end(), &process));
  }
  process.Release();
}

void KernelService::Run() {
  Dispatcher& d = Dispatcher::Get();
  epoll_event events[16];
  for (;;) {
    uint64_t next = kNoDeadline;
    {
      std::lock_guard lock(d.mutex());
      // On a virtual clock, timers fire when the clock is advanced, never by real time. This thread lives as
      // long as the process, so it never touches an installed source, which may be gone by its next look.
      if (RealTimeInForce()) {
        d.RunDue(RealClockMonotonicNanos());
        next = d.NextTimerDue();
      }
    }
    itimerspec due{};
    if (next != kNoDeadline) {
      due.it_value = ToTimespec(next);
      if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) due.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &due, nullptr);

    const int n = epoll_wait(epoll_, events, 16, -1);
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      uint64_t count;
      if (tag == kWakeTag || tag == kTimerTag) {
        ssize_t r = read(tag == kWakeTag ? wake_fd_ : timer_fd_, &count, sizeof(count));
        (void)r;
      } else if (tag == kWallStepTag) {
        if (read(wall_step_fd_, &count, sizeof(count)) < 0 && errno == ECANCELED) {
          ArmWallStepWatch(wall_step_fd_);
          std::lock_guard lock(d.mutex());
          if (RealTimeInForce()) d.PlaceWallClockTimers();
        }
      } else {
        auto* process = static_cast<ProcessObject*>(events[i].data.ptr);
        siginfo_t info{};
        if (waitid(P_PIDFD, static_cast<id_t>(process->pidfd), &info, WEXITED | WNOHANG) == 0 && info.si_pid == 0)
          continue;  // not ended after all
        epoll_ctl(epoll_, EPOLL_CTL_DEL, process->pidfd, nullptr);
        process->Ended(info.si_code, info.si_status);  // both 0 when someone else reaped it first
        Forget(*process);
      }
    }
  }
}

}  // namespace qz::kernel
