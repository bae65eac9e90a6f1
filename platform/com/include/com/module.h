// The per-library module: every shared library, and every program, has exactly one Module, reached through
// ThisModule(). It holds
//   - the lock count: live objects of the library, LockServer(TRUE) calls not yet undone, and one for each
//     cached class object (or singleton) that someone outside the module references; DllCanUnloadNow
//     reports S_OK only at zero;
//   - the object map: the library's classes in the order their QZ_OBJECT_ENTRY lines ran (one .cpp holding
//     all of a library's entries fixes that order), each with its class object, made at the first request
//     and kept until the library unloads.
// A module with an object map joins the process class table (com/activation.h) when its first entry
// registers, during the library's static initialisation, and leaves it when the library unloads, so
// CoCreateInstance finds the classes of every library loaded in the process.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Symbol visibility. Deliverables are built with hidden visibility; only what QZ_EXPORT marks (the four
// exports of com/exports.h) is visible to the loader. QZ_HIDDEN keeps a header-defined class private to each
// library that uses it, so one library's copy never stands in for another's.
#define QZ_EXPORT __attribute__((visibility("default")))
#define QZ_HIDDEN __attribute__((visibility("hidden")))

struct IUnknown;

namespace qz {

struct ClassInfo;
class Module;

// One line of a library's object map (made by QZ_OBJECT_ENTRY). Lives in static storage for as long as the
// library is loaded.
class ObjectMapEntry {
 public:
  // Makes the class object: a new object holding one reference for the module's cache, already marked
  // with HoldForModule so that the cache's reference does not count on the lock count.
  using MakeClassObject = HRESULT (*)(IUnknown** out);

  ObjectMapEntry(Module& module, const ClassInfo& info, MakeClassObject make);

  const ClassInfo& info() const { return *info_; }
  MakeClassObject make() const { return make_; }

 private:
  const ClassInfo* info_;
  MakeClassObject make_;
};

class Module {
 public:
  Module() = default;
  ~Module();  // leaves the process class table and releases the cached class objects
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  LONG Lock() { return ++locks_; }
  LONG Unlock() { return --locks_; }
  LONG GetLockCount() const { return locks_.load(); }

  // ---- the four exports ------------------------------------------------------------------------------
  // DllGetClassObject: the class object of clsid from this library's map, made at the first request under
  // the map lock and cached; its QueryInterface(iid) fills *ppv. E_POINTER for a null ppv,
  // CLASS_E_CLASSNOTAVAILABLE (and null) for a class the map does not hold.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
  // DllCanUnloadNow: S_OK at lock count zero, else S_FALSE.
  HRESULT CanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }
  // DllRegisterServer: registers each class in map order through the installed registrar; the first
  // failure stops the loop and is returned (the classes before it stay registered).
  HRESULT RegisterServer();
  // DllUnregisterServer: unregisters every class in map order; a failure does not stop the others, and the
  // first failure is returned.
  HRESULT UnregisterServer();

  // ---- the object map ------------------------------------------------------------------------------------
  void AddEntry(const ObjectMapEntry* entry);  // from ObjectMapEntry, at static initialisation
  bool HasClass(REFCLSID clsid) const;
  std::vector<const ClassInfo*> Classes() const;  // in map order

  // The absolute path of the file that holds this module (library or program); empty if unknown.
  std::u16string FilePath() const;

 private:
  struct Slot {
    const ObjectMapEntry* entry;
    IUnknown* class_object;  // the cache's reference, or null before the first request
  };

  std::atomic<LONG> locks_{0};
  mutable std::recursive_mutex map_lock_;  // recursive: making a class object may create objects of this library
  std::vector<Slot> map_;  // guarded by map_lock_
  bool in_class_table_ = false;  // guarded by map_lock_
};

// Hidden visibility gives each library (and the program) its own copy of this function and of its static,
// so code in a library always counts on that library's module.
QZ_HIDDEN inline Module& ThisModule() {
  static Module module;
  return module;
}

inline ObjectMapEntry::ObjectMapEntry(Module& module, const ClassInfo& info, MakeClassObject make)
    : info_(&info), make_(make) {
  module.AddEntry(this);
}

}  // namespace qz
