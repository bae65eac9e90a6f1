// Events. EventBase is what the event calls see; EventObject is the unnamed event of this process (a named
// event is a NamedEventObject, namedeventobject.h).
#pragma once

#include "kernelobject.h"

namespace qz::kernel {

class EventBase : public KernelObject {
 public:
  using KernelObject::KernelObject;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  virtual void Pulse() = 0;
};

// The state is one word: signalled, how many wait blocks are linked to the event (watchers) and a count
// of the sets that signalled it (so a wait-any can tell that an event it looked at stayed unsignalled).
// While no wait is linked, a set and a wait that need not block change the word by compare-and-swap alone,
// without the dispatcher lock. A wait that has to look under the lock links first; from then on the word
// changes only under the lock, so what the engine sees there holds until it acts on it (a wait-all finds
// every object ready and takes them all in one step).
class EventObject final : public EventBase {
 public:
  EventObject(bool manual_reset, bool initial_state)
      : EventBase(ObjectType::kEvent), manual_reset_(manual_reset), state_(initial_state ? kSignalled : 0) {}

  static constexpr uint64_t kSignalled = 1;
  static constexpr uint64_t kWatcher = 2;                   // one linked wait block
  static constexpr uint64_t kWatchers = 0xFFFFFFFEull;      // the linked wait blocks
  static constexpr uint64_t kSetCount = uint64_t{1} << 32;  // one set that signalled it

  bool Ready(const ThreadState&, const WaitBlock&) override { return state_.load(std::memory_order_acquire) & kSignalled; }
  Take TryTake(ThreadState&, WaitBlock&) override;
  void WaitersChanged(int delta) override;
  // Each takes the dispatcher lock unless nobody waits.
  void Set() override {
    uint64_t s = state_.load(std::memory_order_acquire);
    while (!(s & kWatchers)) {
      if (s & kSignalled) return;
      if (state_.compare_exchange_weak(s, (s | kSignalled) + kSetCount, std::memory_order_acq_rel)) return;
    }
    SetWatched();
  }
  void Reset() override;
  void Pulse() override;

  // The lock-free side, for a wait that need not block: the state word now, and taking what it shows (false
  // when it changed meanwhile: look again).
  uint64_t State() const { return state_.load(std::memory_order_acquire); }
  bool TakeFrom(uint64_t seen) {
    return manual_reset_ || state_.compare_exchange_strong(seen, seen & ~kSignalled, std::memory_order_acq_rel);
  }
  // Gives back what TakeFrom took (a set of an auto-reset event; sets merge, so one that came meanwhile
  // leaves it as the dispatcher would have).
  void GiveBack() {
    if (!manual_reset_) Set();
  }

  // With the dispatcher lock held, for a wait-all that looks before it links (wait.cpp): Hold counts a watcher
  // in an unwatched word as `seen` showed it (false when it changed meanwhile), which sends every other
  // change of the event to the lock until LetGo puts back the word it held, with the signal taken or not.
  bool ManualReset() const { return manual_reset_; }
  bool Hold(uint64_t seen) { return state_.compare_exchange_strong(seen, seen + kWatcher, std::memory_order_acq_rel); }
  void LetGo(uint64_t seen, bool take) { state_.store(take && !manual_reset_ ? seen & ~kSignalled : seen, std::memory_order_release); }

 private:
  void SetWatched();  // Set when some wait is linked
  void Signal();  // signalled, counting the set when it was not

  const bool manual_reset_;
  std::atomic<uint64_t> state_;
};

}  // namespace qz::kernel
