// The overlay's fader on the virtual clock: a channel stepping to its target in the frames the board composes,
// one step per fade interval on the fader thread; a second fade started mid-way from the pixels as they are;
// rows wider than any fixed buffer; step counts and intervals outside the fader's range.
#include "stbcardtest.h"

#include "coqzstbgraphic.h"

using namespace stbtest;

namespace {

constexpr LONG kX = 100, kY = 60;

class FaderTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    ASSERT_EQ(S_OK, BringUp());
    // The threads of the card that wait with a time-out when nothing happens (the monitor).
    while (clock_.WaitForTimedWaiters(baseline_ + 1, std::chrono::milliseconds(300))) ++baseline_;
  }
  void TearDown() override {
    for (auto& g : made_) Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(g.Get());
    made_.clear();
    CardTest::TearDown();
  }

  qz::ComPtr<IQZGraphic> Overlay(LONG w, LONG h, DWORD color) {
    qz::ComPtr<IQZGraphic> g;
    EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&g));
    if (!g) return g;
    EXPECT_EQ(S_OK, g->Create(w, h, nullptr));
    EXPECT_EQ(S_OK, g->Clear(0, 0, w, h, color));
    EXPECT_EQ(S_OK, g.As<IQZSizePos>()->SetSizePos(kX, kY, static_cast<SHORT>(kX + w), static_cast<SHORT>(kY + h)));
    EXPECT_EQ(S_OK, g.As<IQZShowHide>()->Show());
    made_.push_back(g);
    return g;
  }
  static qz::ComPtr<IQZGraphic> Memory(LONG w, LONG h, DWORD color) {
    qz::ComPtr<IQZGraphic> m;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                     m.ReleaseAndGetVoidAddress()));
    if (!m) return m;
    EXPECT_EQ(S_OK, m->Create(w, h, nullptr));
    EXPECT_EQ(S_OK, m->Clear(0, 0, w, h, color));
    return m;
  }
  static DWORD Pixel(IQZGraphic* g, LONG x, LONG y) {
    DWORD p = 0;
    LONG n = 0;
    EXPECT_EQ(S_OK, g->GetBits(x, y, 1, &p, &n));
    return p;
  }
  // Lets one fade interval pass once the fader waits on it.
  void NextStep(std::chrono::milliseconds interval) {
    ASSERT_TRUE(clock_.WaitForTimedWaiters(baseline_ + 1));
    clock_.Advance(interval);
  }
  static DWORD Red(DWORD p) { return (p >> 16) & 0xFF; }

  size_t baseline_ = 0;
  std::vector<qz::ComPtr<IQZGraphic>> made_;
};

TEST_F(FaderTest, AChannelStepsToItsTargetOneStepAFadeIntervalInTheFrames) {
  qz::ComPtr<IQZGraphic> overlay = Overlay(40, 8, 0xFF000000);
  qz::ComPtr<IQZGraphicFade> fade = overlay.As<IQZGraphicFade>();
  ASSERT_TRUE(fade);
  ASSERT_EQ(S_OK, fade->SetFadeTransitionSteps(8));
  ASSERT_EQ(S_OK, fade->SetFadeTransitionInterval(33));
  qz::ComPtr<IQZGraphic> red = Memory(40, 8, 0xFFFF0000);
  ASSERT_EQ(S_OK, fade->FadeBits(RECT{kX + 10, kY + 2, kX + 30, kY + 6}, red.Get(), POINT{0, 0}));
  const DWORD expected[] = {31, 63, 95, 127, 159, 191, 223, 255};
  for (size_t k = 0; k < std::size(expected); ++k) {
    SCOPED_TRACE(k);
    if (k) NextStep(std::chrono::milliseconds(33));
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return Red(Pixel(overlay.Get(), kX + 29, kY + 5)) == expected[k]; }));
    const qz::ddraw::Frame frame = qz::stbkit::ComposeFrame(0);
    EXPECT_EQ(0xFF000000u | expected[k] << 16, frame.At(kX + 10, kY + 2));
    EXPECT_EQ(0xFF000000u | expected[k] << 16, frame.At(kX + 29, kY + 5));
    EXPECT_EQ(0xFF000000u, frame.At(kX + 30, kY + 5)) << "outside the rectangle";
    EXPECT_EQ(0xFF000000u, frame.At(kX + 10, kY + 6));
  }
  // All arrived: the fader sleeps without a time-out and nothing changes any more.
  EXPECT_FALSE(clock_.WaitForTimedWaiters(baseline_ + 1, std::chrono::milliseconds(300)));
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(0xFFFF0000u, Pixel(overlay.Get(), kX + 29, kY + 5));
}

TEST_F(FaderTest, ASecondFadeMidWayStartsFromThePixelsAsTheyAre) {
  qz::ComPtr<IQZGraphic> overlay = Overlay(16, 2, 0xFF000000);
  qz::ComPtr<IQZGraphicFade> fade = overlay.As<IQZGraphicFade>();
  ASSERT_EQ(S_OK, fade->SetFadeTransitionSteps(8));
  ASSERT_EQ(S_OK, fade->SetFadeTransitionInterval(40));
  qz::ComPtr<IQZGraphic> red = Memory(16, 2, 0xFFFF0000), black = Memory(16, 2, 0xFF000000);
  const RECT all{kX, kY, kX + 16, kY + 2};
  ASSERT_EQ(S_OK, fade->FadeBits(all, red.Get(), POINT{0, 0}));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Red(Pixel(overlay.Get(), kX, kY)) == 31; }));
  NextStep(std::chrono::milliseconds(40));
  NextStep(std::chrono::milliseconds(40));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Red(Pixel(overlay.Get(), kX, kY)) == 95; }));
  // Back to black from 95: 95 - 95 / 8 = 84, then on to 0 in eight steps in all.
  ASSERT_TRUE(clock_.WaitForTimedWaiters(baseline_ + 1));
  ASSERT_EQ(S_OK, fade->FadeBits(all, black.Get(), POINT{0, 0}));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Red(Pixel(overlay.Get(), kX + 15, kY + 1)) == 84; }));
  for (int k = 1; k < 8; ++k) NextStep(std::chrono::milliseconds(40));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Pixel(overlay.Get(), kX + 15, kY + 1) == 0xFF000000u; }));
  EXPECT_EQ(0xFF000000u, Pixel(overlay.Get(), kX, kY));
}

TEST_F(FaderTest, RowsOfAnyWidthAndStepCountsAndIntervalsOutsideTheRange) {
  // A row wider than 1024 pixels, one step: every pixel at its target at once.
  qz::ComPtr<IQZGraphic> overlay = Overlay(1100, 2, 0xFF000000);
  qz::ComPtr<IQZGraphicFade> fade = overlay.As<IQZGraphicFade>();
  ASSERT_EQ(S_OK, fade->SetFadeTransitionSteps(0));  // kept to 1, logged
  ASSERT_EQ(1u, LoggedCode(qz::kMsgCheckingParameter).size());
  ASSERT_EQ(S_OK, fade->SetFadeTransitionInterval(0));  // counts as 10 ms
  qz::ComPtr<IQZGraphic> blue = Memory(1100, 2, 0xFF0000FF);
  ASSERT_EQ(S_OK, fade->FadeBits(RECT{kX, kY, kX + 1100, kY + 2}, blue.Get(), POINT{0, 0}));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Pixel(overlay.Get(), kX + 1099, kY + 1) == 0xFF0000FFu; }));
  EXPECT_EQ(0xFF0000FFu, Pixel(overlay.Get(), kX + 1024, kY));
  EXPECT_EQ(0xFF0000FFu, Pixel(overlay.Get(), kX, kY));

  // Step counts that once divided by zero: 65536 (0 in its low 16 bits) is kept to 255.
  ASSERT_EQ(S_OK, fade->SetFadeTransitionSteps(65536));
  ASSERT_EQ(S_OK, fade->SetFadeTransitionSteps(-3));
  EXPECT_EQ(3u, LoggedCode(qz::kMsgCheckingParameter).size());
  ASSERT_EQ(S_OK, fade->SetFadeTransitionSteps(255));
  EXPECT_EQ(3u, LoggedCode(qz::kMsgCheckingParameter).size());

  // The refused requests.
  EXPECT_EQ(E_INVALIDARG, fade->FadeBits(RECT{kX, kY, kX + 4, kY + 1}, nullptr, POINT{0, 0}));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Checking Parameter"));
  EXPECT_EQ(E_FAIL, fade->FadeBits(RECT{0, 0, 10, 10}, blue.Get(), POINT{0, 0}));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Check Extents"));
}

}  // namespace
