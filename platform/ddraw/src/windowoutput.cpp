// The SDL window that shows the flipped frames (see windowoutput.h). Every SDL call is made on the output
// thread; other threads only set commands under the output lock and wake the thread.
#include "windowoutput.h"

#include <SDL.h>

#include <future>

namespace qz::ddraw {

namespace {

// The SDL objects of an open window; lives on the output thread only.
class Screen {
 public:
  ~Screen() { Close(); }

  bool IsOpen() const { return window_ != nullptr; }

  void Open(DWORD width, DWORD height) {
    if (window_) {
      int w = 0, h = 0;
      SDL_GetWindowSize(window_, &w, &h);
      if (w != static_cast<int>(width) || h != static_cast<int>(height)) {
        SDL_SetWindowSize(window_, static_cast<int>(width), static_cast<int>(height));
        Render();
      }
      return;
    }
    window_ = SDL_CreateWindow("Ventry", 0, 0, static_cast<int>(width), static_cast<int>(height),
                               SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    if (!window_) return;
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) Close();
  }

  void Close() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    shown_.reset();
    texture_width_ = texture_height_ = 0;
  }

  // Uploads frame and presents it 1:1 at the window's top-left corner. False when nothing could be shown.
  bool Present(std::shared_ptr<const Frame> frame) {
    if (!renderer_ || !frame || frame->width == 0 || frame->height == 0) return false;
    if (!texture_ || texture_width_ != frame->width || texture_height_ != frame->height) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                   static_cast<int>(frame->width), static_cast<int>(frame->height));
      texture_width_ = texture_ ? frame->width : 0;
      texture_height_ = texture_ ? frame->height : 0;
      if (!texture_) return false;
    }
    if (SDL_UpdateTexture(texture_, nullptr, frame->pixels.data(), static_cast<int>(frame->width * 4)) != 0) {
      return false;
    }
    shown_ = std::move(frame);
    return Render();
  }

  // Draws the frame on show again (after the window was exposed or resized).
  bool Render() {
    if (!renderer_ || !texture_) return false;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect where{0, 0, static_cast<int>(texture_width_), static_cast<int>(texture_height_)};
    if (SDL_RenderCopy(renderer_, texture_, nullptr, &where) != 0) return false;
    SDL_RenderPresent(renderer_);
    return true;
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  DWORD texture_width_ = 0;
  DWORD texture_height_ = 0;
  std::shared_ptr<const Frame> shown_;
};

}  // namespace

WindowOutput::WindowOutput(CloseHandler onClose) : on_close_(std::move(onClose)) {}

std::shared_ptr<WindowOutput> WindowOutput::Start(CloseHandler onClose) {
  std::shared_ptr<WindowOutput> output(new WindowOutput(std::move(onClose)));
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  output->thread_ = std::thread([self = output.get(), &started] { self->Run(&started); });
  if (!result.get()) return nullptr;  // the thread has ended; the destructor joins it
  return output;
}

WindowOutput::~WindowOutput() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    WakeLocked();
  }
  if (thread_.joinable()) thread_.join();
}

void WindowOutput::Show(DWORD width, DWORD height) {
  std::lock_guard lock(mutex_);
  want_window_ = true;
  want_width_ = width;
  want_height_ = height;
  ++commands_;
  WakeLocked();
}

void WindowOutput::Hide() {
  std::lock_guard lock(mutex_);
  want_window_ = false;
  pending_.reset();
  ++commands_;
  WakeLocked();
}

void WindowOutput::Submit(std::shared_ptr<const Frame> frame) {
  std::lock_guard lock(mutex_);
  if (!want_window_) return;
  if (pending_ && frame && pending_->number > frame->number) return;  // a newer frame is already waiting
  pending_ = std::move(frame);
  WakeLocked();
}

bool WindowOutput::WaitForPresented(uint64_t number, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return presented_.wait_for(lock, timeout, [&] { return presented_number_ >= number; });
}

void WindowOutput::WakeLocked() {
  wake_.notify_all();
  if (sdl_events_) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
  }
}

void WindowOutput::Run(std::promise<bool>* started) {
  // SDL must not take over SIGINT/SIGTERM, must not open anything but X, and must not quit by itself. The
  // software renderer draws into the window's own X image: no OpenGL behind the window surface either.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    SDL_Quit();
    started->set_value(false);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sdl_events_ = true;
  }
  started->set_value(true);

  Screen screen;
  uint64_t seen = 0;  // the last command generation acted on
  for (;;) {
    bool want = false;
    DWORD width = 0, height = 0;
    std::shared_ptr<const Frame> frame;
    {
      std::unique_lock lock(mutex_);
      // Without a window there are no SDL events to wait for: wait for a command instead.
      if (!screen.IsOpen()) wake_.wait(lock, [&] { return stop_ || commands_ != seen; });
      if (stop_) break;
      seen = commands_;
      want = want_window_;
      width = want_width_;
      height = want_height_;
      frame = std::move(pending_);
    }
    if (want) {
      screen.Open(width, height);
    } else {
      screen.Close();
    }
    if (frame && screen.IsOpen()) {
      const uint64_t number = frame->number;
      if (screen.Present(std::move(frame))) {
        std::lock_guard lock(mutex_);
        if (number > presented_number_) presented_number_ = number;
        presented_.notify_all();
      }
    }
    if (!screen.IsOpen()) continue;
    SDL_Event event;
    if (!SDL_WaitEvent(&event)) continue;
    do {
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        on_close_();
      } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        screen.Render();
      }
    } while (SDL_PollEvent(&event));
  }

  screen.Close();
  {
    std::lock_guard lock(mutex_);
    sdl_events_ = false;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

}  // namespace qz::ddraw
