// Tests of the window output: without an X display it cannot start; on a private X server each flipped
// frame reaches an SDL window at the screen's top-left corner, closing the window asks the owner window to
// close, and the window goes when the owner gives the display back.
#include "ddrawtest.h"
#include "testing/xserver.h"

#include <SDL.h>

#include <cstdlib>
#include <string>

namespace qz::ddraw {
namespace {

using testing::DisplayTest;
using testing::TestWindow;
using qz::testing::XScreenshot;
using qz::testing::XServer;

constexpr auto kPatience = std::chrono::seconds(30);

TEST_F(DisplayTest, WindowOutputNeedsAnXDisplay) {
  unsetenv("DISPLAY");
  EXPECT_EQ(display().SetOutput(Output::kWindow), E_FAIL);
  EXPECT_EQ(display().CurrentOutput(), Output::kHeadless);
  EXPECT_FALSE(display().WaitForPresented(1, std::chrono::milliseconds(1)));
}

// Takes screenshots until pixel (x, y) no longer has the colour (or the patience runs out).
bool ScreenLoses(const XServer& x, int px, int py, uint32_t colour) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  XScreenshot shot;
  std::string error;
  do {
    if (!x.Screenshot(&shot, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    if ((shot.At(px, py) & 0xFFFFFF) != colour) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST_F(DisplayTest, FramesReachTheWindowOnTheXDisplay) {
  if (!XServer::Installed()) GTEST_SKIP() << "no " << XServer::kProgram;
  XServer x;
  std::string error;
  ASSERT_TRUE(x.Start(1024, 768, &error)) << error;

  // The environment chooses the output at Reset.
  setenv("QZ_DISPLAY_OUTPUT", "sdl", 1);
  display().Reset();
  unsetenv("QZ_DISPLAY_OUTPUT");
  ASSERT_EQ(display().CurrentOutput(), Output::kWindow);

  TestWindow window;
  {
    ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd(), 640, 480);
    ComPtr<IDirectDrawSurface7> front = testing::MakeSurface(device.Get(), testing::ChainDesc());
    ComPtr<IDirectDrawSurface7> back = testing::BackBuffer(front.Get());
    RECT left{0, 0, 320, 480}, right{320, 0, 640, 480};
    ASSERT_EQ(testing::Fill(back.Get(), 0xFFCC2211, &left), DD_OK);  // the top byte is never shown
    ASSERT_EQ(testing::Fill(back.Get(), 0x000033EE, &right), DD_OK);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    ASSERT_TRUE(display().WaitForPresented(1, kPatience));

    XScreenshot shot;
    ASSERT_TRUE(x.Screenshot(&shot, &error)) << error;
    EXPECT_EQ(shot.At(0, 0) & 0xFFFFFF, 0xCC2211u);
    EXPECT_EQ(shot.At(319, 479) & 0xFFFFFF, 0xCC2211u);
    EXPECT_EQ(shot.At(320, 0) & 0xFFFFFF, 0x0033EEu);
    EXPECT_EQ(shot.At(639, 479) & 0xFFFFFF, 0x0033EEu);
    EXPECT_NE(shot.At(700, 500) & 0xFFFFFF, 0x0033EEu);  // the window has the mode's size

    ASSERT_EQ(testing::Fill(back.Get(), 0x0000AA00), DD_OK);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    ASSERT_TRUE(display().WaitForPresented(2, kPatience));
    ASSERT_TRUE(x.Screenshot(&shot, &error)) << error;
    EXPECT_EQ(shot.At(100, 100) & 0xFFFFFF, 0x00AA00u);

    // Closing the window asks the owner window to close.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_TRUE(window.WaitFor(WM_CLOSE, kPatience));
  }
  // The owner gave the display back: the window is gone from the screen.
  EXPECT_TRUE(ScreenLoses(x, 100, 100, 0x00AA00));

  EXPECT_EQ(display().SetOutput(Output::kHeadless), S_OK);
  EXPECT_EQ(display().CurrentOutput(), Output::kHeadless);
  EXPECT_FALSE(display().WaitForPresented(1, std::chrono::milliseconds(1)));
}

// A frame composed elsewhere (a video board's output) opens the window at the frame's size and is shown.
TEST_F(DisplayTest, PresentedFramesReachTheWindowAtTheirSize) {
  if (!XServer::Installed()) GTEST_SKIP() << "no " << XServer::kProgram;
  XServer x;
  std::string error;
  ASSERT_TRUE(x.Start(1024, 768, &error)) << error;
  setenv("QZ_DISPLAY_OUTPUT", "sdl", 1);
  display().Reset();
  unsetenv("QZ_DISPLAY_OUTPUT");
  ASSERT_EQ(display().CurrentOutput(), Output::kWindow);

  Frame frame;
  frame.width = 720;
  frame.height = 576;
  frame.pixels.assign(720 * 576, 0xFF1040C0);
  for (DWORD y = 0; y < 576; ++y) frame.pixels[y * 720 + 719] = 0xFFE0E000;
  display().Present(frame);
  ASSERT_TRUE(display().WaitForPresented(1, kPatience));
  XScreenshot shot;
  ASSERT_TRUE(x.Screenshot(&shot, &error)) << error;
  EXPECT_EQ(shot.At(0, 0) & 0xFFFFFF, 0x1040C0u);
  EXPECT_EQ(shot.At(718, 575) & 0xFFFFFF, 0x1040C0u);
  EXPECT_EQ(shot.At(719, 575) & 0xFFFFFF, 0xE0E000u);
  EXPECT_NE(shot.At(720, 100) & 0xFFFFFF, 0x1040C0u);  // the window has the frame's size
  EXPECT_NE(shot.At(100, 576) & 0xFFFFFF, 0x1040C0u);

  EXPECT_EQ(display().SetOutput(Output::kHeadless), S_OK);
}

}  // namespace
}  // namespace qz::ddraw
