// The worker threads of incoming calls (see workerpool.h).
#include "workerpool.h"

#include <thread>

namespace qz::rpc {

void WorkerPool::Post(std::function<void()> task) {
  bool spawn = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    // Every idle thread takes one queued task; a task beyond those gets a thread of its own, so a call that
    // waits for a nested call never waits for a thread the nested call needs.
    if (tasks_.size() > static_cast<size_t>(idle_) && threads_ < kMaxThreads) {
      ++threads_;
      spawn = true;
    }
  }
  if (spawn) {
    std::thread([this] { Run(); }).detach();
  } else {
    ready_.notify_one();
  }
}

void WorkerPool::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    while (tasks_.empty()) {
      ++idle_;
      ready_.wait(guard);
      --idle_;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    guard.unlock();
    task();
    task = nullptr;  // what the task held is released before the thread waits again
    guard.lock();
  }
}

}  // namespace qz::rpc
