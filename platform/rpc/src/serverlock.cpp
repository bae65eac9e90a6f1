// The lock count of a local server (see serverlock.h) and its published calls.
#include "serverlock.h"

#include "kernel/event.h"
#include "kernel/wait.h"
#include "localclasses.h"
#include "rpc/rpc.h"
#include "settings.h"

#include <thread>

namespace qz::rpc {

ServerLock& ServerLock::Get() {
  static ServerLock* lock = new ServerLock;
  return *lock;
}

void ServerLock::BecomeIdle(const std::function<void()>& handler) {
  LocalClasses::Get().Suspend();
  handler();
}

ULONG ServerLock::Adjust(int delta) {
  std::function<void()> idle;
  int64_t now;
  {
    std::lock_guard<std::mutex> guard(lock_);
    int64_t before = count_;
    count_ += delta;
    if (count_ < 0) count_ = 0;  // an unbalanced release never makes the count negative
    now = count_;
    if (now > 0 && !ever_locked_) {
      ever_locked_ = true;
      if (first_lock_) SetEvent(static_cast<HANDLE>(first_lock_));
    }
    if (before > 0 && now == 0 && idle_handler_ && !idle_) {
      if (pins_ > 0) {
        idle_deferred_ = true;
      } else {
        idle_ = true;
        idle = idle_handler_;
      }
    }
  }
  if (idle) BecomeIdle(idle);
  return static_cast<ULONG>(now);
}

bool ServerLock::Pin() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!idle_) {
      ++pins_;
      return true;
    }
  }
  // The thread that made the server idle may not have withdrawn its links yet: they go before the refusal,
  // so that the client's next look for the class finds none of this server and starts a new one.
  LocalClasses::Get().Suspend();
  return false;
}

void ServerLock::Unpin() {
  std::function<void()> idle;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (pins_ > 0) --pins_;
    if (pins_ == 0 && idle_deferred_) {
      idle_deferred_ = false;
      if (count_ == 0 && idle_handler_ && !idle_) {
        idle_ = true;
        idle = idle_handler_;
      }
    }
  }
  if (idle) BecomeIdle(idle);
}

void ServerLock::SetIdleHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(lock_);
  idle_handler_ = std::move(handler);
}

void ServerLock::WatchForFirstClient() {
  HANDLE event;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (first_lock_ || ever_locked_) return;
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return;
    first_lock_ = event;
  }
  std::thread([this, event] {
    if (WaitForSingleObject(event, Settings::Get().server_start_timeout_ms) != WAIT_TIMEOUT) return;
    std::function<void()> idle;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (ever_locked_ || count_ > 0 || !idle_handler_ || idle_) return;
      if (pins_ > 0) {  // an activation is under way: it decides when it ends
        idle_deferred_ = true;
        return;
      }
      idle_ = true;
      idle = idle_handler_;
    }
    BecomeIdle(idle);
  }).detach();
}

void SetServerIdleHandler(std::function<void()> handler) { ServerLock::Get().SetIdleHandler(std::move(handler)); }

}  // namespace qz::rpc

ULONG CoAddRefServerProcess() { return qz::rpc::ServerLock::Get().Adjust(1); }
ULONG CoReleaseServerProcess() { return qz::rpc::ServerLock::Get().Adjust(-1); }
