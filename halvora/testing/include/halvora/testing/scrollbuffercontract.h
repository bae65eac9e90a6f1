// What the grid director relies on from a hardware scroll buffer, as a typed test suite: the scroll-buffer double
// of scrollbufferdouble.h runs it, and so does the card's overlay (QZSTBCard). The suite installs a virtual clock
// and makes one environment object of the type it is instantiated with, which holds what the buffers need:
//
//   struct DoubleBuffers {
//     explicit DoubleBuffers(qz::VirtualClock& clock);
//     qz::ComPtr<IQZGraphicScroll2> Make(LONG width, LONG height);  // a created, empty buffer surface
//     qz::ComPtr<IQZGraphic> MakeGraphic(RECT rc, DWORD color);      // a strip to append, filled
//     void Run(std::chrono::milliseconds);  // moves the clock on, in steps the buffers follow
//     static constexpr LONG kBufferLines;   // the buffer surface's height (720 wide)
//     static constexpr LONG kViewLines;     // a short view's height (the header's), at most 50
//     static constexpr LONG kLongStrip;     // a long strip; the buffer must be able to take it behind a 40-line one
//     static constexpr LONG kRoom;          // lines a buffer takes in ahead of where its scroll is (0: none)
//     static constexpr LONG kHeardAt;       // lines the scroll has moved past a strip's first line when its
//                                           // sink hears Notify
//     static constexpr double kSlackMs;     // how late a notification may be heard (the clock's step)
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Double, ScrollBufferContract, ::testing::Types<DoubleBuffers>);
//
// Shared by both: the arguments Append checks; the speed pair's rate (speed 6: three lines every two fields of
// 1001/60 ms); notifications in buffer order, each when the scroll has moved the buffer's kHeardAt lines past
// its strip's first line; a standing buffer notifies nothing, not even of a strip at the line it stands on, until
// it starts; a stop answer stops the scroll until Scroll(1); GetBufferQueueLines counts the appended lines that the
// buffer has not taken in yet (whole strips, while they fit into its room ahead of the view); ClearBufferQueue
// drops the queue with its notifications; as a sink a buffer starts for a cookie it holds; and in a header and
// body pair the grid hears a header strip scroll into the body (once the header buffer has notified it before)
// and the header buffer stops at its strip, also at the first set, whose header strip lies at the line where
// both buffers stand: the header buffer waits for the body's scroll to come up to it.
//
// Header-only.
#pragma once

#include "base/clock.h"
#include "com/object.h"
#include "idl/halvora.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
    double ms;
  };
  HRESULT Notify(DWORD cookie, LONG* pbStop) override {
    if (!pbStop) return E_POINTER;
    std::lock_guard lock(mutex_);
    heard_.push_back({"top", cookie, static_cast<double>(qz::MonotonicNanos()) / 1e6});
    *pbStop = stops_.count(cookie) ? 1 : 0;
    return S_OK;
  }
  HRESULT NotifyHeaderScrollIn(DWORD cookie) override {
    std::lock_guard lock(mutex_);
    heard_.push_back({"in", cookie, static_cast<double>(qz::MonotonicNanos()) / 1e6});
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
  // What was heard of one kind ("in" or "top"), as kind and cookie: "top1".
  std::vector<std::string> Of(const std::string& what) const {
    std::vector<std::string> out;
    for (const Heard& h : Log())
      if (h.what == what) out.push_back(h.what + std::to_string(h.cookie));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;  // guarded by mutex_
  std::set<DWORD> stops_;     // guarded by mutex_
};

template <class T>
class ScrollBufferContract : public ::testing::Test {
 protected:
  static constexpr LONG kWidth = 720;
  static constexpr RECT kView{0, 300, kWidth, 300 + T::kViewLines};
  static constexpr RECT kBodyView{0, 340, kWidth, 460};  // 120 lines: a tall view
  static constexpr LONG kBodyLines = 480;
  static constexpr LONG kSpeed = 6;
  // Speed 6 moves the view three lines every two fields; a field is 1001/60 ms.
  static constexpr double kLinesPerSecond = 3.0 / 2.0 * 60000.0 / 1001.0;
  static constexpr LONG kStrip = 40;  // a header strip or a row
  static constexpr LONG kMid = 200;

  qz::ComPtr<IQZGraphicScroll2> MadeBuffer(RECT view = kView, LONG lines = T::kBufferLines) {
    qz::ComPtr<IQZGraphicScroll2> buffer = env_.Make(kWidth, lines);
    EXPECT_TRUE(buffer);
    if (!buffer) return buffer;
    EXPECT_EQ(S_OK, buffer->SetViewSize(view, -1, 0, nullptr));
    EXPECT_EQ(S_OK, buffer->SetScrollSpeed(kSpeed));
    return buffer;
  }
  qz::ComPtr<IQZGraphic> Strip(LONG lines, DWORD color) {
    return env_.MakeGraphic(RECT{0, 300, kWidth, 300 + lines}, color);
  }
  LONG Queue(IQZGraphicScroll* b) {
    LONG n = -1;
    EXPECT_EQ(S_OK, b->GetBufferQueueLines(&n));
    return n;
  }
  void Run(std::chrono::milliseconds ms) { env_.Run(ms); }
  // Runs for the time the scroll takes for `lines`, and a field more.
  void RunLines(LONG lines) {
    env_.Run(std::chrono::milliseconds(static_cast<int64_t>(std::ceil(MsFor(lines))) + 17));
  }
  static double MsFor(LONG lines) { return lines * 1000.0 / kLinesPerSecond; }
  double NowMs() const { return static_cast<double>(qz::MonotonicNanos()) / 1e6; }
  // The lines of the strips (appended in this order) that a buffer has not taken in yet once its scroll has
  // moved `moved` lines: it takes whole strips, in order, while they fit into its room ahead of the scroll.
  static LONG Untaken(std::initializer_list<LONG> strips, LONG moved) {
    LONG start = 0, untaken = 0;
    bool taking = true;
    for (LONG n : strips) {
      taking = taking && start + n <= moved + T::kRoom;
      if (!taking) untaken += n;
      start += n;
    }
    return untaken;
  }
  // Whether the sink heard `what` of `cookie` `lines` after `from`, within the environment's slack.
  static void ExpectHeardAt(const ScrollContractSink::Heard& h, const std::string& what, DWORD cookie, double from,
                            LONG lines) {
    EXPECT_EQ(what, h.what);
    EXPECT_EQ(cookie, h.cookie);
    const double at = MsFor(lines);
    EXPECT_NEAR(at, h.ms - from, T::kSlackMs + at * 0.001) << what << cookie << " after " << lines << " lines";
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  T env_{clock_};
};
TYPED_TEST_SUITE_P(ScrollBufferContract);

TYPED_TEST_P(ScrollBufferContract, AppendChecksItsArgumentsAndQueuesTheGraphicsLines) {
  using T = TypeParam;
  auto buffer = this->MadeBuffer();
  ASSERT_TRUE(buffer);
  qz::ComPtr<ScrollContractSink> sink;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&sink));
  auto strip = this->Strip(40, 0xFF112233u);
  EXPECT_EQ(E_POINTER, buffer->Append(nullptr, 0, nullptr));
  EXPECT_EQ(E_POINTER, buffer->Append(strip.Get(), 7, nullptr)) << "a cookie without a sink";
  EXPECT_EQ(E_POINTER, buffer->Append(strip.Get(), 0, sink.Get())) << "a sink without a cookie";
  EXPECT_EQ(E_POINTER, buffer->GetBufferQueueLines(nullptr));
  EXPECT_EQ(0, this->Queue(buffer.Get()));
  EXPECT_EQ(S_OK, buffer->Append(strip.Get(), 7, sink.Get()));
  EXPECT_EQ(E_INVALIDARG, buffer->Append(strip.Get(), 7, sink.Get())) << "the cookie is still pending";
  EXPECT_EQ(S_OK, buffer->Append(this->Strip(20, 0xFF445566u).Get(), 0, nullptr));
  const LONG queued = this->Queue(buffer.Get());
  EXPECT_LE(this->Untaken({40, 20}, 0), queued);
  EXPECT_GE(60, queued);
  // Standing still: the buffer takes in what fits ahead of its scroll and nothing moves; nothing is heard, not
  // even of the strip at the line the scroll stands on.
  this->Run(std::chrono::seconds(5));
  EXPECT_EQ(this->Untaken({40, 20}, 0), this->Queue(buffer.Get()));
  this->Run(std::chrono::seconds(5));
  EXPECT_EQ(this->Untaken({40, 20}, 0), this->Queue(buffer.Get()));
  EXPECT_TRUE(sink->Log().empty());
  // Started, it hears that strip once the scroll has moved kHeardAt lines.
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->RunLines(T::kHeardAt);
  EXPECT_EQ((std::vector<std::string>{"top7"}), sink->Of("top"));
}

TYPED_TEST_P(ScrollBufferContract, ScrollMovesAtTheSpeedsRateAndEachCookieIsHeardInBufferOrder) {
  using T = TypeParam;
  auto buffer = this->MadeBuffer();
  ASSERT_TRUE(buffer);
  qz::ComPtr<ScrollContractSink> sink;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&sink));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(40, 0xFF000001u).Get(), 1, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(T::kLongStrip, 0xFF000002u).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(40, 0xFF000003u).Get(), 3, sink.Get()));
  const double start = this->NowMs();
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->RunLines(40 + T::kLongStrip + 40 + T::kHeardAt);
  // Strip 1 begins at line 0, strip 3 at line 40 + the long strip: each is heard once the scroll has moved
  // kHeardAt lines past it.
  std::vector<ScrollContractSink::Heard> tops;
  for (const auto& h : sink->Log())
    if (h.what == "top") tops.push_back(h);
  ASSERT_EQ(2u, tops.size());
  this->ExpectHeardAt(tops[0], "top", 1, start, T::kHeardAt);
  this->ExpectHeardAt(tops[1], "top", 3, start, 40 + T::kLongStrip + T::kHeardAt);
  // A scroll-in that a buffer reports to a strip's own sink comes as the scroll comes to the strip.
  for (const auto& h : sink->Log()) {
    if (h.what != "in") continue;
    this->ExpectHeardAt(h, "in", h.cookie, start, h.cookie == 1 ? 0 : 40 + T::kLongStrip);
  }
  // Every strip has been taken in.
  EXPECT_EQ(0, this->Queue(buffer.Get()));
}

TYPED_TEST_P(ScrollBufferContract, AStopAnswerStopsTheScrollUntilItIsStartedAgain) {
  using T = TypeParam;
  auto buffer = this->MadeBuffer();
  ASSERT_TRUE(buffer);
  qz::ComPtr<ScrollContractSink> sink;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&sink));
  sink->StopAt(1);
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(40, 0xFF000009u).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(40, 0xFF000001u).Get(), 1, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(this->kMid, 0xFF000002u).Get(), 2, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->Run(std::chrono::seconds(10));
  EXPECT_EQ((std::vector<std::string>{"top1"}), sink->Of("top")) << "stopped at strip 1";
  const LONG held = this->Queue(buffer.Get());
  EXPECT_EQ(this->Untaken({40, 40, this->kMid}, 40 + T::kHeardAt), held);
  this->Run(std::chrono::seconds(10));
  EXPECT_EQ(held, this->Queue(buffer.Get()));
  EXPECT_EQ((std::vector<std::string>{"top1"}), sink->Of("top")) << "still standing: strip 2 is 40 lines on";
  const double restart = this->NowMs();
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->RunLines(this->kMid + 40);
  EXPECT_EQ((std::vector<std::string>{"top1", "top2"}), sink->Of("top"));
  ASSERT_FALSE(sink->Log().empty());
  this->ExpectHeardAt(sink->Log().back(), "top", 2, restart, 40);
  EXPECT_EQ(0, this->Queue(buffer.Get()));
}

TYPED_TEST_P(ScrollBufferContract, ClearingTheQueueDropsWhatWasNotShownWithItsNotifications) {
  auto buffer = this->MadeBuffer();
  ASSERT_TRUE(buffer);
  qz::ComPtr<ScrollContractSink> sink;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&sink));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(40, 0xFF000009u).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(40, 0xFF000001u).Get(), 1, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(this->Strip(40, 0xFF000002u).Get(), 2, sink.Get()));
  EXPECT_EQ(S_OK, buffer->ClearBufferQueue());
  EXPECT_EQ(0, this->Queue(buffer.Get()));
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  this->Run(std::chrono::seconds(10));
  EXPECT_TRUE(sink->Log().empty());
  // The cookies are free again.
  EXPECT_EQ(S_OK, buffer->Append(this->Strip(40, 0xFF000001u).Get(), 1, sink.Get()));
}

TYPED_TEST_P(ScrollBufferContract, AsAnotherBuffersSinkItStartsForACookieItHolds) {
  using T = TypeParam;
  auto header = this->MadeBuffer();
  ASSERT_TRUE(header);
  qz::ComPtr<ScrollContractSink> grid;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&grid));
  grid->StopAt(5);
  ASSERT_EQ(S_OK, header->Append(this->Strip(40, 0xFF000009u).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, header->Append(this->Strip(40, 0xFF000005u).Get(), 5, grid.Get()));
  auto as_sink = header.template As<IQZEventScrollNotification>();
  ASSERT_TRUE(as_sink);
  LONG stop = 7;
  EXPECT_EQ(S_OK, as_sink->Notify(99, &stop)) << "a cookie the buffer does not hold";
  EXPECT_EQ(0, stop);
  this->Run(std::chrono::seconds(5));
  EXPECT_TRUE(grid->Of("top").empty()) << "and it did not start";
  EXPECT_EQ(this->Untaken({40, 40}, 0), this->Queue(header.Get()));
  const double started = this->NowMs();
  EXPECT_EQ(S_OK, as_sink->Notify(5, &stop));
  EXPECT_EQ(0, stop);
  this->RunLines(40 + T::kHeardAt + 40);
  EXPECT_EQ(0, this->Queue(header.Get()));
  EXPECT_EQ((std::vector<std::string>{"top5"}), grid->Of("top")) << "its own strip reached and the grid stopped it";
  ASSERT_FALSE(grid->Log().empty());
  this->ExpectHeardAt(grid->Log().back(), "top", 5, started, 40 + T::kHeardAt);
}

TYPED_TEST_P(ScrollBufferContract, AHeaderStripScrollsIntoTheBodyAndTheHeaderBufferStopsAtIt) {
  auto header = this->MadeBuffer();
  auto body = this->MadeBuffer(this->kBodyView, this->kBodyLines);
  ASSERT_TRUE(header && body);
  // A fresh pair: no header sink is left from an earlier scroll.
  ASSERT_EQ(S_OK, header->ClearBufferQueue());
  qz::ComPtr<ScrollContractSink> grid;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&grid));
  grid->StopAt(1);
  grid->StopAt(2);
  auto header_sink = header.template As<IQZEventScrollNotification>();
  ASSERT_TRUE(header_sink);
  // Both begin with a strip without a cookie; then two sets, each a header strip (in both buffers under one
  // cookie, the header buffer the body's sink) and two rows.
  ASSERT_EQ(S_OK, header->Append(this->Strip(40, 0xFF000009u).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, body->Append(this->Strip(40, 0xFF000009u).Get(), 0, nullptr));
  for (DWORD set : {1u, 2u}) {
    auto strip = this->Strip(40, 0xFF000100u * set);
    ASSERT_EQ(S_OK, header->Append(strip.Get(), set, grid.Get()));
    ASSERT_EQ(S_OK, body->Append(strip.Get(), set, header_sink.Get()));
    for (DWORD row = 1; row <= 2; ++row)
      ASSERT_EQ(S_OK, body->Append(this->Strip(40, 0xFF000100u * set + row).Get(), 0, nullptr));
  }
  ASSERT_EQ(S_OK, body->Scroll(1));
  this->RunLines(400);
  EXPECT_EQ((std::vector<std::string>{"top1", "top2"}), grid->Of("top")) << "the header stopped at each strip";
  // The grid hears the second header scroll into the body, before the header buffer reaches it; the first once
  // a header notification before it named the grid. Nothing else scrolls in.
  const std::vector<std::string> in = grid->Of("in");
  EXPECT_NE(in.end(), std::find(in.begin(), in.end(), "in2"));
  for (const std::string& h : in) EXPECT_TRUE(h == "in1" || h == "in2") << h;
  double in2 = -1, top2 = -1;
  for (const auto& h : grid->Log()) {
    double& at = h.what == "in" ? in2 : top2;
    if (h.cookie == 2 && at < 0) at = h.ms;
  }
  EXPECT_LE(0, in2);
  EXPECT_LE(in2, top2);
  EXPECT_EQ(0, this->Queue(header.Get()));
  EXPECT_EQ(0, this->Queue(body.Get()));
}

// The grid's first set: both buffers stand empty, the header strip goes to the header buffer first (the grid its
// sink) and then to the body (the header buffer its sink), each at the line its buffer stands on. The header
// buffer tells the grid nothing while the body is still being fed; the body's scroll comes to its strip at once
// and starts the header, which then stops at its own strip. A header that told the grid first would have the grid
// take the cookie as done before the body's scroll-in came for it, which then finds the cookie gone.
TYPED_TEST_P(ScrollBufferContract, AtTheFirstSetTheHeaderBufferWaitsForTheBodysScrollToComeToItsStrip) {
  auto header = this->MadeBuffer();
  auto body = this->MadeBuffer(this->kBodyView, this->kBodyLines);
  ASSERT_TRUE(header && body);
  ASSERT_EQ(S_OK, header->ClearBufferQueue());
  qz::ComPtr<ScrollContractSink> grid;
  ASSERT_EQ(S_OK, ScrollContractSink::CreateObject(&grid));
  grid->StopAt(1);
  auto header_sink = header.template As<IQZEventScrollNotification>();
  ASSERT_TRUE(header_sink);
  auto strip = this->Strip(40, 0xFF000100u);
  ASSERT_EQ(S_OK, header->Append(strip.Get(), 1, grid.Get()));
  // However long the body takes to be fed, the header buffer has nothing to say yet.
  this->Run(std::chrono::seconds(5));
  EXPECT_TRUE(grid->Log().empty());
  ASSERT_EQ(S_OK, body->Append(strip.Get(), 1, header_sink.Get()));
  for (DWORD row = 1; row <= 3; ++row)
    ASSERT_EQ(S_OK, body->Append(this->Strip(40, 0xFF000100u + row).Get(), 0, nullptr));
  this->Run(std::chrono::seconds(2));
  EXPECT_TRUE(grid->Log().empty()) << "the body stands too until it is started";
  const double started = this->NowMs();
  ASSERT_EQ(S_OK, body->Scroll(1));
  this->RunLines(200);
  // The header stopped at its strip once, after the body's scroll began; a scroll-in the grid hears comes
  // before it.
  EXPECT_EQ((std::vector<std::string>{"top1"}), grid->Of("top"));
  bool topped = false;
  for (const auto& h : grid->Log()) {
    EXPECT_LE(started, h.ms) << h.what << h.cookie;
    EXPECT_EQ(1u, h.cookie);
    if (h.what == "in") {
      EXPECT_FALSE(topped) << "a scroll-in after the header stopped at its strip";
    }
    topped = topped || h.what == "top";
  }
  EXPECT_EQ(0, this->Queue(header.Get()));
  EXPECT_EQ(0, this->Queue(body.Get()));
}

REGISTER_TYPED_TEST_SUITE_P(ScrollBufferContract, AppendChecksItsArgumentsAndQueuesTheGraphicsLines,
                            ScrollMovesAtTheSpeedsRateAndEachCookieIsHeardInBufferOrder,
                            AStopAnswerStopsTheScrollUntilItIsStartedAgain,
                            ClearingTheQueueDropsWhatWasNotShownWithItsNotifications,
                            AsAnotherBuffersSinkItStartsForACookieItHolds,
                            AHeaderStripScrollsIntoTheBodyAndTheHeaderBufferStopsAtIt,
                            AtTheFirstSetTheHeaderBufferWaitsForTheBodysScrollToComeToItsStrip);

}  // namespace qz::testing
