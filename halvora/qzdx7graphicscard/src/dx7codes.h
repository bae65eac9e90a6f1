// Message codes and the item category of the full-screen stage device, and the small reporting helpers its
// classes share: a failed display call, a rectangle that does not fit, a wait on a busy surface.
#pragma once

#include "base/types.h"
#include "ddraw/ddraw.h"
#include "framework/qzerrors.h"

#include <source_location>
#include <string_view>
#include <thread>

namespace qzdx7 {

// Items about the display device carry this category; the framework's common codes keep theirs.
inline constexpr LONG kCategoryDevice = 2;

inline constexpr DWORD kMsgDirectDraw = 0xC00021CF;          // a display call failed (the item's HRESULT is its result)
inline constexpr DWORD kMsgNoPrimaryDevice = 0xC00021D0;     // no primary display device
inline constexpr DWORD kMsgModeNotOffered = 0xC00021D1;      // the configured display mode is not offered
inline constexpr DWORD kMsgCapabilitiesMissing = 0xC00021D2; // required capabilities missing
inline constexpr DWORD kMsgSurfaceInfo = 0x400021D3;         // a global surface was made (information)
inline constexpr DWORD kMsgSurfaceReduced = 0x800021D4;      // a surface was made smaller than asked (warning)
inline constexpr DWORD kMsgCapabilityEmulated = 0x800021D6;  // a required capability is only emulated (warning)
inline constexpr DWORD kMsgRectangle = 0xC0002056;           // a rectangle outside a surface (category 1)

// Raises a failed display call: category 2, kMsgDirectDraw, the call's own result.
[[noreturn]] inline void RaiseDirectDraw(const CQZMethodContext& ctx, HRESULT hr, std::u16string_view step,
                                         std::source_location loc = std::source_location::current()) {
  qz::ErrorItem(ctx, kMsgDirectDraw, hr, step, kCategoryDevice, loc).Throw();
}

// Raises a rectangle that does not fit a surface (E_FAIL, category 1) with its position, its extent and the
// size of the surface it had to fit.
[[noreturn]] inline void RaiseRect(const CQZMethodContext& ctx, std::u16string_view step, LONG left, LONG top,
                                   LONG width, LONG height, LONG hsize, LONG vsize,
                                   std::source_location loc = std::source_location::current()) {
  qz::ErrorItem(ctx, kMsgRectangle, E_FAIL, step, qz::kCategoryError, loc)
      .Param(u"LEFT", left)
      .Param(u"TOP", top)
      .Param(u"WIDTH", width)
      .Param(u"HEIGHT", height)
      .Param(u"HSIZE", hsize)
      .Param(u"VSIZE", vsize)
      .Throw();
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

// 32-bit coordinate arithmetic wraps instead of overflowing, as the stage's coordinates do everywhere.
constexpr LONG WrapAdd(LONG a, LONG b) {
  return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr LONG WrapSub(LONG a, LONG b) {
  return static_cast<LONG>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace qzdx7

