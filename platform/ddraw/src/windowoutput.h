// The window output of the display: an SDL window on the X display that shows each flipped frame. One
// thread owns SDL (video subsystem, a borderless window at (0, 0), a software renderer and a streaming
// texture); the display hands it commands and frames and never waits for it, except to start it.
#pragma once

#include "ddraw/display.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace qz::ddraw {

class WindowOutput {
 public:
  // Called on the output thread when the user closes the window (or SDL is told to quit).
  using CloseHandler = std::function<void()>;

  // Starts the output thread and opens SDL's video subsystem on the X display named by DISPLAY; null (and no
  // thread left) when SDL cannot open it.
  static std::shared_ptr<WindowOutput> Start(CloseHandler onClose);
  // Closes the window, shuts SDL down and joins the thread.
  ~WindowOutput();
  WindowOutput(const WindowOutput&) = delete;
  WindowOutput& operator=(const WindowOutput&) = delete;

  // Opens the window at the given size, or resizes the open one.
  void Show(DWORD width, DWORD height);
  // Closes the window; frames handed in meanwhile are dropped.
  void Hide();
  // Shows frame in the window (when one is open). Only the newest frame not yet shown is kept.
  void Submit(std::shared_ptr<const Frame> frame);
  // Waits until a frame numbered `number` or later has been presented; false on time-out.
  bool WaitForPresented(uint64_t number, std::chrono::milliseconds timeout);

 private:
  explicit WindowOutput(CloseHandler onClose);
  void Run(std::promise<bool>* started);
  // Tells the thread that commands wait: through the condition variable while it has no window, through an
  // SDL event while it waits for window events. Called with mutex_ held.
  void WakeLocked();

  const CloseHandler on_close_;
  std::mutex mutex_;
  std::condition_variable wake_;       // on mutex_: a command for the thread
  std::condition_variable presented_;  // on mutex_: presented_number_ grew
  // Guarded by mutex_:
  bool stop_ = false;
  bool sdl_events_ = false;  // SDL's event queue is up and may be woken with an event
  bool want_window_ = false;
  DWORD want_width_ = 0;
  DWORD want_height_ = 0;
  uint64_t commands_ = 0;  // grows with each Show and Hide
  std::shared_ptr<const Frame> pending_;
  uint64_t presented_number_ = 0;

  std::thread thread_;
};

}  // namespace qz::ddraw
