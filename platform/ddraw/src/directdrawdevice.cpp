// The device object and the two entry points of the display interface (see ddraw/ddraw.h).
#include "directdrawdevice.h"

#include "directdrawsurface.h"
#include "displayimpl.h"

namespace qz::ddraw {

namespace {

// Wraps a surface state in its object; the state leaves the display again when no object could be made.
HRESULT MakeSurfaceObject(std::unique_ptr<SurfaceState> state, ComPtr<DirectDrawSurface> back,
                          DirectDrawSurface** object) {
  HRESULT hr = DirectDrawSurface::CreateObject(object, std::move(state), std::move(back));
  if (FAILED(hr) && state) Display::Impl::Get().ForgetSurface(state.get());
  return hr;
}

}  // namespace

DirectDrawDevice::DirectDrawDevice() : id_(Display::Impl::Get().AddDevice()) {}

DirectDrawDevice::~DirectDrawDevice() { Display::Impl::Get().RemoveDevice(id_); }

HRESULT DirectDrawDevice::GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) {
  return Display::Impl::Get().GetCaps(driverCaps, emulationCaps);
}

HRESULT DirectDrawDevice::EnumDisplayModes(DWORD flags, DDSURFACEDESC2* filter, LPVOID context,
                                           LPDDENUMMODESCALLBACK2 callback) {
  return Display::Impl::Get().EnumDisplayModes(flags, filter, context, callback);
}

HRESULT DirectDrawDevice::SetCooperativeLevel(HWND hwnd, DWORD flags) {
  return Display::Impl::Get().SetCooperativeLevel(id_, hwnd, flags);
}

HRESULT DirectDrawDevice::SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags) {
  return Display::Impl::Get().SetDisplayMode(id_, width, height, bpp, refreshRate, flags);
}

HRESULT DirectDrawDevice::RestoreDisplayMode() { return Display::Impl::Get().RestoreDisplayMode(id_); }

HRESULT DirectDrawDevice::TestCooperativeLevel() { return Display::Impl::Get().TestCooperativeLevel(id_); }

HRESULT DirectDrawDevice::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, IUnknown* outer) {
  if (!surface) return DDERR_INVALIDPARAMS;
  *surface = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  std::unique_ptr<SurfaceState> made, back;
  if (HRESULT hr = Display::Impl::Get().CreateSurfaceStates(id_, desc, &made, &back); FAILED(hr)) return hr;
  ComPtr<DirectDrawSurface> backObject;
  if (back) {
    if (HRESULT hr = MakeSurfaceObject(std::move(back), nullptr, &backObject); FAILED(hr)) {
      Display::Impl::Get().ForgetSurface(made.get());
      return hr;
    }
  }
  ComPtr<DirectDrawSurface> object;
  if (HRESULT hr = MakeSurfaceObject(std::move(made), backObject, &object); FAILED(hr)) return hr;
  *surface = ComPtr<IDirectDrawSurface7>(object.Get()).Detach();
  return DD_OK;
}

}  // namespace qz::ddraw

using qz::ddraw::Display;
using qz::ddraw::DirectDrawDevice;

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
  return Display::Impl::Get().Enumerate(callback, context, flags);
}

HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** directDraw, IUnknown* outer) {
  if (!directDraw) return DDERR_INVALIDPARAMS;
  *directDraw = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (guid) return DDERR_INVALIDPARAMS;  // only the primary display driver makes device objects
  if (HRESULT hr = Display::Impl::Get().CheckCreate(); FAILED(hr)) return hr;
  return DirectDrawDevice::CreateInstance(nullptr, QZ_IID_PPV_ARGS(directDraw));
}
