// The simulated display adapter (see displayimpl.h): modes, capabilities, exclusive ownership, surfaces and
// their rules, flips and frames, injected failures, and the window output.
#include "displayimpl.h"

#include "blitter.h"
#include "user/user.h"
#include "windowoutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace qz::ddraw {

namespace {

constexpr DisplayMode kDesktopMode{1024, 768, 32};
constexpr DWORD kRefreshRate = 60;
// The largest side of an off-screen surface, and the largest surface, in bytes.
constexpr DWORD kMaxSide = 16384;
constexpr uint64_t kMaxSurfaceBytes = uint64_t{1} << 30;

constexpr DWORD kSurfaceCapsByKind[] = {
    DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY,  // kFront
    DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY,                           // kBack
    DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY,                                                         // kPrimary
    DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY,                                                        // kOffscreen
};

DWORD CapsOf(const SurfaceState& s) { return kSurfaceCapsByKind[static_cast<int>(s.kind)]; }

std::vector<DisplayMode> DefaultModes() {
  std::vector<DisplayMode> modes;
  for (auto [w, h] : {std::pair<DWORD, DWORD>{640, 480}, {720, 480}, {720, 576}, {800, 600}, {1024, 768},
                      {1280, 720}, {1280, 1024}, {1920, 1080}}) {
    modes.push_back({w, h, 32});
    modes.push_back({w, h, 16});
  }
  return modes;
}

DDPIXELFORMAT PixelFormat(DWORD bpp) {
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

RECT Whole(const SurfaceState& s) {
  return RECT{0, 0, static_cast<LONG>(s.width), static_cast<LONG>(s.height)};
}

// A non-empty rectangle inside the surface.
bool Inside(const RECT& r, const SurfaceState& s) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         static_cast<int64_t>(r.right) <= s.width && static_cast<int64_t>(r.bottom) <= s.height;
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

PixelPlane Plane(SurfaceState& s) { return PixelPlane{s.memory.data(), static_cast<size_t>(s.pitch / 4)}; }

// DDERR_SURFACEBUSY while another thread holds a lock of the surface, DDERR_LOCKEDSURFACES while the calling
// thread does, DD_OK when nobody does.
HRESULT LockAnswer(const SurfaceState& s) {
  if (s.locks.empty()) return DD_OK;
  return s.lock_owner == std::this_thread::get_id() ? DDERR_LOCKEDSURFACES : DDERR_SURFACEBUSY;
}

size_t KeptFramesFromEnvironment() {
  const char* text = std::getenv("QZ_DISPLAY_KEEP_FRAMES");
  if (!text || !*text) return 16;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (*end || text[0] == '-') return 16;
  return static_cast<size_t>(n);
}

bool WindowOutputFromEnvironment() {
  const char* text = std::getenv("QZ_DISPLAY_OUTPUT");
  return text && std::string(text) == "sdl";
}

}  // namespace

// ---- the adapter -------------------------------------------------------------------------------------------

Display::Impl::Impl() {
  {
    std::lock_guard lock(mutex_);
    ResetAdapterLocked();
    delivery_epoch_ = epoch_;
  }
  if (WindowOutputFromEnvironment()) SetOutput(Output::kWindow);
}

Display::Impl::~Impl() {
  std::shared_ptr<WindowOutput> output;
  {
    std::lock_guard lock(mutex_);
    output = std::move(output_);
  }
  output.reset();  // joins the output thread while the rest of the display still exists
}

Display::Impl& Display::Impl::Get() { return *Display::Get().impl_; }

void Display::Impl::ResetAdapterLocked() {
  modes_ = DefaultModes();
  driver_caps_ = emulation_caps_ = DefaultCaps();
  primary_present_ = true;
  row_padding_ = 0;
  failures_.clear();
  flip_count_ = 0;
  ++epoch_;
  last_frame_.reset();
  kept_.clear();
  kept_count_ = KeptFramesFromEnvironment();
  owner_device_ = 0;
  owner_window_ = nullptr;
  away_window_ = nullptr;
  mode_ = kDesktopMode;
  LoseVideoSurfacesLocked();
  flipped_.notify_all();
}

void Display::Impl::Reset() {
  std::lock_guard change(output_change_);
  std::shared_ptr<WindowOutput> output;
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    ResetAdapterLocked();
    epoch = epoch_;
    output = std::move(output_);
  }
  {
    std::lock_guard lock(listeners_mutex_);
    delivered_ = 0;
    delivery_epoch_ = epoch;
    delivered_changed_.notify_all();
  }
  output.reset();  // joins the old output thread, without the display lock
  if (WindowOutputFromEnvironment()) SetOutputLocked(Output::kWindow);
}

void Display::Impl::SetModes(std::vector<DisplayMode> modes) {
  std::lock_guard lock(mutex_);
  modes_ = std::move(modes);
}

std::vector<DisplayMode> Display::Impl::Modes() const {
  std::lock_guard lock(mutex_);
  return modes_;
}

void Display::Impl::SetCaps(const DDCAPS& driver, const DDCAPS& emulation) {
  std::lock_guard lock(mutex_);
  driver_caps_ = driver;
  emulation_caps_ = emulation;
  driver_caps_.dwSize = emulation_caps_.dwSize = sizeof(DDCAPS);
}

void Display::Impl::SetPrimaryPresent(bool present) {
  std::lock_guard lock(mutex_);
  primary_present_ = present;
}

void Display::Impl::SetRowPadding(DWORD bytes) {
  std::lock_guard lock(mutex_);
  row_padding_ = static_cast<DWORD>(std::min<uint64_t>((uint64_t{bytes} + 3) / 4 * 4, 0x7FFFFFFCu));
}

void Display::Impl::FailNext(Operation op, HRESULT hr, int count) {
  std::lock_guard lock(mutex_);
  if (count <= 0) {
    failures_.erase(op);
  } else {
    failures_[op] = Failure{hr, count};
  }
}

void Display::Impl::ClearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void Display::Impl::SwitchAway() {
  bool hadOwner = false;
  {
    std::lock_guard lock(mutex_);
    if (owner_device_) {
      hadOwner = true;
      away_window_ = owner_window_;
      owner_device_ = 0;
      owner_window_ = nullptr;
    }
    SetModeLocked(kDesktopMode);
    LoseVideoSurfacesLocked();
  }
  if (hadOwner) ClearForegroundWindow();
}

void Display::Impl::SwitchBack() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    window = std::exchange(away_window_, nullptr);
  }
  if (window) SetForegroundWindow(window);
}

void Display::Impl::LoseSurfaces() {
  std::lock_guard lock(mutex_);
  LoseVideoSurfacesLocked();
}

DisplayMode Display::Impl::CurrentMode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

HWND Display::Impl::Owner() const {
  std::lock_guard lock(mutex_);
  return owner_window_;
}

uint64_t Display::Impl::FlipCount() const {
  std::lock_guard lock(mutex_);
  return flip_count_;
}

Frame Display::Impl::LastFrame() const {
  std::lock_guard lock(mutex_);
  return last_frame_ ? *last_frame_ : Frame{};
}

std::vector<Frame> Display::Impl::Frames() const {
  std::lock_guard lock(mutex_);
  std::vector<Frame> frames;
  frames.reserve(kept_.size());
  for (const auto& f : kept_) frames.push_back(*f);
  return frames;
}

void Display::Impl::SetKeptFrames(size_t count) {
  std::lock_guard lock(mutex_);
  kept_count_ = count;
  while (kept_.size() > kept_count_) kept_.pop_front();
}

size_t Display::Impl::KeptFrames() const {
  std::lock_guard lock(mutex_);
  return kept_count_;
}

// Test observation waits run in real time (as VirtualClock::WaitForTimedWaiters does): they wait for other
// threads, not for the system's own time line.
bool Display::Impl::WaitForFlips(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return flipped_.wait_for(lock, timeout, [&] { return flip_count_ >= count; });
}

uint64_t Display::Impl::AddFrameListener(FrameListener listener) {
  std::lock_guard lock(listeners_mutex_);
  const uint64_t token = next_listener_++;
  listeners_.emplace_back(token, std::move(listener));
  return token;
}

void Display::Impl::RemoveFrameListener(uint64_t token) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.first == token; });
}

Output Display::Impl::CurrentOutput() const {
  std::lock_guard lock(mutex_);
  return output_ ? Output::kWindow : Output::kHeadless;
}

HRESULT Display::Impl::SetOutput(Output output) {
  std::lock_guard change(output_change_);
  return SetOutputLocked(output);
}

HRESULT Display::Impl::SetOutputLocked(Output output) {
  if (output == Output::kHeadless) {
    std::shared_ptr<WindowOutput> old;
    {
      std::lock_guard lock(mutex_);
      old = std::move(output_);
    }
    return S_OK;  // `old` joins the output thread here, without the display lock
  }
  {
    std::lock_guard lock(mutex_);
    if (output_) return S_OK;
  }
  std::shared_ptr<WindowOutput> started = WindowOutput::Start([this] { OnOutputClosed(); });
  if (!started) return E_FAIL;
  std::lock_guard lock(mutex_);
  output_ = std::move(started);
  return S_OK;
}

bool Display::Impl::WaitForPresented(uint64_t number, std::chrono::milliseconds timeout) const {
  std::shared_ptr<WindowOutput> output;
  {
    std::lock_guard lock(mutex_);
    output = output_;
  }
  return output && output->WaitForPresented(number, timeout);
}

void Display::Impl::OnOutputClosed() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    window = owner_window_;
  }
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
}

// ---- helpers -----------------------------------------------------------------------------------------------

HRESULT Display::Impl::TakeFailureLocked(Operation op) {
  auto it = failures_.find(op);
  if (it == failures_.end()) return S_OK;
  const HRESULT hr = it->second.hr;
  if (--it->second.count <= 0) failures_.erase(it);
  return hr;
}

HRESULT Display::Impl::CooperationLocked(uint64_t device) const {
  auto it = devices_.find(device);
  if (it != devices_.end() && it->second.exclusive) {
    return owner_device_ == device ? DD_OK : DDERR_NOEXCLUSIVEMODE;
  }
  return owner_device_ == 0 ? DD_OK : DDERR_EXCLUSIVEMODEALREADYSET;
}

void Display::Impl::SetModeLocked(DisplayMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  LoseVideoSurfacesLocked();
}

void Display::Impl::LoseVideoSurfacesLocked() {
  for (SurfaceState* s : surfaces_) {
    if (s->InVideoMemory()) s->lost = true;
  }
  surfaces_changed_.notify_all();
}

void Display::Impl::GiveBackLocked() {
  owner_device_ = 0;
  owner_window_ = nullptr;
  SetModeLocked(kDesktopMode);
  if (output_) output_->Hide();
}

LONG Display::Impl::PitchLocked(DWORD width, DWORD bytesPerPixel) const {
  const uint64_t pitch = (uint64_t{width} * bytesPerPixel + 63) / 64 * 64 + row_padding_;
  return pitch > 0x7FFFFFFF ? -1 : static_cast<LONG>(pitch);
}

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
  return DD_OK;
}

HRESULT Display::Impl::RestoreDisplayMode(uint64_t device) {
  std::lock_guard lock(mutex_);
  if (owner_device_ != device) return DDERR_NOEXCLUSIVEMODE;
  SetModeLocked(kDesktopMode);
  if (output_) output_->Hide();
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

// ---- surfaces ----------------------------------------------------------------------------------------------

void Display::Impl::ForgetSurface(SurfaceState* surface) {
  std::lock_guard lock(mutex_);
  surfaces_.erase(surface);
  if (SurfaceState* other = std::exchange(surface->partner, nullptr)) {
    other->partner = nullptr;
    if (surface->kind == SurfaceState::Kind::kFront) other->lost = other->orphaned = true;
  }
  surfaces_changed_.notify_all();
}

HRESULT Display::Impl::Blt(SurfaceState* dst, const RECT* dstRect, SurfaceState* src, const RECT* srcRect,
                           DWORD flags, const DDBLTFX* fx) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kBlt); FAILED(hr)) return hr;
  if (flags & ~(DDBLT_COLORFILL | DDBLT_WAIT)) return DDERR_INVALIDPARAMS;
  const bool fill = (flags & DDBLT_COLORFILL) != 0;
  if (fill ? (!fx || fx->dwSize != sizeof(DDBLTFX) || src) : !src) return DDERR_INVALIDPARAMS;
  const RECT d = dstRect ? *dstRect : Whole(*dst);
  if (!Inside(d, *dst)) return DDERR_INVALIDRECT;
  RECT s{};
  if (!fill) {
    s = srcRect ? *srcRect : Whole(*src);
    if (!Inside(s, *src)) return DDERR_INVALIDRECT;
  }
  if (dst->lost || (!fill && src->lost)) return DDERR_SURFACELOST;
  if (HRESULT hr = LockAnswer(*dst); FAILED(hr)) return hr;
  if (!fill) {
    if (HRESULT hr = LockAnswer(*src); FAILED(hr)) return hr;
  }
  if (fill) {
    FillRect(Plane(*dst), d, fx->dwFillColor);
  } else {
    StretchCopy(Plane(*src), s, Plane(*dst), d);
  }
  return DD_OK;
}

HRESULT Display::Impl::Flip(SurfaceState* front, IDirectDrawSurface7* overrideSurface, DWORD flags) {
  std::shared_ptr<const Frame> frame;
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = TakeFailureLocked(Operation::kFlip); FAILED(hr)) return hr;
    if (overrideSurface || (flags & ~DDFLIP_WAIT)) return DDERR_INVALIDPARAMS;
    if (front->kind != SurfaceState::Kind::kFront) return DDERR_NOTFLIPPABLE;
    SurfaceState* back = front->partner;
    if (front->lost || !back || back->lost) return DDERR_SURFACELOST;
    if (owner_device_ != front->device) return DDERR_NOEXCLUSIVEMODE;
    if (HRESULT hr = LockAnswer(*front); FAILED(hr)) return hr;
    if (HRESULT hr = LockAnswer(*back); FAILED(hr)) return hr;

    std::shared_ptr<Frame> made;
    try {
      made = std::make_shared<Frame>();
      made->pixels = CopyOut(Plane(*back), back->width, back->height);  // the back buffer is about to be shown
      if (kept_count_ > 0 && kept_.size() >= kept_count_) kept_.pop_front();  // makes room: push_back may not fail
      kept_.emplace_back();
    } catch (const std::bad_alloc&) {
      return DDERR_OUTOFMEMORY;
    }
    made->width = front->width;
    made->height = front->height;
    front->memory.swap(back->memory);
    made->number = ++flip_count_;  // from here on the frame must reach DeliverFrame
    frame = made;
    epoch = epoch_;
    last_frame_ = frame;
    kept_.back() = frame;
    while (kept_.size() > kept_count_) kept_.pop_front();
    if (output_) output_->Submit(frame);
    flipped_.notify_all();
  }
  DeliverFrame(frame, epoch);
  return DD_OK;
}

void Display::Impl::DeliverFrame(const std::shared_ptr<const Frame>& frame, uint64_t epoch) {
  std::unique_lock lock(listeners_mutex_);
  // Flips on several threads: each waits until the frame before its own was delivered, so listeners see the
  // frames in order. A frame of before a Reset goes out without waiting; one of after it waits until the
  // Reset has started the new count.
  delivered_changed_.wait(lock, [&] {
    return delivery_epoch_ > epoch || (delivery_epoch_ == epoch && delivered_ + 1 >= frame->number);
  });
  struct Advance {  // also when a listener throws, so later frames do not wait for ever
    Display::Impl* self;
    uint64_t epoch, number;
    ~Advance() {
      if (self->delivery_epoch_ == epoch && number > self->delivered_) self->delivered_ = number;
      self->delivered_changed_.notify_all();
    }
  } advance{this, epoch, frame->number};
  for (const auto& entry : listeners_) entry.second(*frame);
}

HRESULT Display::Impl::CheckAttachedSurface(SurfaceState* surface, const DDSCAPS2* caps) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kGetAttachedSurface); FAILED(hr)) return hr;
  if (!caps) return DDERR_INVALIDPARAMS;
  const DWORD backCaps = kSurfaceCapsByKind[static_cast<int>(SurfaceState::Kind::kBack)];
  if (surface->kind != SurfaceState::Kind::kFront || caps->dwCaps == 0 || (caps->dwCaps & ~backCaps)) {
    return DDERR_NOTFOUND;
  }
  return DD_OK;
}

HRESULT Display::Impl::GetSurfaceDesc(SurfaceState* surface, DDSURFACEDESC2* desc) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kGetSurfaceDesc); FAILED(hr)) return hr;
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  *desc = DDSURFACEDESC2{};
  desc->dwSize = sizeof(DDSURFACEDESC2);
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = surface->width;
  desc->dwHeight = surface->height;
  desc->lPitch = surface->pitch;
  desc->ddpfPixelFormat = PixelFormat(32);
  desc->ddsCaps.dwCaps = CapsOf(*surface);
  if (surface->kind == SurfaceState::Kind::kFront) {
    desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
    desc->dwBackBufferCount = 1;
  }
  return DD_OK;
}

HRESULT Display::Impl::IsLost(SurfaceState* surface) {
  std::lock_guard lock(mutex_);
  return surface->lost ? DDERR_SURFACELOST : DD_OK;
}

HRESULT Display::Impl::Restore(SurfaceState* surface) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kRestore); FAILED(hr)) return hr;
  if (!surface->lost) return DD_OK;
  if (surface->orphaned) return DDERR_SURFACELOST;
  if (HRESULT hr = CooperationLocked(surface->device); FAILED(hr)) return hr;
  if (!(surface->mode == mode_)) return DDERR_WRONGMODE;
  // A chain comes back whole; its memory is zeroed, which must not race a thread writing through a lock.
  SurfaceState* chain[] = {surface, surface->partner};
  for (SurfaceState* s : chain) {
    if (!s) continue;
    if (HRESULT hr = LockAnswer(*s); FAILED(hr)) return hr;
  }
  for (SurfaceState* s : chain) {
    if (!s) continue;
    std::fill(s->memory.begin(), s->memory.end(), 0u);
    s->lost = false;
  }
  surfaces_changed_.notify_all();
  return DD_OK;
}

HRESULT Display::Impl::Lock(SurfaceState* surface, const RECT* rect, DDSURFACEDESC2* desc, DWORD flags,
                            void* event) {
  std::unique_lock lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kLock); FAILED(hr)) return hr;
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2) || event ||
      (flags & ~(DDLOCK_WAIT | DDLOCK_READONLY | DDLOCK_NOSYSLOCK))) {
    return DDERR_INVALIDPARAMS;
  }
  const RECT r = rect ? *rect : Whole(*surface);
  if (!Inside(r, *surface)) return DDERR_INVALIDRECT;
  const auto me = std::this_thread::get_id();
  for (;;) {
    if (surface->lost) return DDERR_SURFACELOST;
    if (surface->locks.empty() || surface->lock_owner == me) break;
    if (!(flags & DDLOCK_WAIT)) return DDERR_SURFACEBUSY;
    surfaces_changed_.wait(lock);
  }
  for (const RECT& held : surface->locks) {
    if (Overlap(held, r)) return DDERR_LOCKEDSURFACES;
  }
  surface->lock_owner = me;
  surface->locks.push_back(r);

  *desc = DDSURFACEDESC2{};
  desc->dwSize = sizeof(DDSURFACEDESC2);
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_LPSURFACE;
  desc->dwWidth = surface->width;
  desc->dwHeight = surface->height;
  desc->lPitch = surface->pitch;
  desc->lpSurface = surface->Row(static_cast<DWORD>(r.top)) + r.left;
  desc->ddpfPixelFormat = PixelFormat(32);
  desc->ddsCaps.dwCaps = CapsOf(*surface);
  return DD_OK;
}

HRESULT Display::Impl::Unlock(SurfaceState* surface, const RECT* rect) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kUnlock); FAILED(hr)) return hr;
  const RECT r = rect ? *rect : Whole(*surface);
  if (surface->locks.empty() || surface->lock_owner != std::this_thread::get_id()) return DDERR_NOTLOCKED;
  auto it = std::find_if(surface->locks.begin(), surface->locks.end(), [&](const RECT& held) { return SameRect(held, r); });
  if (it == surface->locks.end()) return DDERR_NOTLOCKED;
  surface->locks.erase(it);
  if (surface->locks.empty()) surface->lock_owner = std::thread::id{};
  surfaces_changed_.notify_all();
  return DD_OK;
}

}  // namespace qz::ddraw
