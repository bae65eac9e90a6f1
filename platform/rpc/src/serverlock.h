// The lock count of a local server: the objects its clients hold (exported entries other than class
// objects), plus explicit locks (CoAddRefServerProcess, and IClassFactory::LockServer from a client). When
// an unlock brings it to zero and the host installed an idle handler (a plain local server, which ends when
// its last client leaves), the process's published class objects are suspended, so that new activations
// start a new server instead of reaching one that is about to exit, and the handler runs.
//
// An activation pins the server from making the object to writing its answer (the export counts the
// object): a count that reaches zero meanwhile makes the server idle only when the last pin goes, and once
// the server is idle no pin is taken, so the activation answers CO_E_SERVER_STOPPING and the client starts
// a new server (a refused pin withdraws the links first, so the client's next look cannot find this server
// again). Without the pin, an activation that reached a server between its last release and its suspension
// got an object of a process about to exit. A call to a class object (CreateInstance, LockServer) pins the
// server the same way, so a LockServer(FALSE) that makes the server idle is answered before the server ends.
//
// A server that publishes a class and is never locked (the client that started it died first, or reached
// another server) counts as idle once ServerStartTimeout has passed since it published, so it does not
// stay forever without clients.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace qz::rpc {

class ServerLock {
 public:
  static ServerLock& Get();

  ULONG Adjust(int delta);
  // False once the server went idle; otherwise it stays up at least until the matching Unpin.
  bool Pin();
  void Unpin();
  void SetIdleHandler(std::function<void()> handler);
  // Starts (once) the wait for the first lock after the first class was published.
  void WatchForFirstClient();

 private:
  void BecomeIdle(const std::function<void()>& handler);

  std::mutex lock_;
  int64_t count_ = 0;                   // guarded by lock_
  std::function<void()> idle_handler_;  // guarded by lock_
  bool ever_locked_ = false;            // guarded by lock_
  bool idle_ = false;                   // guarded by lock_: the handler ran
  int pins_ = 0;                        // guarded by lock_: activations under way
  bool idle_deferred_ = false;          // guarded by lock_: the server went idle while pinned
  void* first_lock_ = nullptr;          // guarded by lock_: event set at the first lock (a HANDLE)
};

}  // namespace qz::rpc
