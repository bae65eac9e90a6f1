// The blitter of the simulated adapter: colour fills and nearest-pixel stretch copies between 32-bit
// surfaces given as memory and a pitch. Rectangles are already checked against their surfaces.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <vector>

namespace qz::ddraw {

// 32-bit pixel memory with a row pitch in pixels.
struct PixelPlane {
  uint32_t* pixels;
  size_t pitch;
  uint32_t* Row(LONG y) const { return pixels + static_cast<size_t>(y) * pitch; }
};

// Writes colour, as it is, into every pixel of r.
void FillRect(const PixelPlane& plane, const RECT& r, uint32_t colour);

// Copies srcRect of src into dstRect of dst, scaled to dstRect's size: each destination pixel takes the source
// pixel under its centre. src and dst may be the same memory, with overlapping rectangles.
void StretchCopy(const PixelPlane& src, const RECT& srcRect, const PixelPlane& dst, const RECT& dstRect);

// The top-left width x height pixels of plane into out (width * height words), rows top-down without padding.
void CopyOut(const PixelPlane& plane, DWORD width, DWORD height, DWORD* out);

}  // namespace qz::ddraw
