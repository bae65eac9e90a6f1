// The wall clock set back or forward while events are queued (what a clock command from the head end does): the
// deliveries go on at their intervals on the monotonic clock, each handed its target in the wall clock's new
// reckoning, and only an event booked for a time of day moves with the clock.
#include "schedulebench.h"

#include <algorithm>
#include <tuple>

namespace schedtest {
namespace {

constexpr long long kHalfWindowMs = 16;

// The pulse (a multiple of 6 ms on the monotonic clock) whose pass first finds an event due at `due`.
long long FirstPassFor(long long due) {
  long long pass = Bench::kPulseMs;
  while (pass <= due - kHalfWindowMs) pass += Bench::kPulseMs;
  return pass;
}

struct Step {
  const char* name;
  long long step_ms;   // the wall clock is set this far from where it is, 100 ms after Create
  LONG wall_track;     // the event booked for a time of day: its track and type
  LONG wall_type;
  long long run_ms;    // how long the monotonic clock runs
};

TEST_F(ScheduleTest, ASteppedWallClockHoldsUpNothingButEventsBookedForATimeOfDay) {
  const Step steps[] = {
      {"set back an hour", -3'600'000, 0, SET_AsyncUpdate_e, 400},
      {"set back 45 s", -45'000, 2, SET_SyncActChange_e, 45'400},
      {"set forward an hour", 3'600'000, 0, SET_AsyncUpdate_e, 400},
      {"set forward 45 s", 45'000, 2, SET_SyncActChange_e, 400},
      {"set back 50 ms", -50, 0, SET_AsyncUpdate_e, 400},
  };
  constexpr long long kStepAtMs = 100;
  constexpr long long kFramePeriodMs = 30;
  constexpr long long kCueMs = 200;
  constexpr long long kWallMs = 300;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Bench b(clock_, logger_.Get());
    b.ScheduleAuto("frame", kFramePeriodMs, kFramePeriodMs);
    b.Schedule("cue", kCueMs, 1, SET_SyncUpdate_e);
    b.ScheduleAtWallTime("wall", kWallMs, s.wall_track, s.wall_type,
                         IsSyncScheduleEventType(s.wall_type) ? Reply::kAcceptRelease : Reply::kAccept);
    b.RunTo(kStepAtMs);
    clock_.SetWallTime(b.At(kStepAtMs + s.step_ms));
    b.RunTo(s.run_ms);

    // Each expected delivery by (pass, place in the pass, due), the place being the asynchronous queue's missed
    // entries, its due ones, then track 1 and track 2.
    std::vector<std::tuple<long long, int, long long, std::string>> expected;
    auto at = [&](long long pass) { return pass < kStepAtMs ? pass : pass + s.step_ms; };  // on the timeline
    for (long long due = kFramePeriodMs; FirstPassFor(due) <= s.run_ms; due += kFramePeriodMs) {
      const long long pass = FirstPassFor(due);
      // Handed its target as the wall clock reckons it at the delivery.
      expected.emplace_back(pass, 1, due, Notify(static_cast<int>(at(pass)), 0, 2, "frame", static_cast<int>(at(due)), "S_OK"));
    }
    expected.emplace_back(FirstPassFor(kCueMs), 2, kCueMs,
                          Notify(static_cast<int>(at(FirstPassFor(kCueMs))), 1, 3, "cue", static_cast<int>(kCueMs + s.step_ms), "S_OK"));
    // The time of day comes step_ms later on the monotonic clock; one already past is missed at the first pass.
    const long long wall_due = kWallMs - s.step_ms;
    const int wall_place = s.wall_track == 0 ? 1 : 3;
    if (wall_due < kStepAtMs - kHalfWindowMs) {
      const long long pass = (kStepAtMs / Bench::kPulseMs + 1) * Bench::kPulseMs;
      expected.emplace_back(pass, wall_place == 1 ? 0 : 3, wall_due,
                            Missed(static_cast<int>(at(pass)), s.wall_track, s.wall_type, "wall", kWallMs, "S_OK"));
    } else if (FirstPassFor(wall_due) <= s.run_ms) {
      const long long pass = FirstPassFor(wall_due);
      expected.emplace_back(pass, wall_place, wall_due,
                            Notify(static_cast<int>(at(pass)), s.wall_track, s.wall_type, "wall", kWallMs, "S_OK"));
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> lines;
    for (const auto& e : expected) lines.push_back(std::get<3>(e));
    EXPECT_EQ(lines, b.Lines());
  }
}

}  // namespace
}  // namespace schedtest
