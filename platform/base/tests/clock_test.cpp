// The time source: the virtual clock's two time lines, the Win32 readers over the source in force, and the
// order in which an advance meets the deadlines of its listeners.
#include "base/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kStart = 133000000000000000ull;  // a FILETIME in 2022

// A listener with fixed deadlines that records the times at which it was told they had come.
class RecordingListener : public qz::ClockListener {
 public:
  explicit RecordingListener(std::vector<uint64_t> deadlines) : pending_(std::move(deadlines)) {
    std::sort(pending_.begin(), pending_.end());
    qz::AddClockListener(this);
  }
  ~RecordingListener() override { qz::RemoveClockListener(this); }

  uint64_t NextDeadline() override { return pending_.empty() ? qz::kNoDeadline : pending_.front(); }
  void TimeReached(uint64_t now) override {
    EXPECT_EQ(now, qz::MonotonicNanos());  // the clock reads the deadline's time while it is handled
    while (!pending_.empty() && pending_.front() <= now) {
      met_.push_back(now);
      pending_.erase(pending_.begin());
    }
  }
  void WallClockStepped() override { ++steps_; }
  void SourceChanged() override { ++source_changes_; }
  size_t TimedWaiters() override { return 0; }

  std::vector<uint64_t> pending_;
  std::vector<uint64_t> met_;
  int steps_ = 0;
  int source_changes_ = 0;
};

}  // namespace

TEST(Clock, VirtualClockMovesOnlyWhenAdvanced) {
  qz::VirtualClock clock(qz::TicksToFileTime(kStart));
  qz::ScopedTimeSource use(clock);
  const uint64_t mono = qz::MonotonicNanos();
  const ULONGLONG ticks = GetTickCount64();
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  EXPECT_EQ(10000000, frequency.QuadPart);
  EXPECT_EQ(kStart, qz::FileTimeToTicks(qz::CurrentFileTime()));

  clock.Advance(1500ms);
  EXPECT_EQ(mono + 1500000000ull, qz::MonotonicNanos());
  EXPECT_EQ(ticks + 1500, GetTickCount64());
  EXPECT_EQ(static_cast<DWORD>(ticks + 1500), GetTickCount());
  LARGE_INTEGER later;
  QueryPerformanceCounter(&later);
  EXPECT_EQ(15000000, later.QuadPart - counter.QuadPart);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  EXPECT_EQ(kStart + 15000000, qz::FileTimeToTicks(ft));

  // Small steps add up on the wall clock too.
  for (int i = 0; i < 4; ++i) clock.Advance(25ns);
  EXPECT_EQ(kStart + 15000001, qz::WallTicks());

  // Stepping the wall clock leaves the monotonic clock, and the wall clock runs on from the new time.
  clock.SetWallTime(qz::TicksToFileTime(kStart - 36000000000ull));
  EXPECT_EQ(mono + 1500000100ull, qz::MonotonicNanos());
  clock.Advance(1s);
  EXPECT_EQ(kStart - 36000000000ull + 10000000, qz::WallTicks());
}

TEST(Clock, ScopedSourceIsPutBack) {
  const uint64_t before = qz::WallTicks();
  {
    qz::VirtualClock clock(qz::TicksToFileTime(kStart));
    qz::ScopedTimeSource use(clock);
    EXPECT_FALSE(qz::CurrentTimeSource().IsRealTime());
    EXPECT_EQ(kStart, qz::WallTicks());
  }
  EXPECT_TRUE(qz::CurrentTimeSource().IsRealTime());
  EXPECT_GE(qz::WallTicks(), before);
}

TEST(Clock, AdvanceMeetsDeadlinesInOrderEachAtItsTime) {
  qz::VirtualClock clock(qz::TicksToFileTime(kStart));
  const uint64_t t0 = clock.MonotonicNanos();
  RecordingListener a({t0 + 300, t0 + 100, t0 + 5000});
  RecordingListener b({t0 + 200, t0 + 100});
  {
    // Not installed: an advance moves the clock but tells nobody.
    clock.Advance(1000ns);
    EXPECT_TRUE(a.met_.empty());
  }
  qz::ScopedTimeSource use(clock);
  EXPECT_EQ(1, a.source_changes_);
  // The deadlines that passed while nobody was told are met first, at the time the clock shows; the rest
  // each at its own time.
  clock.Advance(4000ns);
  EXPECT_EQ((std::vector<uint64_t>{t0 + 1000, t0 + 1000, t0 + 5000}), a.met_);
  EXPECT_EQ((std::vector<uint64_t>{t0 + 1000, t0 + 1000}), b.met_);

  RecordingListener c({t0 + 5100, t0 + 5300, t0 + 5200, t0 + 9000});
  clock.Advance(400ns);
  EXPECT_EQ((std::vector<uint64_t>{t0 + 5100, t0 + 5200, t0 + 5300}), c.met_);
  EXPECT_EQ(t0 + 5400, clock.MonotonicNanos());
  clock.SetWallTime(qz::TicksToFileTime(kStart));
  EXPECT_EQ(1, c.steps_);
}
