// The caller of the call a thread serves (see com/callcontext.h).
#include "com/callcontext.h"

#include <unistd.h>

namespace qz {

namespace {
thread_local const CallerIdentity* t_caller = nullptr;  // the innermost call from another process, if any
}  // namespace

CallerIdentity CurrentCaller() {
  if (t_caller) return *t_caller;
  CallerIdentity self;
  self.pid = getpid();
  self.uid = geteuid();
  self.gid = getegid();
  return self;
}

std::optional<CallerIdentity> RemoteCallerOn(const void* object) {
  if (!t_caller || !t_caller->remote || !object || t_caller->callee != object) return std::nullopt;
  return *t_caller;
}

CallerScope::CallerScope(const CallerIdentity& caller) : caller_(caller), previous_(t_caller) { t_caller = &caller_; }

CallerScope::~CallerScope() { t_caller = previous_; }

}  // namespace qz
