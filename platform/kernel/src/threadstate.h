// What the kernel keeps for each thread that uses it: its thread object (signalled when the thread ends),
// the mutexes it owns (abandoned if it ends holding them) and the exit code ExitThread gives it.
#pragma once

#include "kernelobject.h"

#include <vector>

namespace qz::kernel {

class MutexObject;
class ThreadObject;

class ThreadState {
 public:
  // The calling thread's record, made on first use. A thread started by CreateThread adopts the object its
  // creator made (AdoptObject before the first use); any other thread gets a new one.
  static ThreadState& Current();
  static void AdoptObject(Ref<ThreadObject> object);

  ThreadObject& object() { return *object_; }
  DWORD tid() const { return tid_; }

  std::vector<MutexObject*> owned;  // dispatcher lock; each holds a reference
  DWORD exit_code = 0;              // written by the thread itself

  ~ThreadState();

 private:
  ThreadState();

  DWORD tid_;
  Ref<ThreadObject> object_;
};

}  // namespace qz::kernel
