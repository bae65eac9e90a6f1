// What the grid director relies on from a hardware scroll buffer, as a typed test suite: the scroll-buffer double
// of scrollbufferdouble.h runs it now, and the card's own scroll buffer runs it too. The suite runs on a virtual
// clock that it installs itself; it is instantiated with a traits type:
//
//   struct DoubleBuffer {
//     static qz::ComPtr<IQZGraphicScroll2> Make(LONG width, LONG height);  // a created, empty buffer surface
//     static qz::ComPtr<IQZGraphic> MakeGraphic(RECT rc, DWORD color);      // a strip to append, filled
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Double, ScrollBufferContract, ::testing::Types<DoubleBuffer>);
//
// Header-only.
#pragma once

#include "base/clock.h"
#include "com/object.h"
#include "idl/halvora.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qz::testing {

// A sink that records what reaches it, with the monotonic time in milliseconds, and answers a stop for the
// cookies it is told to.
class ScrollContractSink : public qz::ComClass<ScrollContractSink, IQZEventScrollNotification2> {
 public:
  struct Heard {
    std::string what;  // "in" (NotifyHeaderScrollIn) or "top" (Notify)
    DWORD cookie;
    uint64_t ms;
  };
  HRESULT Notify(DWORD cookie, LONG* pbStop) override {
    if (!pbStop) return E_POINTER;
    std::lock_guard lock(mutex_);
    heard_.push_back({"top", cookie, qz::MonotonicNanos() / 1000000});
    *pbStop = stops_.count(cookie) ? 1 : 0;
    return S_OK;
  }
  HRESULT NotifyHeaderScrollIn(DWORD cookie) override {
    std::lock_guard lock(mutex_);
    heard_.push_back({"in", cookie, qz::MonotonicNanos() / 1000000});
    return S_OK;
  }
  void StopAt(DWORD cookie) {
    std::lock_guard lock(mutex_);
    stops_.insert(cookie);
  }
  std::vector<Heard> Log() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;  // guarded by mutex_
  std::set<DWORD> stops_;     // guarded by mutex_
};

template <class T>
class ScrollBufferContract : public ::testing::Test {
 protected:
  static constexpr RECT kView{0, 300, 720, 340};  // 40 lines
  static constexpr LONG kSpeed = 6;               // 39960 lines per 1000 s

  qz::ComPtr<IQZGraphicScroll2> MadeBuffer() {
    qz::ComPtr<IQZGraphicScroll2> buffer = T::Make(720, 100);
    EXPECT_TRUE(buffer);
    if (!buffer) return buffer;
    EXPECT_EQ(S_OK, buffer->SetViewSize(kView, -1, 0, nullptr));
    EXPECT_EQ(S_OK, buffer->SetScrollSpeed(kSpeed));
    return buffer;
  }
  qz::ComPtr<IQZGraphic> Strip(LONG top, LONG lines, DWORD color) {
    return T::MakeGraphic(RECT{0, top, 720, top + lines}, color);
  }
  LONG Queue(IQZGraphicScroll* b) {
    LONG n = -1;
    EXPECT_EQ(S_OK, b->GetBufferQueueLines(&n));
    return n;
  }
  void Run(std::chrono::milliseconds ms) { clock_.Advance(ms); }
  uint64_t NowMs() const { return qz::MonotonicNanos() / 1000000; }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
};
TYPED_TEST_SUITE_P(ScrollBufferContract);

TYPED_TEST_P(ScrollBufferContract, AppendChecksItsArgumentsAndQueuesTheGraphicsLines) {
  auto buffer = this->MadeBuffer();
  ASSERT_TRUE(buffer);
  qz::ComPtr<ScrollContractSink> sink;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&sink));
  auto strip = this->Strip(300, 40, 0xFF112233u);
  EXPECT_EQ(E_POINTER, buffer->Append(nullptr, 0, nullptr));
  EXPECT_EQ(E_POINTER, buffer->Append(strip.Get(), 7, nullptr)) << "a cookie without a sink";
  EXPECT_EQ(E_POINTER, buffer->Append(strip.Get(), 0, sink.Get())) << "a sink without a cookie";
  EXPECT_EQ(E_POINTER, buffer->GetBufferQueueLines(nullptr));
  EXPECT_EQ(0, this->Queue(buffer.Get()));
  EXPECT_EQ(S_OK, buffer->Append(strip.Get(), 7, sink.Get()));
  EXPECT_EQ(E_INVALIDARG, buffer->Append(strip.Get(), 7, sink.Get())) << "the cookie is still pending";
  EXPECT_EQ(S_OK, buffer->Append(this->Strip(340, 20, 0xFF445566u).Get(), 0, nullptr));
  EXPECT_EQ(60, this->Queue(buffer.Get()));
  // Standing still: nothing moves and nothing is heard.
  this->Run(std::chrono::seconds(5));
  EXPECT_EQ(60, this->Queue(buffer.Get()));
  EXPECT_TRUE(sink->Log().empty());
}

TYPED_TEST_P(ScrollBufferContract, ScrollMovesAtTheSpeedsRateAndEachCookieIsHeardAsItEntersAndAtTheTop) {
  auto buffer = this->MadeBuffer();
  ASSERT_TRUE(buffer);
  qz::ComPtr<ScrollContractSink> sink;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&sink));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(300, 40, 0xFF000001u).Get(), 1, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(300, 400, 0xFF000002u).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(300, 40, 0xFF000003u).Get(), 3, sink.Get()));
  const uint64_t start = this->NowMs();
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->Run(std::chrono::seconds(20));
  // At 39.96 lines a second: strip 1 is at the top after 40 lines, strip 3 enters after 440 and is at the top
  // after 480 lines.
  const auto heard = sink->Log();
  struct Expected {
    std::string what;
    DWORD cookie;
    uint64_t lines;
  };
  const Expected expected[] = {{"in", 1, 0}, {"top", 1, 40}, {"in", 3, 440}, {"top", 3, 480}};
  ASSERT_EQ(std::size(expected), heard.size());
  for (size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].what, heard[i].what);
    EXPECT_EQ(expected[i].cookie, heard[i].cookie);
    const double at = static_cast<double>(expected[i].lines) * 1e6 / 39960.0;
    EXPECT_NEAR(at, static_cast<double>(heard[i].ms - start), 1 + at * 0.001);
  }
  // The whole tape has entered the view.
  EXPECT_EQ(0, this->Queue(buffer.Get()));
}

TYPED_TEST_P(ScrollBufferContract, AStopAnswerStopsTheScrollUntilItIsStartedAgain) {
  auto buffer = this->MadeBuffer();
  ASSERT_TRUE(buffer);
  qz::ComPtr<ScrollContractSink> sink;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&sink));
  sink->StopAt(1);
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(300, 40, 0xFF000001u).Get(), 1, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(300, 200, 0xFF000002u).Get(), 2, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->Run(std::chrono::seconds(10));
  const LONG held = this->Queue(buffer.Get());
  EXPECT_EQ(200, held) << "stopped with strip 1 at the top";
  this->Run(std::chrono::seconds(10));
  EXPECT_EQ(held, this->Queue(buffer.Get()));
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->Run(std::chrono::seconds(10));
  EXPECT_LT(this->Queue(buffer.Get()), held);
  std::vector<std::string> order;
  for (const auto& h : sink->Log()) order.push_back(h.what + std::to_string(h.cookie));
  EXPECT_EQ((std::vector<std::string>{"in1", "top1", "in2", "top2"}), order);
}

TYPED_TEST_P(ScrollBufferContract, ClearingTheQueueDropsWhatWasNotShownWithItsNotifications) {
  auto buffer = this->MadeBuffer();
  ASSERT_TRUE(buffer);
  qz::ComPtr<ScrollContractSink> sink;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&sink));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(300, 40, 0xFF000001u).Get(), 1, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(300, 40, 0xFF000002u).Get(), 2, sink.Get()));
  EXPECT_EQ(S_OK, buffer->ClearBufferQueue());
  EXPECT_EQ(0, this->Queue(buffer.Get()));
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->Run(std::chrono::seconds(10));
  EXPECT_TRUE(sink->Log().empty());
  // The cookies are free again.
  EXPECT_EQ(S_OK, buffer->Append(this->Strip(300, 40, 0xFF000001u).Get(), 1, sink.Get()));
}

TYPED_TEST_P(ScrollBufferContract, AsAnotherBuffersSinkItStartsForACookieItHolds) {
  auto header = this->MadeBuffer();
  ASSERT_TRUE(header);
  qz::ComPtr<ScrollContractSink> grid;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&grid));
  grid->StopAt(5);
  ASSERT_EQ(S_OK, header->Append(this->Strip(300, 40, 0xFF000005u).Get(), 5, grid.Get()));
  auto as_sink = header.template As<IQZEventScrollNotification>();
  ASSERT_TRUE(as_sink);
  LONG stop = 7;
  EXPECT_EQ(S_OK, as_sink->Notify(99, &stop)) << "a cookie the buffer does not hold";
  EXPECT_EQ(0, stop);
  this->Run(std::chrono::seconds(5));
  EXPECT_EQ(40, this->Queue(header.Get())) << "and it did not start";
  EXPECT_EQ(S_OK, as_sink->Notify(5, &stop));
  EXPECT_EQ(0, stop);
  this->Run(std::chrono::seconds(5));
  EXPECT_EQ(0, this->Queue(header.Get()));
  ASSERT_FALSE(grid->Log().empty());
  EXPECT_EQ("top", grid->Log().back().what) << "its own strip reached the top and the grid stopped it";
}

REGISTER_TYPED_TEST_SUITE_P(ScrollBufferContract, AppendChecksItsArgumentsAndQueuesTheGraphicsLines,
                            ScrollMovesAtTheSpeedsRateAndEachCookieIsHeardAsItEntersAndAtTheTop,
                            AStopAnswerStopsTheScrollUntilItIsStartedAgain,
                            ClearingTheQueueDropsWhatWasNotShownWithItsNotifications,
                            AsAnotherBuffersSinkItStartsForACookieItHolds);

}  // namespace qz::testing
