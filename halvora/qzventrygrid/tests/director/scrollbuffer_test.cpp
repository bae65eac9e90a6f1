// The scroll-buffer double keeps the contract the grid director relies on from the card's scroll buffers
// (halvora/testing/scrollbuffercontract.h), and shows what it renders.
#include "halvora/testing/scrollbuffercontract.h"
#include "halvora/testing/scrollbufferdouble.h"

#include <gtest/gtest.h>

namespace {

using qz::testing::ScrollBufferDouble;

struct DoubleBuffer {
  static qz::ComPtr<IQZGraphicScroll2> Make(LONG width, LONG height) {
    qz::ComPtr<ScrollBufferDouble> buffer;
    EXPECT_EQ(S_OK, ScrollBufferDouble::CreateObject(&buffer));
    EXPECT_EQ(S_OK, buffer->Create(width, height, nullptr));
    return buffer.As<IQZGraphicScroll2>();
  }
  static qz::ComPtr<IQZGraphic> MakeGraphic(RECT rc, DWORD color) {
    qz::ComPtr<ScrollBufferDouble> g;
    EXPECT_EQ(S_OK, ScrollBufferDouble::CreateObject(&g));
    EXPECT_EQ(S_OK, g->Create(rc.right - rc.left, rc.bottom - rc.top, nullptr));
    EXPECT_EQ(S_OK, g->SetOrigin(rc.left, rc.top));
    EXPECT_EQ(S_OK, g->Clear(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, color));
    return g.As<IQZGraphic>();
  }
};

// The double for the contract: the clock moves in one jump (the double delivers each notification at its
// exact time), a strip is taken in only as it enters the view, and Notify is heard at the view's top. The
// double's own speeds are the grid's default rates; the contract's rate is the hardware's speed pair.
struct DoubleBuffers {
  static constexpr LONG kBufferLines = 100;
  static constexpr LONG kViewLines = 40;
  static constexpr LONG kLongStrip = 400;
  static constexpr LONG kRoom = 0;
  static constexpr LONG kHeardAt = kViewLines;
  static constexpr double kSlackMs = 1;

  explicit DoubleBuffers(qz::VirtualClock& clock) : clock_(clock) {}
  qz::ComPtr<IQZGraphicScroll2> Make(LONG width, LONG height) {
    qz::ComPtr<IQZGraphicScroll2> buffer = DoubleBuffer::Make(width, height);
    if (buffer) static_cast<ScrollBufferDouble*>(buffer.Get())->SetRate(89910);  // speed 6: 3 lines / 2 fields
    return buffer;
  }
  qz::ComPtr<IQZGraphic> MakeGraphic(RECT rc, DWORD color) { return DoubleBuffer::MakeGraphic(rc, color); }
  void Run(std::chrono::milliseconds ms) { clock_.Advance(ms); }

  qz::VirtualClock& clock_;
};
}  // namespace

namespace qz::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Double, ScrollBufferContract, ::testing::Types<DoubleBuffers>);
}  // namespace qz::testing

namespace {

TEST(ScrollBufferDoubleTest, TheViewShowsTheTapeLinesThatHaveEnteredItAtTheRateTheTestSets) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource source(clock);
  qz::ComPtr<IQZGraphicScroll2> buffer = DoubleBuffer::Make(4, 100);
  auto* b = static_cast<ScrollBufferDouble*>(buffer.Get());
  ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 0, 4, 10}, -1, 0, nullptr));
  b->SetRate(10000);  // 10 lines a second
  ASSERT_EQ(S_OK, buffer->Append(DoubleBuffer::MakeGraphic(RECT{0, 0, 4, 6}, 0xFF0000AAu).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(DoubleBuffer::MakeGraphic(RECT{0, 0, 4, 6}, 0xFF0000BBu).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  clock.Advance(std::chrono::milliseconds(800));  // 8 lines in: rows 2..9 show tape lines 0..7
  const auto frame = b->RenderView();
  ASSERT_EQ(40u, frame.size());
  const DWORD expected[10] = {0, 0, 0xFF0000AAu, 0xFF0000AAu, 0xFF0000AAu, 0xFF0000AAu, 0xFF0000AAu, 0xFF0000AAu,
                              0xFF0000BBu, 0xFF0000BBu};
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(expected[row], frame[size_t(row) * 4]) << "row " << row;
  }
  EXPECT_EQ(8, b->Position());
  EXPECT_EQ((std::vector<std::string>{"Create 4 100", "SetViewSize 0 0 4 10", "Append 0 6", "Append 0 6", "Scroll 1"}),
            b->Calls().Calls());
}

}  // namespace
