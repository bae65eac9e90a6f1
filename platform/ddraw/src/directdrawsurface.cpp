// The surface object (see directdrawsurface.h): every call goes to the display.
#include "directdrawsurface.h"

namespace qz::ddraw {

DirectDrawSurface::DirectDrawSurface(std::unique_ptr<SurfaceState>&& state, ComPtr<DirectDrawSurface> back)
    : state_(std::move(state)), back_(std::move(back)) {}

DirectDrawSurface::~DirectDrawSurface() { Display::Impl::Get().ForgetSurface(state_.get()); }

ComPtr<DirectDrawSurface> DirectDrawSurface::FromInterface(IDirectDrawSurface7* surface) {
  DirectDrawSurface* object = nullptr;
  if (!surface || FAILED(surface->QueryInterface(kDirectDrawSurfaceObjectIid, reinterpret_cast<void**>(&object)))) {
    return nullptr;
  }
  return ComPtr<DirectDrawSurface>::Adopt(object);
}

HRESULT DirectDrawSurface::QueryInterfaceExtra(REFIID iid, void** ppv) {
  if (iid != kDirectDrawSurfaceObjectIid) return E_NOINTERFACE;
  *ppv = this;
  AddRef();
  return S_OK;
}

HRESULT DirectDrawSurface::Blt(RECT* dst, IDirectDrawSurface7* src, RECT* srcRect, DWORD flags, DDBLTFX* fx) {
  ComPtr<DirectDrawSurface> source;
  if (src) {
    source = FromInterface(src);
    if (!source) return DDERR_INVALIDOBJECT;
  }
  return Display::Impl::Get().Blt(state_.get(), dst, source ? source->State() : nullptr, srcRect, flags, fx);
}

HRESULT DirectDrawSurface::Flip(IDirectDrawSurface7* overrideSurface, DWORD flags) {
  return Display::Impl::Get().Flip(state_.get(), overrideSurface, flags);
}

HRESULT DirectDrawSurface::GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** attached) {
  if (!attached) return DDERR_INVALIDPARAMS;
  *attached = nullptr;
  if (HRESULT hr = Display::Impl::Get().CheckAttachedSurface(state_.get(), caps); FAILED(hr)) return hr;
  *attached = ComPtr<IDirectDrawSurface7>(back_.Get()).Detach();
  return DD_OK;
}

HRESULT DirectDrawSurface::GetSurfaceDesc(DDSURFACEDESC2* desc) {
  return Display::Impl::Get().GetSurfaceDesc(state_.get(), desc);
}

HRESULT DirectDrawSurface::IsLost() { return Display::Impl::Get().IsLost(state_.get()); }

HRESULT DirectDrawSurface::Restore() { return Display::Impl::Get().Restore(state_.get()); }

HRESULT DirectDrawSurface::Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, void* event) {
  return Display::Impl::Get().Lock(state_.get(), rect, desc, flags, event);
}

HRESULT DirectDrawSurface::Unlock(RECT* rect) { return Display::Impl::Get().Unlock(state_.get(), rect); }

}  // namespace qz::ddraw
