// A resize transition of three scroll buffers on the card (the grid's header, body and background), made as the
// grid makes it: each step holds the body's updates, moves the three views with TransitionViewSize and releases
// the body. The frames the board composes at every field show the three at one and the same step.
#include "stbcardtest.h"

#include "base/utf.h"
#include "ddraw/framefiles.h"

#include <algorithm>
#include <array>
#include <limits>
#include <filesystem>
#include <string>

using namespace stbtest;

namespace {

constexpr auto kField = std::chrono::nanoseconds(16683333);  // 1001/60 ms

struct Part {
  const char* name;
  LONG surfaceLines;  // the buffer's height
  LONG offset;        // the view's top below the grid's top
  LONG lines;         // the view's height
  DWORD color;
};
constexpr std::array<Part, 3> kParts{{{"header", 100, 0, 40, 0xFFC03030u},
                                      {"body", 400, 40, 200, 0xFF30C030u},
                                      {"background", 100, 240, 40, 0xFF3030C0u}}};
constexpr int kSteps = 10;

// The view of a part at a step: the grid moves down and right and narrows.
RECT ViewAt(const Part& p, int step) {
  const LONG left = 16 * step, top = 60 + 8 * step, width = 720 - 32 * step;
  return RECT{left, top + p.offset, left + width, top + p.offset + p.lines};
}

bool Near(DWORD a, DWORD b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -2 || d > 2) return false;
  }
  return true;
}

// Where each part's colour lies in the frame: its bounding rectangle (right and bottom exclusive).
std::array<RECT, 3> Placed(const qz::ddraw::Frame& f) {
  std::array<RECT, 3> boxes;
  boxes.fill(RECT{std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::max(), -1, -1});
  for (DWORD y = 0; y < f.height; ++y) {
    for (DWORD x = 0; x < f.width; ++x) {
      const DWORD px = f.At(x, y);
      for (size_t i = 0; i < kParts.size(); ++i) {
        if (!Near(px, kParts[i].color)) continue;
        RECT& b = boxes[i];
        b.left = std::min(b.left, static_cast<LONG>(x));
        b.top = std::min(b.top, static_cast<LONG>(y));
        b.right = std::max(b.right, static_cast<LONG>(x) + 1);
        b.bottom = std::max(b.bottom, static_cast<LONG>(y) + 1);
      }
    }
  }
  return boxes;
}

std::string Text(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

class ResizeTransitionTest : public CardTest {
 protected:
  void TearDown() override {
    for (auto& g : made_) Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(g.Get());
    made_.clear();
    CardTest::TearDown();
  }
  std::vector<qz::ComPtr<IQZGraphic>> made_;
};

TEST_F(ResizeTransitionTest, HeaderBodyAndBackgroundMoveTogetherInEveryFrame) {
  ASSERT_EQ(S_OK, BringUp());
  std::array<qz::ComPtr<IQZGraphicScroll2>, 3> buffers;
  for (size_t i = 0; i < kParts.size(); ++i) {
    qz::ComPtr<IQZGraphic> g;
    ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&g));
    made_.push_back(g);
    ASSERT_EQ(S_OK, g->Create(720, kParts[i].surfaceLines, nullptr));
    ASSERT_EQ(S_OK, g->Clear(0, 0, 720, kParts[i].surfaceLines, kParts[i].color));
    buffers[i] = g.As<IQZGraphicScroll2>();
    ASSERT_EQ(S_OK, buffers[i]->SetViewSize(ViewAt(kParts[i], 0), -1, 0, nullptr));
    ASSERT_EQ(S_OK, g.As<IQZShowHide>()->Show());
  }
  IQZGraphicScroll2* body = buffers[1].Get();
  const auto expectAt = [&](const qz::ddraw::Frame& f, int step, const std::string& when) {
    const std::array<RECT, 3> placed = Placed(f);
    for (size_t i = 0; i < kParts.size(); ++i) {
      const RECT want = ViewAt(kParts[i], step);
      EXPECT_EQ(Text(want), Text(placed[i])) << kParts[i].name << " " << when << ", step " << step;
    }
  };
  clock_.Advance(kField);
  expectAt(qz::stbkit::ComposeFrame(0), 0, "before the transition");

  std::filesystem::create_directories(QZSTBCARD_TEST_OUTPUT_DIR);
  for (int step = 1; step <= kSteps; ++step) {
    ASSERT_EQ(S_OK, body->SuspendUpdates(1));
    for (size_t i = 0; i < kParts.size(); ++i) {
      ASSERT_EQ(S_OK, buffers[i]->TransitionViewSize(ViewAt(kParts[i], step), -1, 0, nullptr)) << kParts[i].name;
    }
    ASSERT_EQ(S_OK, body->SuspendUpdates(0));
    for (int field = 0; field < 2; ++field) {
      clock_.Advance(kField);
      const qz::ddraw::Frame f = qz::stbkit::ComposeFrame(0);
      expectAt(f, step, "field " + std::to_string(field));
      if (step == kSteps / 2 && field == 0) {
        EXPECT_EQ(S_OK, qz::ddraw::WriteFramePng(
                            f, qz::ToUtf16(std::string(QZSTBCARD_TEST_OUTPUT_DIR) + "/qzstbcard_resize_transition.png")));
      }
    }
  }
}

}  // namespace
