// The semaphore object.
#pragma once

#include "kernelobject.h"

namespace qz::kernel {

class SemaphoreObject final : public KernelObject {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : KernelObject(ObjectType::kSemaphore), count_(initial), maximum_(maximum) {}

  bool Ready(const ThreadState&, const WaitBlock&) override { return count_ > 0; }
  Take TryTake(ThreadState&, WaitBlock&) override;
  // Adds `n` unless that passes the maximum; *previous gets the count before. Takes the dispatcher lock.
  bool Add(LONG n, LONG* previous);

 private:
  LONG count_;  // dispatcher lock
  const LONG maximum_;
};

}  // namespace qz::kernel
