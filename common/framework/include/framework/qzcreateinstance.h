// CreateInstanceOrRaise: makes an object of a class for the interface the caller holds, raising the system's
// "could not create" item when that fails.
#pragma once

#include "com/activation.h"
#include "framework/qzerrors.h"

#include <source_location>
#include <string_view>

namespace qz {

// Creates an object of class clsid for interface T into *out (clsctx as for CreateInstance). A failure raises
// "Create Object" (0xC0001004, the creation's HRESULT, category 1) with step and the parameters CLSID and IID.
template <class T>
void CreateInstanceOrRaise(const CQZMethodContext& ctx, REFCLSID clsid, T** out, std::u16string_view step,
                           DWORD clsctx = CLSCTX_INPROC_SERVER,
                           std::source_location loc = std::source_location::current()) {
  const HRESULT hr = CreateInstance(clsid, out, clsctx);
  if (FAILED(hr)) {
    ErrorItem(ctx, kMsgCreateObject, hr, step, kCategoryError, loc)
        .Param(u"CLSID", clsid)
        .Param(u"IID", IidOf<T>())
        .Throw();
  }
}

}  // namespace qz
