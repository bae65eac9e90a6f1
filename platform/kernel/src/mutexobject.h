// The mutex object: owner, recursion and the abandoned mark.
#pragma once

#include "kernelobject.h"

namespace qz::kernel {

class MutexObject final : public KernelObject {
 public:
  MutexObject() : KernelObject(ObjectType::kMutex) {}

  bool Ready(const ThreadState& thread, const WaitBlock&) override { return !owner_ || owner_ == &thread; }
  Take TryTake(ThreadState& thread, WaitBlock&) override;
  // One level of ownership less; false when `thread` is not the owner. Dispatcher lock held.
  bool ReleaseBy(ThreadState& thread);
  // The owner ended holding the mutex. Dispatcher lock held; the caller drops the owner's reference.
  void Abandon();

 private:
  ThreadState* owner_ = nullptr;  // dispatcher lock
  uint32_t recursion_ = 0;        // dispatcher lock
  bool abandoned_ = false;        // dispatcher lock; reported to the next wait that takes it
};

}  // namespace qz::kernel
