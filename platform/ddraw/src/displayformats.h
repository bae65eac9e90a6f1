// The desktop mode and the pixel formats of the simulated display adapter, shared by its adapter, device and
// surface parts (displayimpl.cpp, displaydevice.cpp, displaysurface.cpp).
#pragma once

#include "ddraw/ddraw.h"
#include "ddraw/display.h"

namespace qz::ddraw {

inline constexpr DisplayMode kDesktopMode{1024, 768, 32};

inline DDPIXELFORMAT PixelFormat(DWORD bpp) {
  DDPIXELFORMAT pf{};
  pf.dwSize = sizeof(DDPIXELFORMAT);
  pf.dwFlags = DDPF_RGB;
  pf.dwRGBBitCount = bpp;
  if (bpp == 16) {
    pf.dwRBitMask = 0xF800;
    pf.dwGBitMask = 0x07E0;
    pf.dwBBitMask = 0x001F;
  } else {
    pf.dwRBitMask = 0xFF0000;
    pf.dwGBitMask = 0xFF00;
    pf.dwBBitMask = 0xFF;
  }
  return pf;
}

}  // namespace qz::ddraw
