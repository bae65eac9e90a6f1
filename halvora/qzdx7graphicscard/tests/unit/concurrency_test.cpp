// Lock order: drawing, moving and resizing overlapping surfaces on several threads while the card window's
// thread repairs the display must always finish. A surface never calls the card while holding its own lock,
// and the card delivers clip lists only after letting its lock go.
#include "cardtest.h"

#include <cstdlib>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using cardtest::CardTest;

TEST_F(CardTest, OverlappingSurfacesDrawnMovedAndRepairedAtOnceNeverDeadlock) {
  StartWith(640, 480, 640, 480);
  qz::ComPtr<IQZGraphic> first = Local(0, 0, 200, 200);
  qz::ComPtr<IQZGraphic> second = Local(100, 100, 200, 200);
  std::vector<DWORD> pixels(64 * 64, 0xFF336699);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(64, 64, pixels.data());

  constexpr int kRounds = 40;
  // Every call must succeed: a display lost meanwhile only leaves a frame unshown.
  auto worker = [&](IQZGraphic* mine, LONG base) {
    return std::async(std::launch::async, [&, mine, base]() -> std::string {
      for (int i = 0; i < kRounds; ++i) {
        const LONG x = base + (i % 40);
        if (HRESULT hr = mine->SetOrigin(x, x); FAILED(hr)) return "SetOrigin " + std::to_string(hr);
        if (HRESULT hr = mine->Clear(x, x, 150, 150, 0xFF000000u | i); FAILED(hr)) return "Clear " + std::to_string(hr);
        if (HRESULT hr = mine->CopyBits(x, x, 64, 64, source.Get(), 0, 0); FAILED(hr))
          return "CopyBits " + std::to_string(hr);
        if (HRESULT hr = mine->Create(200 - (i % 3), 200, nullptr); FAILED(hr)) return "Create " + std::to_string(hr);
      }
      return "";
    });
  };
  std::future<std::string> a = worker(first.Get(), 0);
  std::future<std::string> b = worker(second.Get(), 60);

  // A watchdog ends the process if the work hangs: threads caught in a deadlock cannot be joined.
  std::promise<void> finished;
  std::thread watchdog([done = finished.get_future()] {
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
      ADD_FAILURE() << "the drawing threads and the window's thread did not finish within 60 s: deadlock";
      std::_Exit(1);
    }
  });

  // This thread owns the card window: it loses the display and lets the window repair it, over and over.
  HWND window = Screen().Owner();
  while (a.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
         b.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    Screen().LoseSurfaces();
    PostMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    qz::testing::PumpMessages();
  }
  finished.set_value();
  watchdog.join();
  EXPECT_EQ("", a.get());
  EXPECT_EQ("", b.get());
}

}  // namespace
