// Change notification: the armed RegNotifyChangeKeyValue requests of this process, and the watcher thread
// that signals them when a matching change is committed by any process.
//
// Every write transaction records what it changed in the store's change log and then bumps the shared
// change counter (store.h). The watcher thread runs only while requests are armed: it waits on the counter
// (a futex shared by every process, with a bounded wait as a safety net), reads the log entries after the
// oldest request's starting point, and signals and drops each request that an entry matches; a request that
// stays armed starts from the last entry read next time. A request whose starting point has already left the
// log is signalled, since what it missed cannot be told.
#pragma once

#include "kernel/handle.h"
#include "registry/registry.h"
#include "store.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qz::reg {

class Notifier {
 public:
  static Notifier& Instance();

  // Arms a request on the key at `path` (folded), counting changes after log entry `since`. The event
  // handle is duplicated, so the caller may close its own.
  DWORD Arm(HKEY key, const std::string& path, bool subtree, DWORD filter, HANDLE event, int64_t since);
  // A key handle was closed: its armed requests are signalled and dropped.
  void Closed(HKEY key);

 private:
  struct Request {
    HKEY key;
    std::string path;
    bool subtree;
    DWORD filter;
    HANDLE event;  // our duplicate; closed when the request fires
    int64_t since;
  };
  static bool Matches(const Request& r, const Change& c);
  static void Fire(Request& r);
  void Run();

  std::mutex mu_;
  std::condition_variable armed_;   // signalled when a request is added
  std::vector<Request> requests_;   // guarded by mu_
  bool running_ = false;            // guarded by mu_: the watcher thread exists
  int pid_ = 0;                     // guarded by mu_: the process the state belongs to (a forked child starts over)
};

}  // namespace qz::reg
