// The process's handle table. A handle encodes a slot and the slot's generation, so a handle that was
// closed (even when its slot has been reused) is refused rather than reaching another object.
//
// Slots live in chunks that are never moved or freed, so a look-up reads them without the table's lock:
// Peek gives the object without taking a reference, for a call made on a handle its caller keeps open for
// the call (as every call on a handle must: closing a handle while another thread uses it is the caller's
// race). A wait that blocks, and any call that keeps the object, takes a reference with Lookup, under the
// lock that Close takes too.
#pragma once

#include "base/hresult.h"
#include "base/lasterror.h"
#include "kernel/handle.h"
#include "kernelobject.h"

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace qz::kernel {

class HandleTable {
 public:
  // The one table: constant-initialised (all zero) with the library, so a look-up needs no guard and no
  // pointer to follow, and never destroyed, so a handle closed from another library's clean-up at exit still
  // finds it.
  static HandleTable& Get();

  // A new handle holding its own reference to the object; null with ERROR_NOT_ENOUGH_MEMORY when full.
  HANDLE Insert(const Ref<KernelObject>& object);
  template <class T>
  HANDLE Insert(const Ref<T>& object) {
    return Insert(Ref<KernelObject>(object.get()));
  }
  // The object behind an open handle, or null.
  Ref<KernelObject> Lookup(HANDLE handle);
  // The same without a reference and without the lock: valid while the caller keeps the handle open.
  KernelObject* Peek(HANDLE handle) const {
    const uint64_t v = reinterpret_cast<uintptr_t>(handle);
    const uint32_t index = static_cast<uint32_t>(v >> 2) - 1;  // handles: ((generation << 32) | (index + 1)) << 2
    if ((v & 3) != 0 || index >= kMaxSlots) return nullptr;
    const Slot* chunk = index < kChunkSize ? first_ : chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    if (!chunk) return nullptr;
    const Slot& s = chunk[index & (kChunkSize - 1)];
    KernelObject* object = s.object.load(std::memory_order_acquire);
    if (!object || s.reuses.load(std::memory_order_acquire) + 1 != static_cast<uint32_t>(v >> 34)) return nullptr;
    return object;
  }
  // The objects behind `count` handles, looked up together; false (and no references) when one is not open.
  bool LookupAll(const HANDLE* handles, uint32_t count, Ref<KernelObject>* objects);
  // Closes the handle; false when it was not open.
  bool Close(HANDLE handle);

 private:
  static constexpr uint32_t kChunkBits = 10;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint32_t kMaxSlots = 1u << 24;

  // Written under mutex_; read by Peek without it: the object first, then the generation (a closed slot
  // gets its new generation before a new object is stored in it). The generation in a handle is `reuses`
  // + 1, so a slot never used is all zero, and so is the unused table (no space in the library's file).
  struct Slot {
    std::atomic<KernelObject*> object{nullptr};  // holds a reference while the handle is open
    std::atomic<uint32_t> reuses{0};             // times the slot was closed, wrapping
  };
  Slot* SlotAt(uint32_t index) const;

  std::mutex mutex_;
  // The first chunk is part of the table, so a look-up among a process's first 1024 handles reads no chunk
  // pointer; the others are made as needed, their pointers inside the table (128 KB), so a look-up goes
  // from the table to its chunk in one step. chunks_[0] stays null.
  Slot first_[kChunkSize];
  std::atomic<Slot*> chunks_[kMaxSlots / kChunkSize]{};
  uint32_t used_ = 0;           // mutex_; slots ever handed out
  std::vector<uint32_t> free_;  // mutex_; indexes of closed slots
};

namespace detail {
// Storage whose object is never destroyed.
union TableStorage {
  constexpr TableStorage() : table() {}
  ~TableStorage() {}
  HandleTable table;
};
// Hidden: the library reaches it at a fixed offset, not through its symbol table.
[[gnu::visibility("hidden")]] extern constinit TableStorage g_handle_table;
}  // namespace detail

inline HandleTable& HandleTable::Get() { return detail::g_handle_table.table; }

// The object behind `handle` when it is one of `types`, as T; otherwise null with ERROR_INVALID_HANDLE.
template <class T>
Ref<T> LookupAs(HANDLE handle, std::initializer_list<ObjectType> types) {
  Ref<KernelObject> o = HandleTable::Get().Lookup(handle);
  if (o) {
    for (ObjectType t : types)
      if (o->type() == t) return Ref<T>(static_cast<T*>(o.get()));
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}
template <class T>
Ref<T> LookupAs(HANDLE handle, ObjectType type) {
  return LookupAs<T>(handle, {type});
}

}  // namespace qz::kernel
