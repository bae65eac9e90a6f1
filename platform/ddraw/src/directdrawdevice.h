// The device object of the display interface (IDirectDraw, IDirectDraw7): a COM shell over one device entry
// of the display. It holds no surfaces; surfaces that outlive it are lost for good.
#pragma once

#include "com/object.h"
#include "ddraw/ddraw.h"

#include <cstdint>

namespace qz::ddraw {

class DirectDrawDevice final : public ComClass<DirectDrawDevice, IDirectDraw, IDirectDraw7> {
 public:
  DirectDrawDevice();
  // Gives the display back if this object owns it.
  ~DirectDrawDevice() override;

  HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) override;
  HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC2* filter, LPVOID context,
                           LPDDENUMMODESCALLBACK2 callback) override;
  HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override;
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags) override;
  HRESULT RestoreDisplayMode() override;
  HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, IUnknown* outer) override;
  HRESULT TestCooperativeLevel() override;

 private:
  const uint64_t id_;  // this object's entry in the display
};

}  // namespace qz::ddraw
