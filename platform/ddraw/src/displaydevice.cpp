// The simulated display adapter's device objects (see displayimpl.h): enumeration, capabilities, display modes,
// cooperative levels and the creation of surfaces.
#include "displayimpl.h"

#include "blitter.h"
#include "displayformats.h"
#include "user/user.h"
#include "windowoutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace qz::ddraw {

namespace {

constexpr DWORD kRefreshRate = 60;
// The largest side of an off-screen surface, and the largest surface, in bytes.
constexpr DWORD kMaxSide = 16384;
constexpr uint64_t kMaxSurfaceBytes = uint64_t{1} << 30;

}  // namespace

// ---- device objects ----------------------------------------------------------------------------------------

HRESULT Display::Impl::Enumerate(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
  bool primary = true;
  {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = TakeFailureLocked(Operation::kEnumerate); FAILED(hr)) return hr;
    if (!callback || flags != 0) return DDERR_INVALIDPARAMS;
    primary = primary_present_;
  }
  // The callback may call back into the display: it runs without the lock, on copies it may write to.
  char description[64];
  char name[32];
  if (primary) {
    std::strcpy(description, "Primary Display Driver");
    std::strcpy(name, "display");
    callback(nullptr, description, name, context, nullptr);
  } else {
    GUID secondary = QZ_GUID("5E3B6F51-0C62-4C4B-9D0B-7A1F3C2E9D41");
    std::strcpy(description, "Secondary Display Driver");
    std::strcpy(name, "display2");
    callback(&secondary, description, name, context, nullptr);
  }
  return DD_OK;
}

HRESULT Display::Impl::CheckCreate() {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kCreate); FAILED(hr)) return hr;
  return primary_present_ ? DD_OK : DDERR_NOTFOUND;
}

uint64_t Display::Impl::AddDevice() {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_device_++;
  devices_.emplace(id, DeviceState{});
  return id;
}

void Display::Impl::RemoveDevice(uint64_t device) {
  std::lock_guard lock(mutex_);
  if (owner_device_ == device) GiveBackLocked();
  for (SurfaceState* s : surfaces_) {
    if (s->device != device) continue;
    s->device = 0;
    s->lost = s->orphaned = true;
  }
  devices_.erase(device);
  surfaces_changed_.notify_all();
}

HRESULT Display::Impl::GetCaps(DDCAPS* driver, DDCAPS* emulation) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kGetCaps); FAILED(hr)) return hr;
  if (!driver && !emulation) return DDERR_INVALIDPARAMS;
  if ((driver && driver->dwSize != sizeof(DDCAPS)) || (emulation && emulation->dwSize != sizeof(DDCAPS))) {
    return DDERR_INVALIDPARAMS;
  }
  if (driver) *driver = driver_caps_;
  if (emulation) *emulation = emulation_caps_;
  return DD_OK;
}

HRESULT Display::Impl::EnumDisplayModes(DWORD flags, const DDSURFACEDESC2* filter, LPVOID context,
                                        LPDDENUMMODESCALLBACK2 callback) {
  std::vector<DDSURFACEDESC2> offered;
  {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = TakeFailureLocked(Operation::kEnumDisplayModes); FAILED(hr)) return hr;
    if (flags != 0 || !callback || (filter && filter->dwSize != sizeof(DDSURFACEDESC2))) return DDERR_INVALIDPARAMS;
    for (const DisplayMode& m : modes_) {
      DDSURFACEDESC2 d{};
      d.dwSize = sizeof(DDSURFACEDESC2);
      d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
      d.dwWidth = m.width;
      d.dwHeight = m.height;
      d.lPitch = PitchLocked(m.width, m.bpp / 8);
      d.dwRefreshRate = kRefreshRate;
      d.ddpfPixelFormat = PixelFormat(m.bpp);
      if (filter) {
        const DDPIXELFORMAT& want = filter->ddpfPixelFormat;
        const DDPIXELFORMAT& have = d.ddpfPixelFormat;
        if ((filter->dwFlags & DDSD_WIDTH) && filter->dwWidth != m.width) continue;
        if ((filter->dwFlags & DDSD_HEIGHT) && filter->dwHeight != m.height) continue;
        if ((filter->dwFlags & DDSD_REFRESHRATE) && filter->dwRefreshRate != 0 &&
            filter->dwRefreshRate != kRefreshRate) {
          continue;
        }
        if (filter->dwFlags & DDSD_PIXELFORMAT) {
          if (want.dwRGBBitCount != have.dwRGBBitCount) continue;
          // Masks count only where the filter gives them.
          if ((want.dwRBitMask && want.dwRBitMask != have.dwRBitMask) ||
              (want.dwGBitMask && want.dwGBitMask != have.dwGBitMask) ||
              (want.dwBBitMask && want.dwBBitMask != have.dwBBitMask)) {
            continue;
          }
        }
      }
      offered.push_back(d);
    }
  }
  // The callback may call back into the display (it often sets the mode it found): no lock held here.
  for (DDSURFACEDESC2& d : offered) {
    if (callback(&d, context) == static_cast<HRESULT>(DDENUMRET_CANCEL)) break;
  }
  return DD_OK;
}

HRESULT Display::Impl::SetCooperativeLevel(uint64_t device, HWND hwnd, DWORD flags) {
  constexpr DWORD kKnown = DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_NORMAL | DDSCL_EXCLUSIVE | DDSCL_MULTITHREADED;
  const bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
  const bool windowOk = exclusive && hwnd && IsWindow(hwnd);  // asked of the window layer without our lock
  bool takesForeground = false;
  {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = TakeFailureLocked(Operation::kSetCooperativeLevel); FAILED(hr)) return hr;
    const bool fullscreen = (flags & DDSCL_FULLSCREEN) != 0;
    const bool normal = (flags & DDSCL_NORMAL) != 0;
    const bool valid = !(flags & ~kKnown) && (normal ? !exclusive && !fullscreen : exclusive && fullscreen);
    if (!valid) return DDERR_INVALIDPARAMS;
    DeviceState& state = devices_[device];
    if (exclusive) {
      if (!windowOk) return DDERR_INVALIDPARAMS;
      if (owner_device_ && owner_device_ != device) return DDERR_EXCLUSIVEMODEALREADYSET;
      owner_device_ = device;
      owner_window_ = hwnd;
      away_window_ = nullptr;
      takesForeground = true;
    } else if (owner_device_ == device) {
      GiveBackLocked();
    }
    state.level_set = true;
    state.exclusive = exclusive;
  }
  if (takesForeground) SetForegroundWindow(hwnd);
  return DD_OK;
}

HRESULT Display::Impl::SetDisplayMode(uint64_t device, DWORD width, DWORD height, DWORD bpp, DWORD refreshRate,
                                      DWORD flags) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kSetDisplayMode); FAILED(hr)) return hr;
  if (flags != 0) return DDERR_INVALIDPARAMS;
  if (owner_device_ != device) return DDERR_NOEXCLUSIVEMODE;
  const DisplayMode mode{width, height, bpp};
  if (std::find(modes_.begin(), modes_.end(), mode) == modes_.end()) return DDERR_INVALIDMODE;
  if (refreshRate != 0 && refreshRate != kRefreshRate) return DDERR_INVALIDMODE;
  if (bpp != 32) return DDERR_UNSUPPORTEDMODE;
  SetModeLocked(mode);
  if (output_) output_->Show(width, height);
  presented_size_ = DisplayMode{};
  return DD_OK;
}

HRESULT Display::Impl::RestoreDisplayMode(uint64_t device) {
  std::lock_guard lock(mutex_);
  if (owner_device_ != device) return DDERR_NOEXCLUSIVEMODE;
  SetModeLocked(kDesktopMode);
  if (output_) output_->Hide();
  presented_size_ = DisplayMode{};
  return DD_OK;
}

HRESULT Display::Impl::TestCooperativeLevel(uint64_t device) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kTestCooperativeLevel); FAILED(hr)) return hr;
  return CooperationLocked(device);
}

HRESULT Display::Impl::CreateSurfaceStates(uint64_t device, const DDSURFACEDESC2* desc,
                                           std::unique_ptr<SurfaceState>* made, std::unique_ptr<SurfaceState>* back) {
  using Kind = SurfaceState::Kind;
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2) || !(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
  const DWORD caps = desc->ddsCaps.dwCaps;
  const bool primary = (caps & DDSCAPS_PRIMARYSURFACE) != 0;

  std::lock_guard lock(mutex_);
  const Operation op = primary ? Operation::kCreatePrimarySurface : Operation::kCreateOffscreenSurface;
  if (HRESULT hr = TakeFailureLocked(op); FAILED(hr)) return hr;
  auto dev = devices_.find(device);
  if (dev == devices_.end() || !dev->second.level_set) return DDERR_NOCOOPERATIVELEVELSET;

  Kind kind;
  DWORD width, height;
  if (primary) {
    if (caps & ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY)) {
      return DDERR_INVALIDCAPS;
    }
    // A primary has the display mode's size and format.
    if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_LPSURFACE)) {
      return DDERR_INVALIDPARAMS;
    }
    if (caps & DDSCAPS_FLIP) {
      if (!(caps & DDSCAPS_COMPLEX)) return DDERR_INVALIDCAPS;
      if (!(desc->dwFlags & DDSD_BACKBUFFERCOUNT) || desc->dwBackBufferCount != 1) return DDERR_INVALIDPARAMS;
      if (owner_device_ != device) return DDERR_NOEXCLUSIVEMODE;
      kind = Kind::kFront;
    } else {
      if (caps & DDSCAPS_COMPLEX) return DDERR_INVALIDCAPS;
      if (desc->dwFlags & DDSD_BACKBUFFERCOUNT) return DDERR_INVALIDPARAMS;
      kind = Kind::kPrimary;
    }
    for (const SurfaceState* s : surfaces_) {
      if (s->device == device && (s->kind == Kind::kFront || s->kind == Kind::kPrimary)) {
        return DDERR_PRIMARYSURFACEALREADYEXISTS;
      }
    }
    width = mode_.width;
    height = mode_.height;
  } else {
    if (!(caps & DDSCAPS_OFFSCREENPLAIN) || (caps & ~(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY))) {
      return DDERR_INVALIDCAPS;
    }
    if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) ||
        (desc->dwFlags & (DDSD_BACKBUFFERCOUNT | DDSD_PITCH | DDSD_LPSURFACE))) {
      return DDERR_INVALIDPARAMS;
    }
    width = desc->dwWidth;
    height = desc->dwHeight;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return DDERR_INVALIDPARAMS;
    if (desc->dwFlags & DDSD_PIXELFORMAT) {
      const DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
      const DDPIXELFORMAT ours = PixelFormat(32);
      if (pf.dwSize != sizeof(DDPIXELFORMAT) || !(pf.dwFlags & DDPF_RGB) || pf.dwRGBBitCount != 32 ||
          pf.dwRBitMask != ours.dwRBitMask || pf.dwGBitMask != ours.dwGBitMask || pf.dwBBitMask != ours.dwBBitMask) {
        return DDERR_INVALIDPIXELFORMAT;
      }
    }
    kind = Kind::kOffscreen;
  }

  const LONG pitch = PitchLocked(width, 4);
  if (pitch < 0 || uint64_t(pitch) * height * (kind == Kind::kFront ? 2 : 1) > kMaxSurfaceBytes) {
    return DDERR_OUTOFMEMORY;
  }
  const size_t words = static_cast<size_t>(pitch / 4) * height;
  try {
    auto surface = std::make_unique<SurfaceState>(kind, device, width, height, pitch, mode_);
    surface->memory.assign(words, 0);
    std::unique_ptr<SurfaceState> second;
    if (kind == Kind::kFront) {
      second = std::make_unique<SurfaceState>(Kind::kBack, device, width, height, pitch, mode_);
      second->memory.assign(words, 0);
      surface->partner = second.get();
      second->partner = surface.get();
      surfaces_.insert(second.get());
    }
    surfaces_.insert(surface.get());
    *made = std::move(surface);
    *back = std::move(second);
  } catch (const std::bad_alloc&) {
    return DDERR_OUTOFMEMORY;
  }
  return DD_OK;
}

}  // namespace qz::ddraw
