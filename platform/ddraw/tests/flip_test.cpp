// Tests of what the display shows and what happens when it is taken away: flips exchanging the chain's
// buffers into numbered frames, kept frames and frame listeners, another program taking the display and
// giving it back (activation messages, lost surfaces, restoring), and surfaces outliving their owners.
#include "ddrawtest.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

namespace qz::ddraw {
namespace {

using testing::DisplayTest;
using testing::TestWindow;

// An exclusive device in 640 x 480 with its primary chain.
struct Stage {
  explicit Stage(HWND window, DWORD width = 640, DWORD height = 480)
      : device(testing::ExclusiveDevice(window, width, height)),
        front(testing::MakeSurface(device.Get(), testing::ChainDesc())),
        back(testing::BackBuffer(front.Get())) {}
  ComPtr<IDirectDraw7> device;
  ComPtr<IDirectDrawSurface7> front;
  ComPtr<IDirectDrawSurface7> back;
};

TEST_F(DisplayTest, FlipShowsTheBackBufferAndExchangesTheBuffers) {
  TestWindow window;
  display().SetRowPadding(40);  // frames have no padding whatever the surfaces have
  Stage stage(window.hwnd());
  ASSERT_EQ(testing::Fill(stage.front.Get(), 0x00111111), DD_OK);
  testing::Write(stage.back.Get(), [](DWORD x, DWORD y) { return (x << 12) | y; });

  ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(display().FlipCount(), 1u);
  const Frame frame = display().LastFrame();
  EXPECT_EQ(frame.number, 1u);
  ASSERT_EQ(frame.width, 640u);
  ASSERT_EQ(frame.height, 480u);
  ASSERT_EQ(frame.pixels.size(), 640u * 480u);
  for (DWORD y = 0; y < 480; y += 7) {
    for (DWORD x = 0; x < 640; x += 5) ASSERT_EQ(frame.At(x, y), (x << 12) | y) << x << "," << y;
  }
  EXPECT_EQ(frame.At(639, 479), (639u << 12) | 479u);
  // The front buffer now holds what was drawn, the back buffer what was shown before.
  EXPECT_EQ(testing::Read(stage.front.Get()).At(639, 479), (639u << 12) | 479u);
  EXPECT_EQ(testing::Read(stage.back.Get()).At(0, 0), 0x00111111u);

  ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(display().LastFrame().number, 2u);
  EXPECT_EQ(display().LastFrame().At(5, 5), 0x00111111u);

  EXPECT_EQ(stage.back->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
  EXPECT_EQ(stage.front->Flip(stage.back.Get(), DDFLIP_WAIT), DDERR_INVALIDPARAMS);
  EXPECT_EQ(stage.front->Flip(nullptr, 0x100), DDERR_INVALIDPARAMS);
  EXPECT_EQ(display().FlipCount(), 2u);
}

TEST_F(DisplayTest, TheNewestFramesAreKept) {
  TestWindow window;
  Stage stage(window.hwnd());
  display().SetKeptFrames(3);
  for (DWORD i = 1; i <= 5; ++i) {
    ASSERT_EQ(testing::Fill(stage.back.Get(), i), DD_OK);
    ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  }
  std::vector<Frame> frames = display().Frames();
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].number, i + 3);
    EXPECT_EQ(frames[i].At(0, 0), i + 3);
  }
  display().SetKeptFrames(1);
  frames = display().Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].number, 5u);
  display().SetKeptFrames(0);
  ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_TRUE(display().Frames().empty());
  EXPECT_EQ(display().LastFrame().number, 6u);  // the newest frame is there even when none is kept
}

// Flips reuse the pixel buffers of frames nobody holds any more: a frame still kept, or still held by a
// listener's caller, keeps its own picture while later flips are made, with and without row padding.
TEST_F(DisplayTest, FramesKeepTheirPicturesWhileLaterFlipsReuseBuffers) {
  for (const DWORD padding : {0u, 40u}) {
    SCOPED_TRACE(padding);
    display().Reset();
    display().SetRowPadding(padding);
    TestWindow window;
    Stage stage(window.hwnd());
    display().SetKeptFrames(2);
    std::vector<Frame> heard;  // copies the listener made on the flipping thread
    const uint64_t token = display().AddFrameListener([&](const Frame& f) { heard.push_back(f); });
    auto pattern = [](DWORD i) { return [i](DWORD x, DWORD y) { return (i << 24) | (x << 12) | y; }; };
    for (DWORD i = 1; i <= 8; ++i) {
      testing::Write(stage.back.Get(), pattern(i));
      ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
      const std::vector<Frame> kept = display().Frames();
      ASSERT_EQ(kept.size(), std::min<size_t>(i, 2));
      for (const Frame& f : kept) {
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{639u, 0u}, std::pair{0u, 479u}, std::pair{639u, 479u}})
          ASSERT_EQ(f.At(x, y), pattern(static_cast<DWORD>(f.number))(x, y)) << f.number << " " << x << "," << y;
      }
    }
    display().RemoveFrameListener(token);
    ASSERT_EQ(heard.size(), 8u);
    for (const Frame& f : heard) {
      ASSERT_EQ(f.pixels.size(), 640u * 480u);
      for (DWORD y = 0; y < 480; y += 31) {
        for (DWORD x = 0; x < 640; x += 17) ASSERT_EQ(f.At(x, y), pattern(static_cast<DWORD>(f.number))(x, y));
      }
    }
  }
}

// A board's frames: taken from the display's reused buffers and shown without a copy. A buffer comes back once
// nobody holds its frame; a frame still kept, or held by its maker, keeps its picture meanwhile.
TEST_F(DisplayTest, PresentedFramesReuseTheBuffersOfFramesNobodyHolds) {
  display().SetKeptFrames(2);
  auto pattern = [](DWORD i) { return [i](DWORD x, DWORD y) { return (i << 24) | (x << 12) | y; }; };
  std::shared_ptr<Frame> held;
  std::vector<const DWORD*> shown;  // the pixel buffer of each frame presented
  for (DWORD i = 1; i <= 8; ++i) {
    std::shared_ptr<Frame> frame = display().NewFrame(64, 32);
    ASSERT_EQ(frame->width, 64u);
    ASSERT_EQ(frame->height, 32u);
    ASSERT_EQ(frame->pixels.size(), 64u * 32u);
    if (i >= 5) {
      // Frames 1 (held), i - 1 and i - 2 (kept) are still held: the buffer is one of frame 2 .. i - 3.
      const auto reused = std::find(shown.begin() + 1, shown.end() - 2, frame->pixels.data());
      EXPECT_NE(reused, shown.end() - 2) << "frame " << i << " in a new buffer";
    }
    for (DWORD y = 0; y < 32; ++y) {
      for (DWORD x = 0; x < 64; ++x) frame->pixels[y * 64 + x] = pattern(i)(x, y);
    }
    shown.push_back(frame->pixels.data());
    if (i == 1) held = frame;
    display().Present(std::move(frame));
    EXPECT_EQ(display().LastFrame().number, i);
    for (const Frame& f : display().Frames()) {
      for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{63u, 31u}})
        ASSERT_EQ(f.At(x, y), pattern(static_cast<DWORD>(f.number))(x, y)) << f.number;
    }
  }
  for (DWORD y = 0; y < 32; ++y) {
    for (DWORD x = 0; x < 64; ++x) ASSERT_EQ(held->At(x, y), pattern(1)(x, y)) << "the held frame's picture";
  }
  EXPECT_EQ(held->number, 1u);
  display().Present(std::shared_ptr<Frame>());  // nothing to show
  EXPECT_EQ(display().FlipCount(), 8u);
}

// A reused buffer comes with the history its last maker left on it, for a board that rewrites only what changed;
// a flip writes the whole buffer, so its frame has none, and the buffer it used comes back without one.
TEST_F(DisplayTest, ABuffersHistoryComesBackWithItToNewFrameOnly) {
  TestWindow window;
  Stage stage(window.hwnd());
  display().SetKeptFrames(0);  // a frame's buffer comes back once the next one is shown
  struct Mark : FrameHistory {
    explicit Mark(int n) : n(n) {}
    int n;
  };
  const auto historyOf = [](const Frame& f) {
    const auto* mark = dynamic_cast<const Mark*>(f.history.get());
    return mark ? mark->n : 0;
  };
  const auto present = [&](int mark) {
    std::shared_ptr<Frame> frame = display().NewFrame(640, 480);
    const std::pair<const DWORD*, int> got{frame->pixels.data(), historyOf(*frame)};
    frame->history = std::make_shared<Mark>(mark);
    display().Present(std::move(frame));
    return got;
  };
  const auto [a, none] = present(1);
  EXPECT_EQ(none, 0) << "a new buffer";
  const auto [b, none2] = present(2);
  EXPECT_EQ(none2, 0);
  EXPECT_EQ(present(3), std::pair(a, 1));  // a's buffer, as frame 1 left it
  // Two flips: the first takes b's buffer (a's is still shown), the second a's.
  ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(display().LastFrame().history, nullptr);
  ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(display().LastFrame().history, nullptr);
  EXPECT_EQ(present(4), std::pair(b, 0)) << "the flip's picture is in b's buffer now";
}

TEST_F(DisplayTest, FrameListenersHearEveryFlipInOrderUntilRemoved) {
  TestWindow window;
  Stage stage(window.hwnd());
  std::mutex mutex;
  std::vector<uint64_t> first, second;
  std::vector<std::thread::id> threads;
  const uint64_t a = display().AddFrameListener([&](const Frame& f) {
    std::lock_guard lock(mutex);
    first.push_back(f.number);
    threads.push_back(std::this_thread::get_id());
  });
  const uint64_t b = display().AddFrameListener([&](const Frame& f) {
    std::lock_guard lock(mutex);
    second.push_back(f.number);
  });

  ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});  // on the flipping thread

  // Two threads flipping at once: the listeners still see the frames in their order.
  constexpr int kPerThread = 40;
  auto flipper = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      HRESULT hr;
      while ((hr = stage.front->Flip(nullptr, DDFLIP_WAIT)) == DDERR_SURFACEBUSY) {
      }
      ASSERT_EQ(hr, DD_OK);
    }
  };
  std::thread t1(flipper), t2(flipper);
  t1.join();
  t2.join();
  std::vector<uint64_t> expected;
  for (uint64_t n = 1; n <= 1 + 2 * kPerThread; ++n) expected.push_back(n);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);

  display().RemoveFrameListener(a);
  ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(first.size(), expected.size());
  EXPECT_EQ(second.back(), expected.size() + 1);
  display().RemoveFrameListener(b);
}

TEST_F(DisplayTest, WaitForFlipsSeesFlipsOfOtherThreads) {
  TestWindow window;
  Stage stage(window.hwnd());
  EXPECT_FALSE(display().WaitForFlips(1, std::chrono::milliseconds(10)));
  std::thread drawer([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  });
  EXPECT_TRUE(display().WaitForFlips(3, std::chrono::seconds(30)));
  drawer.join();
}

TEST_F(DisplayTest, AnotherProgramTakingTheDisplayLosesItUntilTheOwnerSetsItUpAgain) {
  TestWindow window;
  Stage stage(window.hwnd());
  ComPtr<IDirectDrawSurface7> target = testing::MakeSurface(stage.device.Get(), testing::OffscreenDesc(64, 64));
  ASSERT_EQ(testing::Fill(stage.front.Get(), 0x00F0F0F0), DD_OK);
  ASSERT_EQ(testing::Fill(stage.back.Get(), 0x00F0F0F0), DD_OK);
  ASSERT_EQ(testing::Fill(target.Get(), 0x00123456), DD_OK);
  window.TakeActivations();

  display().SwitchAway();
  EXPECT_EQ(window.TakeActivations(), std::vector<WPARAM>{WA_INACTIVE});
  EXPECT_EQ(display().Owner(), nullptr);
  EXPECT_EQ(display().CurrentMode(), (DisplayMode{1024, 768, 32}));
  EXPECT_EQ(stage.device->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE);
  // Video memory is lost; system memory is not.
  EXPECT_EQ(stage.front->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(stage.back->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(target->IsLost(), DD_OK);
  EXPECT_EQ(testing::Read(target.Get()).At(63, 63), 0x00123456u);
  // A lost surface refuses the blitter, flips and locks, but still describes itself and its back buffer.
  EXPECT_EQ(testing::Fill(stage.back.Get(), 1), DDERR_SURFACELOST);
  EXPECT_EQ(stage.back->Blt(nullptr, target.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(target->Blt(nullptr, stage.back.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACELOST);
  DDSURFACEDESC2 d = testing::EmptyDesc();
  EXPECT_EQ(stage.back->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(stage.front->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(testing::BackBuffer(stage.front.Get()), stage.back);
  EXPECT_EQ(stage.front->Restore(), DDERR_NOEXCLUSIVEMODE);
  EXPECT_EQ(display().FlipCount(), 0u);

  display().SwitchBack();
  EXPECT_EQ(window.TakeActivations(), std::vector<WPARAM>{WA_ACTIVE});
  EXPECT_EQ(stage.device->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE);  // until the owner asks again

  // The owner's recovery: exclusive mode, then its mode, then Restore.
  ASSERT_EQ(stage.device->SetCooperativeLevel(window.hwnd(), testing::kExclusive), DD_OK);
  EXPECT_EQ(stage.device->TestCooperativeLevel(), DD_OK);
  EXPECT_TRUE(window.TakeActivations().empty());  // already the foreground window
  EXPECT_EQ(stage.front->Restore(), DDERR_WRONGMODE);
  ASSERT_EQ(stage.device->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);
  ASSERT_EQ(stage.front->Restore(), DD_OK);
  EXPECT_EQ(stage.front->IsLost(), DD_OK);
  EXPECT_EQ(stage.back->IsLost(), DD_OK);  // the chain comes back whole
  for (IDirectDrawSurface7* s : {stage.front.Get(), stage.back.Get()}) {
    for (DWORD v : testing::Read(s).data) ASSERT_EQ(v, 0u);  // without its contents
  }
  ASSERT_EQ(stage.back->Blt(nullptr, target.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_EQ(stage.front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(display().LastFrame().At(639, 479), 0x00123456u);
}

TEST_F(DisplayTest, LostSurfacesComeBackInTheirOwnModeOnly) {
  TestWindow window;
  Stage stage(window.hwnd());

  display().LoseSurfaces();  // exclusive mode stays
  EXPECT_EQ(stage.device->TestCooperativeLevel(), DD_OK);
  EXPECT_EQ(stage.back->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(stage.back->Restore(), DD_OK);  // through the back buffer: the whole chain
  EXPECT_EQ(stage.front->IsLost(), DD_OK);

  ASSERT_EQ(stage.device->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);  // the same mode: nothing lost
  EXPECT_EQ(stage.front->IsLost(), DD_OK);
  ASSERT_EQ(stage.device->SetDisplayMode(800, 600, 32, 0, 0), DD_OK);
  EXPECT_EQ(stage.front->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(stage.front->Restore(), DDERR_WRONGMODE);
  // A chain for the new mode is made once the old one is released.
  stage.front = nullptr;
  stage.back = nullptr;
  ComPtr<IDirectDrawSurface7> front = testing::MakeSurface(stage.device.Get(), testing::ChainDesc());
  DDSURFACEDESC2 d = testing::EmptyDesc();
  ASSERT_EQ(front->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 800u);
}

TEST_F(DisplayTest, SurfacesOutlivingTheirOwnersAreLostForGood) {
  TestWindow window;
  Stage stage(window.hwnd());
  ComPtr<IDirectDrawSurface7> target = testing::MakeSurface(stage.device.Get(), testing::OffscreenDesc(32, 32));
  ComPtr<IDirectDrawSurface7> back = stage.back;

  stage.front = nullptr;  // the back buffer outlives its front buffer
  stage.back = nullptr;
  EXPECT_EQ(back->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(back->Restore(), DDERR_SURFACELOST);
  EXPECT_EQ(testing::Fill(back.Get(), 1), DDERR_SURFACELOST);

  stage.device = nullptr;  // the off-screen surface outlives its device object
  EXPECT_EQ(display().Owner(), nullptr);
  EXPECT_EQ(display().CurrentMode(), (DisplayMode{1024, 768, 32}));
  EXPECT_EQ(target->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(target->Restore(), DDERR_SURFACELOST);
  EXPECT_EQ(testing::Fill(target.Get(), 1), DDERR_SURFACELOST);
  DDSURFACEDESC2 d = testing::EmptyDesc();
  EXPECT_EQ(target->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(target->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 32u);
}

}  // namespace
}  // namespace qz::ddraw
