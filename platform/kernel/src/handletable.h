// The process's handle table. A handle encodes a slot and the slot's generation, so a handle that was
// closed (even when its slot has been reused) is refused rather than reaching another object.
#pragma once

#include "base/hresult.h"
#include "base/lasterror.h"
#include "kernel/handle.h"
#include "kernelobject.h"

#include <initializer_list>
#include <mutex>
#include <vector>

namespace qz::kernel {

class HandleTable {
 public:
  static HandleTable& Get();

  // A new handle holding its own reference to the object; null with ERROR_NOT_ENOUGH_MEMORY when full.
  HANDLE Insert(const Ref<KernelObject>& object);
  template <class T>
  HANDLE Insert(const Ref<T>& object) {
    return Insert(Ref<KernelObject>(object.get()));
  }
  // The object behind an open handle, or null.
  Ref<KernelObject> Lookup(HANDLE handle);
  // The objects behind `count` handles, looked up together; false (and no references) when one is not open.
  bool LookupAll(const HANDLE* handles, uint32_t count, Ref<KernelObject>* objects);
  // Closes the handle; false when it was not open.
  bool Close(HANDLE handle);

 private:
  struct Slot {
    KernelObject* object = nullptr;  // holds a reference while the handle is open
    uint32_t generation = 1;
  };

  std::mutex mutex_;
  std::vector<Slot> slots_;     // mutex_
  std::vector<uint32_t> free_;  // mutex_; indexes of closed slots
};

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
