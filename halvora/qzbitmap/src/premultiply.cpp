// Premultiplication of image pixels; see premultiply.h.
#include "premultiply.h"

#include "halvora/pixels.h"

#include <algorithm>

namespace qz::bitmap {

void PremultiplyPixels(DWORD* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const DWORD a = pixels[i] >> 24;
    // Opaque pixels are skipped, as multiplying by 255 / 255 changes nothing.
    if (a != 0xFF) pixels[i] = qz::pixels::PremultiplyColorAlpha(pixels[i]);
  }
}

DWORD UnpremultiplyPixel(DWORD pixel) {
  using namespace qz::pixels;
  const DWORD a = Alpha(pixel);
  if (a == 0xFF) return pixel;
  if (a == 0) return 0;
  // Adding a / 2 rounds to the nearest: c = 50 with a = 100 gives 12800 / 100 = 128. A channel
  // above alpha would pass 255, hence the cap.
  auto straight = [a](DWORD c) { return std::min<DWORD>(255, (c * 255 + a / 2) / a); };
  return Argb(a, straight(Red(pixel)), straight(Green(pixel)), straight(Blue(pixel)));
}

}  // namespace qz::bitmap
