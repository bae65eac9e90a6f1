// Chaining a failure that nobody receives any more: the item is built as for a thrown failure (the callee's
// item gets the caller's context, or a new chaining item is made) and handed to the process logger instead.
// Used where a step may fail without ending the operation (a dropped result set, a field that cannot be
// resolved, a clean-up that fails).
#pragma once

#include "framework/qzerrors.h"

#include <source_location>
#include <string_view>

namespace qztp {

// After a failed call through interface iid of callee.
inline void LogChainedFailure(HRESULT hr, IUnknown* callee, REFIID iid, const CQZMethodContext& ctx,
                              std::u16string_view step,
                              std::source_location loc = std::source_location::current()) noexcept {
  try {
    IQZErrorInfo* raw = nullptr;
    qz::ChainInterfaceErrorInfo(hr, callee, iid, ctx, static_cast<LONG>(loc.line()), qz::SourceFileName(loc), step,
                                &raw);
    qz::ComPtr<IQZErrorInfo> item = qz::ComPtr<IQZErrorInfo>::Adopt(raw);
    LogErrorItem(item.Get());
  } catch (...) {
    // no item could be made: nothing to log
  }
}

template <class I>
void LogChainedFailure(HRESULT hr, I* callee, const CQZMethodContext& ctx, std::u16string_view step,
                       std::source_location loc = std::source_location::current()) noexcept {
  LogChainedFailure(hr, static_cast<IUnknown*>(callee), qz::IidOf<I>(), ctx, step, loc);
}

// After a failed call of a function of this module (not through an interface).
inline void LogChainedFailure(HRESULT hr, const CQZMethodContext& ctx, std::u16string_view step,
                              std::source_location loc = std::source_location::current()) noexcept {
  try {
    IQZErrorInfo* raw = nullptr;
    qz::ChainErrorInfo(hr, ctx, static_cast<LONG>(loc.line()), qz::SourceFileName(loc), step, &raw);
    qz::ComPtr<IQZErrorInfo> item = qz::ComPtr<IQZErrorInfo>::Adopt(raw);
    LogErrorItem(item.Get());
  } catch (...) {
  }
}

// Drops whatever error info a call left on the thread.
inline void DiscardErrorInfo() noexcept {
  qz::ComPtr<IErrorInfo> left;
  GetErrorInfo(0, &left);
}

}  // namespace qztp
