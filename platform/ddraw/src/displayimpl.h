// The state of the simulated display adapter and every operation on it. The device and surface objects are
// thin COM shells over this class: all their calls land here and run under the one display lock, so the
// rules between surfaces (busy answers, lost surfaces, exclusive ownership) are decided in one place.
//
// Lock order: output_change_ (starting and stopping the window output) before the display lock. The display
// lock (mutex_) may be held while taking the window output's own lock (Show, Hide,
// Submit); never the other way round. The frame listeners' lock (listeners_mutex_) is taken only after the
// display lock has been released. Calls into the window layer (SetForegroundWindow, ClearForegroundWindow,
// PostMessageW, IsWindow) are made without the display lock.
#pragma once

#include "ddraw/ddraw.h"
#include "ddraw/display.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qz::ddraw {

class FramePool;
class WindowOutput;

// One surface's memory and state, owned by its COM object. The constants are set at creation; every other
// field is guarded by the display lock.
struct SurfaceState {
  enum class Kind {
    kFront,      // front buffer of a primary chain
    kBack,       // back buffer of a primary chain
    kPrimary,    // a primary without a chain
    kOffscreen,  // off-screen plain surface in system memory
  };

  SurfaceState(Kind kind, uint64_t device, DWORD width, DWORD height, LONG pitch, DisplayMode mode)
      : kind(kind), width(width), height(height), pitch(pitch), mode(mode), device(device) {}

  bool InVideoMemory() const { return kind != Kind::kOffscreen; }
  uint32_t* Row(DWORD y) { return memory.data() + static_cast<size_t>(y) * (pitch / 4); }

  const Kind kind;
  const DWORD width;
  const DWORD height;
  const LONG pitch;         // bytes from one row to the next, a multiple of 4
  const DisplayMode mode;   // the display mode a video-memory surface was made for

  uint64_t device;               // the device object that made it; 0 once that object is gone
  std::vector<uint32_t> memory;  // pitch / 4 * height words; never reallocated, so locked addresses stay valid
  bool lost = false;
  bool orphaned = false;         // its device object or its chain's front buffer is gone: lost for good
  std::thread::id lock_owner;    // the thread holding the rectangles in `locks`
  std::vector<RECT> locks;
  SurfaceState* partner = nullptr;  // the other buffer of a primary chain; null once that one is gone
};

class Display::Impl {
 public:
  Impl();
  ~Impl();
  static Impl& Get();

  // ---- the adapter (Display's public operations) ------------------------------------------------------------
  void Reset();
  void SetModes(std::vector<DisplayMode> modes);
  std::vector<DisplayMode> Modes() const;
  void SetCaps(const DDCAPS& driver, const DDCAPS& emulation);
  void SetPrimaryPresent(bool present);
  void SetRowPadding(DWORD bytes);
  void FailNext(Operation op, HRESULT hr, int count);
  void ClearFailures();
  void SwitchAway();
  void SwitchBack();
  void LoseSurfaces();
  DisplayMode CurrentMode() const;
  HWND Owner() const;
  uint64_t FlipCount() const;
  Frame LastFrame() const;
  std::vector<Frame> Frames() const;
  void SetKeptFrames(size_t count);
  size_t KeptFrames() const;
  bool WaitForFlips(uint64_t count, std::chrono::milliseconds timeout) const;
  std::shared_ptr<Frame> NewFrame(DWORD width, DWORD height);
  void Present(std::shared_ptr<Frame> frame);
  // Listeners here are handed the shared frame itself: one that keeps it (the frame files' writer) needs no copy.
  using SharedFrameListener = std::function<void(const std::shared_ptr<const Frame>&)>;
  uint64_t AddFrameListener(SharedFrameListener listener);
  void RemoveFrameListener(uint64_t token);
  Output CurrentOutput() const;
  HRESULT SetOutput(Output output);
  bool WaitForPresented(uint64_t number, std::chrono::milliseconds timeout) const;

  // ---- device objects ------------------------------------------------------------------------------------
  HRESULT Enumerate(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
  HRESULT CheckCreate();  // the injected failure of DirectDrawCreate, if any
  uint64_t AddDevice();
  // The device object is gone: it gives the display back if it owned it; its surfaces are lost for good.
  void RemoveDevice(uint64_t device);
  HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation);
  HRESULT EnumDisplayModes(DWORD flags, const DDSURFACEDESC2* filter, LPVOID context,
                           LPDDENUMMODESCALLBACK2 callback);
  HRESULT SetCooperativeLevel(uint64_t device, HWND hwnd, DWORD flags);
  HRESULT SetDisplayMode(uint64_t device, DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags);
  HRESULT RestoreDisplayMode(uint64_t device);
  HRESULT TestCooperativeLevel(uint64_t device);
  // Checks a surface description and makes the state of the surface it asks for (and of its back buffer
  // for a primary chain), registered with the display. The caller wraps them in COM objects.
  HRESULT CreateSurfaceStates(uint64_t device, const DDSURFACEDESC2* desc, std::unique_ptr<SurfaceState>* made,
                              std::unique_ptr<SurfaceState>* back);

  // ---- surfaces --------------------------------------------------------------------------------------------
  // The surface's COM object is going away: it leaves the display, and the other buffer of its chain is
  // lost for good when this was the front buffer.
  void ForgetSurface(SurfaceState* surface);
  HRESULT Blt(SurfaceState* dst, const RECT* dstRect, SurfaceState* src, const RECT* srcRect, DWORD flags,
              const DDBLTFX* fx);
  HRESULT Flip(SurfaceState* front, IDirectDrawSurface7* overrideSurface, DWORD flags);
  HRESULT CheckAttachedSurface(SurfaceState* surface, const DDSCAPS2* caps);
  HRESULT GetSurfaceDesc(SurfaceState* surface, DDSURFACEDESC2* desc);
  HRESULT IsLost(SurfaceState* surface);
  HRESULT Restore(SurfaceState* surface);
  HRESULT Lock(SurfaceState* surface, const RECT* rect, DDSURFACEDESC2* desc, DWORD flags, void* event);
  HRESULT Unlock(SurfaceState* surface, const RECT* rect);

 private:
  struct DeviceState {
    bool level_set = false;  // SetCooperativeLevel has succeeded once
    bool exclusive = false;  // the last level asked for was exclusive
  };
  struct Failure {
    HRESULT hr;
    int count;
  };

  // Everything below that ends in Locked runs with mutex_ held.
  HRESULT TakeFailureLocked(Operation op);
  HRESULT CooperationLocked(uint64_t device) const;
  void SetModeLocked(DisplayMode mode);
  void LoseVideoSurfacesLocked();
  // The owner gives the display back: the desktop's mode, no owner, no window.
  void GiveBackLocked();
  LONG PitchLocked(DWORD width, DWORD bytesPerPixel) const;
  void ResetAdapterLocked();
  HRESULT SetOutputLocked(Output output);  // with output_change_ held (not mutex_)
  // Posts WM_CLOSE to the owner window (the output window was closed).
  void OnOutputClosed();
  // Hands a new frame to the listeners, in frame order across flipping threads.
  void DeliverFrame(const std::shared_ptr<const Frame>& frame, uint64_t epoch);

  std::mutex output_change_;  // serialises starting and stopping the window output; taken before mutex_
  mutable std::mutex mutex_;  // the display lock
  mutable std::condition_variable surfaces_changed_;  // on mutex_: a lock released, a surface lost
  mutable std::condition_variable flipped_;           // on mutex_: FlipCount grew
  const std::shared_ptr<FramePool> frame_pool_;        // the flips' frame buffers; it has its own lock

  // Guarded by mutex_:
  std::vector<DisplayMode> modes_;
  DDCAPS driver_caps_{};
  DDCAPS emulation_caps_{};
  bool primary_present_ = true;
  DWORD row_padding_ = 0;
  std::map<Operation, Failure> failures_;
  DisplayMode mode_{};
  uint64_t owner_device_ = 0;  // 0: nobody owns the display
  HWND owner_window_ = nullptr;
  HWND away_window_ = nullptr;  // the owner window while another program has the display
  std::unordered_map<uint64_t, DeviceState> devices_;
  uint64_t next_device_ = 1;
  std::unordered_set<SurfaceState*> surfaces_;
  uint64_t flip_count_ = 0;
  uint64_t epoch_ = 0;  // grows with each Reset, so frames of before it are not waited for
  std::shared_ptr<const Frame> last_frame_;
  std::deque<std::shared_ptr<const Frame>> kept_;
  size_t kept_count_ = 16;
  std::shared_ptr<WindowOutput> output_;  // null: headless
  DisplayMode presented_size_{};          // the window's size for presented frames (0 x 0: not shown yet)

  // Guarded by listeners_mutex_, which is also held while listeners run (so RemoveFrameListener returns only
  // once the listener is no longer called):
  mutable std::mutex listeners_mutex_;
  std::condition_variable delivered_changed_;
  std::vector<std::pair<uint64_t, SharedFrameListener>> listeners_;
  uint64_t next_listener_ = 1;
  uint64_t delivered_ = 0;          // the newest frame number handed to the listeners
  uint64_t delivery_epoch_ = 0;     // epoch_ of delivered_
};

}  // namespace qz::ddraw
