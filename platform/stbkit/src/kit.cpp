// The kit itself: its boards (from the kit's registry key), the enumerators, the class objects that make the
// kit's objects, the composed output and the control calls of stbkit/kitcontrol.h.
#include "base/clock.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/object.h"
#include "compose.h"
#include "fonts/fonts.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "kitstate.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "video.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace qz::stbkit {
namespace detail {

// ---- board and surface state -------------------------------------------------------------------------------
bool BoardState::TakeFailure(Operation op, HRESULT* hr) {
  Failure& f = failures[static_cast<size_t>(op)];
  if (f.count <= 0) return false;
  --f.count;
  *hr = f.hr;
  return true;
}

DWORD BoardState::StatusLocked(uint64_t now) const {
  if (!initialized) return STB_BOARD_STATUS_DOWN;
  if (neverRunning || now - initNanos < readyDelayNanos) return STB_BOARD_STATUS_STARTING;
  return STB_BOARD_STATUS_RUNNING;
}

uint64_t BoardState::VerticalsLocked(uint64_t now) const {
  if (!initialized) return 0;
  const unsigned __int128 elapsed = now - initNanos;
  // PAL: 50 fields a second; NTSC: 60000/1001.
  const unsigned __int128 fields = pal ? elapsed * 50 / 1000000000u : elapsed * 60000 / (1001ull * 1000000000u);
  return static_cast<uint64_t>(fields);
}

SurfaceState::SurfaceState(std::shared_ptr<BoardState> boardState, uint64_t surfaceId, bool isOverlay,
                           bool isPrimary, bool isYuv, DWORD w, DWORD h, DWORD bpp, DWORD bufferCount, DWORD bytes)
    : board(std::move(boardState)),
      id(surfaceId),
      overlay(isOverlay),
      primary(isPrimary),
      yuv(isYuv),
      width(w),
      height(h),
      bytesPerPixel(bpp),
      memory(bytes),
      buffers(bufferCount, std::vector<DWORD>(static_cast<size_t>(w) * h, 0u)),
      locks(bufferCount, 0) {
  board->used += memory;
  ext.dwSize = sizeof(SurfaceExtDesc);
}

SurfaceState::~SurfaceState() { board->used -= memory; }

bool SurfaceState::AnyLocked() const {
  return std::any_of(locks.begin(), locks.end(), [](int n) { return n > 0; });
}

namespace {

// ---- the kit -------------------------------------------------------------------------------------------------
class Kit {
 public:
  static Kit& Get() {
    static Kit* kit = [] {
      PublishClasses();
      return new Kit;  // lives as long as the process: class objects and the presenter refer to it
    }();
    return *kit;
  }

  std::shared_ptr<BoardState> Board(DWORD index) {
    std::lock_guard lock(mutex_);
    LoadLocked();
    if (index >= count_) return nullptr;
    return boards_[index];
  }
  DWORD Count() {
    std::lock_guard lock(mutex_);
    LoadLocked();
    return count_;
  }
  void Reset() {
    StopPresenting();
    std::lock_guard lock(mutex_);
    loaded_ = false;
    for (auto& b : boards_) b.reset();
  }
  uint64_t NextId() { return ++nextId_; }

  // Stops the kit's threads for good: the presenting thread and each board's video engine thread. Runs at
  // process exit, before the static state those threads use (the font layer's, the display's) is destroyed.
  void Close() {
    {
      std::lock_guard lock(presentMutex_);
      closed_ = true;
    }
    StopPresenting();
    std::array<std::shared_ptr<BoardState>, MAX_STB_RURER_CARDS> boards;
    {
      std::lock_guard lock(mutex_);
      boards = boards_;
    }
    for (const auto& b : boards) {
      if (b) StopVideoThread(*b);
    }
  }

  void StartPresenting(DWORD board) {
    StopPresenting();
    StopThreadsAtExit();
    qz::ddraw::Display::Get().StartFrameFiles();
    std::lock_guard lock(presentMutex_);
    if (closed_) return;
    if (!MakeShowEvents()) return;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_) return;
    HANDLE stop = stop_;
    presenter_ = std::thread([board, stop] { Present(board, stop); });
    std::lock_guard show(showMutex_);
    presenting_ = true;
    presentingBoard_ = board;
  }
  void StopPresenting() {
    std::lock_guard lock(presentMutex_);
    if (!presenter_.joinable()) return;
    {
      std::lock_guard show(showMutex_);
      presenting_ = false;
    }
    SetEvent(stop_);
    presenter_.join();
    CloseHandle(stop_);
    stop_ = nullptr;
    qz::ddraw::Display::Get().StopFrameFiles();
  }

  void ShowBypass(BoardState& board, uint64_t switched) {
    DWORD presented;
    {
      std::lock_guard show(showMutex_);
      if (!presenting_) return;
      presented = presentingBoard_;
    }
    if (Board(presented).get() != &board) return;  // another board, or one from before ResetKit
    uint64_t period;
    {
      std::lock_guard lock(board.mutex);
      period = FramePeriod(board.pal);
    }
    const uint64_t deadline = qz::MonotonicNanos() + 2 * period;
    // Bypass asked for again while its switch is on the display asks for no frame.
    if (board.bypassShown.load() >= switched) return;
    SetEvent(wake_);
    for (;;) {
      // Reset before looking, so a frame presented after the look sets it again.
      ResetEvent(shown_);
      if (board.bypassShown.load() >= switched) return;
      if (qz::WaitForSingleObjectUntil(shown_, deadline) != WAIT_OBJECT_0) return;  // shown when the presenter goes on
    }
  }

 private:
  Kit() = default;

  // Registers Close to run at exit, once. Exit handlers and static destructors run in the reverse order of
  // their registration, so the font layer's state is made first (a face look-up, as the test card's first
  // frame does): the handler then runs before that state goes, while a presenting thread may still draw.
  static void StopThreadsAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
      qz::fonts::FontRequest request;
      request.face_name = u"DejaVu Sans";
      qz::fonts::FaceLocation where;
      (void)qz::fonts::FindFace(request, &where);
      std::atexit([] { Kit::Get().Close(); });
    });
  }

  void LoadLocked() {
    if (loaded_) return;
    DWORD boards = 1, memory = kDefaultVideoMemory, delay = kDefaultReadyDelayMs, present = 0;
    ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, kKitKey) == ERROR_SUCCESS) {
      (void)RegReadDword(key.Get(), u"Boards", &boards);
      (void)RegReadDword(key.Get(), u"Video Memory", &memory);
      (void)RegReadDword(key.Get(), u"Ready Delay", &delay);
      (void)RegReadDword(key.Get(), u"Present", &present);
    }
    count_ = std::min(boards, MAX_STB_RURER_CARDS);
    for (DWORD i = 0; i < MAX_STB_RURER_CARDS; ++i) {
      boards_[i] = std::make_shared<BoardState>(i, memory, uint64_t{delay} * 1000000u);
    }
    loaded_ = true;
    if (present >= 1 && present <= count_) {
      // Started outside the kit's lock by the first caller that sees it.
      pendingPresent_ = present;
    }
  }

  static uint64_t FramePeriod(bool pal) { return pal ? 40000000u : 33366667u; }  // 1/25 s, 1001/30000 s

  // The events ShowBypass and the presenting thread share, made once and kept for the life of the process (a
  // ShowBypass may still hold them while the presenter is stopped). presentMutex_ held.
  bool MakeShowEvents() {
    if (!wake_) wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!shown_) shown_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return wake_ && shown_;
  }

  // The presenting thread: one frame each frame period of the board's standard, on the platform's clock, and one
  // at once when the output goes over to bypass (ShowBypass), also when the stop is already asked for: the
  // switch is seen on the display before the stage behind it is taken down, however late this thread runs.
  static void Present(DWORD board, HANDLE stop) {
    Kit& kit = Kit::Get();
    const HANDLE events[] = {kit.wake_, stop};  // the switch first: of two signalled, the lower index is taken
    uint64_t next = qz::MonotonicNanos();
    for (;;) {
      std::shared_ptr<BoardState> state = kit.Board(board);
      bool pal = false;
      DWORD height = 0;
      if (state) {
        std::lock_guard lock(state->mutex);
        pal = state->pal;
        height = state->FrameHeightLocked();
      }
      const uint64_t period = FramePeriod(pal);
      next += period;
      const DWORD woken = qz::WaitForMultipleObjectsUntil(2, events, FALSE, next);
      if (woken == WAIT_OBJECT_0 + 1) return;
      if (woken == WAIT_OBJECT_0) next -= period;  // a frame out of turn: the period's own stays due
      if (!state) continue;
      uint64_t switches;
      {
        std::lock_guard lock(state->mutex);
        switches = state->bypassSwitches;  // the composition below shows at least these
      }
      // Woken for a switch a frame already showed (the period's frame took it before the wake-up came): no frame
      // out of turn.
      if (woken == WAIT_OBJECT_0 && state->bypassShown.load() >= switches) continue;
      // Composed in place into one of the display's reused frames, handed over without a copy.
      qz::ddraw::Display& display = qz::ddraw::Display::Get();
      std::shared_ptr<qz::ddraw::Frame> frame = display.NewFrame(kFrameWidth, height);
      Compose(*state, *frame);
      display.Present(std::move(frame));
      state->bypassShown.store(switches);
      SetEvent(kit.shown_);
    }
  }

 public:
  DWORD TakePendingPresent() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingPresent_, 0u);
  }

 private:
  std::mutex mutex_;
  bool loaded_ = false;                                                   // guarded by mutex_
  DWORD count_ = 0;                                                       // guarded by mutex_
  std::array<std::shared_ptr<BoardState>, MAX_STB_RURER_CARDS> boards_;  // guarded by mutex_
  DWORD pendingPresent_ = 0;                                              // guarded by mutex_
  std::atomic<uint64_t> nextId_{0};
  std::mutex presentMutex_;
  std::thread presenter_;  // guarded by presentMutex_
  bool closed_ = false;    // guarded by presentMutex_: the process is ending, no thread starts
  HANDLE stop_ = nullptr;  // guarded by presentMutex_
  HANDLE wake_ = nullptr;   // auto-reset, a switch to bypass to show: made once under presentMutex_, then only read
  HANDLE shown_ = nullptr;  // manual-reset, set after each frame presented: made as wake_ is
  // Lock order: presentMutex_ before showMutex_; no other lock is taken while showMutex_ is held.
  std::mutex showMutex_;
  bool presenting_ = false;     // guarded by showMutex_: a presenting thread runs
  DWORD presentingBoard_ = 0;   // guarded by showMutex_: the board it presents
};

// A board the kit reports, starting the configured presenter when the key first asked for one.
std::shared_ptr<BoardState> UseBoard(DWORD index) {
  std::shared_ptr<BoardState> board = Kit::Get().Board(index);
  if (DWORD present = Kit::Get().TakePendingPresent()) Kit::Get().StartPresenting(present - 1);
  return board;
}

// ---- class objects -----------------------------------------------------------------------------------------
class KitClassFactory final : public ComClass<KitClassFactory, IClassFactory> {
 public:
  KitClassFactory(ObjectKind kind, DWORD board) : kind_(kind), board_(board) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::shared_ptr<BoardState> board = UseBoard(kind_ == ObjectKind::kExtension ? 0 : board_);
    if (!board && kind_ != ObjectKind::kExtension) return CLASS_E_CLASSNOTAVAILABLE;
    if (board) {
      std::lock_guard lock(board->mutex);
      HRESULT hr;
      if (board->TakeFailure(Operation::kCreateObject, &hr)) return hr;
    }
    try {
      return CreateKitObject(kind_, std::move(board), iid, ppv);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  const ObjectKind kind_;
  const DWORD board_;
};

void Publish(REFCLSID clsid, ObjectKind kind, DWORD board) {
  ComPtr<KitClassFactory> factory;
  if (FAILED(KitClassFactory::CreateObject(&factory, kind, board))) return;
  DWORD cookie = 0;
  (void)CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

const char* const kDigits[MAX_STB_RURER_CARDS] = {"0", "1", "2", "3"};

}  // namespace

void PublishClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (DWORD b = 0; b < MAX_STB_RURER_CARDS; ++b) {
      Publish(CLSID_STBRurerControl[b], ObjectKind::kControl, b);
      Publish(CLSID_STBRurerRGBEmulation[b], ObjectKind::kRgb, b);
      Publish(CLSID_STBRurerYUVEmulation[b], ObjectKind::kYuv, b);
    }
    Publish(CLSID_STBTDDExtension, ObjectKind::kExtension, 0);
  });
}

std::shared_ptr<BoardState> ReportedBoard(DWORD index) { return UseBoard(index); }
void ShowBypass(BoardState& board, uint64_t switched) { Kit::Get().ShowBypass(board, switched); }
uint64_t NextSurfaceId() { return Kit::Get().NextId(); }

}  // namespace detail

using detail::BoardState;
using detail::UseBoard;

namespace {

// Runs f under the board's lock when the kit reports the board.
template <class F>
void WithBoard(DWORD board, F&& f) {
  if (std::shared_ptr<BoardState> state = UseBoard(board)) {
    std::lock_guard lock(state->mutex);
    f(*state);
  }
}

bool Report(LPSTBRURERENUMCALLBACK callback, LPVOID context, const GUID& clsid, const std::string& description,
            const char* name) {
  GUID id = clsid;
  std::string desc = description;
  std::string n = name;
  return callback(&id, desc.data(), n.data(), context) != 0;
}

}  // namespace

std::string ControlDescription(DWORD board) { return "STB Rurer Board Control " + std::to_string(board); }
std::string EmulationDescription(DWORD board, bool yuv) {
  return std::string("STB Rurer DirectDraw on ") + (yuv ? "YUV" : "RGB") + " Processor " + std::to_string(board);
}

}  // namespace qz::stbkit

using namespace qz::stbkit;
using qz::stbkit::detail::BoardState;

HRESULT StbRurerControlEnumerate(LPSTBRURERENUMCALLBACK callback, LPVOID context) {
  if (!callback) return E_POINTER;
  for (DWORD b = 0; b < MAX_STB_RURER_CARDS; ++b) {
    std::shared_ptr<BoardState> board = detail::ReportedBoard(b);
    if (!board) break;
    bool hidden;
    {
      std::lock_guard lock(board->mutex);
      hidden = board->hidden[static_cast<size_t>(KitObject::kControl)];
    }
    if (hidden) continue;
    if (!Report(callback, context, CLSID_STBRurerControl[b], ControlDescription(b), "STBControl")) break;
  }
  return S_OK;
}

HRESULT DirectDrawEmulationEnumerateEx(LPSTBRURERENUMCALLBACK callback, LPVOID context, DWORD flags) {
  if (!callback) return E_POINTER;
  if (flags != 0) return DDERR_INVALIDPARAMS;
  for (DWORD b = 0; b < MAX_STB_RURER_CARDS; ++b) {
    std::shared_ptr<BoardState> board = detail::ReportedBoard(b);
    if (!board) break;
    std::array<bool, 3> hidden;
    {
      std::lock_guard lock(board->mutex);
      hidden = board->hidden;
    }
    if (!hidden[static_cast<size_t>(KitObject::kRgb)] &&
        !Report(callback, context, CLSID_STBRurerRGBEmulation[b], EmulationDescription(b, false), "STBRGB")) {
      break;
    }
    if (!hidden[static_cast<size_t>(KitObject::kYuv)] &&
        !Report(callback, context, CLSID_STBRurerYUVEmulation[b], EmulationDescription(b, true), "STBYUV")) {
      break;
    }
  }
  return S_OK;
}

namespace qz::stbkit {

HRESULT ConfigureKit(DWORD boards, DWORD videoMemory, DWORD readyDelayMs, DWORD present) {
  ScopedRegKey key;
  LONG rc = key.Create(HKEY_LOCAL_MACHINE, kKitKey, KEY_WRITE);
  if (rc == ERROR_SUCCESS) rc = RegWriteDword(key.Get(), u"Boards", boards);
  if (rc == ERROR_SUCCESS) rc = RegWriteDword(key.Get(), u"Video Memory", videoMemory);
  if (rc == ERROR_SUCCESS) rc = RegWriteDword(key.Get(), u"Ready Delay", readyDelayMs);
  if (rc == ERROR_SUCCESS) rc = RegWriteDword(key.Get(), u"Present", present);
  ResetKit();
  return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

void ResetKit() { detail::Kit::Get().Reset(); }

void HideObject(DWORD board, KitObject object, bool hidden) {
  WithBoard(board, [&](BoardState& b) { b.hidden[static_cast<size_t>(object)] = hidden; });
}

void FailNext(DWORD board, Operation op, HRESULT hr, int count) {
  WithBoard(board, [&](BoardState& b) { b.failures[static_cast<size_t>(op)] = BoardState::Failure{hr, count}; });
}

void ClearFailures(DWORD board) {
  WithBoard(board, [](BoardState& b) { b.failures = {}; });
}

void SetNeverRunning(DWORD board, bool never) {
  WithBoard(board, [&](BoardState& b) { b.neverRunning = never; });
}

void SetVideoMemory(DWORD board, DWORD bytes) {
  WithBoard(board, [&](BoardState& b) { b.videoMemory = bytes; });
}

void SetFlickerFilterOutcome(DWORD board, const FlickerFilterOutcome& outcome) {
  WithBoard(board, [&](BoardState& b) { b.flicker = outcome; });
}

void SetVideoPlane(DWORD board, std::vector<DWORD> pixels) {
  for (DWORD& px : pixels) px |= 0xFF000000u;  // the plane is opaque: kept so, frames copy it as it is
  auto shared = pixels.empty() ? nullptr : std::make_shared<const std::vector<DWORD>>(std::move(pixels));
  WithBoard(board, [&](BoardState& b) { b.videoPlane = shared; });
}

void SetExternalInput(DWORD board, std::vector<DWORD> pixels) {
  auto shared = pixels.empty() ? nullptr : std::make_shared<const std::vector<DWORD>>(std::move(pixels));
  WithBoard(board, [&](BoardState& b) { b.externalInput = shared; });
}

uint64_t SurfaceId(IDirectDrawSurface* surface) {
  std::shared_ptr<detail::SurfaceState> s = detail::SurfaceOf(surface);
  return s ? s->id : 0;
}

BoardSnapshot Snapshot(DWORD board) {
  BoardSnapshot snap;
  std::shared_ptr<BoardState> state = UseBoard(board);
  if (!state) return snap;
  std::vector<std::shared_ptr<detail::SurfaceState>> live;  // released after the board's lock
  std::lock_guard lock(state->mutex);
  const uint64_t now = qz::MonotonicNanos();
  snap.reported = true;
  snap.status = state->StatusLocked(now);
  snap.initCalls = state->initCalls;
  snap.initRecord = state->initRecord;
  snap.pal = state->pal;
  snap.bypass = state->bypass;
  snap.audioSource = state->audioSource;
  snap.audioDelay = state->audioDelay;
  snap.volumes = state->volumes;
  snap.rgbMode = state->rgbMode;
  snap.yuvMode = state->yuvMode;
  snap.rgbPrimary = !state->rgbPrimary.expired();
  snap.yuvPrimary = !state->yuvPrimary.expired();
  snap.verticals = state->VerticalsLocked(now);
  snap.videoMemoryUsed = state->used.load();
  snap.videoMemory = state->videoMemory;
  for (const auto& w : state->stack) {
    std::shared_ptr<detail::SurfaceState> s = w.lock();
    if (!s) continue;
    OverlaySnapshot o;
    o.id = s->id;
    o.width = s->width;
    o.height = s->height;
    o.backBuffers = static_cast<DWORD>(s->buffers.size() - 1);  // fixed at creation
    o.source = s->inForce.source;
    o.destination = s->inForce.destination;
    o.flags = s->inForce.flags;
    o.shown = s->inForce.shown;
    o.suspended = s->suspended;
    o.ext = s->ext;
    o.flickerStarts = s->flickerStarts;
    o.flickerRect = s->flickerRect;
    snap.overlays.push_back(o);
    live.push_back(std::move(s));
  }
  return snap;
}

qz::ddraw::Frame ComposeFrame(DWORD board) {
  qz::ddraw::Frame frame;
  if (std::shared_ptr<BoardState> state = UseBoard(board)) detail::Compose(*state, frame);
  return frame;
}

void StartPresenting(DWORD board) { detail::Kit::Get().StartPresenting(board); }
void StopPresenting() { detail::Kit::Get().StopPresenting(); }

}  // namespace qz::stbkit
