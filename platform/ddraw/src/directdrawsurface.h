// The surface object of the display interface (IDirectDrawSurface7): a COM shell over a SurfaceState that
// the display decides every call on. The front buffer of a primary chain holds its back buffer's object, so
// GetAttachedSurface always hands out the same one.
#pragma once

#include "com/object.h"
#include "ddraw/ddraw.h"
#include "displayimpl.h"

#include <memory>

namespace qz::ddraw {

// Asked of a surface argument to find our own object behind it (answered only by DirectDrawSurface).
inline constexpr IID kDirectDrawSurfaceObjectIid = QZ_GUID("8D4C2A17-3B5E-4F61-9A2C-6E0B1D7F3C95");

class DirectDrawSurface final : public ComClass<DirectDrawSurface, IDirectDrawSurface7> {
 public:
  // Takes the state (registered with the display) and, for a front buffer, its back buffer's object.
  DirectDrawSurface(std::unique_ptr<SurfaceState>&& state, ComPtr<DirectDrawSurface> back);
  ~DirectDrawSurface() override;

  // Our object behind a surface interface; null for an object of another kind.
  static ComPtr<DirectDrawSurface> FromInterface(IDirectDrawSurface7* surface);
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  SurfaceState* State() const { return state_.get(); }

  HRESULT Blt(RECT* dst, IDirectDrawSurface7* src, RECT* srcRect, DWORD flags, DDBLTFX* fx) override;
  HRESULT Flip(IDirectDrawSurface7* overrideSurface, DWORD flags) override;
  HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** attached) override;
  HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override;
  HRESULT IsLost() override;
  HRESULT Restore() override;
  HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, void* event) override;
  HRESULT Unlock(RECT* rect) override;

 private:
  std::unique_ptr<SurfaceState> state_;
  ComPtr<DirectDrawSurface> back_;  // front buffer only; destroyed before state_
};

}  // namespace qz::ddraw
