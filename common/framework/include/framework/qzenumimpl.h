// QZEnumXXXXImpl: the one implementation behind every IQZEnum... interface. It holds a private array of
// copied elements, a cursor and a lock; instances differ only in the element type, in how an element is
// taken from the owner's collection, copied to a caller and freed, and in the identifiers their error items
// carry.
//
//   inline constexpr CLSID CLSID_QZEnumActors = QZ_GUID("DABAC045-1998-11D1-B9E5-00805FCD9693");
//   using QZEnumActors = QZEnumXXXXImpl<IQZEnumActors, CLSID_QZEnumActors, IQZActor*,
//                                       QZEnumInterfacePolicy<IQZActor>>;
//   ...
//   return QZEnumActors::CreateEnum(children.begin(), static_cast<ULONG>(children.size()), ppEnum);
//
// The owner fills an enumerator once with Init (a primary enumerator); Clone makes clones that share the
// array, start at the source's position and hold a reference on the enumerator they were cloned from, so
// the array lives until the last clone is gone. The elements are copies taken at Init: later changes to the
// owner's collection are not seen.
//
// Every operation follows the method frame with the class identifier Clsid and, for interface operations,
// the interface's IID. One lock per enumerator guards the cursor; Clone takes the source's lock, then the
// clone's. InitElems, CopyElems and FreeElems work only on the caller's arrays and take no lock.
#pragma once

#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"

#include <cstdint>
#include <new>

// Policy supplies, for element type E:
//   static void Zero(E* e);                          // the empty element (null pointer, zeroed record)
//   template <class S> static void Take(E* e, const S& source);  // one element from the owner's collection
//   static void Copy(E* dst, const E& src);          // a copy the caller owns (AddRef / deep copy)
//   static void Free(E* e);                          // releases what e holds and zeroes it
//
// Interface-pointer elements: copied with AddRef, freed with Release (a null element is skipped).
template <class T>
struct QZEnumInterfacePolicy {
  static void Zero(T** e) { *e = nullptr; }
  template <class S>
  static void Take(T** e, const S& source) {
    *e = static_cast<T*>(source);
    if (*e) (*e)->AddRef();
  }
  static void Copy(T** dst, T* const& src) {
    *dst = src;
    if (src) src->AddRef();
  }
  static void Free(T** e) {
    if (*e) (*e)->Release();
    *e = nullptr;
  }
};

template <class Itf, const CLSID& Clsid, class E, class Policy>
class QZEnumXXXXImpl
    : public qz::ComClass<QZEnumXXXXImpl<Itf, Clsid, E, Policy>, Itf, qz::SupportsErrorInfo<Itf>> {
  using Self = QZEnumXXXXImpl;
  using Base = qz::ComClass<QZEnumXXXXImpl<Itf, Clsid, E, Policy>, Itf, qz::SupportsErrorInfo<Itf>>;

 public:

  QZEnumXXXXImpl() = default;
  ~QZEnumXXXXImpl() override {
    if (owner_) return;  // a clone: the array belongs to the primary enumerator, which owner_ kept alive
    for (E* e = elems_; e && e != end_; ++e) Policy::Free(e);
    delete[] elems_;
  }

  // Makes a primary enumerator over count elements from first and returns its interface.
  template <class It>
  static HRESULT CreateEnum(It first, ULONG count, Itf** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    qz::ComPtr<Self> made;
    HRESULT hr = Self::CreateObject(&made);
    if (FAILED(hr)) return hr;
    hr = made->Init(first, count);
    if (FAILED(hr)) return hr;
    return made->GetControllingUnknown()->QueryInterface(ppEnum);
  }

  // ---- members for the owner and Clone ------------------------------------------------------------------
  // Takes count elements starting at first (advancing it). Once only.
  template <class It>
  HRESULT Init(It first, ULONG count) {
    CQZMethodContext ctx(Clsid, u"Init");
    return qz::FunctionFrame(ctx, [&] {
      qz::ObjectLockGuard guard(this);
      if (elems_) RaiseInitializedOnce(ctx);
      E* array = new (std::nothrow) E[count];
      if (!array) qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Couldn't allocate element array").Throw();
      elems_ = current_ = end_ = array;
      for (ULONG i = 0; i < count; ++i, ++first) {
        ++end_;
        Policy::Zero(current_);
        Policy::Take(current_, *first);
        ++current_;
      }
      current_ = elems_;
    });
  }

  // Makes this object a clone over another enumerator's array at its position, holding a reference on owner.
  HRESULT InitClone(E* begin, E* current, E* end, IUnknown* owner) {
    CQZMethodContext ctx(Clsid, u"InitClone");
    return qz::FunctionFrame(ctx, [&] {
      qz::ObjectLockGuard guard(this);
      if (elems_) RaiseInitializedOnce(ctx);
      elems_ = begin;
      current_ = current;
      end_ = end;
      owner_ = owner;
    });
  }

  // ---- the enumerator operations --------------------------------------------------------------------------
  // The interface may declare the enumerator operations, in this slot order and with these signatures, or any
  // leading part of them (the class has all nine; those the interface declares are its implementation):
  //   HRESULT Next(ULONG celt, E* pElems, ULONG* pulNumFetched);
  //   HRESULT Skip(ULONG celt);
  //   HRESULT Reset();
  //   HRESULT Clone(Itf** ppEnum);
  //   HRESULT InitElems(ULONG ulNumElems, E* pElems);
  //   HRESULT CopyElems(ULONG ulNumElems, E* pElemsSrc, E* pElemsDest);
  //   HRESULT FreeElems(ULONG ulNumElems, E* pElems);
  //   HRESULT ResetBy(LONG lNumToReset, ULONG* pulNumReset);
  //   HRESULT CurrentPosition(ULONG* pulCurrent);
  HRESULT Next(ULONG celt, E* pElems, ULONG* pulNumFetched) override {
    CQZMethodContext ctx(Clsid, qz::IidOf<Itf>(), u"Next");
    return qz::MethodFrame(ctx, [&] {
      if (pulNumFetched) *pulNumFetched = 0;
      qz::CheckPointer(ctx, pElems, u"pElems");
      if (celt != 1) qz::CheckPointer(ctx, pulNumFetched, u"pulNumFetched");
      qz::ObjectLockGuard guard(this);
      CheckInitialized(ctx);
      const size_t remaining = static_cast<size_t>(end_ - current_);
      for (ULONG i = 0; i < celt && current_ != end_; ++i) {
        Policy::Copy(&pElems[i], *current_);
        ++current_;
        if (pulNumFetched) ++*pulNumFetched;
      }
      return remaining < celt ? S_FALSE : S_OK;
    });
  }

  HRESULT Skip(ULONG celt) override {
    CQZMethodContext ctx(Clsid, qz::IidOf<Itf>(), u"Skip");
    return qz::MethodFrame(ctx, [&] {
      qz::ObjectLockGuard guard(this);
      const size_t remaining = static_cast<size_t>(end_ - current_);
      if (celt >= remaining) {
        current_ = end_;
        return S_FALSE;
      }
      current_ += celt;
      return S_OK;
    });
  }

  HRESULT Reset() override {
    CQZMethodContext ctx(Clsid, qz::IidOf<Itf>(), u"Reset");
    return qz::MethodFrame(ctx, [&] {
      qz::ObjectLockGuard guard(this);
      current_ = elems_;
    });
  }

  HRESULT Clone(Itf** ppEnum) override {
    CQZMethodContext ctx(Clsid, qz::IidOf<Itf>(), u"Clone");
    qz::ComPtr<Self> clone;
    HRESULT hr = qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, ppEnum, u"ppEnum");
      *ppEnum = nullptr;
      if (FAILED(Self::CreateObject(&clone)) || !clone)
        qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Couldn't instantiate clone").Throw();
      {
        qz::ObjectLockGuard guard(this);
        qz::ChainIfFailed(clone->InitClone(elems_, current_, end_, this->GetUnknown()), ctx, u"Initialize clone");
      }
      HRESULT queried = clone->GetControllingUnknown()->QueryInterface(ppEnum);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, queried, u"Return clone's enumeration interface")
            .Param(u"IID", qz::IidOf<Itf>())
            .Throw();
      }
    });
    if (FAILED(hr) && clone) {
      CQZErrorInfoKeeper keep;  // destroying the half-made clone must not touch the error being returned
      clone = nullptr;
    }
    return hr;
  }

  // The array operations below override only in the interfaces that have them (not every enumerator
  // interface does), so they cannot be marked override.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
  HRESULT InitElems(ULONG ulNumElems, E* pElems) {
    for (ULONG i = 0; i < ulNumElems; ++i) Policy::Zero(&pElems[i]);
    return S_OK;
  }

  HRESULT CopyElems(ULONG ulNumElems, E* pElemsSrc, E* pElemsDest) {
    for (ULONG i = 0; i < ulNumElems; ++i) Policy::Copy(&pElemsDest[i], pElemsSrc[i]);
    return S_OK;
  }

  HRESULT FreeElems(ULONG ulNumElems, E* pElems) {
    for (ULONG i = 0; i < ulNumElems; ++i) Policy::Free(&pElems[i]);
    return S_OK;
  }

  HRESULT ResetBy(LONG lNumToReset, ULONG* pulNumReset) {
    CQZMethodContext ctx(Clsid, qz::IidOf<Itf>(), u"ResetBy");
    return qz::MethodFrame(ctx, [&] {
      if (pulNumReset) *pulNumReset = 0;
      const uint64_t distance = lNumToReset < 0 ? -static_cast<int64_t>(lNumToReset) : lNumToReset;
      if (distance > 1) qz::CheckPointer(ctx, pulNumReset, u"pulNumReset");
      qz::ObjectLockGuard guard(this);
      CheckInitialized(ctx);
      const uint64_t available = static_cast<uint64_t>(lNumToReset < 0 ? current_ - elems_ : end_ - current_);
      const uint64_t steps = distance < available ? distance : available;
      current_ += lNumToReset < 0 ? -static_cast<ptrdiff_t>(steps) : static_cast<ptrdiff_t>(steps);
      if (pulNumReset) *pulNumReset = static_cast<ULONG>(steps);
      return available < distance ? S_FALSE : S_OK;
    });
  }

  HRESULT CurrentPosition(ULONG* pulCurrent) {
    CQZMethodContext ctx(Clsid, qz::IidOf<Itf>(), u"CurrentPosition");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, pulCurrent, u"pulCurrent");
      qz::ObjectLockGuard guard(this);
      CheckInitialized(ctx);
      *pulCurrent = static_cast<ULONG>(current_ - elems_);
    });
  }

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

 private:
  void CheckInitialized(const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, elems_ && current_ && end_, u"Object not initialized");
  }
  [[noreturn]] static void RaiseInitializedOnce(const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::kMsgInitializedOnce, E_FAIL, u"Initialization only allowed once.").Throw();
  }

  // The array and the cursor; guarded by the object lock. elems_ <= current_ <= end_ once initialised.
  E* elems_ = nullptr;
  E* current_ = nullptr;
  E* end_ = nullptr;
  qz::ComPtr<IUnknown> owner_;  // for a clone, the enumerator it was cloned from; null for a primary one
};
