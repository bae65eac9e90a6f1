// Named events, shared between the processes of the machine.
//
// Each name has a small file in the named-object directory (statedirectory.h), mapped by every process
// that holds the name; its words are the event's state:
//   gate         64 bits (words 4 and 5): bit 0 is 1 while signalled, bits 1-31 count every set that
//                signals it and every pulse, bits 32-63 count the threads asleep on the gate's low word.
//                Waiters sleep on the low word across processes. Signalling, moving the count and learning
//                whether anyone sleeps are one atomic step, so a set touches the segment only once: the
//                waiter it releases may take the event and close the last handle of this process at once. A
//                set that finds the event signalled changes nothing and only reads the gate. A sleeper count
//                left high by a process that died costs only needless wake-up calls.
//   pulse, taken pulse generations: a pulse releases the waiters that were waiting when it came (every one
//                for a manual-reset event; for an auto-reset event the one that moves `taken` to it)
// An auto-reset event is taken by compare-and-swap of the gate, so one set releases exactly one waiter in
// all processes together.
#pragma once

#include "eventobject.h"
#include "eventrequests.h"
#include "futex.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qz::kernel {

struct NamedTable;  // the process's open named events (namedeventobject.cpp)

class NamedEventObject final : public EventBase {
 public:
  // Where the files are, and who holds a name:
  // - The site's accounts (root and the members of the site-account group, base/statefiles.h InSiteAccountGroup)
  //   share one directory, site/ in the named-object directory (statedirectory.h): 2770, setgid, of the site-account
  //   group, so only they make entries there, and every event file and its lock file are 0660 of that group. Each of
  //   their processes maps an event read-write and sets, resets, pulses and waits on the segment itself, whichever
  //   account made it: a set is the one atomic step and one wake-up, as within one account. A process holds a name by
  //   a shared open-file lock on the name's byte (HoldSlot) of the directory's lock file (.lock); the name lives
  //   while any process of any site account holds it, so a maker that ended and starts again finds the object its
  //   waiters still hold; the last holder out removes the file (one killed leaves it, to be replaced). A name
  //   another process holds is opened without the creation lock below (OpenHeld in the .cpp). A name none
  //   holds is made afresh, in its initial state, under the directory's one creation lock (byte 0 of .lock), so two
  //   accounts making one name at once make one object: in a new file filled before it is renamed into place, so that
  //   nobody sees a segment being made, and whatever stale file stands at the name is replaced rather than reused.
  // - Every other account of the group (an operator) cannot enter site/. It keeps the names it makes in a directory
  //   of its own (base/statefiles.h AccountDirectory; hold and creation locks in its own .lock, 0600). A name a site
  //   process holds is looked up and changed through requests to the site's processes (eventrequests.h): set and
  //   pulse, which wake its waiters and take no set from them (its reset is refused). Such a handle cannot be
  //   waited on (ERROR_ACCESS_DENIED): it keeps nothing of the event but its name. Only when no site process holds
  //   the name is it the operator's own.
  //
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

  // The one touch of the segment (see above). Nothing of the object is read after it either: the gate's
  // address is taken first, and the wake-up call after the signal needs no mapping.
  void Set() override {
    if (!writable_) {
      Change(EventOp::kSet);
      return;
    }
    const void* const gate = WordAddress(kGate);
    const uint64_t before = Signal(Gate());
    if (!(before & kSignalled)) WakeSleepers(gate, before);
  }
  void Reset() override;
  void Pulse() override;
  // A wait that begins and ends now, outside the dispatcher: takes the event if it is signalled.
  bool TakeNow() {
    if (manual_reset_) return (Gate().load() & kSignalled) != 0;
    return TakeSignal(Gate());
  }
  // A set, reset or pulse as the event calls make it: false with the last error when the site's processes did
  // not apply it (a handle of a site's name in an operator's process, and none of them holds the name any more,
  // or they refused this process).
  bool Change(EventOp op);
  // Whether this process maps the event (else it reaches a site's name through requests only).
  bool writable() const { return writable_; }
  // Whether the handle may be waited on: it maps the event.
  bool waitable() const { return writable_; }
  // What a listener of this process applies for an operator's process (eventrequests.h): the object of that
  // name this process holds in the site's directory (in that file, when device or inode is given), or null.
  static Ref<NamedEventObject> Served(const std::string& key, uint64_t device, uint64_t inode);
  // Applies the request of a site's process (`from_site`) or an operator's to the segment; a change that may
  // release sleepers leaves in *wake whom to wake, which the caller does once it answered (eventrequests.h
  // ApplyEventRequest). An operator's pulse leaves a signalled event as it is: the set is its waiter's.
  struct Wake {
    const void* gate = nullptr;
    uint64_t before = 0;
  };
  EventAnswer Apply(const EventRequest& request, bool from_site, Wake* wake);
  // After a change of the gate that returned `before`: wakes the sleepers it counted. Only the address is
  // used, never read: the kernel answers a mapping that is gone with an error.
  static void WakeSleepers(const void* gate, uint64_t before) {
    if (gate && (before & kSleepersMask)) FutexWake(gate, INT_MAX, true);
  }

  // The segment's words, by index.
  enum Word : int { kMagic, kVersion, kKind, kFlags, kGate, kGateHigh, kPulse, kTaken, kNameLength, kWordCount };
  // The gate's parts.
  static constexpr uint64_t kSignalled = 1;
  static constexpr uint32_t kChangeStep = 2;
  static constexpr uint64_t kSleeper = uint64_t{1} << 32;
  static constexpr uint64_t kSleepersMask = ~uint64_t{0xFFFFFFFF};

  // The gate of a segment (8-byte aligned: the mapping is page aligned).
  static std::atomic_ref<uint64_t> GateOf(uint32_t* words) {
    static_assert(std::endian::native == std::endian::little, "the futex word is the gate's low half");
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(words + kGate));
  }
  // Signals and moves the count in one step, unless it is signalled already (then nothing changes, and no
  // waiter can have decided anything that the set would change); the gate as it was.
  static uint64_t Signal(std::atomic_ref<uint64_t> gate) {
    uint64_t g = gate.load(std::memory_order_acquire);
    while (!(g & kSignalled) && !gate.compare_exchange_weak(g, (g & kSleepersMask) | SignalledWord(g))) {
    }
    return g;
  }
  // The futex word a signal leaves in a gate that was `before`.
  static uint32_t SignalledWord(uint64_t before) { return static_cast<uint32_t>(before + kChangeStep) | kSignalled; }
  // Takes the signal if it is there; *before is the gate as it was.
  static bool TakeSignal(std::atomic_ref<uint64_t> gate, uint64_t* before) {
    uint64_t g = gate.load();
    while (g & kSignalled) {
      if (gate.compare_exchange_weak(g, g & ~kSignalled)) {
        *before = g;
        return true;
      }
    }
    return false;
  }
  static bool TakeSignal(std::atomic_ref<uint64_t> gate) {
    uint64_t before;
    return TakeSignal(gate, &before);
  }

 private:
  struct Place {
    std::string key;        // the file name: the key of the process's table of named events
    std::string path;       // the file's path (empty: a site's name reached through requests)
    std::string objects;    // the named-object directory (for a name reached through requests)
    int fd = -1;            // the file (-1: a site's name reached through requests)
    uint32_t* words = nullptr;
    bool writable = false;  // mapped for writing: every mapped event
    bool site = false;      // from the site's directory: served to operators
    int hold_fd = -1;       // the directory's lock file, with this name's byte shared-locked
    off_t hold_slot = 0;
    uint64_t device = 0, inode = 0;
  };
  explicit NamedEventObject(Place place);
  // Lets go of the name's byte of the lock file, and removes the file when this was its last holder.
  void LetGo();
  // Open's part for a site account's process, and for another account's own names (under the table's lock
  // and the directory's creation lock).
  static Ref<NamedEventObject> OpenSite(NamedTable& table, const std::string& key, const std::string& utf8,
                                        bool create, bool manual_reset, bool initial_state, bool* existed);
  static Ref<NamedEventObject> OpenOwnLocked(NamedTable& table, const std::string& key, const std::string& utf8,
                                             const std::string& own, bool create, bool manual_reset,
                                             bool initial_state, bool* existed);
  // The auto-reset take and its undoing.
  Take TakeHere(WaitBlock& block);
  void UntakeHere(WaitBlock& block);
  // A request to the site's processes for a name this process reaches through them; its answer (kNotHeld
  // when none answered).
  EventAnswer Ask(EventOp op) const;
  uint32_t* WordAddress(Word w) const { return words_ + w; }
  std::atomic_ref<uint32_t> WordAt(Word w) const { return std::atomic_ref<uint32_t>(words_[w]); }
  std::atomic_ref<uint64_t> Gate() const { return GateOf(words_); }
  // Moves the count (signalled or not as it is) and wakes the sleepers.
  void Bump() {
    uint64_t g = Gate().load(std::memory_order_relaxed);
    while (!Gate().compare_exchange_weak(g, (g & kSleepersMask) | static_cast<uint32_t>(g + kChangeStep))) {
    }
    WakeSleepers(WordAddress(kGate), g);
  }

  const Place place_;
  uint32_t* const words_;  // the mapped segment
  const bool manual_reset_;
  const bool writable_;
};

}  // namespace qz::kernel
