// The free-threaded marshaler every class of the logger deliverable aggregates: made in FinalConstruct,
// answered for IMarshal, released in FinalRelease without disturbing the caller's error info.
#pragma once

#include "com/marshal.h"
#include "framework/qzmethodframe.h"

namespace qz {

// Aggregates a new free-threaded marshaler into outer (the object's controlling unknown). A failure is raised
// as "Create Free-Threaded Marshaler" (0xC0001004, the marshaler's HRESULT) and handed to the process logger;
// its HRESULT is returned so the creation fails.
inline HRESULT AggregateFreeThreadedMarshaler(REFCLSID clsid, IUnknown* outer, ComPtr<IUnknown>& marshaler) {
  CQZMethodContext ctx(clsid, u"FinalConstruct");
  return LoggingFrame(ctx, [&] {
    HRESULT hr = CoCreateFreeThreadedMarshaler(outer, marshaler.ReleaseAndGetAddressOf());
    if (FAILED(hr)) ErrorItem(ctx, kMsgCreateObject, hr, u"Create Free-Threaded Marshaler").Throw();
  });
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
