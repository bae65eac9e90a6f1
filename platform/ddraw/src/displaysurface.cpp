// The simulated display adapter's surfaces (see displayimpl.h) and their rules: blits, flips and the frames they
// deliver, descriptions, loss and restore, locks.
#include "displayimpl.h"

#include "base/clock.h"
#include "blitter.h"
#include "displayformats.h"
#include "framepool.h"
#include "user/user.h"
#include "windowoutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace qz::ddraw {

namespace {

// Runs blits, flips, locks and restores on SurfaceState memory under the display lock, so a
// surface's loss and lock state cannot change between the checks and the work. Blt, Flip and
// Restore refuse a surface with locked rectangles; Lock can wait on surfaces_changed_ until they
// are released or the surface is lost. Flip and Present number a frame and record it under the
// display lock, then pass it to DeliverFrame without that lock. DeliverFrame uses the frame's
// number and epoch to call the listeners in order.
constexpr DWORD kSurfaceCapsByKind[] = {
    DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY,  // kFront
    DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY,                           // kBack
    DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY,                                                         // kPrimary
    DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY,                                                        // kOffscreen
};

// The table is indexed by the enum's value, so its rows must stay in the order of Kind.
DWORD CapsOf(const SurfaceState& s) { return kSurfaceCapsByKind[static_cast<int>(s.kind)]; }

RECT Whole(const SurfaceState& s) {
  return RECT{0, 0, static_cast<LONG>(s.width), static_cast<LONG>(s.height)};
}

// A non-empty rectangle inside the surface.
bool Inside(const RECT& r, const SurfaceState& s) {
  // Right and bottom are exclusive: on a 640 x 480 surface right may be 640 but not 641. The
  // 64-bit casts avoid comparing a signed LONG with an unsigned DWORD.
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         static_cast<int64_t>(r.right) <= s.width && static_cast<int64_t>(r.bottom) <= s.height;
}

bool Overlap(const RECT& a, const RECT& b) {
  // Rectangles that only share an edge do not overlap: one ending at x = 10 and one starting there
  // can both be locked.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The plane's stride counts 32-bit words, not bytes: a pitch of 2560 gives 640.
PixelPlane Plane(SurfaceState& s) { return PixelPlane{s.memory.data(), static_cast<size_t>(s.pitch / 4)}; }

// DDERR_SURFACEBUSY while another thread holds a lock of the surface, DDERR_LOCKEDSURFACES while the calling
// thread does, DD_OK when nobody does.
HRESULT LockAnswer(const SurfaceState& s) {
  if (s.locks.empty()) return DD_OK;
  return s.lock_owner == std::this_thread::get_id() ? DDERR_LOCKEDSURFACES : DDERR_SURFACEBUSY;
}

}  // namespace

// ---- surfaces ----------------------------------------------------------------------------------------------

void Display::Impl::ForgetSurface(SurfaceState* surface) {
  std::lock_guard lock(mutex_);
  surfaces_.erase(surface);
  // Both links are cut, so neither buffer keeps a pointer to one that is gone. A front buffer that
  // outlives its back buffer is not marked lost, but Flip answers DDERR_SURFACELOST for it because
  // its partner is null.
  if (SurfaceState* other = std::exchange(surface->partner, nullptr)) {
    other->partner = nullptr;
    if (surface->kind == SurfaceState::Kind::kFront) other->lost = other->orphaned = true;
  }
  // A thread waiting in Lock on the back buffer must wake to see that it is lost.
  surfaces_changed_.notify_all();
}

HRESULT Display::Impl::Blt(SurfaceState* dst, const RECT* dstRect, SurfaceState* src, const RECT* srcRect,
                           DWORD flags, const DDBLTFX* fx) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kBlt); FAILED(hr)) return hr;
  // DDBLT_WAIT is accepted but never waits: a locked surface is answered at once below.
  if (flags & ~(DDBLT_COLORFILL | DDBLT_WAIT)) return DDERR_INVALIDPARAMS;
  const bool fill = (flags & DDBLT_COLORFILL) != 0;
  // A fill needs a DDBLTFX of the right size and no source; a copy needs a source. For a fill
  // srcRect is ignored.
  if (fill ? (!fx || fx->dwSize != sizeof(DDBLTFX) || src) : !src) return DDERR_INVALIDPARAMS;
  const RECT d = dstRect ? *dstRect : Whole(*dst);
  if (!Inside(d, *dst)) return DDERR_INVALIDRECT;
  RECT s{};
  if (!fill) {
    s = srcRect ? *srcRect : Whole(*src);
    if (!Inside(s, *src)) return DDERR_INVALIDRECT;
  }
  if (dst->lost || (!fill && src->lost)) return DDERR_SURFACELOST;
  // The calling thread's own lock stops the blit too, with DDERR_LOCKEDSURFACES.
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
    // Checked on each flip, because SwitchAway can take the display from the device at any time
    // between two of them.
    if (owner_device_ != front->device) return DDERR_NOEXCLUSIVEMODE;
    if (HRESULT hr = LockAnswer(*front); FAILED(hr)) return hr;
    if (HRESULT hr = LockAnswer(*back); FAILED(hr)) return hr;

    std::shared_ptr<Frame> made;
    // All that can run out of memory comes before the swap and the new number. A number given to a
    // frame that is never delivered would leave later frames waiting in DeliverFrame.
    try {
      // The back buffer is about to be shown: copied once into a reused buffer.
      made = frame_pool_->Make(static_cast<size_t>(back->width) * back->height);
      CopyOut(Plane(*back), back->width, back->height, made->pixels.data());
      if (kept_count_ > 0 && kept_.size() >= kept_count_) kept_.pop_front();  // makes room: push_back may not fail
      // An empty place that is filled before the lock is released, so Frames never meets a null
      // entry. With a kept count of 0 it is added all the same and trimmed below.
      kept_.emplace_back();
    } catch (const std::bad_alloc&) {
      return DDERR_OUTOFMEMORY;
    }
    made->width = front->width;
    made->height = front->height;
    // Exchanges the buffers without copying pixels, so the back buffer now holds the previous
    // front picture. The lock checks above ensure that nobody holds an address into either buffer.
    front->memory.swap(back->memory);
    made->number = ++flip_count_;  // from here on the frame must reach DeliverFrame
    made->presented = qz::WallTicks();
    frame = made;
    // Read under the same lock as the number, since a number means something only within its
    // epoch.
    epoch = epoch_;
    last_frame_ = frame;
    kept_.back() = frame;
    while (kept_.size() > kept_count_) kept_.pop_front();
    // Submitted under the display lock, so frames reach the output in number order.
    if (output_) output_->Submit(frame);
    flipped_.notify_all();
  }
  DeliverFrame(frame, epoch);
  return DD_OK;
}

std::shared_ptr<Frame> Display::Impl::NewFrame(DWORD width, DWORD height) {
  // Needs no display lock, as the pool has its own. The cast makes the product a size_t rather
  // than a DWORD.
  std::shared_ptr<Frame> made = frame_pool_->Make(static_cast<size_t>(width) * height, true);
  made->width = width;
  made->height = height;
  return made;
}

void Display::Impl::Present(std::shared_ptr<Frame> made) {
  // A null frame is ignored and uses up no number. Unlike Flip, there is no check here for
  // exclusive ownership or lost surfaces.
  if (!made) return;
  std::shared_ptr<const Frame> shared;
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    // A time already set by the caller is kept; 0 means not set.
    if (made->presented == 0) made->presented = qz::WallTicks();
    if (kept_count_ > 0 && kept_.size() >= kept_count_) kept_.pop_front();
    made->number = ++flip_count_;
    shared = made;
    epoch = epoch_;
    last_frame_ = shared;
    kept_.push_back(shared);
    while (kept_.size() > kept_count_) kept_.pop_front();
    if (output_) {
      // The depth is fixed at 32, so only width and height decide whether the window is shown
      // anew: two frames of 1280 x 720 in a row call Show once.
      const DisplayMode size{shared->width, shared->height, 32};
      if (!(size == presented_size_)) {
        output_->Show(size.width, size.height);
        presented_size_ = size;
      }
      output_->Submit(shared);
    }
    flipped_.notify_all();
  }
  DeliverFrame(shared, epoch);
}

void Display::Impl::DeliverFrame(const std::shared_ptr<const Frame>& frame, uint64_t epoch) {
  std::unique_lock lock(listeners_mutex_);
  // Flips on several threads: each waits until the frame before its own was delivered, so listeners see the
  // frames in order. A frame of before a Reset goes out without waiting; one of after it waits until the
  // Reset has started the new count.
  delivered_changed_.wait(lock, [&] {
    // With delivered_ at 4, frame 5 passes and frame 6 waits until 5 is done. After a Reset to
    // epoch 2, a late frame of epoch 1 passes at once whatever its number.
    return delivery_epoch_ > epoch || (delivery_epoch_ == epoch && delivered_ + 1 >= frame->number);
  });
  struct Advance {  // also when a listener throws, so later frames do not wait for ever
    Display::Impl* self;
    uint64_t epoch, number;
    ~Advance() {
      // Runs while the listeners' lock is still held, because advance is declared after lock and
      // so destroyed before it. The epoch test keeps a frame from before a Reset from advancing
      // the new count.
      if (self->delivery_epoch_ == epoch && number > self->delivered_) self->delivered_ = number;
      self->delivered_changed_.notify_all();
    }
  } advance{this, epoch, frame->number};
  // A listener must not call Flip, Present or Reset: each would take the listeners' lock that this
  // thread already holds.
  for (const auto& entry : listeners_) entry.second(frame);
}

HRESULT Display::Impl::CheckAttachedSurface(SurfaceState* surface, const DDSCAPS2* caps) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kGetAttachedSurface); FAILED(hr)) return hr;
  if (!caps) return DDERR_INVALIDPARAMS;
  const DWORD backCaps = kSurfaceCapsByKind[static_cast<int>(SurfaceState::Kind::kBack)];
  // The caps asked for must be a non-empty subset of the back buffer's: DDSCAPS_BACKBUFFER alone
  // matches, while adding DDSCAPS_SYSTEMMEMORY gives DDERR_NOTFOUND.
  if (surface->kind != SurfaceState::Kind::kFront || caps->dwCaps == 0 || (caps->dwCaps & ~backCaps)) {
    return DDERR_NOTFOUND;
  }
  return DD_OK;
}

HRESULT Display::Impl::GetSurfaceDesc(SurfaceState* surface, DDSURFACEDESC2* desc) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = TakeFailureLocked(Operation::kGetSurfaceDesc); FAILED(hr)) return hr;
  // The caller must set dwSize before the call. Loss is not checked, so a lost surface can still
  // be described.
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
  // A surface that is not lost keeps its contents; only a real restore zeroes them.
  if (!surface->lost) return DD_OK;
  if (surface->orphaned) return DDERR_SURFACELOST;
  if (HRESULT hr = CooperationLocked(surface->device); FAILED(hr)) return hr;
  // A surface comes back only in the mode it was made for: one made at 640 x 480 gets
  // DDERR_WRONGMODE while the desktop's 1024 x 768 is set.
  if (!(surface->mode == mode_)) return DDERR_WRONGMODE;
  // A chain comes back whole; its memory is zeroed, which must not race a thread writing through a lock.
  SurfaceState* chain[] = {surface, surface->partner};
  // Both buffers are checked before either is touched, so a locked partner leaves the chain as it
  // was.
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
    // Checked again after each wake, since the wait may have ended because the surface was lost.
    if (surface->lost) return DDERR_SURFACELOST;
    // Ownership covers the whole surface: one thread may hold several separate rectangles, but
    // another thread gets none, even where they would not overlap.
    if (surface->locks.empty() || surface->lock_owner == me) break;
    if (!(flags & DDLOCK_WAIT)) return DDERR_SURFACEBUSY;
    // Gives up the display lock while waiting. The condition is shared by all surfaces, so a wake
    // may concern another one and the loop tests again.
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
  // Points at the rectangle's top left pixel, while lPitch still steps a full row. With a pitch of
  // 2560, left 10 and top 2 give 2 * 640 + 10 = 1290 words from the start.
  desc->lpSurface = surface->Row(static_cast<DWORD>(r.top)) + r.left;
  desc->ddpfPixelFormat = PixelFormat(32);
  desc->ddsCaps.dwCaps = CapsOf(*surface);
  return DD_OK;
}

HRESULT Display::Impl::Unlock(SurfaceState* surface, const RECT* rect) {
  std::lock_guard lock(mutex_);
  // An injected failure returns before anything is released, so the rectangle stays locked.
  if (HRESULT hr = TakeFailureLocked(Operation::kUnlock); FAILED(hr)) return hr;
  const RECT r = rect ? *rect : Whole(*surface);
  if (surface->locks.empty() || surface->lock_owner != std::this_thread::get_id()) return DDERR_NOTLOCKED;
  // The rectangle must equal a locked one exactly. After locking only part of the surface, a null
  // rect means the whole surface and gives DDERR_NOTLOCKED.
  auto it = std::find_if(surface->locks.begin(), surface->locks.end(), [&](const RECT& held) { return SameRect(held, r); });
  if (it == surface->locks.end()) return DDERR_NOTLOCKED;
  surface->locks.erase(it);
  // The owner is cleared only with its last rectangle; until then other threads stay shut out.
  if (surface->locks.empty()) surface->lock_owner = std::thread::id{};
  surfaces_changed_.notify_all();
  return DD_OK;
}

}  // namespace qz::ddraw
