// The handle table and the handle calls.
#include "handletable.h"

#include "threadobject.h"
#include "threadstate.h"

namespace qz::kernel {
namespace {

constexpr uint32_t kMaxSlots = 1u << 24;
constexpr uint32_t kMaxGeneration = 1u << 28;

HANDLE Encode(uint32_t index, uint32_t generation) {
  const uint64_t v = ((static_cast<uint64_t>(generation) << 32) | (index + 1ull)) << 2;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

bool Decode(HANDLE handle, uint32_t* index, uint32_t* generation) {
  const uint64_t v = reinterpret_cast<uintptr_t>(handle);
  if (v == 0 || (v & 3) != 0) return false;
  const uint64_t u = v >> 2;
  const uint32_t low = static_cast<uint32_t>(u & 0xFFFFFFFFu);
  if (low == 0) return false;
  *index = low - 1;
  *generation = static_cast<uint32_t>(u >> 32);
  return true;
}

}  // namespace

HandleTable& HandleTable::Get() {
  static HandleTable* table = new HandleTable;
  return *table;
}

HANDLE HandleTable::Insert(const Ref<KernelObject>& object) {
  if (!object) return nullptr;
  object->HandleOpened();
  object->AddRef();
  std::lock_guard lock(mutex_);
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else if (slots_.size() < kMaxSlots) {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    object->HandleClosed();
    object->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  slots_[index].object = object.get();
  return Encode(index, slots_[index].generation);
}

Ref<KernelObject> HandleTable::Lookup(HANDLE handle) {
  uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return nullptr;
  std::lock_guard lock(mutex_);
  if (index >= slots_.size()) return nullptr;
  const Slot& s = slots_[index];
  if (!s.object || s.generation != generation) return nullptr;
  return Ref<KernelObject>(s.object);
}

bool HandleTable::LookupAll(const HANDLE* handles, uint32_t count, Ref<KernelObject>* objects) {
  std::lock_guard lock(mutex_);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index, generation;
    if (!Decode(handles[i], &index, &generation) || index >= slots_.size() || !slots_[index].object ||
        slots_[index].generation != generation) {
      for (uint32_t j = 0; j < i; ++j) objects[j] = nullptr;  // never the last reference: the table holds one
      return false;
    }
    objects[i] = Ref<KernelObject>(slots_[index].object);
  }
  return true;
}

bool HandleTable::Close(HANDLE handle) {
  uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return false;
  KernelObject* object;
  {
    std::lock_guard lock(mutex_);
    if (index >= slots_.size()) return false;
    Slot& s = slots_[index];
    if (!s.object || s.generation != generation) return false;
    object = s.object;
    s.object = nullptr;
    s.generation = s.generation + 1 < kMaxGeneration ? s.generation + 1 : 1;
    free_.push_back(index);
  }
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

BOOL CloseHandle(HANDLE handle) {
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
  if ((options & DUPLICATE_CLOSE_SOURCE) && source != kCurrentThread) HandleTable::Get().Close(source);
  return TRUE;
}
