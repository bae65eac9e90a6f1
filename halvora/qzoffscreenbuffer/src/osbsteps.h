// A small step the off-screen buffer repeats: asking an object for an interface or raising.
#pragma once

#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"

#include <source_location>
#include <string_view>

namespace qz::osb {

// Asks obj for I; a failure (or a null obj) raises 0xC0001005 with the step text and the parameter IID.
template <class I>
qz::ComPtr<I> QueryOrRaise(const CQZMethodContext& ctx, IUnknown* obj, std::u16string_view step,
                           std::source_location loc = std::source_location::current()) {
  qz::ComPtr<I> out;
  HRESULT hr = obj ? obj->QueryInterface(&out) : E_POINTER;
  if (FAILED(hr) || !out) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, FAILED(hr) ? hr : E_POINTER, step, qz::kCategoryError, loc)
        .Param(u"IID", qz::IidOf<I>())
        .Throw();
  }
  return out;
}

}  // namespace qz::osb
