// Conversions between the straight alpha of image files and the premultiplied pixels of the surfaces.
#pragma once

#include "base/types.h"

#include <cstddef>

namespace qz::bitmap {

// Each pixel's colour channels become (c x a + 127) / 255, as the surfaces store colours; alpha stays.
void PremultiplyPixels(DWORD* pixels, size_t count);

// The straight-alpha form of a stored pixel: each colour channel becomes c x 255 / a rounded to the nearest,
// at most 255; a pixel with alpha 0 becomes 0. Premultiplying the result gives the stored pixel back.
DWORD UnpremultiplyPixel(DWORD pixel);

}  // namespace qz::bitmap
