// The free-threaded marshaler a component class aggregates: made in FinalConstruct, answered for IMarshal from
// QueryInterfaceExtra, released in FinalRelease without disturbing the caller's error info.
//
//   HRESULT FinalConstruct() { return qz::AggregateFreeThreadedMarshaler(CLSID_X, GetControllingUnknown(), marshaler_); }
//   void FinalRelease() { qz::ReleaseFreeThreadedMarshaler(marshaler_); }
//   HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return qz::QueryFreeThreadedMarshaler(marshaler_, iid, ppv); }
//
// A FinalConstruct that does more inside its own frame calls CreateFreeThreadedMarshaler(ctx, ...) there.
#pragma once

#include "com/marshal.h"
#include "framework/qzmethodframe.h"

namespace qz {

// Aggregates a new free-threaded marshaler into outer (the object's controlling unknown) inside the caller's
// frame; a failure is raised as "Create Free-Threaded Marshaler" (0xC0001004, the marshaler's HRESULT).
inline void CreateFreeThreadedMarshaler(const CQZMethodContext& ctx, IUnknown* outer, ComPtr<IUnknown>& marshaler,
                                        std::source_location loc = std::source_location::current()) {
  HRESULT hr = CoCreateFreeThreadedMarshaler(outer, marshaler.ReleaseAndGetAddressOf());
  if (FAILED(hr)) ErrorItem(ctx, kMsgCreateObject, hr, u"Create Free-Threaded Marshaler", kCategoryError, loc).Throw();
}

// FinalConstruct's whole work for a class that only needs the marshaler: CreateFreeThreadedMarshaler in a
// logging frame of clsid's "FinalConstruct", so a failure goes to the process logger and its HRESULT is
// returned to fail the creation.
inline HRESULT AggregateFreeThreadedMarshaler(REFCLSID clsid, IUnknown* outer, ComPtr<IUnknown>& marshaler,
                                              std::source_location loc = std::source_location::current()) {
  CQZMethodContext ctx(clsid, u"FinalConstruct");
  return LoggingFrame(ctx, [&] { CreateFreeThreadedMarshaler(ctx, outer, marshaler, loc); });
}

// Releases the marshaler, keeping the thread's pending error info as it was.
inline void ReleaseFreeThreadedMarshaler(ComPtr<IUnknown>& marshaler) {
  CQZErrorInfoKeeper keep;
  marshaler = nullptr;
}

// QueryInterfaceExtra's answer for IMarshal through the aggregated marshaler.
inline HRESULT QueryFreeThreadedMarshaler(const ComPtr<IUnknown>& marshaler, REFIID iid, void** ppv) {
  if (iid == IID_IMarshal && marshaler) return marshaler->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

}  // namespace qz
