// The card window's icon (resource 203): a dark screen with a lit stage band and a listing grid, drawn
// into a 32 x 32 image at compile time and registered with the window layer while the library is loaded.
#include "cardicon.h"

#include <array>

namespace qz::dx7 {
namespace {

constexpr int kSize = 32;

constexpr std::array<DWORD, kSize * kSize> DrawIcon() {
  std::array<DWORD, kSize * kSize> pixels{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      DWORD color = 0xFF1A2238;                                   // the screen
      if (x == 0 || y == 0 || x == kSize - 1 || y == kSize - 1) {
        color = 0xFF0B0F1A;                                       // its frame
      } else if (y >= 4 && y < 12 && x >= 4 && x < 28) {
        color = 0xFFE8B33C;                                       // the stage band
      } else if (y >= 14 && y < 28 && x >= 4 && x < 28) {
        const bool line = (y - 14) % 5 == 4 || x == 12;          // the grid's rows and its channel column
        color = line ? 0xFF1A2238 : 0xFF5B7BC2;
      }
      pixels[y * kSize + x] = color;
    }
  }
  return pixels;
}

constexpr std::array<DWORD, kSize * kSize> kIconPixels = DrawIcon();

const qz::user::IconResource kIcon(&kIconPixels, kCardIconResource,
                                   qz::user::IconImage{kSize, kSize, kIconPixels.data()});

}  // namespace

HINSTANCE CardLibrary() { return qz::user::ModuleOf(&kIconPixels); }

}  // namespace qz::dx7
