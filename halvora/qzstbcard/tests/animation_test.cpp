// The overlay's animations on the virtual clock: the rectangles the kit holds at chosen elapsed times for the
// sixteen grow and shrink members with push and wipe (500 ms over 479 lines and 719 columns), a slide, the
// refused requests and the process's priority class after two overlapping animations.
#include "stbcardtest.h"

#include "coqzstbgraphic.h"
#include "kernel/process.h"

#include <string_view>

using namespace stbtest;
using qz::stbkit::Snapshot;

namespace {

constexpr auto kStep = std::chrono::milliseconds(12);

class AnimationTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    ASSERT_EQ(S_OK, BringUp());
    while (clock_.WaitForTimedWaiters(baseline_ + 1, std::chrono::milliseconds(300))) ++baseline_;
  }
  void TearDown() override {
    for (auto& g : made_) Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(g.Get());
    made_.clear();
    CardTest::TearDown();
  }
  qz::ComPtr<IQZGraphic> Overlay(LONG w, LONG h) {
    qz::ComPtr<IQZGraphic> g;
    EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&g));
    if (!g) return g;
    EXPECT_EQ(S_OK, g->Create(w, h, nullptr));
    made_.push_back(g);
    return g;
  }
  // Runs `animate` on a thread of its own and moves the clock 12 ms whenever it sleeps between steps; `seen`
  // gets the kit's view of the overlay (the last in the stack) after each step, with the step's elapsed time.
  HRESULT Drive(const std::function<HRESULT()>& animate,
                const std::function<void(int64_t, const qz::stbkit::OverlaySnapshot&)>& seen, size_t animations = 1) {
    std::atomic<bool> done{false};
    HRESULT hr = E_FAIL;
    std::thread runner([&] {
      hr = animate();
      done = true;
    });
    int64_t e = 0;
    for (;;) {
      EXPECT_TRUE(qz::testing::WaitUntil(
          [&] { return done.load() || clock_.WaitForTimedWaiters(baseline_ + animations, std::chrono::milliseconds(5)); }));
      if (done) break;
      seen(e, Snapshot(0).overlays.back());
      clock_.Advance(kStep);
      e += kStep.count();
    }
    runner.join();
    seen(-1, Snapshot(0).overlays.back());
    return hr;
  }

  size_t baseline_ = 0;
  std::vector<qz::ComPtr<IQZGraphic>> made_;
};

using Rect = std::array<LONG, 4>;
Rect Of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The sixteen members: the destination edge each moves (T top = B' - h, B bottom = T + h, R right = L + w,
// L left = R' - w) and the source edges of push and wipe (b bottom = h, t top = Hf - h, r right = w,
// l left = Wf - w).
struct Member {
  const char* name;
  bool grow;
  LONG direction;
  std::string_view destination, push, wipe;
};
constexpr Member kMembers[] = {
    {"GrowUp", true, 0, "T", "b", "t"},       {"GrowUpRt", true, 1, "TR", "bl", "tr"},
    {"GrowRt", true, 2, "R", "l", "r"},       {"GrowDnRt", true, 3, "BR", "tl", "br"},
    {"GrowDn", true, 4, "B", "t", "b"},       {"GrowDnLt", true, 5, "BL", "tr", "bl"},
    {"GrowLt", true, 6, "L", "r", "l"},       {"GrowUpLt", true, 7, "TL", "br", "tl"},
    {"ShrinkUp", false, 0, "B", "t", "b"},    {"ShrinkUpRt", false, 1, "BL", "tr", "bl"},
    {"ShrinkRt", false, 2, "L", "r", "l"},    {"ShrinkDnRt", false, 3, "TL", "br", "tl"},
    {"ShrinkDn", false, 4, "T", "b", "t"},    {"ShrinkDnLt", false, 5, "TR", "bl", "tr"},
    {"ShrinkLt", false, 6, "R", "l", "r"},    {"ShrinkUpLt", false, 7, "BR", "tl", "br"},
};

TEST_F(AnimationTest, TheSixteenMembersWithPushAndWipeHandTheKitTheseRectangles) {
  qz::ComPtr<IQZGraphic> overlay = Overlay(720, 480);
  qz::ComPtr<IQZGraphicAnimation> animation = overlay.As<IQZGraphicAnimation>();
  ASSERT_TRUE(animation);
  // (100, 50, 820, 530) on a 720 x 480 surface: full rectangles (0, 0, 719, 479) at (100, 50, 819, 529).
  constexpr LONG L = 100, T = 50, Wf = 719, Hf = 479, R = L + Wf, B = T + Hf;
  // 500 ms: 16.16 rates truncated, 62783 rows and 94240 columns a millisecond.
  const auto grown = [](int64_t full, int64_t e) { return std::min((full << 16) / 500 * e, full << 16) >> 16; };
  const auto left = [](int64_t full, int64_t e) {
    const int64_t r = (full << 16) - (full << 16) / 500 * e;
    return r > 0 ? r >> 16 : 0;
  };
  for (const Member& m : kMembers) {
    for (LONG effect : {0, 1}) {
      SCOPED_TRACE(std::string(m.name) + (effect ? " wipe" : " push"));
      std::vector<int64_t> steps;
      RECT area{L, T, 820, 530};
      const HRESULT hr = Drive(
          [&] { return m.grow ? animation->Grow(&area, m.direction, effect, 500) : animation->Shrink(&area, m.direction, effect, 500); },
          [&](int64_t e, const qz::stbkit::OverlaySnapshot& o) {
            if (e < 0) return;
            steps.push_back(e);
            if (e != 0 && e != 252 && e != 492) return;
            const LONG h = static_cast<LONG>(m.grow ? grown(Hf, e) : left(Hf, e));
            const LONG w = static_cast<LONG>(m.grow ? grown(Wf, e) : left(Wf, e));
            Rect dst{L, T, R, B}, src{0, 0, Wf, Hf};
            for (char c : m.destination) {
              if (c == 'T') dst[1] = B - h;
              if (c == 'B') dst[3] = T + h;
              if (c == 'R') dst[2] = L + w;
              if (c == 'L') dst[0] = R - w;
            }
            for (char c : effect ? m.wipe : m.push) {
              if (c == 'b') src[3] = h;
              if (c == 't') src[1] = Hf - h;
              if (c == 'r') src[2] = w;
              if (c == 'l') src[0] = Wf - w;
            }
            EXPECT_EQ(dst, Of(o.destination)) << "at " << e << " ms";
            EXPECT_EQ(src, Of(o.source)) << "at " << e << " ms";
            EXPECT_TRUE(o.shown);
            EXPECT_EQ(DDOVER_SHOW | DDOVER_ALPHASRC, o.flags);
          });
      ASSERT_EQ(S_OK, hr);
      // The last step comes at 504 ms: a step at 500 ms would still be a line short (478 of 479).
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(504, steps.back() + 12) << "the steps run to the first one at or past 501 ms";
      const qz::stbkit::OverlaySnapshot end = Snapshot(0).overlays.back();
      if (m.grow) {
        EXPECT_EQ((Rect{L, T, R, B}), Of(end.destination));
        EXPECT_EQ((Rect{0, 0, Wf, Hf}), Of(end.source));
        EXPECT_TRUE(end.shown);
      } else {
        EXPECT_FALSE(end.shown);
        EXPECT_EQ(DDOVER_HIDE | DDOVER_ALPHASRC, end.flags);
      }
    }
  }
}

TEST_F(AnimationTest, ASlideMovesTheWholeOverlayToItsPoint) {
  qz::ComPtr<IQZGraphic> overlay = Overlay(200, 100);
  qz::ComPtr<IQZGraphicAnimation> animation = overlay.As<IQZGraphicAnimation>();
  RECT area{100, 50, 300, 150};
  std::vector<std::pair<int64_t, Rect>> seen;
  ASSERT_EQ(S_OK, Drive([&] { return animation->Slide(&area, POINT{200, 150}, 240); },
                        [&](int64_t e, const qz::stbkit::OverlaySnapshot& o) { seen.push_back({e, Of(o.destination)}); }));
  // 100 pixels in 240 ms: 27306 (16.16) a millisecond; at 120 ms 49 pixels on, done at the first step past 240.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ((Rect{100, 50, 299, 149}), seen[0].second);
  EXPECT_EQ((Rect{149, 99, 348, 198}), seen[10].second) << seen[10].first;
  EXPECT_EQ((Rect{200, 150, 399, 249}), seen.back().second);
  LONG x = 0, y = 0;
  ASSERT_EQ(S_OK, overlay->GetOrigin(&x, &y));
  EXPECT_EQ(200, x);
  EXPECT_EQ(150, y);
}

TEST_F(AnimationTest, ADurationOfZeroEndsInOneUpdateAndEmptyRectanglesAreRefused) {
  qz::ComPtr<IQZGraphic> overlay = Overlay(100, 100);
  qz::ComPtr<IQZGraphicAnimation> animation = overlay.As<IQZGraphicAnimation>();
  RECT area{10, 10, 110, 110};
  int steps = 0;
  ASSERT_EQ(S_OK, Drive([&] { return animation->Grow(&area, 3, 0, 0); },
                        [&](int64_t e, const qz::stbkit::OverlaySnapshot&) { steps += e >= 0; }));
  EXPECT_EQ(0, steps) << "no sleep: one update";
  EXPECT_EQ((Rect{10, 10, 109, 109}), Of(Snapshot(0).overlays.back().destination));
  ASSERT_EQ(S_OK, Drive([&] { return animation->Grow(&area, 3, 0, 40000); }, [](int64_t, const auto&) {}));
  EXPECT_EQ((Rect{10, 10, 109, 109}), Of(Snapshot(0).overlays.back().destination)) << "past 32767 ms it ends";
  RECT empty{10, 10, 10, 50};
  EXPECT_EQ(E_INVALIDARG, animation->Grow(&empty, 0, 0, 100));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Checking Parameter"));
  // A direction above 7: nothing moves, the flag is set.
  ASSERT_EQ(S_OK, animation->Shrink(&area, 8, 0, 100));
  EXPECT_TRUE(Snapshot(0).overlays.back().shown);
}

TEST_F(AnimationTest, TheClassIsNormalAgainAfterTwoOverlappingAnimations) {
  qz::ComPtr<IQZGraphic> a = Overlay(100, 100), b = Overlay(100, 100);
  ASSERT_EQ(NORMAL_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
  RECT ra{0, 0, 100, 100}, rb{200, 0, 300, 100};
  std::atomic<int> done{0};
  std::thread first([&] {
    EXPECT_EQ(S_OK, a.As<IQZGraphicAnimation>()->Grow(&ra, 4, 0, 240));
    ++done;
  });
  ASSERT_TRUE(clock_.WaitForTimedWaiters(baseline_ + 1));
  std::thread second([&] {
    EXPECT_EQ(S_OK, b.As<IQZGraphicAnimation>()->Grow(&rb, 4, 0, 480));
    ++done;
  });
  ASSERT_TRUE(clock_.WaitForTimedWaiters(baseline_ + 2));
  EXPECT_EQ(HIGH_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
  while (done < 2) {
    ASSERT_TRUE(qz::testing::WaitUntil([&] {
      return done == 2 || clock_.WaitForTimedWaiters(baseline_ + 2 - static_cast<size_t>(done.load()),
                                                     std::chrono::milliseconds(5));
    }));
    if (done == 1) {
      EXPECT_EQ(HIGH_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess())) << "the second still runs";
    }
    clock_.Advance(kStep);
  }
  first.join();
  second.join();
  EXPECT_EQ(NORMAL_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
}

}  // namespace
