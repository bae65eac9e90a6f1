// The watch over idle connections (see watcher.h).
#include "watcher.h"

#include "connection.h"
#include "runtime.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qz::rpc {

// Ties each socket in epoll to its connection by a key and a weak pointer, so a late event finds
// no entry or an expired one and is dropped. Add registers, Arm enables one event, and Run looks
// up the key and posts ReadLoop to the workers.
Watcher& Watcher::Get() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

Watcher::Watcher() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
  // Started in the body, when the members Run uses are already built.
  std::thread([this] { Run(); }).detach();
}

uint64_t Watcher::Add(int fd, std::weak_ptr<Connection> conn) {
  uint64_t key;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return 0;
    // Keys start at 1, which leaves 0 free to mean refusal.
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
  // Set under the same lock as the snapshot, so a racing Add is either entered before it or gets
  // 0.
  closed_ = true;
  for (auto& [key, conn] : watched_)
    if (auto held = conn.lock()) alive.push_back(std::move(held));
  return alive;
}

void Watcher::Run() {
  epoll_event events[32];
  for (;;) {
    const int n = epoll_wait(epoll_fd_, events, 32, -1);
    // EINTR leaves n at -1: the loop below is skipped and the wait starts again.
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      std::shared_ptr<Connection> conn;
      {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = watched_.find(events[i].data.u64);
        if (it != watched_.end()) conn = it->second.lock();
      }
      // The captured shared pointer keeps the connection alive until ReadLoop returns.
      if (conn) Runtime::Get().workers.Post([conn] { conn->ReadLoop(); });
    }
  }
}

}  // namespace qz::rpc
