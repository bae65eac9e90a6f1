// Setting up, watching and driving the simulated STB Rurer kit (stbkit/stbkit.h): its registry key, a
// read-only snapshot of each board, the composed output, and failures a test can cause.
//
// The kit's registry key, HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\STB Rurer Kit (read when a board is
// first used in the process, and again after ResetKit):
//   "Boards"        DWORD  number of boards, 0 to 4 (larger values count as 4; default 1)
//   "Video Memory"  DWORD  bytes of video memory per board (default kDefaultVideoMemory)
//   "Ready Delay"   DWORD  milliseconds from InitBoard to status running (default 200)
//   "Present"       DWORD  1-based number of the board whose output the display shows each frame period;
//                          0 none (default 0)
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "ddraw/display.h"
#include "stbkit/stbkit.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::stbkit {

inline constexpr char16_t kKitKey[] = u"SOFTWARE\\Ventry Networks\\STB Rurer Kit";
inline constexpr DWORD kDefaultVideoMemory = 16u * 1024u * 1024u;
inline constexpr DWORD kDefaultReadyDelayMs = 200;

// What GetBoardVersion reports: ROM 2.15, driver 4, DLL 3, board code 7.
inline constexpr STBBoardVersion kBoardVersion{0x0002000Fu, 4, 3, 7};

// The descriptions and names the enumerators give (d is the board digit): control objects
// "STB Rurer Board Control d", emulation objects "STB Rurer DirectDraw on RGB Processor d" and
// "STB Rurer DirectDraw on YUV Processor d" ("RGB"/"YUV" at characters 25 to 27).
std::string ControlDescription(DWORD board);
std::string EmulationDescription(DWORD board, bool yuv);

// Writes the kit's key (creating it) and drops the kit's state as ResetKit does. present: the 1-based board
// number that presents, 0 none.
HRESULT ConfigureKit(DWORD boards, DWORD videoMemory = kDefaultVideoMemory, DWORD readyDelayMs = kDefaultReadyDelayMs,
                     DWORD present = 0);

// Back to the start: every board down, no surfaces counted, no injected failures or hidden objects, and the
// key read again at the next use. Objects made before keep working on the state they had (detached from the
// boards that the kit now reports).
void ResetKit();

// Which objects an enumerator reports; a hidden one is left out (for a kit without a board's YUV object...).
enum class KitObject { kControl, kRgb, kYuv };
void HideObject(DWORD board, KitObject object, bool hidden = true);

// ---- failures ----------------------------------------------------------------------------------------------
enum class Operation {
  kEnableBypass,
  kGetBoardStatus,
  kGetBoardVersion,
  kInitBoard,
  kGetSource,
  kSetDelay,
  kSetSource,
  kSetAudio,
  kCreateSurface,  // either emulation object of the board
  kSetDisplayMode,
  kGetAttachedSurface,
  kFlip,
  kLock,
  kUnlock,
  kGetSurfaceDesc,
  kUpdateOverlay,
  kUpdateOverlayZOrder,
  kAssignSurface,
  kGetSurfaceDescEx,
  kSetSurfaceDescExt,
  kSuspendUpdates,
  kCreateObject,  // CoCreateInstance of the board's control or emulation objects (board 0: also of an extension)
};
// The next `count` calls of op on the board fail with hr and change nothing.
void FailNext(DWORD board, Operation op, HRESULT hr, int count = 1);
void ClearFailures(DWORD board);
// An InitBoard that succeeds but whose board never reports running (status stays starting).
void SetNeverRunning(DWORD board, bool never);
// Video memory of the board from now on (surfaces already made keep theirs); 0 exhausts it.
void SetVideoMemory(DWORD board, DWORD bytes);

// What the flicker filter of the board's extensions answers. The default starts (filtering the band in place),
// is done from two fields after the start and stops cleanly. pollsUntilDone > 0: done at that poll;
// pollsUntilDone < 0: never done; start other than S_OK: refused, nothing filtered.
struct FlickerFilterOutcome {
  HRESULT start = S_OK;
  HRESULT query = S_OK;
  int pollsUntilDone = 0;
  HRESULT stop = S_OK;
};
void SetFlickerFilterOutcome(DWORD board, const FlickerFilterOutcome& outcome);

// ---- what the board shows ------------------------------------------------------------------------------
// The picture of the MPEG decoder on the video plane and the external input, each frame-sized 0xAARRGGBB
// pixels of the board's standard (width 720, height 480 or 576); an empty vector removes it (black).
void SetVideoPlane(DWORD board, std::vector<DWORD> pixels);
void SetExternalInput(DWORD board, std::vector<DWORD> pixels);

// The output of the board now: a frame of the board's standard (720 x 480 before InitBoard), composed as
// stbkit.h says, number = the board's verticals / 2. Waits for surfaces locked at the moment to be unlocked.
qz::ddraw::Frame ComposeFrame(DWORD board);

// A kit surface's identity in snapshots (0 for an object that is not a kit surface).
uint64_t SurfaceId(IDirectDrawSurface* surface);

struct OverlaySnapshot {
  uint64_t id = 0;
  DWORD width = 0;
  DWORD height = 0;
  DWORD backBuffers = 0;
  RECT source{};       // inclusive, as UpdateOverlay gave it (in force: held updates not yet applied)
  RECT destination{};  // inclusive
  DWORD flags = 0;     // the flags of the last UpdateOverlay in force
  bool shown = false;
  bool suspended = false;  // SuspendUpdates(non-zero) in force
  SurfaceExtDesc ext{};    // the extension record last set
  uint32_t flickerStarts = 0;
  RECT flickerRect{};  // the last filter's rectangle (left, top, right = left + width, bottom = top + height)
};

struct BoardSnapshot {
  bool reported = false;  // the kit reports this board
  DWORD status = STB_BOARD_STATUS_DOWN;
  uint32_t initCalls = 0;  // InitBoard calls, refused ones included
  std::array<DWORD, 20> initRecord{};  // the last record InitBoard accepted
  bool pal = false;
  bool bypass = false;
  DWORD audioSource = STB_AUDIO_SOURCE_MPEG;
  DWORD audioDelay = 0;
  std::array<DWORD, 2> volumes{};  // by source
  qz::ddraw::DisplayMode rgbMode{};  // 0 x 0 before SetDisplayMode
  qz::ddraw::DisplayMode yuvMode{};
  bool rgbPrimary = false;
  bool yuvPrimary = false;
  uint64_t verticals = 0;  // fields since InitBoard
  DWORD videoMemoryUsed = 0;
  DWORD videoMemory = 0;
  std::vector<OverlaySnapshot> overlays;  // live overlays, back to front
};
BoardSnapshot Snapshot(DWORD board);

// Presents the board's output on the display (ddraw/display.h, Display::Present) each frame period, and at once
// when the output goes over to bypass (stbkit.h, EnableBypass), on a thread of the kit, until StopPresenting or
// ResetKit. One board presents at a time. The display keeps the
// frames as files meanwhile when QZ_DISPLAY_FRAMES names a directory (Display::StartFrameFiles).
void StartPresenting(DWORD board);
void StopPresenting();

}  // namespace qz::stbkit
