// The waitable timer object. Its schedule lives in the dispatcher's timer queue while it is armed.
#pragma once

#include "kernelobject.h"

#include <utility>

namespace qz::kernel {

class TimerObject final : public KernelObject {
 public:
  explicit TimerObject(bool manual_reset) : KernelObject(ObjectType::kTimer), manual_reset_(manual_reset) {}

  bool Ready(const ThreadState&, const WaitBlock&) override { return signalled; }
  Take TryTake(ThreadState&, WaitBlock&) override;

  // Arms the timer: not signalled, first due at `due` on the monotonic line (or at the wall-clock time
  // `due_wall` when `wall` is set; `due` is then its current place), again every `period_ms` after.
  void Arm(uint64_t due, bool wall, uint64_t due_wall, uint32_t period_ms);
  void Cancel();
  // The due time has come (dispatcher lock held): signal, then take the next period or leave the queue.
  void Fire(uint64_t now);
  // Places a wall-clock due time on the monotonic line again (dispatcher lock held).
  void PlaceWallClockDue(uint64_t monotonic_now, uint64_t wall_now);

  const bool manual_reset_;
  bool signalled = false;                 // dispatcher lock
  bool armed = false;                     // dispatcher lock
  uint64_t due = 0;                       // dispatcher lock; monotonic nanoseconds
  bool wall_due = false;                  // dispatcher lock; first due time given as a wall-clock time
  uint64_t due_wall = 0;                  // dispatcher lock; FILETIME ticks
  uint32_t period_ms = 0;                 // dispatcher lock
  bool queued = false;                    // dispatcher lock; in the timer queue (which holds a reference)
  std::pair<uint64_t, uint64_t> queue_key{};  // dispatcher lock; place in the queue

 protected:
  void LastHandleClosed() override;
};

}  // namespace qz::kernel
