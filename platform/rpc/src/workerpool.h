// The threads that run incoming calls and the releases that follow a peer's Release or death. A call never
// runs on the thread that is reading its connection: the thread that read it hands the reading on to the
// pool first, so a method may call back into the process it was called from (another thread reads) and a
// slow method delays nobody else. The pool grows while every thread is busy, up to kMaxThreads, and then
// queues.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qz::rpc {

class WorkerPool {
 public:
  static constexpr int kMaxThreads = 256;

  void Post(std::function<void()> task);

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // guarded by lock_
  int threads_ = 0;                           // guarded by lock_
  int idle_ = 0;                              // guarded by lock_
};

}  // namespace qz::rpc
