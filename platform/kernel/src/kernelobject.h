// The base of every kernel object, the reference that holds one, and the records a wait links into the
// objects it waits on.
//
// Locking: one process-wide dispatcher lock (dispatcher.h) guards the state of every object (signalled
// flags, counts, owners, waiter lists) and every wait in progress; an unnamed event nobody waits on also
// changes without it (eventobject.h). The handle table and the named-object
// table have their own locks; neither is ever held while the dispatcher lock is taken, and no object's last
// reference is dropped while the dispatcher lock is held unless that object's destructor takes no lock.
#pragma once

#include "base/types.h"
#include "kernel/wait.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace qz::kernel {

enum class ObjectType : uint8_t { kEvent, kNamedEvent, kSemaphore, kMutex, kTimer, kThread, kProcess };

class KernelObject;
class ThreadState;
struct Waiter;

// An owning pointer to a reference-counted object.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(T* p, bool add_ref = true) : p_(p) {
    if (p_ && add_ref) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// Takes a reference that a freshly made object already holds.
template <class T>
Ref<T> Adopt(T* p) {
  return Ref<T>(p, false);
}

// What a wait takes from an object.
enum class Take : uint8_t { kNo, kYes, kAbandoned };

// One object of one wait: the link of the waiter into the object's list of waiters. Lives in the Waiter,
// which sets up only the blocks it uses (so a wait does not clear all 64).
struct WaitBlock {
  KernelObject* object;
  Waiter* waiter;
  WaitBlock* prev;  // in object's waiter list (dispatcher lock)
  WaitBlock* next;
  bool linked;
  // Named events: the pulse generation when the wait began, and what this wait took (for undoing it).
  uint32_t pulse_seen;
  uint8_t took;
  // Named events: whether the change word still held change_seen when this wait took the signal.
  bool own_change;
  // Shared objects: the change word's value the wait read before it looked at the object; it sleeps on it.
  uint32_t change_seen;
};

class KernelObject {
 public:
  explicit KernelObject(ObjectType type) : type_(type) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // For tables that point at objects without owning them: fails once the count has reached zero.
  bool TryAddRef() {
    uint32_t n = refs_.load(std::memory_order_relaxed);
    while (n != 0)
      if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    return false;
  }

  ObjectType type() const { return type_; }

  // The handle table counts the handles open to the object. When the last one closes the object lets go
  // of what it keeps only for its handles (an armed timer leaves the timer queue). Called with no lock held.
  void HandleOpened() { handles_.fetch_add(1, std::memory_order_relaxed); }
  void HandleClosed() {
    if (handles_.fetch_sub(1, std::memory_order_acq_rel) == 1) LastHandleClosed();
  }

  // ---- called with the dispatcher lock held -------------------------------------------------------------
  // Whether a wait by `thread` would be satisfied now, taking nothing. Used for the local objects of a
  // wait-all before anything is taken.
  virtual bool Ready(const ThreadState& thread, const WaitBlock& block) = 0;
  // Checks and takes in one step what a satisfied wait takes.
  virtual Take TryTake(ThreadState& thread, WaitBlock& block) = 0;
  // A wait linked (delta 1) or unlinked (-1) one of its blocks to the object.
  virtual void WaitersChanged(int /*delta*/) {}
  // Objects shared with other processes: their state changes without the dispatcher lock, so a waiter
  // sleeps on their change word as well and looks again when it moves.
  virtual bool IsShared() const { return false; }
  virtual const void* ChangeWord() const { return nullptr; }
  virtual uint32_t ChangeValue() const { return 0; }
  // Shared objects: a wait on the object begins / a wait-all gives back what TryTake took. A give-back that
  // finds the change word moved only by this wait's take since block.change_seen was read sets change_seen
  // to the word it leaves: the wait looked at everything after its own change, so it sleeps on that value
  // instead of waking at once, looking again and giving back again for as long as it is blocked.
  virtual void BeginWait(WaitBlock&) {}
  virtual void Untake(WaitBlock&) {}
  // Shared objects: a waiter goes to sleep on the change word / is awake again (no lock needed).
  virtual void SleepBegin() {}
  virtual void SleepEnd() {}

  WaitBlock* waiters_head = nullptr;  // dispatcher lock; first to wait first
  WaitBlock* waiters_tail = nullptr;  // dispatcher lock

 protected:
  virtual void LastHandleClosed() {}

 private:
  std::atomic<uint32_t> refs_{1};
  std::atomic<uint32_t> handles_{0};
  const ObjectType type_;
};

// One thread's wait in progress. Lives on the waiting thread's stack; other threads touch it only under
// the dispatcher lock, and the waiter leaves as soon as `done` reads 1.
struct Waiter {
  ThreadState* thread = nullptr;
  uint32_t count = 0;
  bool wait_all = false;
  bool has_shared = false;
  DWORD result = WAIT_FAILED;         // dispatcher lock; final once done is 1
  uint64_t deadline = UINT64_MAX;     // virtual-clock deadline, or none (dispatcher lock)
  uint64_t deadline_seq = 0;          // order among equal deadlines
  std::atomic<uint32_t> done{0};      // futex word: 1 once the wait has its result
  int wake_fd = -1;                   // a wait that watches a descriptor: its thread's eventfd, which it
                                      // polls with the descriptor and which a completion writes; else -1
  WaitBlock blocks[MAXIMUM_WAIT_OBJECTS];
};

}  // namespace qz::kernel
