// The process class table and activation: the classes of every loaded module, the class objects published
// with CoRegisterClassObject, the libraries loaded by activation, and the hooks that reach classes outside
// the process's loaded libraries (the registry's in-process server resolver, the local-server activator and
// publisher).
//
// Under the table lock nothing calls into a module except AddRef on a published class object and a
// library's DllCanUnloadNow (a read of its lock count), so any code may activate from inside a constructor,
// a class object's creation or a library's static initialisation. Lock order: a module's map lock, then the
// table lock. A module that a look-up is about to call is pinned first, so CoFreeUnusedLibraries never
// unloads a library in the middle of a request.
#include "classtable.h"

#include "com/activation.h"
#include "com/exports.h"
#include "com/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace qz {

namespace {

// A loaded module's classes. `base` is the load address of the file holding the module, which ties it to a
// library that activation loaded.
struct ModuleRecord {
  Module* module;
  const void* base;
  std::vector<CLSID> classes;
  int pins = 0;            // look-ups in progress that will call the module
  bool withdrawn = false;  // being unloaded by CoFreeUnusedLibraries: not found by look-ups
};

struct PublishedClass {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;  // one reference, released by CoRevokeClassObject
  DWORD clsctx;
  DWORD flags;
};

struct LoadedLibrary {
  std::string path;
  void* handle;  // the one dlopen reference this table keeps
  const void* base;
  qz::DllCanUnloadNowFn can_unload;  // null when the library has none
};

struct ClassTable {
  std::mutex lock;
  std::vector<ModuleRecord> modules;       // guarded by lock; in load order
  std::vector<PublishedClass> published;   // guarded by lock; in registration order
  DWORD next_cookie = 1;                   // guarded by lock
  std::vector<LoadedLibrary> loaded;       // guarded by lock
};

// Never destroyed: modules leave the table from their libraries' static destructors, which may run after
// this file's would.
ClassTable& Table() {
  static ClassTable* table = new ClassTable;
  return *table;
}

std::atomic<InprocServerResolver> g_resolver{nullptr};
std::atomic<LocalServerActivator> g_local_activator{nullptr};
std::atomic<LocalServerPublisher> g_local_publisher{nullptr};

const void* FileBaseOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// Whether a class object published with (clsctx, flags) answers a request for `wanted` contexts. A
// multiple-use local-server registration also serves in-process requests.
bool Serves(const PublishedClass& p, DWORD wanted) {
  if (p.clsctx & wanted) return true;
  return (wanted & CLSCTX_INPROC_SERVER) && (p.clsctx & CLSCTX_LOCAL_SERVER) && (p.flags & REGCLS_MULTIPLEUSE);
}

ComPtr<IUnknown> FindPublished(REFCLSID clsid, DWORD wanted, bool exact_context) {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const PublishedClass& p : t.published) {
    if (p.clsid != clsid) continue;
    if (exact_context ? (p.clsctx & wanted) != 0 : Serves(p, wanted)) return ComPtr<IUnknown>(p.object);
  }
  return nullptr;
}

// The class object of clsid from the loaded modules; REGDB_E_CLASSNOTREG when none holds the class.
HRESULT FromLoadedModules(REFCLSID clsid, REFIID iid, void** ppv) {
  ClassTable& t = Table();
  Module* module = nullptr;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    for (ModuleRecord& r : t.modules) {
      if (r.withdrawn || std::find(r.classes.begin(), r.classes.end(), clsid) == r.classes.end()) continue;
      ++r.pins;
      module = r.module;
      break;
    }
  }
  if (!module) return REGDB_E_CLASSNOTREG;
  HRESULT hr = module->GetClassObject(clsid, iid, ppv);
  std::lock_guard<std::mutex> guard(t.lock);
  for (ModuleRecord& r : t.modules) {
    if (r.module == module) --r.pins;
  }
  return hr;
}

// Loads the library at path and asks its DllGetClassObject for clsid. The table keeps one dlopen reference
// per library; the reference taken here keeps the library mapped until its class object holds a lock.
HRESULT FromLibrary(const std::string& path, REFCLSID clsid, REFIID iid, void** ppv) {
  if (path.empty() || path[0] != '/') return CO_E_DLLNOTFOUND;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? CO_E_ERRORINDLL : CO_E_DLLNOTFOUND;
  }
  auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!get) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  HRESULT hr = get(clsid, iid, ppv);
  // Asked before the table's lock is taken: dladdr takes the loader's lock, which a thread inside dlopen holds
  // while the library it loads runs static initialisers that add their classes to this table.
  const void* base = FileBaseOf(reinterpret_cast<const void*>(get));
  auto can_unload = reinterpret_cast<qz::DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
  bool tracked;
  {
    ClassTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    tracked = std::any_of(t.loaded.begin(), t.loaded.end(), [&](const LoadedLibrary& l) { return l.handle == handle; });
    if (!tracked) t.loaded.push_back(LoadedLibrary{path, handle, base, can_unload});
  }
  if (tracked) dlclose(handle);
  return hr;
}

}  // namespace

// ---- modules -----------------------------------------------------------------------------------------------

void detail::ClassTableAdd(Module* module, REFCLSID clsid) {
  const void* base = FileBaseOf(module);
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = std::find_if(t.modules.begin(), t.modules.end(), [&](const ModuleRecord& r) { return r.module == module; });
  if (it == t.modules.end()) it = t.modules.insert(t.modules.end(), ModuleRecord{module, base, {}});
  it->classes.push_back(clsid);
}

void detail::ClassTableRemove(Module* module) {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::erase_if(t.modules, [&](const ModuleRecord& r) { return r.module == module; });
}

// ---- hooks -------------------------------------------------------------------------------------------------

void SetInprocServerResolver(InprocServerResolver resolver) { g_resolver.store(resolver); }
void SetLocalServerActivator(LocalServerActivator activator) { g_local_activator.store(activator); }
void SetLocalServerPublisher(LocalServerPublisher publisher) { g_local_publisher.store(publisher); }

HRESULT GetRegisteredClassObject(REFCLSID clsid, DWORD clsctx, IUnknown** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IUnknown> found = FindPublished(clsid, clsctx, true);
  if (!found) return CO_E_OBJNOTREG;
  *object = found.Detach();
  return S_OK;
}

}  // namespace qz

using qz::ClassTable;
using qz::ComPtr;

// ---- activation --------------------------------------------------------------------------------------------

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, COSERVERINFO* server, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (server && server->pwszName && server->pwszName[0]) return E_NOTIMPL;
  if (!(clsctx & CLSCTX_ALL)) return E_INVALIDARG;

  if (ComPtr<IUnknown> published = qz::FindPublished(clsid, clsctx, false)) return published->QueryInterface(iid, ppv);

  if (clsctx & CLSCTX_INPROC_SERVER) {
    HRESULT hr = qz::FromLoadedModules(clsid, iid, ppv);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
    if (qz::InprocServerResolver resolve = qz::g_resolver.load()) {
      std::string path;
      hr = resolve(clsid, &path);
      if (SUCCEEDED(hr)) return qz::FromLibrary(path, clsid, iid, ppv);
      if (hr != REGDB_E_CLASSNOTREG) return hr;
    }
  }
  if (clsctx & CLSCTX_LOCAL_SERVER) {
    if (qz::LocalServerActivator activate = qz::g_local_activator.load()) {
      HRESULT hr = activate(clsid, clsctx, iid, ppv);
      if (hr != REGDB_E_CLASSNOTREG) return hr;
    }
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, factory.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, ppv);
}

namespace qz {
namespace {

// Takes a published class object out of the table; false for an unknown cookie.
bool Unpublish(DWORD cookie, PublishedClass* taken) {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = std::find_if(t.published.begin(), t.published.end(),
                         [&](const PublishedClass& p) { return p.cookie == cookie; });
  if (it == t.published.end()) return false;
  *taken = *it;
  t.published.erase(it);
  return true;
}

}  // namespace
}  // namespace qz

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD clsctx, DWORD flags, DWORD* cookie) {
  if (!cookie) return E_INVALIDARG;
  *cookie = 0;
  if (!object || !(clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER))) return E_INVALIDARG;
  ClassTable& t = qz::Table();
  object->AddRef();
  DWORD registered;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    registered = t.next_cookie++;
    t.published.push_back(qz::PublishedClass{registered, clsid, object, clsctx, flags});
  }
  if (clsctx & CLSCTX_LOCAL_SERVER) {
    if (qz::LocalServerPublisher publish = qz::g_local_publisher.load()) {
      HRESULT hr = publish(clsid, registered, true);
      if (FAILED(hr)) {  // withdrawn without telling the publisher, which refused it
        qz::PublishedClass taken;
        if (qz::Unpublish(registered, &taken)) taken.object->Release();
        return hr;
      }
    }
  }
  *cookie = registered;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  qz::PublishedClass taken;
  if (!qz::Unpublish(cookie, &taken)) return CO_E_OBJNOTREG;
  if (taken.clsctx & CLSCTX_LOCAL_SERVER) {
    if (qz::LocalServerPublisher publish = qz::g_local_publisher.load()) publish(taken.clsid, cookie, false);
  }
  taken.object->Release();  // outside the lock: the object's clean-up may activate or publish
  return S_OK;
}

void CoFreeUnusedLibraries() {
  ClassTable& t = qz::Table();
  std::vector<qz::LoadedLibrary> unloading;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto it = t.loaded.begin(); it != t.loaded.end();) {
      bool pinned = std::any_of(t.modules.begin(), t.modules.end(),
                                [&](const qz::ModuleRecord& r) { return r.base == it->base && r.pins > 0; });
      if (pinned || !it->can_unload || it->can_unload() != S_OK) {
        ++it;
        continue;
      }
      for (qz::ModuleRecord& r : t.modules) {
        if (r.base == it->base) r.withdrawn = true;
      }
      unloading.push_back(*it);
      it = t.loaded.erase(it);
    }
  }
  for (const qz::LoadedLibrary& lib : unloading) {
    dlclose(lib.handle);  // the library's modules leave the table from its static destructors
    // Someone else (a direct dlopen) may still hold the library: then its classes stay available.
    if (void* still = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      {
        std::lock_guard<std::mutex> guard(t.lock);
        for (qz::ModuleRecord& r : t.modules) {
          if (r.base == lib.base) r.withdrawn = false;
        }
      }
      dlclose(still);
    }
  }
}
