// The thread object: what a thread handle refers to. Signalled once the thread has ended.
#pragma once

#include "kernel/thread.h"
#include "kernelobject.h"

namespace qz::kernel {

class ThreadObject final : public KernelObject {
 public:
  ThreadObject() : KernelObject(ObjectType::kThread) {}

  bool Ready(const ThreadState&, const WaitBlock&) override { return exited; }
  Take TryTake(ThreadState&, WaitBlock&) override { return exited ? Take::kYes : Take::kNo; }

  std::atomic<DWORD> tid{0};
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};  // the level last set
  bool exited = false;                                 // dispatcher lock
  DWORD exit_code = STILL_ACTIVE;                      // dispatcher lock
};

}  // namespace qz::kernel
