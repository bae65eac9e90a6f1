// The flicker filter's pixel kernel, shared by the kit's hardware filter and the card's software filters.
#pragma once

#include "base/types.h"

namespace qz::stbkit {

// One pixel of an interlace flicker filter: a [1 2 1] vertical blend of the pixel above, the pixel and the
// pixel below (0xAARRGGBB), each colour weighted by its pixel's alpha, so a transparent neighbour lends no
// colour. Alpha of the result = (above + 2 x centre + below) / 4; each channel = sum(channel x weight) / (sum of
// weights + 1) with weights alpha x 512, 1024, 512, truncated (three opaque pixels of 255 give 254).
constexpr DWORD FlickerKernel(DWORD above, DWORD centre, DWORD below) {
  const DWORD wa = (above >> 24) * 512u, wb = (centre >> 24) * 1024u, wc = (below >> 24) * 512u;
  const DWORD w = wa + wb + wc + 1u;
  DWORD result = ((above >> 24) + 2u * (centre >> 24) + (below >> 24)) / 4u << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const DWORD c = (((above >> shift) & 0xFFu) * wa + ((centre >> shift) & 0xFFu) * wb +
                     ((below >> shift) & 0xFFu) * wc) / w;
    result |= c << shift;
  }
  return result;
}

}  // namespace qz::stbkit
