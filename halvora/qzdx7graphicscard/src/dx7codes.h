// Message codes and the item category of the full-screen stage device, and the small reporting helpers its
// classes share: a failed display call, a rectangle that does not fit, a wait on a busy surface.
#pragma once

#include "base/types.h"
#include "halvora/qzmessagecodes.h"
#include "ddraw/ddraw.h"
#include "framework/qzerrors.h"
#include "halvora/surfacerect.h"

#include <source_location>
#include <string_view>
#include <thread>

namespace qz::dx7 {

// Items about the display device carry this category; the framework's common codes keep theirs.
inline constexpr LONG kCategoryDevice = 2;

using qz::halvora::kMsgDirectDraw;
using qz::halvora::kMsgNoPrimaryDevice;
using qz::halvora::kMsgModeNotOffered;
using qz::halvora::kMsgCapabilitiesMissing;
using qz::halvora::kMsgSurfaceInfo;
using qz::halvora::kMsgSurfaceReduced;
using qz::halvora::kMsgCapabilityEmulated;

// Raises a failed display call: category 2, kMsgDirectDraw, the call's own result.
[[noreturn]] inline void RaiseDirectDraw(const CQZMethodContext& ctx, HRESULT hr, std::u16string_view step,
                                         std::source_location loc = std::source_location::current()) {
  qz::ErrorItem(ctx, kMsgDirectDraw, hr, step, kCategoryDevice, loc).Throw();
}

// Repeats a blitter call while the display answers that another thread holds a lock on one of its surfaces,
// giving up the processor between tries; the first other answer is returned.
template <class Call>
HRESULT RetryWhileBusy(Call&& call) {
  HRESULT hr = call();
  while (hr == DDERR_SURFACEBUSY) {
    std::this_thread::yield();
    hr = call();
  }
  return hr;
}

// A colour fill of rc on surface with the blitter.
inline HRESULT ColorFill(IDirectDrawSurface7* surface, RECT rc, DWORD color) {
  DDBLTFX fx{};
  fx.dwSize = sizeof(fx);
  fx.dwFillColor = color;
  return surface->Blt(&rc, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

// Rectangle arithmetic shared with every surface.
using qz::surface::RaiseRect;
using qz::surface::WrapAdd;
using qz::surface::WrapSub;

}  // namespace qz::dx7

