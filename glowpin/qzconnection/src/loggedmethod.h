// The frame of the connection methods whose failures nobody receives: the item goes to the process logger,
// the caller's error info is left alone and the method answers E_FAIL (or the HRESULT it set itself, or a
// plain COM error's HRESULT when no item could be made).
#pragma once

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/glowpin.h"

#include <source_location>

namespace qz::conn {

// Runs body (taking the context, returning an HRESULT) in a logging frame under clsid and IQZConnection. What
// the body returns is the result, failure codes included; a failure it raises answers E_FAIL.
template <class Body>
HRESULT LoggedMethod(REFCLSID clsid, LPCWSTR name, Body&& body,
                     std::source_location loc = std::source_location::current()) {
  CQZMethodContext ctx(clsid, IID_IQZConnection, name);
  bool plain_error = false;
  bool returned = false;
  CQZErrorInfoKeeper keep;  // the caller's pending error info stays as it was
  HRESULT hr = qz::LoggingFrame(
      ctx,
      [&]() -> HRESULT {
        try {
          const HRESULT result = body(static_cast<const CQZMethodContext&>(ctx));
          returned = true;
          return result;
        } catch (const qz::ComError&) {
          plain_error = true;
          throw;
        }
      },
      loc);
  if (FAILED(hr) && !returned && !plain_error) return E_FAIL;
  return hr;
}

}  // namespace qz::conn
