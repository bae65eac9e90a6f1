// The kit's COM objects: the board control (with its audio control), the DirectDraw-emulation objects, their
// surfaces and the surface extension. Each decides its calls on the board and surface state (kitstate.h).
#include "base/clock.h"
#include "com/object.h"
#include "kitstate.h"
#include "scroll.h"
#include "video.h"

#include <algorithm>
#include <cstring>

namespace qz::stbkit::detail {
namespace {

// Asked of a surface to find the kit's object behind it.
constexpr IID kKitSurfaceIid = QZ_GUID("5B0E7A3C-2F64-4D18-B3C9-71A2E6D04F58");
constexpr DWORD kOldDescSize = 108;
constexpr DWORD kOldExtSize = 44;
constexpr DWORD kMaxBackBuffers = 8;

// The dwSize a caller sets decides which of two layouts its block has, so it is checked before
// anything is read or written. FillDesc relies on this check: it clears as many bytes as the
// accepted size names.
bool DescSizeOk(const DDSURFACEDESC* desc) {
  return desc && (desc->dwSize == sizeof(DDSURFACEDESC) || desc->dwSize == kOldDescSize);
}
bool ExtSizeOk(const SurfaceExtDesc* desc) {
  return desc && (desc->dwSize == sizeof(SurfaceExtDesc) || desc->dwSize == kOldExtSize);
}

// Takes an injected failure of op on the board: true (and *hr) when the call is to fail.
bool Injected(BoardState& board, Operation op, HRESULT* hr) {
  // The board's mutex is held just while the failure is taken. Callers such as Flip and Lock go on
  // to take the surface's mutex with the board's already released, and a caller already holding
  // the board's mutex must use TakeFailure directly, as std::mutex cannot be locked twice by one
  // thread.
  std::lock_guard lock(board.mutex);
  return board.TakeFailure(op, hr);
}

// ---- board control ---------------------------------------------------------------------------------------
class BoardControl final
    : public ComClass<BoardControl, IBoardControl, STBAudioControl, ISTBTMPEGDecoderControl, IVideoPortControl> {
 public:
  explicit BoardControl(std::shared_ptr<BoardState> board) : board_(std::move(board)) {}

  HRESULT EnableBypass(DWORD enable) override {
    uint64_t switched = 0;  // the switch to bypass to wait for (this one, or the one in force), 0 for none
    {
      std::lock_guard lock(board_->mutex);
      HRESULT hr;
      if (board_->TakeFailure(Operation::kEnableBypass, &hr)) return hr;
      if (enable > 1) return E_INVALIDARG;
      // Asked again while the bypass is on, it still returns only once that switch is on the display.
      if (enable == 1) switched = board_->bypass ? board_->bypassSwitches : ++board_->bypassSwitches;
      board_->bypass = enable == 1;
    }
    // ShowBypass may wait for a frame and must be called without the board's lock, which is why
    // the switch number is carried out of the locked block in a local variable.
    if (switched != 0) ShowBypass(*board_, switched);
    return S_OK;
  }
  HRESULT GetBoardStatus(DWORD* status) override {
    // The pointer is checked before the failure is taken, so a call with a null pointer does not
    // use up an injected failure.
    if (!status) return E_POINTER;
    std::lock_guard lock(board_->mutex);
    HRESULT hr;
    if (board_->TakeFailure(Operation::kGetBoardStatus, &hr)) return hr;
    *status = board_->StatusLocked(qz::MonotonicNanos());
    return S_OK;
  }
  HRESULT GetBoardVersion(STBBoardVersion* version) override {
    if (!version) return E_POINTER;
    HRESULT hr;
    if (Injected(*board_, Operation::kGetBoardVersion, &hr)) return hr;
    *version = kBoardVersion;
    return S_OK;
  }
  HRESULT InitBoard(STBBoardInitRecord* record) override {
    if (!record) return E_POINTER;
    std::lock_guard lock(board_->mutex);
    // Counts the calls that fail or are refused below as well, so initCalls can exceed the number
    // of initialisations that took effect.
    ++board_->initCalls;
    HRESULT hr;
    if (board_->TakeFailure(Operation::kInitBoard, &hr)) return hr;
    // Nothing but the call count has changed up to here, so a refused record leaves an earlier
    // initialisation fully in force.
    if (record->words[0] != 4 || record->words[8] > 1) return E_INVALIDARG;
    std::copy(std::begin(record->words), std::end(record->words), board_->initRecord.begin());
    // Word 8 picks the standard: 1 gives PAL with 576 frame lines, 0 gives 480. FrameHeightLocked
    // reads it from this flag.
    board_->pal = record->words[8] == 1;
    board_->initialized = true;
    board_->initNanos = qz::MonotonicNanos();
    // A repeated initialisation puts the audio source back to MPEG and takes the delay from word
    // 2, but it keeps the bypass state and the volumes as they were.
    board_->audioSource = STB_AUDIO_SOURCE_MPEG;
    board_->audioDelay = record->words[2];
    return S_OK;
  }
  HRESULT GetBoardVertical(DWORD* vertical) override { return BoardVertical(*board_, vertical); }
  HRESULT MillisecondsToVerticals(LONG ms, LONG* verticals) override {
    // The qualifier is needed: inside the class the member of the same name hides the namespace
    // function, and an unqualified call would find just the member, which takes no board.
    return detail::MillisecondsToVerticals(*board_, ms, verticals);
  }

  // The decoder and the video ports' sources (video.cpp).
  RURER_RESULT GetStatus(DWORD stream, STBTDecoderStatus* status) override {
    return DecoderGetStatus(*board_, stream, status);
  }
  RURER_RESULT NotifyAt(DWORD stream, DWORD* frames, DWORD count, IUnknown* callback) override {
    return DecoderNotifyAt(*board_, stream, frames, count, callback);
  }
  RURER_RESULT Pause(DWORD stream) override { return DecoderPause(*board_, stream); }
  RURER_RESULT Play(const char* path, STBTPlayParams* params, DWORD* stream, IUnknown* callback) override {
    return DecoderPlay(*board_, path, params, stream, callback);
  }
  RURER_RESULT Resume(DWORD stream) override { return DecoderResume(*board_, stream); }
  RURER_RESULT Stop(DWORD stream) override { return DecoderStop(*board_, stream); }
  HRESULT SetVideoPortSource(DWORD port, DWORD source) override { return SetPortSource(*board_, port, source); }

  HRESULT GetSource(DWORD* source) override {
    if (!source) return E_POINTER;
    std::lock_guard lock(board_->mutex);
    HRESULT hr;
    if (board_->TakeFailure(Operation::kGetSource, &hr)) return hr;
    *source = board_->audioSource;
    return S_OK;
  }
  HRESULT SetDelay(DWORD delay) override {
    std::lock_guard lock(board_->mutex);
    HRESULT hr;
    if (board_->TakeFailure(Operation::kSetDelay, &hr)) return hr;
    board_->audioDelay = delay;
    return S_OK;
  }
  HRESULT SetSource(DWORD source) override {
    std::lock_guard lock(board_->mutex);
    HRESULT hr;
    if (board_->TakeFailure(Operation::kSetSource, &hr)) return hr;
    if (source > 1) return E_INVALIDARG;
    board_->audioSource = source;
    return S_OK;
  }
  HRESULT SetAudio(DWORD source, DWORD volume) override {
    std::lock_guard lock(board_->mutex);
    HRESULT hr;
    if (board_->TakeFailure(Operation::kSetAudio, &hr)) return hr;
    // source is also the index into the two volumes, so this check has to come before the write
    // below.
    if (source > 1) return E_INVALIDARG;
    board_->volumes[source] = volume;
    return S_OK;
  }

 private:
  const std::shared_ptr<BoardState> board_;
};

// ---- surfaces ----------------------------------------------------------------------------------------------
class KitSurface final : public ComClass<KitSurface, IDirectDrawSurface> {
 public:
  // index is the object's fixed place in the chain, 0 for the front. Flips move the pixel buffers
  // under the objects, so one object reaches different pixels after each flip of a chain.
  KitSurface(std::shared_ptr<SurfaceState> state, size_t index) : state_(std::move(state)), index_(index) {}

  // Must store a KitSurface pointer, not one of its interface pointers: SurfaceOf casts the void
  // pointer straight back to KitSurface, and a pointer to another base could then be off.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (iid != kKitSurfaceIid) return E_NOINTERFACE;
    *ppv = this;  // not a reference: only SurfaceOf asks, and it does not release
    return S_OK;
  }
  const std::shared_ptr<SurfaceState>& State() const { return state_; }
  void SetBackBuffer(ComPtr<KitSurface> back) { back_ = std::move(back); }

  HRESULT Flip(IDirectDrawSurface* target, DWORD) override {
    BoardState& board = *state_->board;
    HRESULT hr;
    if (Injected(board, Operation::kFlip, &hr)) return hr;
    if (target) return DDERR_INVALIDPARAMS;
    // Just the front object of a chain with at least one back buffer flips. The buffer count can
    // be read without the surface's mutex because a flip reorders the buffers and leaves their
    // number alone.
    if (index_ != 0 || state_->buffers.size() < 2) return DDERR_NOTFLIPPABLE;
    std::lock_guard lock(state_->mutex);
    // The lock counts are kept per position and are not rotated with the buffers. Flipping only
    // when all of them are 0 keeps each count matched to the buffer it was taken on.
    if (state_->AnyLocked()) return DDERR_SURFACEBUSY;
    // Buffers A, B, C become B, C, A: the first back buffer is now shown and the old front goes to
    // the end. The vectors are moved, not their pixels, so a flip costs the same for any surface
    // size.
    std::rotate(state_->buffers.begin(), state_->buffers.begin() + 1, state_->buffers.end());
    ++state_->writes;
    return DD_OK;
  }
  HRESULT GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface** attached) override {
    if (!attached) return E_POINTER;
    *attached = nullptr;
    if (!caps) return DDERR_INVALIDPARAMS;
    HRESULT hr;
    if (Injected(*state_->board, Operation::kGetAttachedSurface, &hr)) return hr;
    // The caps must be exactly the back buffer flag; extra flags find nothing. Each object knows
    // its next one, so a caller walks a chain by asking each result in turn, and the last buffer
    // answers DDERR_NOTFOUND.
    if (caps->dwCaps != DDSCAPS_BACKBUFFER || !back_) return DDERR_NOTFOUND;
    *attached = back_.Get();
    // The caller gets a reference of its own and has to release it; back_ keeps the chain's.
    back_->AddRef();
    return DD_OK;
  }
  HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) override {
    if (!DescSizeOk(desc)) return DDERR_INVALIDPARAMS;
    HRESULT hr;
    if (Injected(*state_->board, Operation::kGetSurfaceDesc, &hr)) return hr;
    FillDesc(desc);
    return DD_OK;
  }
  HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) override {
    if (!DescSizeOk(desc) || event) return DDERR_INVALIDPARAMS;
    HRESULT hr;
    if (Injected(*state_->board, Operation::kLock, &hr)) return hr;
    if (rect) {
      const LONG w = static_cast<LONG>(state_->width), h = static_cast<LONG>(state_->height);
      // Here right and bottom are exclusive, unlike the inclusive edges of UpdateOverlay: on a 720
      // pixel wide surface a right of 720 is accepted and 721 is not. An empty rectangle passes.
      if (rect->left < 0 || rect->top < 0 || rect->right > w || rect->bottom > h || rect->left > rect->right ||
          rect->top > rect->bottom) {
        return DDERR_INVALIDRECT;
      }
    }
    std::unique_lock lock(state_->mutex, std::defer_lock);
    // The mutex is held just for this call; what lasts until Unlock is the count. DDLOCK_WAIT
    // therefore waits for another thread to leave the mutex, while without it a mutex held at this
    // moment gives DDERR_SURFACEBUSY. A buffer already locked can be locked again, and then needs
    // as many Unlock calls.
    if (flags & DDLOCK_WAIT) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return DDERR_SURFACEBUSY;
    }
    ++state_->locks[index_];
    ++state_->writes;
    FillDesc(desc);
    // FillDesc clears the block and sets the flags anew, so the surface pointer and its flag must
    // be added after it.
    desc->dwFlags |= DDSD_LPSURFACE;
    desc->lpSurface = state_->buffers[index_].data();
    return DD_OK;
  }
  HRESULT Unlock(LPVOID data) override {
    HRESULT hr;
    if (Injected(*state_->board, Operation::kUnlock, &hr)) return hr;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->locks[index_] == 0) return DDERR_NOTLOCKED;
      const std::vector<DWORD>& pixels = state_->buffers[index_];
      const auto* p = static_cast<const DWORD*>(data);
      // Any address inside this object's buffer is accepted, not just its start, and null skips
      // the check. An address from another buffer of the chain is refused and the count stays.
      if (p && (p < pixels.data() || p >= pixels.data() + pixels.size())) return DDERR_INVALIDPARAMS;
      --state_->locks[index_];
    }
    // Notified after the mutex is left, so a woken waiter does not at once block on a mutex this
    // thread still holds.
    state_->unlocked.notify_all();
    return DD_OK;
  }
  HRESULT UpdateOverlay(RECT* srcRect, IDirectDrawSurface* dst, RECT* dstRect, DWORD flags,
                        DDOVERLAYFX* fx) override {
    BoardState& board = *state_->board;
    std::lock_guard lock(board.mutex);
    HRESULT hr;
    if (board.TakeFailure(Operation::kUpdateOverlay, &hr)) return hr;
    if (!state_->overlay || index_ != 0) return DDERR_NOTAOVERLAYSURFACE;
    if (fx) return DDERR_INVALIDPARAMS;
    if ((flags & DDOVER_SHOW) && (flags & DDOVER_HIDE)) return DDERR_INVALIDPARAMS;
    if (flags & ~(DDOVER_SHOW | DDOVER_HIDE | DDOVER_ALPHASRC)) return DDERR_INVALIDPARAMS;
    std::shared_ptr<SurfaceState> primary = board.rgbPrimary.lock();
    std::shared_ptr<SurfaceState> target = SurfaceOf(dst);
    // An overlay can be placed on its own board's living RGB primary and on nothing else. The test
    // for null comes first because with no primary and a foreign destination both pointers are
    // null and would compare equal.
    if (!target || target != primary) return DDERR_INVALIDSURFACETYPE;
    // Starts from the last update, not from what is shown, so a call with neither SHOW nor HIDE
    // keeps the visibility asked for last, even if that update is still held back by a suspension.
    OverlayPlacement next = state_->pending;
    // Edges are inclusive, so a whole 720 by 480 surface is 0, 0, 719, 479.
    next.source = srcRect ? *srcRect
                          : RECT{0, 0, static_cast<LONG>(state_->width) - 1, static_cast<LONG>(state_->height) - 1};
    next.destination = dstRect ? *dstRect
                               : RECT{0, 0, static_cast<LONG>(primary->width) - 1,
                                      static_cast<LONG>(primary->height) - 1};
    if (flags & DDOVER_SHOW) next.shown = true;
    if (flags & DDOVER_HIDE) next.shown = false;
    const RECT& s = next.source;
    const RECT& d = next.destination;
    // Inclusive edges: a width of 0 is right = left - 1; less than that is no rectangle.
    if (s.right < s.left - 1 || s.bottom < s.top - 1 || d.right < d.left - 1 || d.bottom < d.top - 1) {
      return DDERR_INVALIDRECT;
    }
    const bool sourceEmpty = s.right < s.left || s.bottom < s.top;
    // The bounds matter just for a source that will be read: a hidden overlay or an empty source
    // may carry any position. A later call that shows the overlay is checked with its own
    // rectangles.
    if (next.shown && !sourceEmpty &&
        (s.left < 0 || s.top < 0 || s.right >= static_cast<LONG>(state_->width) ||
         s.bottom >= static_cast<LONG>(state_->height))) {
      return DDERR_INVALIDRECT;
    }
    next.flags = flags;
    state_->pending = next;
    // While this overlay or the primary is suspended the update stays in pending, and the thaw in
    // SuspendUpdates puts it in force. Successive updates overwrite each other there, so just the
    // last one is ever shown.
    if (!state_->FrozenLocked()) state_->inForce = next;
    return DD_OK;
  }
  HRESULT UpdateOverlayZOrder(DWORD flags, IDirectDrawSurface* reference) override {
    BoardState& board = *state_->board;
    std::lock_guard lock(board.mutex);
    HRESULT hr;
    if (board.TakeFailure(Operation::kUpdateOverlayZOrder, &hr)) return hr;
    if (!state_->overlay || index_ != 0) return DDERR_NOTAOVERLAYSURFACE;
    auto& stack = board.stack;
    std::erase_if(stack, [](const std::weak_ptr<SurfaceState>& w) { return w.expired(); });
    auto self = std::find_if(stack.begin(), stack.end(),
                             [&](const std::weak_ptr<SurfaceState>& w) { return w.lock() == state_; });
    if (self == stack.end()) return DDERR_NOTAOVERLAYSURFACE;
    if (flags == DDOVERZ_SENDTOBACK) {
      if (reference) return DDERR_INVALIDPARAMS;
      std::weak_ptr<SurfaceState> moved = *self;
      // A copy of the entry was taken first, because the erase invalidates the iterator self.
      stack.erase(self);
      stack.insert(stack.begin(), moved);
      return DD_OK;
    }
    if (flags == DDOVERZ_INSERTINFRONTOF) {
      std::shared_ptr<SurfaceState> ref = SurfaceOf(reference);
      if (!ref || ref == state_ || ref->board != state_->board || !ref->overlay) return DDERR_INVALIDPARAMS;
      std::weak_ptr<SurfaceState> moved = *self;
      stack.erase(self);
      // The reference is searched after the erase, as its position may have moved. With A, B, C
      // from back to front, putting A in front of B gives B, C, then B, A, C.
      auto at = std::find_if(stack.begin(), stack.end(),
                             [&](const std::weak_ptr<SurfaceState>& w) { return w.lock() == ref; });
      if (at == stack.end()) return DDERR_INVALIDPARAMS;  // cannot happen: every live overlay is stacked
      stack.insert(at + 1, moved);
      return DD_OK;
    }
    return DDERR_INVALIDPARAMS;
  }

 private:
  void FillDesc(DDSURFACEDESC* desc) const {
    // Saved because the clear below wipes it, and because it limits that clear: a caller with the
    // old size has just its 108 bytes zeroed.
    const DWORD size = desc->dwSize;
    std::memset(desc, 0, size == kOldDescSize ? kOldDescSize : sizeof(DDSURFACEDESC));
    desc->dwSize = size;
    desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_CAPS;
    desc->dwWidth = state_->width;
    desc->dwHeight = state_->height;
    // Rows are packed without padding: 720 pixels give a pitch of 2880 bytes at 4 bytes per pixel
    // and 1440 at 2.
    desc->lPitch = static_cast<LONG>(state_->width * state_->bytesPerPixel);
    desc->ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc->ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc->ddpfPixelFormat.dwRGBBitCount = state_->bytesPerPixel * 8;
    if (state_->bytesPerPixel == 4) {
      desc->ddpfPixelFormat.dwRBitMask = 0x00FF0000;
      desc->ddpfPixelFormat.dwGBitMask = 0x0000FF00;
      desc->ddpfPixelFormat.dwBBitMask = 0x000000FF;
      desc->ddpfPixelFormat.dwRGBAlphaBitMask = 0xFF000000;
    }
    DWORD caps = DDSCAPS_VIDEOMEMORY;
    if (state_->primary) caps |= DDSCAPS_PRIMARYSURFACE;
    if (state_->overlay) caps |= DDSCAPS_OVERLAY;
    if (state_->buffers.size() > 1) caps |= DDSCAPS_COMPLEX | DDSCAPS_FLIP;
    // A lone surface gets neither buffer flag; in a chain, index 0 is the front buffer and the
    // others are back buffers.
    caps |= index_ == 0 ? (state_->buffers.size() > 1 ? DDSCAPS_FRONTBUFFER : 0) : DDSCAPS_BACKBUFFER;
    desc->ddsCaps.dwCaps = caps;
    if (index_ == 0 && state_->buffers.size() > 1) {
      desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
      desc->dwBackBufferCount = static_cast<DWORD>(state_->buffers.size() - 1);
    }
  }

  const std::shared_ptr<SurfaceState> state_;
  const size_t index_;
  ComPtr<KitSurface> back_;  // the next buffer of the chain (the front holds the first back buffer, ...)
};

// ---- emulation objects ----------------------------------------------------------------------------------
class Emulation final : public ComClass<Emulation, IDirectDraw2> {
 public:
  Emulation(std::shared_ptr<BoardState> board, bool yuv) : board_(std::move(board)), yuv_(yuv) {}

  // The YUV processor's video ports (video.cpp).
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (!yuv_ || iid != IID_IDDVideoPortContainer) return E_NOINTERFACE;
    return CreateVideoPortContainer(board_, ppv);
  }

  HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) override {
    if (!surface) return E_POINTER;
    *surface = nullptr;
    if (!DescSizeOk(desc) || outer || !(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
    BoardState& board = *board_;
    std::unique_lock lock(board.mutex);
    HRESULT hr;
    if (board.TakeFailure(Operation::kCreateSurface, &hr)) return hr;
    const DWORD caps = desc->ddsCaps.dwCaps;
    const bool primary = (caps & DDSCAPS_PRIMARYSURFACE) != 0;
    const bool overlay = (caps & DDSCAPS_OVERLAY) != 0;
    // Exactly one of the two flags must be set; this refuses both together as well as neither.
    if (primary == overlay) return DDERR_INVALIDCAPS;
    if (overlay && yuv_) return DDERR_INVALIDCAPS;
    DWORD backBuffers = 0;
    if (desc->dwFlags & DDSD_BACKBUFFERCOUNT) {
      if ((caps & (DDSCAPS_COMPLEX | DDSCAPS_FLIP)) != (DDSCAPS_COMPLEX | DDSCAPS_FLIP)) return DDERR_INVALIDCAPS;
      backBuffers = desc->dwBackBufferCount;
      if (backBuffers < 1 || backBuffers > kMaxBackBuffers) return DDERR_INVALIDPARAMS;
    }
    DWORD width, height, bytesPerPixel;
    if (primary) {
      std::weak_ptr<SurfaceState>& slot = yuv_ ? board.yuvPrimary : board.rgbPrimary;
      // The slot is a weak pointer, so the primary counts as existing while anything still holds
      // its state. That includes a SurfaceExtension it was assigned to, even after the caller
      // released the surface.
      if (!slot.expired()) return DDERR_PRIMARYSURFACEALREADYEXISTS;
      const qz::ddraw::DisplayMode mode = yuv_ ? board.yuvMode : board.rgbMode;
      // Until SetDisplayMode has been called the mode is all 0 and the primary is 720 by 480. The
      // size is fixed here, so a later mode change affects the next primary and not this one.
      width = mode.width ? mode.width : kFrameWidth;
      height = mode.height ? mode.height : 480;
      bytesPerPixel = yuv_ ? 2 : 4;
    } else {
      if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
      if (desc->dwFlags & DDSD_PIXELFORMAT) {
        const DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
        if (!(pf.dwFlags & DDPF_RGB) || pf.dwRGBBitCount != 32) return DDERR_INVALIDPIXELFORMAT;
      }
      width = desc->dwWidth;
      height = desc->dwHeight;
      if (width == 0 || height == 0 || width > 4096 || height > 4096) return DDERR_INVALIDPARAMS;
      bytesPerPixel = 4;
    }
    // The whole chain is charged at once: 720 by 480 at 4 bytes with one back buffer is 2764800
    // bytes. The sum is 64-bit, and passing the test below proves that it fits the DWORD handed to
    // the surface state.
    const uint64_t bytes = uint64_t{width} * height * bytesPerPixel * (backBuffers + 1);
    if (bytes > board.videoMemory || bytes + board.used.load() > board.videoMemory) return E_OUTOFMEMORY;
    std::shared_ptr<SurfaceState> state;
    std::vector<ComPtr<KitSurface>> objects(backBuffers + 1);
    try {
      state = std::make_shared<SurfaceState>(board_, NextSurfaceId(), overlay, primary, yuv_, width, height,
                                             bytesPerPixel, backBuffers + 1, static_cast<DWORD>(bytes));
      for (size_t i = 0; i < objects.size(); ++i) {
        hr = KitSurface::CreateObject(&objects[i], state, i);
        if (FAILED(hr)) return hr;
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // References run one way, from the front to the last back buffer, so the front object keeps
    // the chain alive and no cycle forms.
    for (size_t i = 0; i + 1 < objects.size(); ++i) objects[i]->SetBackBuffer(objects[i + 1]);
    if (primary) {
      (yuv_ ? board.yuvPrimary : board.rgbPrimary) = state;
    } else {
      std::erase_if(board.stack, [](const std::weak_ptr<SurfaceState>& w) { return w.expired(); });
      board.stack.push_back(state);
      // A new overlay goes in front of the others but stays hidden until an UpdateOverlay shows
      // it.
      state->inForce.flags = state->pending.flags = DDOVER_HIDE;
    }
    lock.unlock();
    *surface = objects[0].Detach();
    return DD_OK;
  }

  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags) override {
    std::lock_guard lock(board_->mutex);
    HRESULT hr;
    if (board_->TakeFailure(Operation::kSetDisplayMode, &hr)) return hr;
    const DWORD wantedBpp = yuv_ ? 16 : 32;
    const bool sizeOk = width == kFrameWidth && (height == 480 || height == 576);
    // A rate of 0 accepts the default; otherwise 480 lines need 60 and 576 lines need 50.
    const bool rateOk = refreshRate == 0 || refreshRate == (height == 480 ? 60u : 50u);
    if (!sizeOk || bpp != wantedBpp || !rateOk || flags != 0) return DDERR_INVALIDMODE;
    (yuv_ ? board_->yuvMode : board_->rgbMode) = qz::ddraw::DisplayMode{width, height, bpp};
    return DD_OK;
  }

 private:
  const std::shared_ptr<BoardState> board_;
  const bool yuv_;
};

// ---- the surface extension --------------------------------------------------------------------------------
class SurfaceExtension final : public ComClass<SurfaceExtension, ISTBTDDSurfaceExt> {
 public:
  HRESULT AssignSurface(IDirectDrawSurface* surface) override {
    std::shared_ptr<SurfaceState> state = SurfaceOf(surface);
    if (!state) return DDERR_INVALIDOBJECT;
    HRESULT hr;
    if (Injected(*state->board, Operation::kAssignSurface, &hr)) return hr;
    PrepareNotifications();
    std::lock_guard lock(mutex_);
    // The extension shares ownership of the state, so the surface's memory stays in use until
    // another surface is assigned or the extension is destroyed.
    surface_ = std::move(state);
    return S_OK;
  }
  HRESULT ReleaseSurface() override { return E_NOTIMPL; }
  HRESULT GetSurfaceDescEx(SurfaceExtDesc* desc) override {
    if (!ExtSizeOk(desc)) return DDERR_INVALIDPARAMS;
    std::shared_ptr<SurfaceState> s = Surface();
    if (!s) return DDERR_INVALIDOBJECT;
    std::lock_guard lock(s->board->mutex);
    HRESULT hr;
    if (s->board->TakeFailure(Operation::kGetSurfaceDescEx, &hr)) return hr;
    const DWORD size = desc->dwSize;
    ReportScrollRecord(*s, qz::MonotonicNanos(), desc);
    desc->dwSize = size;
    return S_OK;
  }
  HRESULT SetSurfaceDescExt(SurfaceExtDesc* desc) override {
    if (!ExtSizeOk(desc)) return DDERR_INVALIDPARAMS;
    std::shared_ptr<SurfaceState> s = Surface();
    if (!s) return DDERR_INVALIDOBJECT;
    std::lock_guard lock(s->board->mutex);
    HRESULT hr;
    if (s->board->TakeFailure(Operation::kSetSurfaceDescExt, &hr)) return hr;
    NotificationRequest request;
    hr = TakeScrollRecord(*s, *desc, qz::MonotonicNanos(), &request);
    // A refused record leaves s->ext as it was and arms no notification.
    if (FAILED(hr)) return hr;
    s->ext = *desc;
    s->ext.dwSize = sizeof(SurfaceExtDesc);
    // Armed under the board's lock, so records of one surface arm in the order they were taken.
    ArmNotification(request);
    return S_OK;
  }
  HRESULT StartFlickerFilter(POINT* topLeft, SIZE* size, DWORD) override {
    if (!topLeft || !size) return E_POINTER;
    std::shared_ptr<SurfaceState> s = Surface();
    if (!s) return DDERR_INVALIDOBJECT;
    {
      std::lock_guard lock(s->board->mutex);
      ++s->flickerStarts;
      s->flickerRect = RECT{topLeft->x, topLeft->y, topLeft->x + size->cx, topLeft->y + size->cy};
      // Cleared until the start is accepted: after a failed start, a poll finds no filter running
      // and reports it done at once.
      s->flickerRunning = false;
      s->flickerPolls = 0;
      s->flickerField = s->board->FieldLocked(qz::MonotonicNanos());
      const HRESULT start = s->board->flicker.start;
      if (start != S_OK) return start;
      // The band must lie on the surface; the filter reads the rows around it, clamped at the surface's edges.
      if (topLeft->x < 0 || topLeft->y < 0 || size->cx <= 0 || size->cy <= 0 ||
          int64_t{topLeft->x} + size->cx > static_cast<int64_t>(s->width) ||
          int64_t{topLeft->y} + size->cy > static_cast<int64_t>(s->height)) {
        return DDERR_INVALIDRECT;
      }
      s->flickerRunning = true;
    }
    // Called with the board's lock released, so filtering the pixels does not hold up other calls
    // on the board.
    FilterBand(*s, topLeft->x, topLeft->y, size->cx, size->cy);
    return S_OK;
  }
  HRESULT StopFlickerFilter() override {
    std::shared_ptr<SurfaceState> s = Surface();
    if (!s) return DDERR_INVALIDOBJECT;
    std::lock_guard lock(s->board->mutex);
    s->flickerRunning = false;
    return s->board->flicker.stop;
  }
  HRESULT QueryFlickerFilterDone(DWORD* done, DWORD* value) override {
    if (!done || !value) return E_POINTER;
    std::shared_ptr<SurfaceState> s = Surface();
    if (!s) return DDERR_INVALIDOBJECT;
    std::lock_guard lock(s->board->mutex);
    const FlickerFilterOutcome& outcome = s->board->flicker;
    *value = 0;
    *done = 0;
    ++s->flickerPolls;
    if (outcome.query != S_OK) return outcome.query;
    // By default the filter is done two fields after it started.
    const bool finished =
        outcome.pollsUntilDone == 0 ? s->board->FieldLocked(qz::MonotonicNanos()) >= s->flickerField + 2
                                    : outcome.pollsUntilDone > 0 && s->flickerPolls >= outcome.pollsUntilDone;
    if (!s->flickerRunning || finished) *done = 1;
    return S_OK;
  }
  HRESULT SuspendUpdates(DWORD suspend) override {
    std::shared_ptr<SurfaceState> s = Surface();
    if (!s) return DDERR_INVALIDOBJECT;
    std::lock_guard lock(s->board->mutex);
    HRESULT hr;
    if (s->board->TakeFailure(Operation::kSuspendUpdates, &hr)) return hr;
    const uint64_t now = qz::MonotonicNanos();
    // Freezing keeps what the frames show (placement and scroll line); thawing shows the latest update.
    const auto freeze = [&](SurfaceState& o) {
      // Must run before the suspend flag is set. An overlay that is already frozen keeps its first
      // line, so a second suspension does not make the picture jump.
      if (!o.FrozenLocked()) o.frozenLine = o.ShownLineLocked(now);
    };
    const auto thaw = [&](SurfaceState& o) {
      // Runs after a flag is cleared and does nothing while the other hold remains: an overlay
      // suspended by itself stays frozen when the primary resumes, and the other way round.
      if (o.FrozenLocked()) return;
      o.inForce = o.pending;
      o.frozenLine.reset();
    };
    if (s->primary) {
      // The primary's hold is the whole board's: every overlay's frames stand still.
      std::vector<std::shared_ptr<SurfaceState>> overlays;
      for (const auto& w : s->board->stack) {
        if (std::shared_ptr<SurfaceState> o = w.lock()) overlays.push_back(std::move(o));
      }
      if (suspend != 0) {
        for (auto& o : overlays) freeze(*o);
        s->board->primarySuspended = true;
      } else {
        s->board->primarySuspended = false;
        for (auto& o : overlays) thaw(*o);
      }
      s->suspended = suspend != 0;
      return S_OK;
    }
    if (suspend != 0) {
      freeze(*s);
      s->suspended = true;
    } else {
      s->suspended = false;
      thaw(*s);
    }
    return S_OK;
  }

 private:
  std::shared_ptr<SurfaceState> Surface() {
    // Hands out a shared copy, so another thread's AssignSurface cannot destroy the state during a
    // call. The mutex is left before the caller takes the board's, so the two are not nested.
    std::lock_guard lock(mutex_);
    return surface_;
  }

  std::mutex mutex_;
  std::shared_ptr<SurfaceState> surface_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<SurfaceState> SurfaceOf(IUnknown* surface) {
  if (!surface) return nullptr;
  void* p = nullptr;
  // The query adds no reference for this private identifier, so there is nothing to release here.
  // A surface that does not know the identifier fails the query and yields null.
  if (FAILED(surface->QueryInterface(kKitSurfaceIid, &p)) || !p) return nullptr;
  return static_cast<KitSurface*>(p)->State();
}

HRESULT CreateKitObject(ObjectKind kind, std::shared_ptr<BoardState> board, REFIID iid, void** ppv) {
  switch (kind) {
    case ObjectKind::kControl:
      return BoardControl::CreateInstance(nullptr, iid, ppv, std::move(board));
    case ObjectKind::kRgb:
      return Emulation::CreateInstance(nullptr, iid, ppv, std::move(board), false);
    case ObjectKind::kYuv:
      return Emulation::CreateInstance(nullptr, iid, ppv, std::move(board), true);
    case ObjectKind::kExtension:
      // The extension starts without a board and reaches one through the surface given to
      // AssignSurface; until then its surface calls answer DDERR_INVALIDOBJECT once their
      // arguments pass.
      return SurfaceExtension::CreateInstance(nullptr, iid, ppv);
  }
  return E_UNEXPECTED;
}

}  // namespace qz::stbkit::detail
