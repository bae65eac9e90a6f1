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
// them; its own FinalConstruct/FinalRelease (if any) run after the marshaler is made and before it goes.
#pragma once

#include "com/errorinfo.h"
#include "com/marshal.h"
#include "com/object.h"
#include "com/unknown.h"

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

// ---- the free-threaded marshaler ----------------------------------------------------------------------------

namespace detail {

// Logs "Create Free-Threaded Marshaler" (0xC0001004, hr) in a frame of clsid's "FinalConstruct", leaving the
// thread's pending error info as it was.
void ReportMarshalerFailure(REFCLSID clsid, HRESULT hr) noexcept;
// Lets the marshaler go, leaving the thread's pending error info as it was.
void ReleaseMarshalerKeepingErrorInfo(ComPtr<IUnknown>& marshaler) noexcept;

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

template <MarshalerReport kReport>
class FreeThreadedMarshalerPolicy : public ClassPolicy {
 public:
  // Aggregates a new free-threaded marshaler into the object; a failure is logged (kLogged) and its HRESULT
  // fails the creation. The thread's pending error info is left alone.
  template <class Obj>
  HRESULT ConstructPolicy(Obj& obj) {
    HRESULT hr = CoCreateFreeThreadedMarshaler(obj.GetControllingUnknown(), marshaler_.ReleaseAndGetAddressOf());
    if constexpr (kReport == MarshalerReport::kLogged) {
      if (FAILED(hr)) ReportMarshalerFailure(ClassIdOf<Obj>(), hr);
    }
    return hr;
  }
  void ReleasePolicy() {
    if constexpr (kReport == MarshalerReport::kLogged) {
      ReleaseMarshalerKeepingErrorInfo(marshaler_);
    } else {
      marshaler_ = nullptr;
    }
  }
  // IMarshal through the aggregated marshaler.
  HRESULT QueryPolicy(REFIID iid, void** ppv) {
    if (iid == IID_IMarshal && marshaler_) return marshaler_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }

 private:
  ComPtr<IUnknown> marshaler_;  // from construction to release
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
