// The object template every component class is built on. A class lists its interfaces once:
//
//   class CoQZThing : public qz::ComClass<CoQZThing, IQZThing, IPersistStream> { ... };
//
// and gets reference counting, QueryInterface over the listed interfaces and every base interface they
// derive from (IPersistStream also answers IPersist, every interface answers IUnknown with one identity),
// aggregation (when created with an outer unknown the object's IUnknown methods delegate to the outer, and
// the non-delegating inner unknown is what the outer holds), FinalConstruct/FinalRelease hooks, an object
// lock, and a count on the module that holds the code so the library cannot be unloaded while the object
// lives. Extra map entries (an aggregated inner object, an interface answered by another vtable) go in
// QueryInterfaceExtra, which the derived class may hide with its own.
//
// The list may also name class policies: bases that are not interfaces but a piece of behaviour a class takes
// in one line (the framework's free-threaded marshaler, for example). A policy derives from qz::ClassPolicy
// and has three hooks, which run around the class's own:
//   template <class Obj> HRESULT ConstructPolicy(Obj& obj);  // before FinalConstruct, in list order
//   void ReleasePolicy();                                     // after FinalRelease
//   HRESULT QueryPolicy(REFIID iid, void** ppv);              // before QueryInterfaceExtra
// QueryPolicy returns E_NOINTERFACE for what it does not answer. A policy answers no IID of its own and may not
// come first in the list.
#pragma once

#include "com/module.h"
#include "com/unknown.h"

#include <atomic>
#include <mutex>
#include <new>
#include <type_traits>

namespace qz {

// The base every class policy derives from (see above).
struct ClassPolicy {};

template <class T>
inline constexpr bool kIsClassPolicy = std::is_base_of_v<ClassPolicy, T>;

namespace detail {

// Finds iid among I and I's declared bases; returns the pointer converted to the matching interface.
template <class Obj, class I>
void* FindInChain(Obj* self, REFIID iid) {
  if constexpr (kIsClassPolicy<I>) {
    return nullptr;  // a policy, not an interface
  } else if constexpr (std::is_same_v<I, IUnknown>) {
    return nullptr;  // identity is answered separately, through the first interface
  } else {
    if (iid == IidOf<I>()) return static_cast<I*>(self);
    return FindInChain<Obj, InterfaceBase<I>>(self, iid);
  }
}

}  // namespace detail

template <class Derived, class First, class... Rest>
class ComClass : public First, public Rest... {
  static_assert(!kIsClassPolicy<First>, "the first entry of the list is the object's identity: an interface");

 public:
  ComClass() { ThisModule().Lock(); }
  virtual ~ComClass() {
    if (!held_by_module_) ThisModule().Unlock();
  }
  ComClass(const ComClass&) = delete;
  ComClass& operator=(const ComClass&) = delete;

  // ---- IUnknown as seen through every interface: delegates to the outer object when aggregated ----------
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    return outer_ ? outer_->QueryInterface(iid, ppv) : InternalQueryInterface(iid, ppv);
  }
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : InternalAddRef(); }
  ULONG Release() override { return outer_ ? outer_->Release() : InternalRelease(); }
  using First::QueryInterface;  // keeps the typed QueryInterface(Q**) helper visible

  // ---- creation ---------------------------------------------------------------------------------------
  // Creates an instance and queries it for iid. With an outer unknown the object is aggregated: only
  // IID_IUnknown may be asked for, and the non-delegating inner unknown is returned. FinalConstruct runs
  // with a temporary reference held, so it may hand out and take back references to the object.
  template <class... Args>
  static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv, Args&&... args) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    Derived* obj = new (std::nothrow) Derived(std::forward<Args>(args)...);
    if (!obj) return E_OUTOFMEMORY;
    obj->outer_ = outer;
    obj->InternalAddRef();
    HRESULT hr = obj->RunFinalConstruct();
    if (SUCCEEDED(hr)) {
      hr = outer ? (*ppv = obj->NonDelegatingUnknown(), obj->InternalAddRef(), S_OK) : obj->InternalQueryInterface(iid, ppv);
    }
    obj->InternalRelease();  // destroys the object when construction or the query failed
    return hr;
  }

  // Creates an instance of the implementation class (for the module's own code): into a ComPtr<Derived>
  // through its out-parameter form, `Derived::CreateObject(&ptr)`, or into a ComPtr<Derived>* directly. The
  // caller owns the one reference handed out.
  template <class... Args>
  static HRESULT CreateObject(Derived** out, Args&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Derived* obj = new (std::nothrow) Derived(std::forward<Args>(args)...);
    if (!obj) return E_OUTOFMEMORY;
    obj->InternalAddRef();
    HRESULT hr = obj->RunFinalConstruct();
    if (FAILED(hr)) {
      obj->InternalRelease();
      return hr;
    }
    *out = obj;
    return S_OK;
  }
  template <class... Args>
  static HRESULT CreateObject(ComPtr<Derived>* out, Args&&... args) {
    if (!out) return E_POINTER;
    return CreateObject(out->ReleaseAndGetAddressOf(), std::forward<Args>(args)...);
  }

  // ---- hooks for the derived class ----------------------------------------------------------------------
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  HRESULT QueryInterfaceExtra(REFIID, void**) { return E_NOINTERFACE; }

  // The object's identity when not aggregated (the IUnknown of its first interface).
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }
  // The identity of the whole object: the outer unknown when aggregated, else the object itself. An inner
  // object that this one aggregates is created with this as its outer.
  IUnknown* GetControllingUnknown() { return outer_ ? outer_ : GetUnknown(); }
  bool IsAggregated() const { return outer_ != nullptr; }

  // The object lock (recursive). Guards whatever the derived class says it guards.
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  std::recursive_mutex& ObjectLock() { return lock_; }

  // Non-delegating operations.
  HRESULT InternalQueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* found = nullptr;
    if (iid == IID_IUnknown) {
      found = GetUnknown();
    } else {
      found = detail::FindInChain<Derived, First>(static_cast<Derived*>(this), iid);
      if (!found) (void)((found = detail::FindInChain<Derived, Rest>(static_cast<Derived*>(this), iid)) || ...);
    }
    if (found) {
      *ppv = found;
      AddRef();
      return S_OK;
    }
    HRESULT hr = E_NOINTERFACE;
    (void)((hr = QueryPolicyOf<Rest>(iid, ppv), hr != E_NOINTERFACE) || ...);
    if (hr != E_NOINTERFACE) return hr;
    return static_cast<Derived*>(this)->QueryInterfaceExtra(iid, ppv);
  }
  // Marks an object that its module keeps for itself (a cached class object, a singleton instance): the
  // module's own reference stops counting on the module's lock count, and the object holds one lock while
  // anyone else references it, so DllCanUnloadNow says S_OK once only the module holds it. Call once, before
  // the object is shared, while the caller holds the only reference.
  void HoldForModule() {
    held_by_module_ = true;
    ThisModule().Unlock();  // the lock taken by construction
  }

  ULONG InternalAddRef() {
    ULONG n = ++refs_;
    if (n == 2 && held_by_module_) ThisModule().Lock();
    return n;
  }
  ULONG InternalRelease() {
    const bool held = held_by_module_;  // read first: once the count drops, another thread may delete the object
    ULONG n = --refs_;
    if (n == 1 && held) ThisModule().Unlock();
    if (n == 0) {
      refs_ = 1;  // guards against re-entry while FinalRelease releases references it holds to itself
      static_cast<Derived*>(this)->FinalRelease();
      (ReleasePolicyOf<Rest>(), ...);
      delete static_cast<Derived*>(this);
    }
    return n;
  }
  ULONG RefCount() const { return refs_.load(); }

 private:
  // The policies' constructions in list order, then the class's own; stops at the first failure.
  HRESULT RunFinalConstruct() {
    HRESULT hr = S_OK;
    (void)((hr = ConstructPolicyOf<Rest>(), SUCCEEDED(hr)) && ...);
    if (FAILED(hr)) return hr;
    return static_cast<Derived*>(this)->FinalConstruct();
  }
  template <class P>
  HRESULT ConstructPolicyOf() {
    if constexpr (kIsClassPolicy<P>) {
      Derived& self = *static_cast<Derived*>(this);
      return static_cast<P&>(self).ConstructPolicy(self);
    } else {
      return S_OK;
    }
  }
  template <class P>
  void ReleasePolicyOf() {
    if constexpr (kIsClassPolicy<P>) static_cast<P&>(*static_cast<Derived*>(this)).ReleasePolicy();
  }
  template <class P>
  HRESULT QueryPolicyOf(REFIID iid, void** ppv) {
    if constexpr (kIsClassPolicy<P>) {
      return static_cast<P&>(*static_cast<Derived*>(this)).QueryPolicy(iid, ppv);
    } else {
      return E_NOINTERFACE;
    }
  }

  // The non-delegating unknown handed to an outer object that aggregates this one.
  struct InnerUnknown final : IUnknown {
    explicit InnerUnknown(ComClass* owner) : owner_(owner) {}
    ComClass* Owner() { return owner_; }
    ComClass* owner_;
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (iid == IID_IUnknown) {
        *ppv = this;
        Owner()->InternalAddRef();
        return S_OK;
      }
      return Owner()->InternalQueryInterface(iid, ppv);
    }
    ULONG AddRef() override { return Owner()->InternalAddRef(); }
    ULONG Release() override { return Owner()->InternalRelease(); }
  };
  IUnknown* NonDelegatingUnknown() { return &inner_; }

  InnerUnknown inner_{this};
  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;  // not counted: the outer object owns this one
  bool held_by_module_ = false;  // set once by HoldForModule before the object is shared
  std::recursive_mutex lock_;
};

// RAII guard for the object lock.
template <class Obj>
class ObjectLockGuard {
 public:
  explicit ObjectLockGuard(Obj* o) : o_(o) { o_->Lock(); }
  ~ObjectLockGuard() { o_->Unlock(); }
  ObjectLockGuard(const ObjectLockGuard&) = delete;
  ObjectLockGuard& operator=(const ObjectLockGuard&) = delete;

 private:
  Obj* o_;
};

}  // namespace qz
