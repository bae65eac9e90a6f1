// The process's watch over idle connections: one thread waits (epoll) on the sockets of connections that
// nobody is reading, each armed for one frame, and hands a connection whose socket became readable to the
// worker pool to read. Readers arm it when they stop reading, so a connection costs no thread while idle and a
// caller can read its own reply.
//
// A thread that read a call and runs it stops reading too, but most calls are answered within microseconds,
// and then the thread reads on: arming and disarming the watch around each would cost more than the call.
// Such a run is only noted (NoteRun); while runs are noted the watcher looks every kRunCheckMs and arms the
// connections whose runs are still going, so a frame sent meanwhile (another thread's call, a release) waits
// about that long at most, however long the run takes. Arming looks at the socket as it stands: a frame that
// came before is heard at once. After a period without runs the watcher sleeps until the next one wakes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qz::rpc {

class Connection;

class Watcher {
 public:
  // The one watcher (made on first use, never destroyed: its thread may run while the process exits).
  static Watcher& Get();

  // Watches fd for conn, not armed yet; the key names it in the calls below. 0 once CloseAll ran: the
  // process is exiting and takes no new connection.
  uint64_t Add(int fd, std::weak_ptr<Connection> conn);
  // Armed, the next readable (or closed) socket hands the connection to the pool once; disarmed, nothing.
  void Arm(int fd, uint64_t key, bool armed);
  // Before the socket is closed.
  void Remove(int fd, uint64_t key);
  // A thread began to run a call it read, the connection unarmed (see above).
  void NoteRun() {
    runs_.fetch_add(1);
    if (asleep_.load() && asleep_.exchange(false)) Wake();
  }
  // The connections still alive, for the process to close as it exits; later Adds fail.
  std::vector<std::shared_ptr<Connection>> CloseAll();

 private:
  static constexpr int kRunCheckMs = 1;

  Watcher();
  void Run();
  void Wake();
  // Arms every connection whose run is still going; at the next check again when a run began since the last.
  bool WatchRuns(uint64_t* runs_seen);

  int epoll_fd_ = -1;
  int wake_fd_ = -1;                // an eventfd in the epoll set (key 0): NoteRun wakes the watcher with it
  std::atomic<uint64_t> runs_{0};   // runs noted so far
  std::atomic<bool> asleep_{true};  // the watcher waits without checking runs
  std::mutex lock_;
  uint64_t next_key_ = 1;                                             // guarded by lock_
  bool closed_ = false;                                               // guarded by lock_
  std::unordered_map<uint64_t, std::weak_ptr<Connection>> watched_;  // guarded by lock_
  std::vector<std::shared_ptr<Connection>> checked_;                  // the watcher thread's, for WatchRuns
};

}  // namespace qz::rpc
