// Pixel and attribute rules the filters share: the integer alpha blend, the message codes of the filters
// and the reading of numeric attribute values.
#pragma once

#include "base/types.h"
#include "halvora/qzmessagecodes.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qz::filter {

using qz::halvora::kMsgInvalidAttribute;
using qz::halvora::kMsgFilterBounds;
using qz::halvora::kMsgNoFilterMask;
using qz::halvora::kMsgEmptyRect;

// Composites pixel s over pixel d by s's alpha a, each channel (d * (255 - a) + s * a) / 255 rounded with
// shifts; the alpha becomes a + d_alpha * (255 - a) / 255. Alpha 255 gives s, alpha 0 gives d.
constexpr DWORD BlendPixel(DWORD s, DWORD d) {
  const DWORD a = s >> 24;
  const DWORD k = 255 - a;
  DWORD out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const DWORD t = ((d >> shift) & 0xFF) * k + ((s >> shift) & 0xFF) * a + 128;
    out |= ((t + (t >> 8)) >> 8) << shift;
  }
  const DWORD t = (d >> 24) * k + 128;
  return out | ((a + ((t + (t >> 8)) >> 8)) << 24);
}

// The opaque and transparent shortcuts of the blend: alpha 255 stores s, alpha 0 keeps d.
constexpr void PutPixel(DWORD* d, DWORD s) {
  const DWORD a = s >> 24;
  if (a == 255)
    *d = s;
  else if (a != 0)
    *d = BlendPixel(s, *d);
}

// Reads up to count signed decimal numbers from an attribute value. Number 1 starts at the first character;
// each next one right after the first white-space character that follows the start of the one before. Each
// number skips leading white space, takes an optional sign and the digits that follow (none reads as 0). An
// empty result means the value ends before count numbers were found.
std::optional<std::vector<int32_t>> ReadNumbers(std::u16string_view value, size_t count);

// Four numbers R G B A, each 0..255, as 0xAARRGGBB; nothing for too few numbers or one out of range.
std::optional<DWORD> ReadColor(const std::vector<int32_t>& numbers, size_t first);

// ASCII case-insensitive equality of attribute names and keywords.
bool SameName(std::u16string_view a, std::u16string_view b);

}  // namespace qz::filter
