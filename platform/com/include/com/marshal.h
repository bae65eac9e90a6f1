// IMarshal and the free-threaded marshaler. Interface pointers on this platform are used directly from any
// thread, so the free-threaded marshaler has nothing to do: components aggregate it because their objects
// are expected to answer IMarshal, and the object it gives answers IMarshal and IUnknown only. Its methods
// return E_NOTIMPL, so code that marshals for another process uses its standard marshaling instead.
#pragma once

#include "com/unknown.h"

struct IStream;

QZ_INTERFACE(IMarshal, IUnknown, "00000003-0000-0000-C000-000000000046") {
  virtual HRESULT GetUnmarshalClass(REFIID iid, void* pv, DWORD dest_context, void* reserved, DWORD flags,
                                    CLSID* clsid) = 0;
  virtual HRESULT GetMarshalSizeMax(REFIID iid, void* pv, DWORD dest_context, void* reserved, DWORD flags,
                                    DWORD* size) = 0;
  virtual HRESULT MarshalInterface(IStream * stream, REFIID iid, void* pv, DWORD dest_context, void* reserved,
                                   DWORD flags) = 0;
  virtual HRESULT UnmarshalInterface(IStream * stream, REFIID iid, void** ppv) = 0;
  virtual HRESULT ReleaseMarshalData(IStream * stream) = 0;
  virtual HRESULT DisconnectObject(DWORD reserved) = 0;
};

// Creates a free-threaded marshaler aggregated by outer (the controlling unknown of the object that will
// answer IMarshal through it) and returns its inner unknown in *marshaler. With a null outer the marshaler
// is an object of its own. E_POINTER for a null marshaler pointer.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler);
