// The table of live GDI objects shared by the device-context, bitmap and region code. Every live object sits
// in one table under one lock. A handle is a number given out once (never an address, which the allocator
// hands out again), looked up in the table before any use, so a stale or foreign handle is refused instead of
// followed.
#pragma once

#include "gdi/gdi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qz::gdi {

enum class Kind { kScreenDC, kMemoryDC, kBitmap, kRegion };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  uintptr_t handle = 0;  // set when the object enters the table
};

struct Bitmap;

struct DeviceContext : Object {
  explicit DeviceContext(Kind k) : Object(k) {}
  Bitmap* selected = nullptr;  // memory contexts only; the stock bitmap or a section
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::kBitmap) {}
  LONG width = 0;
  LONG height = 0;
  std::unique_ptr<uint32_t[]> bits;
  bool stock = false;
  DeviceContext* selected_in = nullptr;  // the memory context holding a section, if any
};

// The handle of the stock bitmap; table handles start above it.
constexpr uintptr_t kStockBitmapHandle = 0x100;

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects;  // by handle; guarded by lock
  uintptr_t next_handle = 0x10000;                                 // guarded by lock
  Bitmap stock_bitmap;  // the 1 x 1 bitmap every new memory context holds; never in `objects`

  Table();
};

// The process's table; it lives for the whole process (handles may be closed from static destructors).
Table& Objects();

// The live object of the handle when it is of one of the wanted kinds (the stock bitmap counts as a bitmap).
// The caller holds the table lock.
inline uintptr_t Key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

template <class H>
H HandleOf(const Object* object) {
  return reinterpret_cast<H>(object->handle);
}

template <class T>
T* Find(Table& t, const void* handle, Kind k1, Kind k2) {
  if (!handle) return nullptr;
  Object* o = nullptr;
  if (Key(handle) == kStockBitmapHandle) {
    o = &t.stock_bitmap;
  } else {
    auto it = t.objects.find(Key(handle));
    if (it == t.objects.end()) return nullptr;
    o = it->second.get();
  }
  return (o->kind == k1 || o->kind == k2) ? static_cast<T*>(o) : nullptr;
}

template <class T>
T* Find(Table& t, const void* handle, Kind k) {
  return Find<T>(t, handle, k, k);
}

// Sets the thread's last error and returns the failure value.
template <class R>
R Fail(DWORD error, R result) {
  SetLastError(error);
  return result;
}

// Adds a new object to the table (lock held) under a new handle and returns it.
template <class T>
T* Insert(Table& t, std::unique_ptr<T> object) {
  T* p = object.get();
  p->handle = t.next_handle;
  t.next_handle += 4;
  t.objects.emplace(p->handle, std::move(object));
  return p;
}

}  // namespace qz::gdi
