// Per-thread message queues (see messagequeue.h).
#include "messagequeue.h"

#include "windowtable.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qz::user {
namespace {

// Set once the thread's queue has ended; plain data, so it can still be read while the thread's other
// thread-local objects are being destroyed.
thread_local bool t_queue_ended = false;

// Ends the thread's queue when the thread ends (thread-local objects are destroyed before the kernel's thread
// object is signalled, so whoever waits for the thread sees the queue ended).
struct QueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~QueueHolder() {
    t_queue_ended = true;
    if (queue) queue->End();
  }
};

thread_local QueueHolder t_queue;

bool Passes(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

}  // namespace

std::shared_ptr<MessageQueue> MessageQueue::Current() {
  if (t_queue_ended) {
    // A call from the destructor of another thread-local object, after this thread's queue ended: a queue
    // that is ended already still lets the thread send and wait, and nothing is delivered to it.
    auto late = std::make_shared<MessageQueue>();
    late->End();
    return late;
  }
  if (!t_queue.queue) t_queue.queue = std::make_shared<MessageQueue>();
  return t_queue.queue;
}

void MessageQueue::Post(const MSG& msg) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  posted_.push_back(msg);
  wake_.notify_all();
}

void MessageQueue::PostQuit(int exitCode, DWORD time, POINT pt) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  quit_ = true;
  quit_message_ = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(exitCode)), 0, time, pt};
  wake_.notify_all();
}

bool MessageQueue::Deliver(const std::shared_ptr<SentMessage>& sent) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  incoming_.push_back(sent);
  wake_.notify_all();
  return true;
}

void MessageQueue::Answer(const std::shared_ptr<SentMessage>& sent, bool delivered, LRESULT result) {
  MessageQueue& sender = *sent->sender;
  std::lock_guard lock(sender.mutex_);
  sent->done = true;
  sent->delivered = delivered;
  sent->result = result;
  sender.wake_.notify_all();
}

void MessageQueue::Run(const std::shared_ptr<SentMessage>& sent) {
  LRESULT result = 0;
  const bool delivered = CallProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam, &result);
  Answer(sent, delivered, result);
}

bool MessageQueue::RunIncoming(std::unique_lock<std::mutex>& lock) {
  if (incoming_.empty()) return false;
  auto next = std::move(incoming_.front());
  incoming_.pop_front();
  lock.unlock();
  Run(next);
  lock.lock();
  return true;
}

void MessageQueue::AwaitReply(const std::shared_ptr<SentMessage>& sent) {
  std::unique_lock lock(mutex_);
  while (!sent->done) {
    if (RunIncoming(lock)) continue;
    wake_.wait(lock);
  }
}

void MessageQueue::ForgetWindow(HWND hwnd) {
  std::vector<std::shared_ptr<SentMessage>> failed;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(posted_, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    for (auto it = incoming_.begin(); it != incoming_.end();) {
      if ((*it)->hwnd == hwnd) {
        failed.push_back(std::move(*it));
        it = incoming_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& sent : failed) Answer(sent, false, 0);
}

bool MessageQueue::Take(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove, bool wait) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (RunIncoming(lock)) continue;
    auto it = std::find_if(posted_.begin(), posted_.end(),
                           [&](const MSG& m) { return Passes(m, hwnd, filterMin, filterMax); });
    if (it != posted_.end()) {
      *msg = *it;
      if (remove) posted_.erase(it);
      return true;
    }
    if (quit_) {
      *msg = quit_message_;
      if (remove) quit_ = false;
      return true;
    }
    if (!wait) return false;
    wake_.wait(lock);
  }
}

void MessageQueue::End() {
  std::deque<std::shared_ptr<SentMessage>> failed;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    posted_.clear();
    quit_ = false;
    failed.swap(incoming_);
  }
  for (auto& sent : failed) Answer(sent, false, 0);
}

}  // namespace qz::user
