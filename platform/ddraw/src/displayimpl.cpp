// The simulated display adapter (see displayimpl.h): modes, capabilities, exclusive ownership, frames, injected
// failures and the window output. Its device objects are in displaydevice.cpp, its surfaces in displaysurface.cpp.
#include "displayimpl.h"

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

// Keeps the state of the one simulated display adapter and applies changes to it under mutex_.
// Functions ending in Locked expect the caller to hold a lock already: mutex_ for most,
// output_change_ for SetOutputLocked. Changing the mode or the owner can mark video-memory
// surfaces lost, which wakes threads waiting for a surface lock. Starting or joining the window
// output and calling the window layer happen after mutex_ is released, so those methods copy or
// move what they need out of the locked block first.
std::vector<DisplayMode> DefaultModes() {
  std::vector<DisplayMode> modes;
  for (auto [w, h] : {std::pair<DWORD, DWORD>{640, 480}, {720, 480}, {720, 576}, {800, 600}, {1024, 768},
                      {1280, 720}, {1280, 1024}, {1920, 1080}}) {
    modes.push_back({w, h, 32});
    modes.push_back({w, h, 16});
  }
  return modes;
}

size_t KeptFramesFromEnvironment() {
  const char* text = std::getenv("QZ_DISPLAY_KEEP_FRAMES");
  // An unset or empty variable gives 16, as does text with anything after the number; "0" is
  // accepted and keeps no frames.
  if (!text || !*text) return 16;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps the value, so "-1" would otherwise become a huge
  // count.
  if (*end || text[0] == '-') return 16;
  return static_cast<size_t>(n);
}

bool WindowOutputFromEnvironment() {
  const char* text = std::getenv("QZ_DISPLAY_OUTPUT");
  return text && std::string(text) == "sdl";
}

}  // namespace

// ---- the adapter -------------------------------------------------------------------------------------------

Display::Impl::Impl() : frame_pool_(std::make_shared<FramePool>()) {
  {
    std::lock_guard lock(mutex_);
    ResetAdapterLocked();
    // ResetAdapterLocked has just raised epoch_ from 0 to 1. Without this copy the first
    // DeliverFrame would find an older delivery epoch and wait for a Reset.
    delivery_epoch_ = epoch_;
  }
  // Outside the block above because SetOutput takes output_change_ and then mutex_, which is not
  // recursive.
  if (WindowOutputFromEnvironment()) SetOutput(Output::kWindow);
}

Display::Impl::~Impl() {
  std::shared_ptr<WindowOutput> output;
  {
    std::lock_guard lock(mutex_);
    // OnOutputClosed takes mutex_, so the output is only moved out here and is joined after the
    // lock is released.
    output = std::move(output_);
  }
  output.reset();  // joins the output thread while the rest of the display still exists
}

Display::Impl& Display::Impl::Get() { return *Display::Get().impl_; }

// Devices, surfaces and listeners stay registered, since they belong to objects that outlive a
// reset. A device that was exclusive keeps that flag but no longer owns the display, so
// CooperationLocked answers DDERR_NOEXCLUSIVEMODE for it.
void Display::Impl::ResetAdapterLocked() {
  modes_ = DefaultModes();
  driver_caps_ = emulation_caps_ = DefaultCaps();
  primary_present_ = true;
  row_padding_ = 0;
  failures_.clear();
  flip_count_ = 0;
  // Frame numbers start again at 1, so the epoch is what tells a frame 1 of now from a frame 1 of
  // before.
  ++epoch_;
  last_frame_.reset();
  kept_.clear();
  kept_count_ = KeptFramesFromEnvironment();
  owner_device_ = 0;
  owner_window_ = nullptr;
  away_window_ = nullptr;
  mode_ = kDesktopMode;
  // Called directly because mode_ was assigned without SetModeLocked, and surfaces must be lost
  // even if the mode was the desktop's already.
  LoseVideoSurfacesLocked();
  flipped_.notify_all();
}

void Display::Impl::Reset() {
  // Held to the end, so no SetOutput can slip in between dropping the old output and starting the
  // new one, and two resets cannot store their epochs out of order.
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
    // Releases frames of the new epoch that were flipped since the block above and are waiting in
    // DeliverFrame.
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
  // The callers' dwSize values are overwritten, so the stored structures carry the right size
  // whatever was passed in.
  driver_caps_.dwSize = emulation_caps_.dwSize = sizeof(DDCAPS);
}

void Display::Impl::SetPrimaryPresent(bool present) {
  std::lock_guard lock(mutex_);
  primary_present_ = present;
}

void Display::Impl::SetRowPadding(DWORD bytes) {
  std::lock_guard lock(mutex_);
  // Rounds up to a multiple of 4, since rows are addressed in 32-bit words: 5 becomes 8. The
  // 64-bit sum keeps a value near the DWORD maximum from wrapping to 0 before the cap applies.
  row_padding_ = static_cast<DWORD>(std::min<uint64_t>((uint64_t{bytes} + 3) / 4 * 4, 0x7FFFFFFCu));
}

void Display::Impl::FailNext(Operation op, HRESULT hr, int count) {
  std::lock_guard lock(mutex_);
  if (count <= 0) {
    failures_.erase(op);
  } else {
    // Replaces what was pending for this operation; counts do not add up.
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
    // A second SwitchAway finds no owner and so leaves the remembered window alone.
    if (owner_device_) {
      hadOwner = true;
      away_window_ = owner_window_;
      owner_device_ = 0;
      owner_window_ = nullptr;
    }
    SetModeLocked(kDesktopMode);
    // Needed besides SetModeLocked, which does nothing when the desktop mode was already set.
    LoseVideoSurfacesLocked();
  }
  if (hadOwner) ClearForegroundWindow();
}

void Display::Impl::SwitchBack() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Taking the window out makes a second call do nothing. Ownership and mode are not restored
    // here; the window is only brought to the foreground.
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

uint64_t Display::Impl::AddFrameListener(SharedFrameListener listener) {
  // DeliverFrame holds this same lock while it calls listeners, so a listener must not add or
  // remove listeners itself.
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
  // Started without mutex_; output_change_, held by the caller, keeps a second start from passing
  // the check above meanwhile.
  std::shared_ptr<WindowOutput> started = WindowOutput::Start([this] { OnOutputClosed(); });
  if (!started) return E_FAIL;
  std::lock_guard lock(mutex_);
  output_ = std::move(started);
  // 0 x 0 matches no real frame size, so the next Present calls Show for the new window.
  presented_size_ = DisplayMode{};
  return S_OK;
}

bool Display::Impl::WaitForPresented(uint64_t number, std::chrono::milliseconds timeout) const {
  std::shared_ptr<WindowOutput> output;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the output alive during the wait, which runs without the display
    // lock. Headless, the answer is false at once.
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
  // With a count of 2, two calls get hr, the second removes the entry, and the third gets S_OK.
  if (--it->second.count <= 0) failures_.erase(it);
  return hr;
}

// An exclusive device may work only while it owns the display, any other only while nobody does.
// If device 1 owns it, device 2 without exclusive level gets DDERR_EXCLUSIVEMODEALREADYSET; after
// SwitchAway device 1 gets DDERR_NOEXCLUSIVEMODE and device 2 DD_OK.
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
    // Rectangles already locked stay in the surface's list, so their holder can still unlock them.
    if (s->InVideoMemory()) s->lost = true;
  }
  surfaces_changed_.notify_all();
}

void Display::Impl::GiveBackLocked() {
  owner_device_ = 0;
  owner_window_ = nullptr;
  SetModeLocked(kDesktopMode);
  if (output_) output_->Hide();
  // Makes the next Present show the hidden window again, even at an unchanged size.
  presented_size_ = DisplayMode{};
}

LONG Display::Impl::PitchLocked(DWORD width, DWORD bytesPerPixel) const {
  // Rows are rounded up to 64 bytes before the padding is added: 100 pixels of 4 bytes are 400,
  // rounded to 448, and with a padding of 8 the pitch is 456. The sum is made in 64 bits, and -1
  // reports a pitch that does not fit a LONG.
  const uint64_t pitch = (uint64_t{width} * bytesPerPixel + 63) / 64 * 64 + row_padding_;
  return pitch > 0x7FFFFFFF ? -1 : static_cast<LONG>(pitch);
}

}  // namespace qz::ddraw
