// The watch over idle connections (see watcher.h).
#include "watcher.h"

#include "connection.h"
#include "runtime.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qz::rpc {

Watcher& Watcher::Get() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

Watcher::Watcher()
    : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // connections' keys begin at 1
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  std::thread([this] { Run(); }).detach();
}

void Watcher::Wake() {
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = write(wake_fd_, &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
}

uint64_t Watcher::Add(int fd, std::weak_ptr<Connection> conn) {
  uint64_t key;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return 0;
    key = next_key_++;
    watched_[key] = std::move(conn);
  }
  epoll_event ev{};
  ev.events = 0;
  ev.data.u64 = key;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  return key;
}

void Watcher::Arm(int fd, uint64_t key, bool armed) {
  epoll_event ev{};
  ev.events = armed ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : 0;
  ev.data.u64 = key;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
}

void Watcher::Remove(int fd, uint64_t key) {
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard<std::mutex> guard(lock_);
  watched_.erase(key);
}

std::vector<std::shared_ptr<Connection>> Watcher::CloseAll() {
  std::vector<std::shared_ptr<Connection>> alive;
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  for (auto& [key, conn] : watched_)
    if (auto held = conn.lock()) alive.push_back(std::move(held));
  return alive;
}

bool Watcher::WatchRuns(uint64_t* runs_seen) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [key, conn] : watched_)
      if (auto held = conn.lock()) checked_.push_back(std::move(held));
  }
  for (const std::shared_ptr<Connection>& conn : checked_) conn->WatchRun();
  checked_.clear();  // a connection that goes with its last reference here leaves the watch (Remove) unlocked
  // Asleep only once a whole period went by without a run: the runs that began during this check, after
  // their connections were looked at, are among those counted.
  asleep_.store(true);
  const uint64_t runs = runs_.load();
  if (runs == *runs_seen) return false;
  *runs_seen = runs;
  // Checking on; a run that saw the watcher asleep meanwhile woke it, which only brings the next check on.
  asleep_.store(false);
  return true;
}

void Watcher::Run() {
  epoll_event events[32];
  bool checking = false;  // runs were noted: look at them every kRunCheckMs
  uint64_t runs_seen = 0;
  for (;;) {
    const int n = epoll_wait(epoll_fd_, events, 32, checking ? kRunCheckMs : -1);
    if (n < 0 && errno != EINTR) return;
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == 0) {
        uint64_t count;
        while (read(wake_fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
        woken = true;
        continue;
      }
      std::shared_ptr<Connection> conn;
      {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = watched_.find(events[i].data.u64);
        if (it != watched_.end()) conn = it->second.lock();
      }
      if (conn) Runtime::Get().workers.Post([conn] { conn->Heard(); });
    }
    // A run that just woke the watcher is given a period before it is armed.
    if (woken && !checking) {
      checking = true;
    } else if (checking) {
      checking = WatchRuns(&runs_seen);
    }
  }
}

}  // namespace qz::rpc
