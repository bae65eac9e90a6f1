// Who made the call this thread is serving. A call from another process comes with the account the kernel
// reported for its connection's peer (SO_PEERCRED): the call layer puts it on the thread that runs the call,
// for the call's duration, and a call that nests in it (a peer calling back while this thread waits for its
// own call) has its own caller until it returns. A call made inside the process, and any code that runs
// outside such a call (a worker thread, start-up), is the process's own: its effective account.
#pragma once

#include <sys/types.h>

#include <optional>

namespace qz {

struct CallerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool remote = false;  // another process's call, as its connection's credentials say
  // For another process's call: the interface pointer the call layer handed it to, the object the call was made
  // on (null before the call layer has found it).
  const void* callee = nullptr;
};

// The caller of the call this thread serves; the process's own account (remote false) outside every call
// from another process.
CallerIdentity CurrentCaller();

// The caller of the call this thread serves when another process made it on `object` itself (the interface
// pointer the call layer called); nothing for a call made inside the process, the process's own code among them
// while it serves another process's call on some other object. What an object grants per caller (a
// subscription only its subscriber may end) is decided on this.
std::optional<CallerIdentity> RemoteCallerOn(const void* object);

// Makes `caller` the current caller of this thread while it lives (the call layer's, around each call it
// runs); the one it replaces comes back at its end.
class CallerScope {
 public:
  explicit CallerScope(const CallerIdentity& caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

  // Names the object the call is made on, once the call layer has found it.
  void SetCallee(const void* callee) { caller_.callee = callee; }

 private:
  CallerIdentity caller_;
  const CallerIdentity* const previous_;
};

}  // namespace qz
