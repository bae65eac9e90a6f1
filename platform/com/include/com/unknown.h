// IUnknown, the way interfaces are declared with their IIDs, and ComPtr, the owner every component uses to
// hold interface pointers. Interfaces are abstract structs in the global namespace; each carries its IID
// through qz_interface_traits so templates can find it (qz::IidOf<T>()).
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <cstddef>
#include <utility>

template <class T>
struct qz_interface_traits;  // specialised by QZ_INTERFACE for every interface

namespace qz {

template <class T>
constexpr const IID& IidOf() {
  return qz_interface_traits<T>::iid;
}

// The base interface of T, as declared (void for IUnknown).
template <class T>
using InterfaceBase = typename qz_interface_traits<T>::base;

}  // namespace qz

// Declares interface NAME (at global scope, as every interface is) deriving from BASE with the given IID text, and the constant IID_NAME:
//   QZ_INTERFACE(IQZLogItem, IUnknown, "DABA805D-1998-11D1-B9E5-00805FCD9693") {
//     virtual HRESULT GetInfo(...) = 0;
//   };
#define QZ_INTERFACE(name, basename, guidtext)                 \
  struct name;                                                 \
  inline constexpr IID IID_##name = QZ_GUID(guidtext);         \
  template <>                                                  \
  struct qz_interface_traits<name> {                           \
    static constexpr const IID& iid = IID_##name;              \
    using base = basename;                                     \
  };                                                           \
  struct name : public basename

struct IUnknown;
inline constexpr IID IID_IUnknown = QZ_GUID("00000000-0000-0000-C000-000000000046");
template <>
struct qz_interface_traits<IUnknown> {
  static constexpr const IID& iid = IID_IUnknown;
  using base = void;
};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(qz::IidOf<Q>(), reinterpret_cast<void**>(pp));
  }

 protected:
  ~IUnknown() = default;  // objects die through Release, never through delete on an interface
};
using LPUNKNOWN = IUnknown*;

namespace qz {

// Owning interface pointer: AddRef on copy, Release on destruction. Out-parameters are filled through
// operator& (which releases what is held first) or through Detach/CopyTo.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference on p.
  ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) noexcept {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  // Takes ownership of p without AddRef (p's reference moves into this owner).
  static ComPtr Adopt(T* p) noexcept {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  void Attach(T* p) noexcept {
    Reset();
    p_ = p;
  }
  [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  operator T*() const noexcept { return p_; }

  // For out-parameters: releases what is held, then exposes the slot.
  T** operator&() noexcept {
    Reset();
    return &p_;
  }
  T** GetAddressOf() noexcept { return &p_; }
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &p_;
  }
  void** ReleaseAndGetVoidAddress() noexcept {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }

  // Hands a new reference to the caller's out-parameter (null stays null).
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

  template <class Q>
  HRESULT As(ComPtr<Q>* out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IidOf<Q>(), out->ReleaseAndGetVoidAddress());
  }
  template <class Q>
  ComPtr<Q> As() const noexcept {
    ComPtr<Q> q;
    if (p_) p_->QueryInterface(IidOf<Q>(), q.ReleaseAndGetVoidAddress());
    return q;
  }

 private:
  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
  return a.Get() == b.Get();
}

// Whether two interface pointers belong to one object (compares their IUnknown identities).
bool IsSameObject(IUnknown* a, IUnknown* b);

}  // namespace qz

// Expands to the IID and the out-pointer of what q's type names, for a call that takes both besides
// QueryInterface (which takes &q itself): CoGetClassObject(clsid, ctx, nullptr, QZ_IID_PPV_ARGS(&factory)).
#define QZ_IID_PPV_ARGS(pp) ::qz::IidOf<std::remove_reference_t<decltype(**(pp))>>(), reinterpret_cast<void**>(pp)
