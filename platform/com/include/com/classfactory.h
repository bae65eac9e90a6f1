// Class objects: IClassFactory, the ordinary class factory over a class's creator, and the singleton class
// factory. A library's object map (com/objectmap.h) makes one of them per class from the class's ClassInfo;
// a class that needs a class object of its own names it as `using ClassFactory = ...;`.
//
// Lock counting. LockServer(TRUE/FALSE) adds one to / takes one off the library's module. A class object in
// the module's cache, and a singleton instance in its factory, hold one module lock while anyone outside
// references them and none for the cache's own reference; every other live object holds one. So
// DllCanUnloadNow says S_OK once no object of the library is referenced from outside and no LockServer is
// pending, even when a singleton exists: unloading the library then destroys it, and a later activation
// makes a new one.
//
// These classes are QZ_HIDDEN: each library has its own copy, which counts on that library's module.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"

#include <exception>
#include <mutex>
#include <new>

QZ_INTERFACE(IClassFactory, IUnknown, "00000001-0000-0000-C000-000000000046") {
  // Creates an object of the class and queries it for iid. With an outer unknown the object is aggregated
  // and iid must be IID_IUnknown.
  virtual HRESULT CreateInstance(IUnknown * outer, REFIID iid, void** ppv) = 0;
  // Keeps the library loaded (TRUE) or lets it go again (FALSE).
  virtual HRESULT LockServer(BOOL lock) = 0;
};

namespace qz {

// Creates one object of a class: the signature of ComClass::CreateInstance without extra arguments.
using ObjectCreator = HRESULT (*)(IUnknown* outer, REFIID iid, void** ppv);

// Runs a creator at the boundary of a class object: out pointer checked and cleared, exceptions from
// construction turned into E_OUTOFMEMORY (allocation) or E_UNEXPECTED (anything else).
inline HRESULT CallCreator(ObjectCreator create, IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  try {
    return create(outer, iid, ppv);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The ordinary class factory: every CreateInstance runs the class's creator. An outer unknown is refused
// with CLASS_E_NOAGGREGATION when the class cannot be aggregated, and (by the creator) whenever iid is not
// IID_IUnknown.
class QZ_HIDDEN ClassFactory : public ComClass<ClassFactory, IClassFactory> {
 public:
  ClassFactory(ObjectCreator create, bool aggregatable) : create_(create), aggregatable_(aggregatable) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !aggregatable_) return CLASS_E_NOAGGREGATION;
    return CallCreator(create_, outer, iid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    lock ? ThisModule().Lock() : ThisModule().Unlock();
    return S_OK;
  }

 private:
  ObjectCreator create_;
  bool aggregatable_;
};

// The singleton class factory of class T: the first CreateInstance in the process makes the one instance
// (under the factory's lock), and every request is answered by QueryInterface on it. Aggregation is refused
// (CLASS_E_NOAGGREGATION). A failed creation is retried by the next request, unless the factory keeps
// failures: then the first creation's HRESULT is returned to every later request. The factory holds the
// instance until the factory itself goes, normally when the library unloads.
template <class T>
class QZ_HIDDEN SingletonClassFactory : public ComClass<SingletonClassFactory<T>, IClassFactory> {
 public:
  explicit SingletonClassFactory(bool keep_failure) : keep_failure_(keep_failure) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<T> instance;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!instance_ && SUCCEEDED(result_)) {
        HRESULT hr = Create();
        if (FAILED(hr) && keep_failure_) result_ = hr;
        if (FAILED(hr)) return hr;
      }
      if (FAILED(result_)) return result_;
      instance = instance_;
    }
    return instance->GetUnknown()->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    lock ? ThisModule().Lock() : ThisModule().Unlock();
    return S_OK;
  }

 private:
  HRESULT Create() {  // with lock_ held
    ComPtr<T> made;
    HRESULT hr;
    try {
      hr = T::CreateObject(&made);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) return hr;
    made->HoldForModule();
    instance_ = std::move(made);
    return S_OK;
  }

  const bool keep_failure_;
  std::mutex lock_;
  ComPtr<T> instance_;   // guarded by lock_; the factory's own reference, not counted on the module
  HRESULT result_ = S_OK;  // guarded by lock_; the kept failure of the first creation
};

}  // namespace qz
