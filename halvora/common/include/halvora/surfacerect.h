// Rectangle arithmetic every surface shares: 32-bit stage coordinates that wrap instead of overflowing, the
// clipping of one axis to a surface, and the error item of a rectangle that does not fit a surface.
#pragma once

#include "base/types.h"
#include "halvora/qzmessagecodes.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

#include <algorithm>
#include <cstdint>
#include <source_location>
#include <string_view>

namespace qz::surface {

using qz::halvora::kMsgRectangle;

constexpr LONG WrapAdd(LONG a, LONG b) {
  return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr LONG WrapSub(LONG a, LONG b) {
  return static_cast<LONG>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Clips one axis to [0, limit): a start below 0 shortens the length (and moves *sourceOffset by as much,
// when given); a span reaching past limit is cut at limit. end = start + length. True when something is left.
inline bool ClipSpan(LONG& start, LONG& end, LONG& length, LONG limit, LONG* sourceOffset) {
  int64_t s = start, n = length;
  if (s < 0) {
    n += s;
    if (sourceOffset) *sourceOffset = WrapSub(*sourceOffset, start);
    s = 0;
  }
  if (n <= 0) {
    n = 0;
  } else if (s + n > limit) {
    n = std::max<int64_t>(int64_t{limit} - s, 0);
  }
  start = static_cast<LONG>(s);
  length = static_cast<LONG>(n);
  end = static_cast<LONG>(s + n);
  return n > 0;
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

}  // namespace qz::surface
