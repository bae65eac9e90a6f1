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
  std::shared_ptr<VideoEngine> video;  // the decoder and video ports (video.h), made at first use

  // Takes one injected failure of op, if any (mutex held).
  bool TakeFailure(Operation op, HRESULT* hr);
  // Status, verticals and frame height now (mutex held).
  DWORD StatusLocked(uint64_t now) const;
  uint64_t VerticalsLocked(uint64_t now) const;
  DWORD FrameHeightLocked() const { return pal ? 576 : 480; }
};

// Where an overlay shows, as UpdateOverlay gave it.
struct OverlayPlacement {
  RECT source{};
  RECT destination{};
  DWORD flags = 0;
  bool shown = false;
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

  // guarded by board->mutex
  OverlayPlacement inForce;  // what the output shows
  OverlayPlacement pending;  // the last update, held while suspended
  bool suspended = false;
  SurfaceExtDesc ext{};
  uint32_t flickerStarts = 0;
  RECT flickerRect{};
  bool flickerRunning = false;
  int flickerPolls = 0;

  bool AnyLocked() const;  // mutex held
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

}  // namespace qz::stbkit::detail
