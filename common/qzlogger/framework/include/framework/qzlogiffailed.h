// LogIfFailed: for a step whose failure must not stop its caller (status notifications, one pass of a worker
// loop, clean-up): the failure is chained with the step's text and handed to the process logger, and the
// caller goes on.
#pragma once

#include "framework/qzmethodframe.h"

#include <source_location>
#include <string_view>

namespace qz {

// Chains a failed hr (from a function that follows the method frame) with step and logs the item.
inline void LogIfFailed(HRESULT hr, const CQZMethodContext& ctx, std::u16string_view step,
                        std::source_location loc = std::source_location::current()) {
  if (FAILED(hr)) LoggingFrame(ctx, [&] { ChainIfFailed(hr, ctx, step, loc); });
}

// The same after a failed call through interface I of callee.
template <class I>
void LogIfFailed(HRESULT hr, I* callee, const CQZMethodContext& ctx, std::u16string_view step,
                 std::source_location loc = std::source_location::current()) {
  if (FAILED(hr)) LoggingFrame(ctx, [&] { ChainIfFailed(hr, callee, ctx, step, loc); });
}

}  // namespace qz
