// The message queue of one thread: the messages posted to its windows (and its WM_QUIT), and the messages
// other threads send to its windows, which the thread runs when it next calls GetMessageW or PeekMessageW,
// or while it waits for a message it sent itself. A queue ends with its thread: what is posted to it after
// that is dropped, and what is sent to it fails at once, so no sender waits for a thread that is gone.
//
// Locks: each queue's mutex is a leaf: it is taken after the window table's lock when both are needed, no two
// queues' mutexes are ever held together, and none is held while a window procedure runs.
#pragma once

#include "user/user.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace qz::user {

class MessageQueue;

// A message one thread sends to a window of another, waiting for its result.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<MessageQueue> sender;  // its mutex guards the three fields below
  bool done = false;
  bool delivered = false;  // false: the window or its thread went away first
  LRESULT result = 0;
};

class MessageQueue {
 public:
  // The calling thread's queue, made on first use and ended when the thread ends.
  static std::shared_ptr<MessageQueue> Current();

  // Queues a posted message (dropped once the queue has ended).
  void Post(const MSG& msg);
  // Sets the quit flag: WM_QUIT is taken once no other posted message the filters let through is waiting.
  void PostQuit(int exitCode, DWORD time, POINT pt);
  // Hands a sent message to this queue's thread; false when the queue has ended.
  bool Deliver(const std::shared_ptr<SentMessage>& sent);
  // Waits, on the calling thread's own queue, until `sent` is answered, running the messages other threads
  // send to this thread meanwhile.
  void AwaitReply(const std::shared_ptr<SentMessage>& sent);
  // Drops the posted messages of a destroyed window and fails the messages still waiting to be sent to it.
  void ForgetWindow(HWND hwnd);

  // The owner's side of GetMessageW / PeekMessageW: runs waiting sent messages, then takes (or, without
  // `remove`, copies) the first posted message that passes the filters; with `wait`, blocks until there is
  // one. False only without `wait` when none is there.
  bool Take(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove, bool wait);

  // Ends the queue (its thread is ending).
  void End();

 private:
  // Runs one sent message on this thread and answers its sender.
  static void Run(const std::shared_ptr<SentMessage>& sent);
  static void Answer(const std::shared_ptr<SentMessage>& sent, bool delivered, LRESULT result);
  // With lock (on mutex_) held: runs the oldest message sent to this thread, if there is one, with the lock
  // let go meanwhile; true when it ran one.
  bool RunIncoming(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;                        // a message arrived, or a sent message was answered
  std::deque<MSG> posted_;                              // guarded by mutex_
  std::deque<std::shared_ptr<SentMessage>> incoming_;   // guarded by mutex_
  bool quit_ = false;                                   // guarded by mutex_
  MSG quit_message_{};                                  // guarded by mutex_
  bool ended_ = false;                                  // guarded by mutex_
};

}  // namespace qz::user
