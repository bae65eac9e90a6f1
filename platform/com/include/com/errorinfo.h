// Error info: the object a failing method leaves on its thread to describe the failure, and the
// thread-local slot it waits in.
//
// A method that fails calls SetErrorInfo(0, item); its caller takes the item with GetErrorInfo(0, &p), which
// hands the reference over and empties the slot, so each item is consumed once. Objects that leave error
// info say so for each interface through ISupportErrorInfo. CreateErrorInfo makes a plain item for code that
// has no richer one of its own.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IErrorInfo, IUnknown, "1CF2B120-547D-101B-8E65-08002B2BD119") {
  // The class (or interface) that raised the failure.
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  // Who raised it, as text. Each string getter allocates a new BSTR that the caller owns.
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};
using LPERRORINFO = IErrorInfo*;

QZ_INTERFACE(ICreateErrorInfo, IUnknown, "22F03340-547D-101B-8E65-08002B2BD119") {
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  // The setters copy the text; null stores an empty text.
  virtual HRESULT SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;
};
using LPCREATEERRORINFO = ICreateErrorInfo*;

QZ_INTERFACE(ISupportErrorInfo, IUnknown, "DF0B3D60-548F-101B-8E65-08002B2BD119") {
  // S_OK when a failing method of interface riid leaves error info on the thread, else S_FALSE.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};
using LPSUPPORTERRORINFO = ISupportErrorInfo*;

// Puts perrinfo (which may be null) in the calling thread's slot. The slot takes its own reference; the item
// it held before is released after the replacement. dwReserved must be 0 (E_INVALIDARG otherwise).
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);

// Hands the calling thread's item to the caller and empties the slot: S_OK with the item, whose reference
// the caller now owns, or S_FALSE with null when no item is pending. E_INVALIDARG for a null out-pointer or
// a non-zero dwReserved. An item left pending when its thread ends is released then.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

namespace qz {

namespace detail {
// The calling thread's slot: its item (one reference), or null. Only errorinfo.cpp writes it; read it through
// ErrorInfoPending. Initial-exec, so a read is one load from the thread's block rather than a call.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local IErrorInfo* t_pending_error_info;
}  // namespace detail

// Whether an item is pending on the calling thread, without taking it: lets the frequent paths (a method's
// clean start, its success) skip GetErrorInfo when there is nothing to take.
inline bool ErrorInfoPending() noexcept { return detail::t_pending_error_info != nullptr; }

}  // namespace qz

// A new, empty item answering ICreateErrorInfo and IErrorInfo (one object, usable from any thread).
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
