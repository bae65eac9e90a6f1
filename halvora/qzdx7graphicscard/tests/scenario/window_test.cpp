// The stage device showing its frames in a window of a private X server: what the server shows at the top
// left is, pixel for pixel, the frame the display presented, after start-up and after later drawings.
#include "cardscenario.h"
#include "testing/xserver.h"

#include <chrono>

namespace dx7scenario {
namespace {

using qz::ddraw::Output;

// The screenshot's top-left part of the frame's size, as a frame.
qz::ddraw::Frame TopLeft(const qz::testing::XScreenshot& shot, DWORD width, DWORD height) {
  qz::ddraw::Frame f;
  f.width = std::min<DWORD>(width, static_cast<DWORD>(shot.width));
  f.height = std::min<DWORD>(height, static_cast<DWORD>(shot.height));
  for (DWORD y = 0; y < f.height; ++y)
    for (DWORD x = 0; x < f.width; ++x) f.pixels.push_back(shot.At(static_cast<int>(x), static_cast<int>(y)));
  return f;
}

class WindowScenario : public CardTest {
 protected:
  void TearDown() override {
    // The device has given the display back by now; nothing of the display keeps the server busy.
    Display().SetOutput(Output::kHeadless);
    x_.Stop();
  }

  // Waits until the newest frame is in the window, then compares the screen with it.
  void ExpectScreenShowsLastFrame(const char* what) {
    SCOPED_TRACE(what);
    const qz::ddraw::Frame frame = Display().LastFrame();
    ASSERT_GT(frame.number, 0u);
    ASSERT_TRUE(Display().WaitForPresented(frame.number, std::chrono::seconds(20)))
        << "frame " << frame.number << " never reached the window";
    qz::testing::XScreenshot shot;
    std::string error;
    ASSERT_TRUE(x_.Screenshot(&shot, &error)) << error;
    qz::ddraw::Frame screen = TopLeft(shot, frame.width, frame.height);
    screen.number = frame.number;
    EXPECT_TRUE(SamePicture(frame.pixels, frame.width, frame.height, screen)) << "screen against frame";
  }

  qz::testing::XServer x_;
};

TEST_F(WindowScenario, TheWindowShowsThePresentedFrames) {
  if (!qz::testing::XServer::Installed()) GTEST_SKIP() << "no " << qz::testing::XServer::kProgram;
  std::string error;
  ASSERT_TRUE(x_.Start(800, 600, &error)) << error;
  ASSERT_EQ(S_OK, Display().SetOutput(Output::kWindow));

  DeviceConfig config;
  config.globals = {{"global", 20, 20, 600, 440, 0xFF335577}};
  WriteDeviceKey(config);
  StageModel model(config);
  model.AddGlobal(config.globals[0]);

  Card card;
  const HRESULT started = card.Start();
  ASSERT_EQ(S_OK, started) << DescribeThreadError(started);
  EXPECT_TRUE(model.Shows(Display().LastFrame())) << "headless frame after start-up";
  ExpectScreenShowsLastFrame("after start-up");

  Image source = Image::Pattern(200, 150, 5);
  qz::ComPtr<IQZGraphic> memory = MemorySurface(source);
  ASSERT_TRUE(memory);
  const int ia = model.Place(300, 200, 200, 150);
  qz::ComPtr<IQZGraphic> a = card.NewSurface(300, 200, 200, 150);
  ASSERT_TRUE(a);
  const int ib = model.Place(440, 320, 120, 90);
  qz::ComPtr<IQZGraphic> b = card.NewSurface(440, 320, 120, 90);
  ASSERT_TRUE(b);

  ASSERT_EQ(S_OK, a->CopyBits(300, 200, 200, 150, memory, 0, 0));
  model.CopyBits(ia, 300, 200, 200, 150, source, 0, 0);
  ASSERT_EQ(S_OK, b->Clear(440, 320, 120, 90, 0xC0E08020));
  model.Clear(ib, 440, 320, 120, 90, 0xC0E08020);
  EXPECT_TRUE(model.Shows(Display().LastFrame())) << "headless frame after drawing";
  ExpectScreenShowsLastFrame("after drawing");
}

}  // namespace
}  // namespace dx7scenario
