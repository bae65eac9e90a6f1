// The per-library module: the object map with its cached class objects, the four exports' work, and the
// class registrar hook that DllRegisterServer and DllUnregisterServer call.
#include "com/module.h"

#include "base/utf.h"
#include "classtable.h"
#include "com/classinfo.h"
#include "com/unknown.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace qz {

namespace {

std::atomic<const ClassRegistrar*> g_registrar{nullptr};

}  // namespace

void SetClassRegistrar(const ClassRegistrar* registrar) { g_registrar.store(registrar); }
const ClassRegistrar* GetClassRegistrar() { return g_registrar.load(); }

Module::~Module() {
  std::vector<IUnknown*> cached;
  bool joined;
  {
    std::lock_guard<std::recursive_mutex> guard(map_lock_);
    joined = in_class_table_;
    in_class_table_ = false;
    for (Slot& slot : map_) {
      if (slot.class_object) cached.push_back(std::exchange(slot.class_object, nullptr));
    }
  }
  if (joined) detail::ClassTableRemove(this);
  for (IUnknown* object : cached) object->Release();
}

void Module::AddEntry(const ObjectMapEntry* entry) {
  {
    std::lock_guard<std::recursive_mutex> guard(map_lock_);
    map_.push_back(Slot{entry, nullptr});
    in_class_table_ = true;
  }
  detail::ClassTableAdd(this, entry->info().clsid);
}

bool Module::HasClass(REFCLSID clsid) const {
  std::lock_guard<std::recursive_mutex> guard(map_lock_);
  for (const Slot& slot : map_) {
    if (slot.entry->info().clsid == clsid) return true;
  }
  return false;
}

std::vector<const ClassInfo*> Module::Classes() const {
  std::lock_guard<std::recursive_mutex> guard(map_lock_);
  std::vector<const ClassInfo*> classes;
  for (const Slot& slot : map_) classes.push_back(&slot.entry->info());
  return classes;
}

HRESULT Module::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IUnknown> object;
  {
    // Held while the class object is made, so two first requests get one object. Recursive: making a class
    // object may create objects of other classes of this library.
    std::lock_guard<std::recursive_mutex> guard(map_lock_);
    Slot* found = nullptr;
    for (Slot& slot : map_) {
      if (slot.entry->info().clsid == clsid) {
        found = &slot;
        break;
      }
    }
    if (!found) return CLASS_E_CLASSNOTAVAILABLE;
    if (!found->class_object) {
      IUnknown* made = nullptr;
      HRESULT hr = found->entry->make()(&made);
      if (FAILED(hr)) return hr;
      found->class_object = made;
    }
    object = found->class_object;
  }
  return object->QueryInterface(iid, ppv);
}

std::u16string Module::FilePath() const {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(this, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
  char resolved[PATH_MAX];
  if (map->l_name && map->l_name[0]) {
    if (!realpath(map->l_name, resolved)) return {};
    return ToUtf16(resolved);
  }
  // The program itself: its link map entry has no name.
  ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n <= 0) return {};
  return ToUtf16(std::string_view(resolved, static_cast<size_t>(n)));
}

HRESULT Module::RegisterServer() {
  const ClassRegistrar* registrar = GetClassRegistrar();
  if (!registrar || !registrar->register_class) return REGDB_E_WRITEREGDB;
  std::u16string path = FilePath();
  if (path.empty()) return E_UNEXPECTED;
  try {
    for (const ClassInfo* info : Classes()) {
      HRESULT hr = registrar->register_class(*info, path);
      if (FAILED(hr)) return hr;
    }
  } catch (...) {
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT Module::UnregisterServer() {
  const ClassRegistrar* registrar = GetClassRegistrar();
  if (!registrar || !registrar->unregister_class) return REGDB_E_WRITEREGDB;
  std::u16string path = FilePath();
  if (path.empty()) return E_UNEXPECTED;
  HRESULT first_failure = S_OK;
  for (const ClassInfo* info : Classes()) {
    HRESULT hr;
    try {
      hr = registrar->unregister_class(*info, path);
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    if (FAILED(hr) && SUCCEEDED(first_failure)) first_failure = hr;
  }
  return first_failure;
}

}  // namespace qz
