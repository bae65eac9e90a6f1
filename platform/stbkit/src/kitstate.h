// The kit's state behind the COM objects: one BoardState per board, one SurfaceState per surface (a
// flipping chain counts as one surface with several buffers).
//
// Locks: a board's mutex guards its state and the overlay fields of its surfaces; a surface's mutex guards
// its buffers and lock counts. The board's mutex may be held when a surface's is taken, never the other way
// round. The composition collects its layers under the board's mutex and reads the pixels after leaving it.
#pragma once

#include "stbkit/kitcontrol.h"
#include "stbkit/stbkit.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qz::stbkit::detail {

inline constexpr size_t kOperationCount = static_cast<size_t>(Operation::kCreateObject) + 1;
inline constexpr DWORD kFrameWidth = 720;

struct SurfaceState;
class VideoEngine;

struct BoardState {
  explicit BoardState(DWORD index, DWORD videoMemory, uint64_t readyDelayNanos)
      : index(index), videoMemory(videoMemory), readyDelayNanos(readyDelayNanos) {}

  const DWORD index;
  std::mutex mutex;
  std::atomic<DWORD> used{0};  // video memory in use (bytes); surfaces give theirs back on destruction

  // guarded by mutex
  DWORD videoMemory;
  uint64_t readyDelayNanos;
  std::array<bool, 3> hidden{};  // by KitObject
  struct Failure {
    HRESULT hr = S_OK;
    int count = 0;
  };
  std::array<Failure, kOperationCount> failures{};
  bool neverRunning = false;
  bool initialized = false;
  uint64_t initNanos = 0;
  uint32_t initCalls = 0;
  std::array<DWORD, 20> initRecord{};
  bool pal = false;
  bool bypass = false;
  uint64_t bypassSwitches = 0;  // times the output went over to bypass
  DWORD audioSource = STB_AUDIO_SOURCE_MPEG;
  DWORD audioDelay = 0;
  std::array<DWORD, 2> volumes{};
  qz::ddraw::DisplayMode rgbMode{};
  qz::ddraw::DisplayMode yuvMode{};
  std::weak_ptr<SurfaceState> rgbPrimary;
  std::weak_ptr<SurfaceState> yuvPrimary;
  std::vector<std::weak_ptr<SurfaceState>> stack;  // overlays, back to front (expired entries pruned lazily)
  FlickerFilterOutcome flicker;
  std::shared_ptr<const std::vector<DWORD>> videoPlane;     // frame-sized, or null
  std::shared_ptr<const std::vector<DWORD>> externalInput;  // frame-sized, or null
  bool primarySuspended = false;  // SuspendUpdates(non-zero) on the RGB primary: every overlay frozen
  std::shared_ptr<VideoEngine> video;  // the decoder and video ports (video.h), made at first use

  // Not guarded: written by the presenting thread only. The bypassSwitches of the last frame presented.
  std::atomic<uint64_t> bypassShown{0};

  // Takes one injected failure of op, if any (mutex held).
  bool TakeFailure(Operation op, HRESULT* hr);
  // Status, verticals and frame height now (mutex held).
  DWORD StatusLocked(uint64_t now) const;
  uint64_t VerticalsLocked(uint64_t now) const;
  DWORD FrameHeightLocked() const { return pal ? 576 : 480; }
  // The field under way at `now` and the time a field starts (mutex held): the board's verticals once it is
  // initialised, before that NTSC fields counted from the monotonic clock's origin.
  uint64_t FieldLocked(uint64_t now) const;
  uint64_t FieldStartLocked(uint64_t field) const;
};

// The hardware scroll of one overlay, as the last extension record set it (scroll.cpp). Lines count along the
// axis (rows of a vertical scroll, columns of a horizontal crawl) modulo the surface's length on that axis; the
// line is the view's first row (or column), so the view shows the lines from it on.
struct ScrollMotion {
  DWORD axis = 0;        // 0 none (a plain overlay), 1 vertical scroll, 2 horizontal crawl
  LONG length = 0;       // the surface's height (scroll) or width (crawl)
  LONG startLine = 0;    // where the record started the scroll, 0 .. length - 1
  uint64_t startField = 0;
  LONG step = 0;         // lines per move; the scroll stands while step or interval is not positive
  LONG interval = 0;     // fields per move
  int64_t endDistance = -1;     // lines from the start to the halt; -1: no halt
  int64_t notifyDistance = -1;  // lines from the start to the notification line; -1: none
  uint64_t generation = 0;      // counts records, so a later record's notification replaces an earlier one's

  bool Moving() const { return axis != 0 && step > 0 && interval > 0; }
  // Lines moved by the given field (never past the halt).
  int64_t Travelled(uint64_t field) const;
  LONG LineAt(uint64_t field) const;
  bool HaltedAt(uint64_t field) const;
  // The first field at which the scroll has reached the notification line; UINT64_MAX when it never does.
  uint64_t NotifyField() const;
};

// Where an overlay shows, as UpdateOverlay gave it.
struct OverlayPlacement {
  RECT source{};
  RECT destination{};
  DWORD flags = 0;
  bool shown = false;
};

// One layer placed on a frame: source rectangle [sl, sl + sw) x [st, st + sh) of a width-pixel-wide image,
// shown at [dl, dl + dw) x [dt, dt + dh) of the frame (nearest pixel when the sizes differ), blended or opaque.
struct Placement {
  LONG sl = 0, st = 0, sw = 0, sh = 0;
  LONG dl = 0, dt = 0, dw = 0, dh = 0;
  bool blend = true;
  bool operator==(const Placement&) const = default;
};

// What the output learnt of a surface's front buffer as one placement blends it: per row, the columns of the source
// rectangle from its first to its last pixel that is not 0 (blending the others changes nothing). It holds while the
// buffer's write count stands.
struct ClearRows {
  // [first, last) from the source rectangle's left; first == last when the row is wholly 0.
  struct Extent {
    LONG first = -1;  // -1: not learnt yet
    LONG last = 0;
  };
  uint64_t writes = UINT64_MAX;  // the surface's write count it was learnt at
  Placement placement;
  DWORD frameWidth = 0;
  std::vector<Extent> rows;  // per row of the surface
};

struct SurfaceState {
  SurfaceState(std::shared_ptr<BoardState> board, uint64_t id, bool overlay, bool primary, bool yuv, DWORD width,
               DWORD height, DWORD bytesPerPixel, DWORD buffers, DWORD memory);
  ~SurfaceState();
  SurfaceState(const SurfaceState&) = delete;
  SurfaceState& operator=(const SurfaceState&) = delete;

  const std::shared_ptr<BoardState> board;
  const uint64_t id;
  const bool overlay;
  const bool primary;
  const bool yuv;
  const DWORD width;
  const DWORD height;
  const DWORD bytesPerPixel;
  const DWORD memory;

  // guarded by mutex
  std::mutex mutex;
  std::condition_variable unlocked;
  std::vector<std::vector<DWORD>> buffers;  // [0] the front buffer, then the back buffers in flipping order
  std::vector<int> locks;                   // per buffer
  // Counts the ways the front buffer's pixels may change: each lock (of any buffer: a flip brings a back buffer
  // to the front), flip and flicker filter pass.
  uint64_t writes = 0;
  ClearRows clearRows;  // the output's

  // guarded by board->mutex
  OverlayPlacement inForce;  // what the output shows
  OverlayPlacement pending;  // the last update, held while suspended
  bool suspended = false;
  ScrollMotion motion;
  std::optional<LONG> frozenLine;  // the scroll line frames show while this overlay or the primary is suspended
  uint64_t flickerField = 0;       // the field in which the last filter started
  SurfaceExtDesc ext{};
  uint32_t flickerStarts = 0;
  RECT flickerRect{};
  bool flickerRunning = false;
  int flickerPolls = 0;

  bool AnyLocked() const;  // mutex held
  // Held by its own SuspendUpdates or the primary's (board->mutex held).
  bool FrozenLocked() const { return suspended || board->primarySuspended; }
  // The scroll line frames show at `now`: the line of the frame's second field, or the frozen one (board->mutex
  // held).
  LONG ShownLineLocked(uint64_t now) const;
};

}  // namespace qz::stbkit::detail

namespace qz::stbkit::detail {

enum class ObjectKind { kControl, kRgb, kYuv, kExtension };

// The board state of a board the kit reports (null for another number); reads the kit's key at first use.
std::shared_ptr<BoardState> ReportedBoard(DWORD index);
// A new surface identity (never 0).
uint64_t NextSurfaceId();
// Makes one of the kit's objects (objects.cpp); board is ignored for the extension.
HRESULT CreateKitObject(ObjectKind kind, std::shared_ptr<BoardState> board, REFIID iid, void** ppv);
// The surface state behind a kit surface; null for anything else.
std::shared_ptr<SurfaceState> SurfaceOf(IUnknown* surface);
// Publishes the kit's class objects in the process (once).
void PublishClasses();
// After the board's output went over to bypass (switch number `switched` of bypassSwitches; the board's lock not
// held): when the board presents, has its bypass picture presented at once and waits until it is, at most two
// frame periods on the platform's clock. A presenting thread held up longer presents it as soon as it goes on,
// before anything else and before it stops.
void ShowBypass(BoardState& board, uint64_t switched);

}  // namespace qz::stbkit::detail
