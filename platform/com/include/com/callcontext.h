// Who made the call this thread is serving. A call from another process comes with the account the kernel
// reported for its connection's peer (SO_PEERCRED): the call layer puts it on the thread that runs the call,
// for the call's duration, and a call that nests in it (a peer calling back while this thread waits for its
// own call) has its own caller until it returns. A call made inside the process, and any code that runs
// outside such a call (a worker thread, start-up), is the process's own: its effective account.
#pragma once

#include <sys/types.h>

namespace qz {

struct CallerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool remote = false;  // another process's call, as its connection's credentials say
};

// The caller of the call this thread serves; the process's own account (remote false) outside every call
// from another process.
CallerIdentity CurrentCaller();

// Makes `caller` the current caller of this thread while it lives (the call layer's, around each call it
// runs); the one it replaces comes back at its end.
class CallerScope {
 public:
  explicit CallerScope(const CallerIdentity& caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const CallerIdentity caller_;
  const CallerIdentity* const previous_;
};

}  // namespace qz
