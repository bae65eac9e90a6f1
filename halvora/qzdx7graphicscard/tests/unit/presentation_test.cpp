// Presentation: how the target reaches the display (one to one or stretched), what a lost display and a
// failing blit or flip do, a target held by another thread's pointer lock, and the frame buffer.
#include "cardtest.h"

#include "dx7codes.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using cardtest::CardTest;
using cardtest::FirstStep;
using qz::testing::HasStep;
using cardtest::kRed;
using cardtest::Pattern;
using cardtest::PatternAt;
using cardtest::Rgb;

// Fills the whole target with the pattern through the card's own surface and returns the frame shown.
qz::ddraw::Frame ShowPattern(IQZGraphic* card, LONG width, LONG height) {
  std::vector<DWORD> pixels = Pattern(width, height);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(width, height, pixels.data());
  EXPECT_EQ(S_OK, card->CopyBits(0, 0, width, height, source.Get(), 0, 0));
  return qz::ddraw::Display::Get().LastFrame();
}

TEST_F(CardTest, TheTargetIsShownOneToOneOnlyWhenTransferIsFixed) {
  struct Case {
    DWORD fixed;
    LONG targetWidth, targetHeight;
    LONG frameX, frameY;  // a frame pixel
    DWORD expected;       // what it shows
  };
  const Case cases[] = {
      // Fixed, smaller target: its top-left part one to one, the rest keeps the fill colour.
      {1, 320, 240, 319, 239, PatternAt(319, 239)},
      {1, 320, 240, 400, 300, cardtest::kFill},
      // Fixed, larger target: its left 640 columns unscaled.
      {1, 720, 480, 639, 479, PatternAt(639, 479)},
      // Any other value stretches the whole target over the display.
      {0, 320, 240, 639, 479, PatternAt(319, 239)},
      {0, 320, 240, 200, 100, PatternAt(100, 50)},
      {2, 320, 240, 639, 479, PatternAt(319, 239)},
      {0, 720, 480, 639, 479, PatternAt(719, 479)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fixed " << c.fixed << ", target " << c.targetWidth << "x" << c.targetHeight
                                    << ", at " << c.frameX << "," << c.frameY);
    card_ = nullptr;
    Screen().Reset();
    StartWith(640, 480, c.targetWidth, c.targetHeight, c.fixed);
    const qz::ddraw::Frame frame = ShowPattern(Card<IQZGraphic>().Get(), c.targetWidth, c.targetHeight);
    ASSERT_EQ(640u, frame.width);
    EXPECT_EQ(Rgb(c.expected), Rgb(frame.At(c.frameX, c.frameY)));
  }
}

using PresentationTest = cardtest::StartedCardTest;

TEST_F(PresentationTest, WhileTheDisplayIsLostNothingIsShownAndDrawingGoesOn) {
  qz::ComPtr<IQZGraphic> g = Local(0, 0, 100, 100);
  Screen().LoseSurfaces();
  const uint64_t before = Flips();
  EXPECT_EQ(S_FALSE, Card<IQZDX7GraphicNotify>()->ContentChanged(g.Get()));
  EXPECT_EQ(S_OK, g->Clear(0, 0, 100, 100, kRed));
  EXPECT_EQ(before, Flips());
  EXPECT_EQ(kRed, TargetAt(50, 50));
}

// A failed blit or flip is reported to the operator and to the surface that drew.
TEST_F(PresentationTest, AFailedBlitOrFlipIsLoggedAndReturned) {
  qz::ComPtr<IQZGraphic> g = Local(0, 0, 100, 100);
  std::vector<DWORD> pixels = Pattern(10, 10);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(10, 10, pixels.data());
  constexpr HRESULT kInjected = MakeDirectDrawResult(778);
  struct Case {
    qz::ddraw::Operation op;
    const char16_t* step;
  };
  for (const Case& c : {Case{qz::ddraw::Operation::kBlt, u"Copy target to back buffer."},
                        Case{qz::ddraw::Operation::kFlip, u"Flip primary surface."}}) {
    const size_t loggedBefore = LoggedWithCode(qz::dx7::kMsgDirectDraw).size();
    const uint64_t flips = Flips();
    Screen().FailNext(c.op, kInjected);
    // CopyBits blits nothing itself: the injected failure meets the presentation.
    EXPECT_EQ(kInjected, g->CopyBits(0, 0, 10, 10, source.Get(), 0, 0));
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.step, FirstStep(item));
    EXPECT_EQ(2, item.category);
    EXPECT_TRUE(HasStep(item, u"Update the display"));
    const auto logged = LoggedWithCode(qz::dx7::kMsgDirectDraw);
    ASSERT_EQ(loggedBefore + 1, logged.size());
    EXPECT_EQ(c.step, FirstStep(logged.back()));
    EXPECT_EQ(kInjected, logged.back().hr);
    EXPECT_EQ(flips, Flips());
    // The next drawing is shown again.
    EXPECT_EQ(S_OK, g->Clear(0, 0, 10, 10, kRed));
    EXPECT_EQ(flips + 1, Flips());
  }
}

// Another thread holds a pointer lock on the shared target: a fill and the presentation wait for it instead
// of failing.
TEST_F(PresentationTest, DrawingWaitsForAPointerLockOfAnotherThread) {
  qz::ComPtr<IQZGraphic> locked = Local(300, 300, 20, 20);
  qz::ComPtr<IQZGraphic> drawn = Local(0, 0, 100, 100);
  qz::ComPtr<IQZGraphic2> lockable;
  ASSERT_EQ(S_OK, locked->QueryInterface(&lockable));
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  ASSERT_EQ(S_OK, lockable->GetBitsPtrLock(&bits, &pitch, RECT{300, 300, 320, 320}));

  std::atomic<bool> started{false};
  HRESULT result = E_UNEXPECTED;
  const uint64_t before = Flips();
  std::thread drawer([&] {
    started = true;
    result = drawn->Clear(0, 0, 100, 100, kRed);
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) std::this_thread::yield();  // let the drawer meet the lock
  bits[0] = 0xFF123456;
  ASSERT_EQ(S_OK, lockable->GetBitsPtrUnlock(bits));
  drawer.join();
  EXPECT_EQ(S_OK, result);
  EXPECT_EQ(before + 1, Flips());
  EXPECT_EQ(kRed, TargetAt(50, 50));
  EXPECT_EQ(0xFF123456u, TargetAt(300, 300));
}

TEST_F(PresentationTest, PutFrameBufferCopiesAWholeSurfaceToTheTargetAndShowsIt) {
  std::vector<DWORD> pixels = Pattern(64, 48);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(64, 48, pixels.data());
  const uint64_t before = Flips();
  EXPECT_EQ(S_OK, Card<IQZVideoCard>()->PutFrameBuffer(source.Get()));
  EXPECT_EQ(before + 1, Flips());
  EXPECT_EQ(PatternAt(0, 0), TargetAt(0, 0));
  EXPECT_EQ(PatternAt(63, 47), TargetAt(63, 47));
  EXPECT_EQ(cardtest::kFill, TargetAt(64, 47));

  EXPECT_EQ(E_INVALIDARG, Card<IQZVideoCard>()->PutFrameBuffer(nullptr));
  EXPECT_EQ(u"pGraphic", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

}  // namespace
