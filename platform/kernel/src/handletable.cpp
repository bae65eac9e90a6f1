// The handle table and the handle calls.
#include "handletable.h"

#include <atomic>

#include "threadobject.h"
#include "threadstate.h"

namespace qz::kernel {

// Turns objects into handle values and back. Insert takes a slot and encodes its index and
// generation; Close empties the slot, moves the generation on and puts the index on the free list,
// which Insert draws from first. Slots change under the table's mutex, which Lookup and LookupAll
// also hold while they take references. CloseHandle sends values whose low two bits are 01 to a
// registered closer and the others to the table.
constinit detail::TableStorage detail::g_handle_table;

namespace {

// Generations stay below 2^28, so an encoded handle needs at most 62 bits.
constexpr uint32_t kMaxGeneration = 1u << 28;

// Index 5 in generation 3 gives ((3 << 32) | 6) << 2 = 0xC00000018; the low two bits stay 0.
HANDLE Encode(uint32_t index, uint32_t generation) {
  const uint64_t v = ((static_cast<uint64_t>(generation) << 32) | (index + 1ull)) << 2;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

bool Decode(HANDLE handle, uint32_t* index, uint32_t* generation) {
  const uint64_t v = reinterpret_cast<uintptr_t>(handle);
  if (v == 0 || (v & 3) != 0) return false;
  const uint64_t u = v >> 2;
  const uint32_t low = static_cast<uint32_t>(u & 0xFFFFFFFFu);
  // The low half holds index + 1, so 0 stands for no slot and would wrap to index 0xFFFFFFFF.
  if (low == 0) return false;
  *index = low - 1;
  *generation = static_cast<uint32_t>(u >> 32);
  return true;
}

}  // namespace


// Index 2050 is entry 2 of chunk 2; the result is null while that chunk has not been made.
HandleTable::Slot* HandleTable::SlotAt(uint32_t index) const {
  if (index >= kMaxSlots) return nullptr;
  if (index < kChunkSize) return const_cast<Slot*>(first_) + index;
  Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? chunk + (index & (kChunkSize - 1)) : nullptr;
}

HANDLE HandleTable::Insert(const Ref<KernelObject>& object) {
  if (!object) return nullptr;
  // Both counts go up before the slot is filled, so the object is never reachable through a handle
  // that is not counted.
  object->HandleOpened();
  object->AddRef();
  std::lock_guard lock(mutex_);
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else if (used_ < kMaxSlots) {
    index = used_;
    // Unused slots are handed out in order, so index 1024 makes chunk 1 and index 2048 chunk 2,
    // before any slot in them is needed.
    if (index >= kChunkSize && (index & (kChunkSize - 1)) == 0) chunks_[index >> kChunkBits].store(new Slot[kChunkSize], std::memory_order_release);
    ++used_;
  } else {
    object->HandleClosed();
    object->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Slot& s = *SlotAt(index);
  s.object.store(object.get(), std::memory_order_release);
  return Encode(index, s.reuses.load(std::memory_order_relaxed) + 1);
}

Ref<KernelObject> HandleTable::Lookup(HANDLE handle) {
  // Close empties the slot under this lock before it releases, so the object cannot go away
  // between Peek and the added reference.
  std::lock_guard lock(mutex_);
  return Ref<KernelObject>(Peek(handle));
}

bool HandleTable::LookupAll(const HANDLE* handles, uint32_t count, Ref<KernelObject>* objects) {
  // Held across the whole loop, so on success all the handles were open at the same moment.
  std::lock_guard lock(mutex_);
  for (uint32_t i = 0; i < count; ++i) {
    KernelObject* object = Peek(handles[i]);
    if (!object) {
      for (uint32_t j = 0; j < i; ++j) objects[j] = nullptr;  // never the last reference: the table holds one
      return false;
    }
    objects[i] = Ref<KernelObject>(object);
  }
  return true;
}

bool HandleTable::Close(HANDLE handle) {
  uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return false;
  KernelObject* object;
  {
    std::lock_guard lock(mutex_);
    Slot* s = SlotAt(index);
    if (!s) return false;
    object = s->object.load(std::memory_order_relaxed);
    const uint32_t g = s->reuses.load(std::memory_order_relaxed) + 1;
    if (!object || g != generation) return false;
    s->object.store(nullptr, std::memory_order_relaxed);
    // A slot's first close stores 1, so its next handle has generation 2 and the old one, with 1,
    // is refused. At g = 2^28 - 1 the count returns to 0.
    s->reuses.store(g + 1 < kMaxGeneration ? g : 0, std::memory_order_release);  // generation g + 1, or 1
    free_.push_back(index);
  }
  // Done after the lock is dropped, since both calls can run the object's own code. HandleClosed
  // comes first because Release may delete the object.
  object->HandleClosed();
  object->Release();
  return true;
}

}  // namespace qz::kernel

using namespace qz::kernel;

namespace {
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

namespace {
std::atomic<qz::kernel::DeviceHandleCloser> g_device_closers[4]{};
}  // namespace

void qz::kernel::SetDeviceHandleCloser(unsigned kind, DeviceHandleCloser closer) {
  g_device_closers[kind & 3].store(closer);
}

BOOL CloseHandle(HANDLE handle) {
  // The value 0x5 ends in 01 and selects closer (5 >> 2) & 3 = 1; table handles end in 00.
  if ((reinterpret_cast<uintptr_t>(handle) & 3) == 1 && handle != INVALID_HANDLE_VALUE) {
    const DeviceHandleCloser closer = g_device_closers[(reinterpret_cast<uintptr_t>(handle) >> 2) & 3].load();
    if (closer) return closer(handle);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!HandleTable::Get().Close(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target, DWORD, BOOL,
                     DWORD options) {
  if (source_process != kCurrentProcess || target_process != kCurrentProcess) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!target && !(options & DUPLICATE_CLOSE_SOURCE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Ref<KernelObject> object;
  // The pseudo-handle has no slot, so the calling thread's object is taken directly and the copy
  // is an ordinary table handle.
  if (source == kCurrentThread)
    object = Ref<KernelObject>(&ThreadState::Current().object());
  else
    object = HandleTable::Get().Lookup(source);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HANDLE copy = nullptr;
  if (target) {
    copy = HandleTable::Get().Insert(object);
    if (!copy) return FALSE;
    *target = copy;
  }
  // Closed only after the copy exists, so the move itself does not bring the object's handle count
  // to zero and set off LastHandleClosed.
  if ((options & DUPLICATE_CLOSE_SOURCE) && source != kCurrentThread) HandleTable::Get().Close(source);
  return TRUE;
}
