// The simulated display adapter behind ddraw/ddraw.h: what it offers (modes, capabilities, the primary
// device), what it shows (the flipped frames) and the events a real display has that a test must be able to
// cause (another program taking the display and giving it back, lost surfaces, failing operations).
//
// Output: headless by default. Every Flip makes a frame: a copy of the new front buffer, numbered from 1,
// handed to the frame listeners and kept in memory (the newest KeptFrames() of them; QZ_DISPLAY_KEEP_FRAMES
// sets the number at start, default 16). With QZ_DISPLAY_OUTPUT=sdl and an X display (DISPLAY), each frame is
// also shown in an SDL window: borderless, at (0, 0), of the display mode's size, made when exclusive mode
// first sets a mode and closed when the device object gives the display back. Closing that window posts
// WM_CLOSE to the display's owner window.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "ddraw/ddraw.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qz::ddraw {

struct DisplayMode {
  DWORD width;
  DWORD height;
  DWORD bpp;  // 32 or 16
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// One flipped frame: width x height pixels 0x00RRGGBB (top byte as written), rows top-down, no padding.
// What the producer of a frame made with Display::NewFrame knows of the picture it left in the frame's pixels: its
// own record (a class derived from this one), which stays with the pixel buffer while the display keeps it for
// reuse, so that the producer can leave alone what has not changed when the buffer comes back to it.
struct FrameHistory {
  virtual ~FrameHistory() = default;
};

struct Frame {
  uint64_t number = 0;  // 1 for the first flip of the process (or since Reset)
  DWORD width = 0;
  DWORD height = 0;
  std::vector<DWORD> pixels;
  uint64_t presented = 0;  // when the flip showed it: UTC wall-clock ticks of the platform's time source
  // Set by the producer of a frame from NewFrame when the pixels are written; null for every other frame.
  std::shared_ptr<const FrameHistory> history;
  DWORD At(DWORD x, DWORD y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Operations whose next calls can be made to fail.
enum class Operation {
  kEnumerate,            // DirectDrawEnumerateExA
  kCreate,               // DirectDrawCreate
  kGetCaps,
  kEnumDisplayModes,
  kSetCooperativeLevel,
  kSetDisplayMode,
  kCreatePrimarySurface,   // CreateSurface of a primary
  kCreateOffscreenSurface,  // CreateSurface of an off-screen surface
  kTestCooperativeLevel,
  kGetAttachedSurface,
  kGetSurfaceDesc,
  kBlt,
  kFlip,
  kLock,
  kUnlock,
  kRestore,
};

enum class Output {
  kHeadless,
  kWindow,  // SDL window on the X display named by DISPLAY
};

// The display of this process.
class Display {
 public:
  static Display& Get();

  // ---- what the adapter offers ---------------------------------------------------------------------------
  // Back to the start state for a test: default modes and capabilities, the primary device present, no
  // injected failures, frames and counters cleared, display mode the desktop's (1024 x 768 x 32), nobody
  // owning the display, output from the environment. Device objects still alive keep working but no longer
  // own the display (their video-memory surfaces are lost). Frame listeners stay.
  void Reset();
  // The offered modes, in enumeration order. Default: 640x480, 720x480, 720x576, 800x600, 1024x768, 1280x720,
  // 1280x1024 and 1920x1080, each at 32 and then 16 bits.
  void SetModes(std::vector<DisplayMode> modes);
  std::vector<DisplayMode> Modes() const;
  // The driver's and the emulation's capabilities as GetCaps reports them (dwSize is filled in). Default:
  // both can flip, make off-screen plain, primary, system- and video-memory surfaces, and blit (colour fill,
  // stretch) video-to-video and system-to-video.
  void SetCaps(const DDCAPS& driver, const DDCAPS& emulation);
  static DDCAPS DefaultCaps();
  // Whether the enumeration reports the primary display driver (the device without a GUID). Default true;
  // false leaves one secondary device with a GUID.
  void SetPrimaryPresent(bool present);
  // Extra bytes at the end of every surface row (pitch = width * 4 rounded up to 64, plus this) for surfaces
  // made from now on; rounded up to a multiple of 4, so rows hold whole pixels. Default 0.
  void SetRowPadding(DWORD bytes);

  // ---- failures and events ------------------------------------------------------------------------------
  // The next `count` calls of op (from any device object or surface) fail with hr and change nothing.
  void FailNext(Operation op, HRESULT hr, int count = 1);
  // Drops failures not yet used.
  void ClearFailures();
  // Another program takes the display: the owner loses exclusive mode (TestCooperativeLevel answers
  // DDERR_NOEXCLUSIVEMODE), the display mode goes back to the desktop's, every video-memory surface is lost,
  // and the owner window is posted WM_ACTIVATE (WA_INACTIVE).
  void SwitchAway();
  // The user switches back: the owner window becomes the foreground window again (WM_ACTIVATE (WA_ACTIVE)
  // posted). Exclusive mode comes back only when the owner calls SetCooperativeLevel again.
  void SwitchBack();
  // Every video-memory surface is lost (as on a mode change), exclusive mode stays.
  void LoseSurfaces();

  // ---- what the display shows ----------------------------------------------------------------------------
  DisplayMode CurrentMode() const;
  // The window that owns the display in exclusive mode; null when nobody does.
  HWND Owner() const;
  uint64_t FlipCount() const;
  // The newest frame (number 0 and no pixels before the first flip).
  Frame LastFrame() const;
  // The kept frames, oldest first.
  std::vector<Frame> Frames() const;
  void SetKeptFrames(size_t count);
  size_t KeptFrames() const;
  // A frame composed elsewhere (a video board's output) shown as a flip shows one: numbered on from the flips,
  // kept, handed to the frame listeners (on the calling thread) and shown in the SDL window at the frame's
  // size when there is window output. FlipCount counts it. presented 0 is set to the time of the call. One
  // device presents per run: frames of a board and flips of a device object are not meant to mix.
  void Present(Frame frame);
  // A frame for the Present below, width x height, from the display's reused pixel buffers: its pixels hold an
  // earlier frame's picture (or zeros), so the caller writes every one, except where `history` (the one the
  // producer of that picture left, or null) tells it what is there already. The buffer is reused once nobody
  // holds the frame any more (the kept frames, the frame files' writer, the window). Throws std::bad_alloc.
  std::shared_ptr<Frame> NewFrame(DWORD width, DWORD height);
  // Present of a frame the caller hands over (one from NewFrame): shown as it is, without a copy; the caller
  // no longer changes it.
  void Present(std::shared_ptr<Frame> frame);
  // Waits until FlipCount() >= count; false on time-out (real time, like every wait of this class). For tests
  // that let other threads draw.
  bool WaitForFlips(uint64_t count, std::chrono::milliseconds timeout) const;

  // Called on the flipping thread after each Flip, outside the display lock, in the order added; frames reach
  // the listeners in their order even when several threads flip. A listener must not call back into the
  // display interface. Returns a token for RemoveFrameListener, which returns once the listener is no longer
  // running.
  using FrameListener = std::function<void(const Frame&)>;
  uint64_t AddFrameListener(FrameListener listener);
  void RemoveFrameListener(uint64_t token);

  // ---- frame files ---------------------------------------------------------------------------------------------
  // With QZ_DISPLAY_FRAMES naming a directory (read at this call), the frames shown from now on are kept there
  // as PNG files (ddraw/framefiles.h), the newest QZ_DISPLAY_FRAMES_KEEP of them; true when files are kept
  // (also when they already were). Devices that show frames call it when they start showing.
  bool StartFrameFiles();
  // Writes the frames queued and stops keeping files (also at exit).
  void StopFrameFiles();

  // ---- output -----------------------------------------------------------------------------------------------
  Output CurrentOutput() const;
  // Changes the output for device objects that take the display from now on. kWindow needs an X display:
  // E_FAIL (and headless output stays) when SDL cannot open its video subsystem.
  HRESULT SetOutput(Output output);
  // With window output: waits until frame `number` has been presented in the window; false on time-out or
  // without window output.
  bool WaitForPresented(uint64_t number, std::chrono::milliseconds timeout) const;

  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  class Impl;

 private:
  Display();
  ~Display();
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::ddraw
