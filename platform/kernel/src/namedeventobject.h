// Named events, shared between the processes of the machine.
//
// Each name has a small file in the named-object directory (statedirectory.h), mapped by every process
// that holds the name; its words are the event's state:
//   state        1 while signalled
//   change       a futex word bumped by every set and pulse; waiters sleep on it across processes
//   sleepers     how many threads sleep on `change` (a set makes the wake-up call only when some do; one
//                left high by a process that died costs only needless wake-up calls)
//   pulse, taken pulse generations: a pulse releases the waiters that were waiting when it came (every one
//                for a manual-reset event; for an auto-reset event the one that moves `taken` to it)
// An auto-reset event is taken by compare-and-swap of `state`, so one set releases exactly one waiter in
// all processes together.
//
// Lifetime follows the handles: each process holding the name keeps a shared (read) lock on the file. A
// process that opens the name tries for an exclusive lock, under a directory-wide creation lock: getting
// it means no process holds the name (any file left there is from a process that has ended), so the event
// is made afresh in its initial state, or, for OpenEvent, does not exist.
#pragma once

#include "eventobject.h"

#include <string>

namespace qz::kernel {

class NamedEventObject final : public EventBase {
 public:
  // Opens the event of that name, or with `create` makes it when no process holds it. *existed tells which.
  // Null with the last error on failure.
  static Ref<NamedEventObject> Open(const char16_t* name, bool create, bool manual_reset, bool initial_state,
                                    bool* existed);
  ~NamedEventObject() override;

  bool IsShared() const override { return true; }
  const void* ChangeWord() const override;
  uint32_t ChangeValue() const override;
  void BeginWait(WaitBlock& block) override;
  bool Ready(const ThreadState& thread, const WaitBlock& block) override;
  Take TryTake(ThreadState& thread, WaitBlock& block) override;
  void Untake(WaitBlock& block) override;
  void SleepBegin() override;
  void SleepEnd() override;

  void Set() override;
  void Reset() override;
  void Pulse() override;
  // A wait that begins and ends now, outside the dispatcher: takes the event if it is signalled.
  bool TakeNow();

  // The segment's words, by index.
  enum Word : int { kMagic, kVersion, kKind, kFlags, kState, kChange, kPulse, kTaken, kNameLength, kSleepers, kWordCount };

 private:
  NamedEventObject(std::string key, int fd, uint32_t* words);
  uint32_t* WordAddress(Word w) const { return words_ + w; }
  void Bump();

  const std::string key_;  // the file name: the key of the process's table of named events
  const int fd_;           // holds the shared lock while the object lives
  uint32_t* const words_;  // the mapped segment
  const bool manual_reset_;
};

}  // namespace qz::kernel
