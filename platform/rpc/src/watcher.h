// The process's watch over idle connections: one thread waits (epoll) on the sockets of connections that
// nobody is reading, each armed for one frame, and hands a connection whose socket became readable to the
// worker pool to read. Readers arm it when they stop reading, so a connection costs no thread while idle and a
// caller can read its own reply.
#pragma once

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
  // The connections still alive, for the process to close as it exits; later Adds fail.
  std::vector<std::shared_ptr<Connection>> CloseAll();

 private:
  Watcher();
  void Run();

  int epoll_fd_ = -1;
  std::mutex lock_;
  uint64_t next_key_ = 1;                                             // guarded by lock_
  bool closed_ = false;                                               // guarded by lock_
  std::unordered_map<uint64_t, std::weak_ptr<Connection>> watched_;  // guarded by lock_
};

}  // namespace qz::rpc
