// The public face of the simulated display (ddraw/display.h); the work is done by Display::Impl.
#include "ddraw/display.h"

#include "ddraw/framefiles.h"
#include "displayimpl.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace qz::ddraw {

Display& Display::Get() {
  // Never destroyed: device and surface objects may still be released by static destructors that run late.
  // Only the window output stops at exit, so its thread never outlives the libraries it draws with.
  static Display* const display = new Display;
  static const struct OutputStop {
    ~OutputStop() {
      display->StopFrameFiles();
      display->SetOutput(Output::kHeadless);
    }
  } stop;
  return *display;
}

Display::Display() : impl_(std::make_unique<Impl>()) {}

namespace {

struct FrameFiles {
  std::mutex mutex;
  std::shared_ptr<QZFrameFileWriter> writer;  // guarded by mutex
  uint64_t listener = 0;                      // guarded by mutex
};

FrameFiles& TheFrameFiles() {
  static FrameFiles* const files = new FrameFiles;  // outlives the display's last frames
  return *files;
}

}  // namespace

bool Display::StartFrameFiles() {
  FrameFiles& files = TheFrameFiles();
  std::lock_guard lock(files.mutex);
  if (files.writer) return true;
  const char* dir = std::getenv("QZ_DISPLAY_FRAMES");
  if (!dir || !*dir) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  auto writer = std::make_shared<QZFrameFileWriter>(dir, QZFrameFileWriter::KeepFromEnvironment());
  files.listener =
      impl_->AddFrameListener([writer](const std::shared_ptr<const Frame>& frame) { writer->Add(frame); });
  files.writer = std::move(writer);
  return true;
}

void Display::StopFrameFiles() {
  FrameFiles& files = TheFrameFiles();
  std::shared_ptr<QZFrameFileWriter> writer;
  {
    std::lock_guard lock(files.mutex);
    if (!files.writer) return;
    RemoveFrameListener(std::exchange(files.listener, 0u));
    writer = std::move(files.writer);
  }
  writer.reset();  // the frames already queued are written first
}
Display::~Display() = default;

DDCAPS Display::DefaultCaps() {
  constexpr DWORD kBlits = DDCAPS_BLT | DDCAPS_BLTSTRETCH | DDCAPS_BLTCOLORFILL;
  DDCAPS caps{};
  caps.dwSize = sizeof(DDCAPS);
  caps.dwCaps = kBlits;
  caps.dwSVBCaps = kBlits;
  caps.dwVidMemTotal = caps.dwVidMemFree = 64u << 20;
  caps.ddsCaps.dwCaps = DDSCAPS_FLIP | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY |
                        DDSCAPS_VIDEOMEMORY;
  return caps;
}

void Display::Reset() { impl_->Reset(); }
void Display::SetModes(std::vector<DisplayMode> modes) { impl_->SetModes(std::move(modes)); }
std::vector<DisplayMode> Display::Modes() const { return impl_->Modes(); }
void Display::SetCaps(const DDCAPS& driver, const DDCAPS& emulation) { impl_->SetCaps(driver, emulation); }
void Display::SetPrimaryPresent(bool present) { impl_->SetPrimaryPresent(present); }
void Display::SetRowPadding(DWORD bytes) { impl_->SetRowPadding(bytes); }
void Display::FailNext(Operation op, HRESULT hr, int count) { impl_->FailNext(op, hr, count); }
void Display::ClearFailures() { impl_->ClearFailures(); }
void Display::SwitchAway() { impl_->SwitchAway(); }
void Display::SwitchBack() { impl_->SwitchBack(); }
void Display::LoseSurfaces() { impl_->LoseSurfaces(); }
DisplayMode Display::CurrentMode() const { return impl_->CurrentMode(); }
HWND Display::Owner() const { return impl_->Owner(); }
uint64_t Display::FlipCount() const { return impl_->FlipCount(); }
Frame Display::LastFrame() const { return impl_->LastFrame(); }
std::vector<Frame> Display::Frames() const { return impl_->Frames(); }
void Display::SetKeptFrames(size_t count) { impl_->SetKeptFrames(count); }
size_t Display::KeptFrames() const { return impl_->KeptFrames(); }
bool Display::WaitForFlips(uint64_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitForFlips(count, timeout);
}
void Display::Present(Frame frame) { impl_->Present(std::make_shared<Frame>(std::move(frame))); }
std::shared_ptr<Frame> Display::NewFrame(DWORD width, DWORD height) { return impl_->NewFrame(width, height); }
void Display::Present(std::shared_ptr<Frame> frame) { impl_->Present(std::move(frame)); }
uint64_t Display::AddFrameListener(FrameListener listener) {
  return impl_->AddFrameListener(
      [listener = std::move(listener)](const std::shared_ptr<const Frame>& frame) { listener(*frame); });
}
void Display::RemoveFrameListener(uint64_t token) { impl_->RemoveFrameListener(token); }
Output Display::CurrentOutput() const { return impl_->CurrentOutput(); }
HRESULT Display::SetOutput(Output output) { return impl_->SetOutput(output); }
bool Display::WaitForPresented(uint64_t number, std::chrono::milliseconds timeout) const {
  return impl_->WaitForPresented(number, timeout);
}

}  // namespace qz::ddraw
