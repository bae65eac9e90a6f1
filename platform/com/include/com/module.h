// The per-library module: every shared library, and every program, has exactly one Module, reached through
// ThisModule(). Its lock count is the number of live objects and explicit locks (class-factory LockServer)
// of that library; DllCanUnloadNow reports S_OK only at zero.
#pragma once

#include "base/types.h"

#include <atomic>

namespace qz {

class Module {
 public:
  LONG Lock() { return ++locks_; }
  LONG Unlock() { return --locks_; }
  LONG GetLockCount() const { return locks_.load(); }

 private:
  std::atomic<LONG> locks_{0};
};

// Hidden visibility gives each library (and the program) its own copy of this function and of its static,
// so code in a library always counts on that library's module.
__attribute__((visibility("hidden"))) inline Module& ThisModule() {
  static Module module;
  return module;
}

}  // namespace qz
