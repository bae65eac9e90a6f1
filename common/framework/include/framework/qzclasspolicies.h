// Class policies: what nearly every component class needs besides its own interfaces, each named in one entry
// of the class's interface list (see com/object.h):
//
//   class CoQZThing : public qz::ComClass<CoQZThing, IQZThing, IQZOther,
//                                         qz::SupportsErrorInfo<IQZThing, IQZOther>,  // ISupportErrorInfo
//                                         qz::FreeThreadedMarshaler> {                // IMarshal
//    public:
//     static constexpr qz::ClassInfo kClassInfo{...};
//     ...
//   };
//
// The class writes no FinalConstruct, FinalRelease, QueryInterfaceExtra or InterfaceSupportsErrorInfo for
// them; its own FinalConstruct/FinalRelease (if any) run after the policies are set up and before they let go.
#pragma once

#include "com/errorinfo.h"
#include "com/marshal.h"
#include "com/object.h"
#include "com/unknown.h"

#include <atomic>
#include <type_traits>

namespace qz {

// ---- ISupportErrorInfo ------------------------------------------------------------------------------------------

// ISupportErrorInfo answering S_OK for the listed interfaces and S_FALSE for every other IID. Listed in place
// of ISupportErrorInfo; callers ask for ISupportErrorInfo as always.
template <class... Interfaces>
class SupportsErrorInfo : public ISupportErrorInfo {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return Lists(riid) ? S_OK : S_FALSE; }

  // Whether riid is one of the listed interfaces.
  static bool Lists(REFIID riid) { return ((riid == IidOf<Interfaces>()) || ...); }
};

namespace detail {
// Whether inner (null: none) answers S_OK to InterfaceSupportsErrorInfo(riid).
bool InnerSupportsErrorInfo(IUnknown* inner, REFIID riid) noexcept;
}  // namespace detail

// The same for a class that aggregates inner objects: S_OK also for every interface an inner object reports
// error info on. The class Obj names that object with `IUnknown* ErrorInfoInner() const` (null: none), or
// several with `std::array<IUnknown*, N> ErrorInfoInner() const` (asked in order; null entries skipped).
template <class Obj, class... Interfaces>
class SupportsErrorInfoWithInner : public ISupportErrorInfo {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    if (SupportsErrorInfo<Interfaces...>::Lists(riid)) return S_OK;
    const auto inner = static_cast<const Obj*>(this)->ErrorInfoInner();
    if constexpr (std::is_convertible_v<decltype(inner), IUnknown*>) {
      return detail::InnerSupportsErrorInfo(inner, riid) ? S_OK : S_FALSE;
    } else {
      for (IUnknown* part : inner) {
        if (detail::InnerSupportsErrorInfo(part, riid)) return S_OK;
      }
      return S_FALSE;
    }
  }
};

// ---- the free-threaded marshaler ----------------------------------------------------------------------------

namespace detail {

// Logs "Create Free-Threaded Marshaler" (0xC0001004, hr) in a frame of clsid's "QueryInterface", leaving the
// thread's pending error info as it was.
void ReportMarshalerFailure(REFCLSID clsid, HRESULT hr) noexcept;
// Lets the marshaler go, leaving the thread's pending error info as it was.
void ReleaseMarshalerKeepingErrorInfo(IUnknown* marshaler) noexcept;

// The class's CLSID for reports: kClassInfo.clsid when the class declares registration data, else kClsid,
// else none.
template <class Obj>
constexpr const CLSID& ClassIdOf() {
  if constexpr (requires { Obj::kClassInfo.clsid; }) {
    return Obj::kClassInfo.clsid;
  } else if constexpr (requires { Obj::kClsid; }) {
    return Obj::kClsid;
  } else {
    return CLSID_NULL;
  }
}

enum class MarshalerReport { kLogged, kNone };

// The marshaler is aggregated on the first query for IMarshal, not with the object: most objects (markup
// elements, error items) are never asked for it, and making one for each would double the allocations of
// every object made. Two threads asking at once agree on one marshaler; the loser lets its own go.
template <MarshalerReport kReport>
class FreeThreadedMarshalerPolicy : public ClassPolicy {
 public:
  // Notes the object's controlling unknown (the outer unknown when the object is aggregated), which the
  // marshaler is aggregated by. The thread's pending error info is left alone.
  template <class Obj>
  HRESULT ConstructPolicy(Obj& obj) {
    controlling_ = obj.GetControllingUnknown();
    clsid_ = &ClassIdOf<Obj>();
    return S_OK;
  }
  void ReleasePolicy() {
    std::atomic<IUnknown*>* slot = &marshaler_;
#if defined(__GNUC__) && !defined(__clang__)
    // GCC 12 loses the member's place through the class policy bases and reports the exchange, inlined into
    // an object's last Release, as writing into a region of size 0. The empty statement hides the pointer's
    // origin from that tracking (no instruction is emitted).
    asm("" : "+r"(slot));
#endif
    if (IUnknown* marshaler = slot->exchange(nullptr, std::memory_order_acquire)) Release(marshaler);
  }
  // IMarshal through the aggregated marshaler, made now if it is not there yet. When it cannot be made the
  // query fails with the creation's HRESULT, which is logged (kLogged); the pending error info stays alone.
  HRESULT QueryPolicy(REFIID iid, void** ppv) {
    if (iid != IID_IMarshal) return E_NOINTERFACE;
    IUnknown* marshaler = marshaler_.load(std::memory_order_acquire);
    if (!marshaler) {
      HRESULT hr = CoCreateFreeThreadedMarshaler(controlling_, &marshaler);
      if (FAILED(hr)) {
        if constexpr (kReport == MarshalerReport::kLogged) ReportMarshalerFailure(*clsid_, hr);
        *ppv = nullptr;
        return hr;
      }
      IUnknown* expected = nullptr;
      if (!marshaler_.compare_exchange_strong(expected, marshaler, std::memory_order_acq_rel)) {
        Release(marshaler);  // another thread's marshaler got there first
        marshaler = expected;
      }
    }
    return marshaler->QueryInterface(iid, ppv);
  }

 private:
  // Lets a marshaler go; with kLogged the thread's pending error info stays as it was.
  static void Release(IUnknown* marshaler) {
    if constexpr (kReport == MarshalerReport::kLogged) {
      ReleaseMarshalerKeepingErrorInfo(marshaler);
    } else {
      marshaler->Release();
    }
  }

  std::atomic<IUnknown*> marshaler_{nullptr};  // the inner unknown (one reference) once made; set once
  IUnknown* controlling_ = nullptr;             // not counted: it owns this object
  const CLSID* clsid_ = &CLSID_NULL;            // the class named in a failure report
};

}  // namespace detail

// The aggregated free-threaded marshaler every component class answers IMarshal with.
using FreeThreadedMarshaler = detail::FreeThreadedMarshalerPolicy<detail::MarshalerReport::kLogged>;

// The same for the error item class itself, which cannot report its own failures through items: a failure
// only fails the creation, and the release touches no error info.
using UnreportedFreeThreadedMarshaler = detail::FreeThreadedMarshalerPolicy<detail::MarshalerReport::kNone>;

}  // namespace qz

// qz::SupportsErrorInfo<...> stands in the interface list for ISupportErrorInfo.
template <class... Interfaces>
struct qz_interface_traits<qz::SupportsErrorInfo<Interfaces...>> {
  static constexpr const IID& iid = IID_ISupportErrorInfo;
  using base = IUnknown;
};
template <class Obj, class... Interfaces>
struct qz_interface_traits<qz::SupportsErrorInfoWithInner<Obj, Interfaces...>> {
  static constexpr const IID& iid = IID_ISupportErrorInfo;
  using base = IUnknown;
};
