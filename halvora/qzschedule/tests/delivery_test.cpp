// What the scheduler delivers, when and through which call, on a virtual clock with the real heartbeat. Each row
// of the table is one scheduler on its own registry key: what the test schedules and does, and the timeline the
// rules give for it (pulses every 6 ms from Create, delivery window +/- 16 ms unless "InRange" says otherwise).
//
// The rules the expected lines follow, for an event with target t at a pass at time p and half window h:
//   - missed when p > t + h; due when t - h < p <= t + h, and a refresh (type 4) whenever it is not missed;
//   - a pass serves the asynchronous queue (missed ones first), then the tracks in ascending order, each track's
//     missed entries and then its due ones, one accepted synchronous delivery at a time;
//   - a track's queue: type 3 first by time (equal times newest first), then types 4 and 5 by time (equal times
//     in scheduling order);
//   - a locked track's missed event is reported once, then every "TrackLockedMsgInterval" (10 s) while the lock
//     holds, and the release is reported just before the event is delivered.
#include "framework/qzmessagecodes.h"
#include "halvora/qzmessagecodes.h"
#include "schedulebench.h"

#include <thread>

namespace schedtest {
namespace {

struct Row {
  const char* name;
  std::string registry;                       // values below the Scheduler key; empty: no key
  std::function<void(Bench&)> play;
  std::vector<std::string> expected;
};

const std::string kMissedText = "The Scheduler missed a sync event.";
const std::string kReleasedText = "The Scheduler Sync Track Lock was released.";
const std::string kPastText = "An event was scheduled in the past";

std::vector<Row> Rows() {
  return {
      {"two tracks due in one pass: the lower track first", "",
       [](Bench& b) {
         b.Schedule("a", 30, 2, 3);
         b.Schedule("b", 30, 1, 3);
         b.RunTo(40);
       },
       {Notify(18, 1, 3, "b", 30, "S_OK"), Notify(18, 2, 3, "a", 30, "S_OK")}},

      {"an update goes before an earlier refresh of its track", "",
       [](Bench& b) {
         b.Schedule("a", 30, 1, 3);
         b.Schedule("b", 10, 1, 4);
         b.RunTo(40);
       },
       {Notify(18, 1, 3, "a", 30, "S_OK"), Notify(18, 1, 4, "b", 10, "S_OK")}},

      {"equal times: refreshes in scheduling order, updates newest first, an update before an act change", "",
       [](Bench& b) {
         b.Schedule("a", 30, 1, 4, Reply::kDecline);
         b.Schedule("b", 30, 1, 4, Reply::kDecline);
         b.Schedule("c", 30, 2, 3, Reply::kDecline);
         b.Schedule("d", 30, 2, 3, Reply::kDecline);
         b.Schedule("e", 30, 3, 5, Reply::kDecline);
         b.Schedule("f", 30, 3, 3, Reply::kDecline);
         b.RunTo(40);
       },
       {Notify(6, 1, 4, "a", 30, "S_FALSE"), Notify(6, 1, 4, "b", 30, "S_FALSE"), Notify(18, 2, 3, "d", 30, "S_FALSE"),
        Notify(18, 2, 3, "c", 30, "S_FALSE"), Notify(18, 3, 3, "f", 30, "S_FALSE"), Notify(18, 3, 5, "e", 30, "S_FALSE")}},

      {"released 50 ms late while the next event was due 10 ms after the first", "",
       [](Bench& b) {
         b.Schedule("a", 30, 1, 3, Reply::kAccept);
         b.Schedule("b", 40, 1, 3);
         b.RunTo(68);
         EXPECT_EQ(1, b.LockCount(1));
         EXPECT_EQ(S_OK, b->ReleaseSyncLock(1));
         b.RunTo(80);
         EXPECT_EQ(0, b.LockCount(1));
       },
       {Notify(18, 1, 3, "a", 30, "S_OK"), Logged(60, qz::halvora::kMsgMissedSyncEvent, kMissedText + " b locked by a"),
        Logged(72, qz::halvora::kMsgTrackLockReleased, kReleasedText + " b after a"), Missed(72, 1, 3, "b", 40, "S_OK")}},

      {"a lock held 25 s is reported at once and again every 10 s", "",
       [](Bench& b) {
         b.Schedule("a", 30, 1, 3, Reply::kAccept);
         b.Schedule("b", 40, 1, 3);
         b.RunTo(25018);
         EXPECT_EQ(S_OK, b->ReleaseSyncLock(1));
         b.RunTo(25030);
       },
       {Notify(18, 1, 3, "a", 30, "S_OK"), Logged(60, qz::halvora::kMsgMissedSyncEvent, kMissedText + " b locked by a"),
        Logged(10062, qz::halvora::kMsgMissedSyncEvent, kMissedText + " b locked by a"),
        Logged(20064, qz::halvora::kMsgMissedSyncEvent, kMissedText + " b locked by a"),
        Logged(25020, qz::halvora::kMsgTrackLockReleased, kReleasedText + " b after a"), Missed(25020, 1, 3, "b", 40, "S_OK")}},

      {"S_FALSE leaves the track open; a release then is a stray one", "",
       [](Bench& b) {
         b.Schedule("a", 30, 1, 3, Reply::kDecline);
         b.Schedule("b", 32, 1, 3, Reply::kDecline);
         b.RunTo(20);
         EXPECT_EQ(S_OK, b->ReleaseSyncLock(1));
         EXPECT_EQ(0, b.LockCount(1));
         b.RunTo(30);
       },
       {Notify(18, 1, 3, "a", 30, "S_FALSE"), Notify(18, 1, 3, "b", 32, "S_FALSE"),
        Logged(20, qz::halvora::kMsgReleaseAtZero, "ReleaseSyncLock() called when lock count already 0 track 1")}},

      {"a refresh five seconds early goes on the next pass with its own target", "",
       [](Bench& b) {
         b.Schedule("a", 5000, 1, 4);
         b.RunTo(10);
       },
       {Notify(6, 1, 4, "a", 5000, "S_OK")}},

      {"default window: 10 ms late is on time, 17 ms late is missed, 17 ms early waits", "",
       [](Bench& b) {
         b.Schedule("a", -4, 0, 1, Reply::kAccept);
         b.Schedule("b", -11, 0, 1, Reply::kAccept);
         b.Schedule("c", 23, 0, 1, Reply::kFail);
         b.RunTo(20);
       },
       {Logged(0, qz::halvora::kMsgScheduledInPast, kPastText + " a"), Logged(0, qz::halvora::kMsgScheduledInPast, kPastText + " b"), Missed(6, 0, 1, "b", -11, "S_OK"),
        Notify(6, 0, 1, "a", -4, "S_OK"), Notify(12, 0, 1, "c", 23, "E_FAIL"),
        Logged(12, qz::kMsgNoSupportErrorInfo, "Notify object at correct time")}},

      {"\"InRange\" 0: nothing but a refresh is ever due", "\"InRange\"=dword:00000000",
       [](Bench& b) {
         b.Schedule("a", 10, 0, 1, Reply::kAccept);
         b.Schedule("b", 10, 1, 3);
         b.Schedule("c", 10, 2, 4);
         b.RunTo(20);
       },
       {Notify(6, 2, 4, "c", 10, "S_OK"), Missed(12, 0, 1, "a", 10, "S_OK"), Missed(12, 1, 3, "b", 10, "S_OK")}},

      {"\"InRange\" 33 gives a half window of 16", "\"InRange\"=dword:00000021",
       [](Bench& b) {
         b.Schedule("a", -11, 0, 1, Reply::kAccept);
         b.Schedule("b", -10, 0, 1, Reply::kAccept);
         b.RunTo(10);
       },
       {Logged(0, qz::halvora::kMsgScheduledInPast, kPastText + " a"), Logged(0, qz::halvora::kMsgScheduledInPast, kPastText + " b"), Missed(6, 0, 1, "a", -11, "S_OK"),
        Notify(6, 0, 1, "b", -10, "S_OK")}},

      {"a 20 ms periodic event 60 ms in the past catches up, then keeps time until cancelled from another thread", "",
       [](Bench& b) {
         const LONG a = b.ScheduleAuto("a", -60, 20);
         b.RunTo(50);
         std::thread([&] { EXPECT_EQ(S_OK, b->CancelAutoEvent(a)); }).join();
         b.RunTo(100);
       },
       {Logged(0, qz::halvora::kMsgScheduledInPast, kPastText + " a"), Missed(6, 0, 2, "a", -60, "S_OK"), Missed(6, 0, 2, "a", -40, "S_OK"),
        Missed(6, 0, 2, "a", -20, "S_OK"), Notify(6, 0, 2, "a", 0, "S_OK"), Notify(6, 0, 2, "a", 20, "S_OK"),
        Notify(30, 0, 2, "a", 40, "S_OK"), Notify(48, 0, 2, "a", 60, "S_OK")}},

      {"a handler that takes 2 ms is reported", "",
       [](Bench& b) {
         b.Schedule("a", 10, 0, 1, Reply::kAccept, [&b] { b.AdvanceInsideHandler(2); });
         b.RunTo(6);
       },
       {Notify(8, 0, 1, "a", 10, "S_OK"), Logged(8, qz::halvora::kMsgTookTooLong, "NotifyEvent took too long 2000 us, type 1")}},

      {"cancelling with another track misses; with type 1 it takes a periodic event", "",
       [](Bench& b) {
         const LONG a = b.Schedule("a", 30, 1, 3);
         EXPECT_EQ(S_FALSE, b->CancelEvent(2, 3, a));
         const LONG p = b.ScheduleAuto("p", 20, 20);
         EXPECT_EQ(S_OK, b->CancelEvent(0, 1, p));
         EXPECT_EQ(S_OK, b->CancelAutoEvent(p));  // no longer queued: still S_OK
         b.RunTo(60);
       },
       {Notify(18, 1, 3, "a", 30, "S_OK")}},
  };
}

TEST_F(ScheduleTest, DeliveriesFollowTheRules) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    Bench bench(clock_, logger_.Get(), row.registry);
    row.play(bench);
    EXPECT_EQ(row.expected, bench.Lines());
  }
}

// The low 32 bits of the wall clock's 100-ns count wrap every 429 s; the pass intervals are measured on the whole
// count, so passes 6 ms apart across such a wrap are on time.
class AcrossALowWordWrap : public ScheduleTest {
 protected:
  // 10 ms before the low 32 bits wrap.
  static FILETIME Start() {
    const uint64_t now = qz::WallTicks();
    return qz::TicksToFileTime(((now >> 32) << 32) + 0xFFFFFFFFull - 100000);
  }
  AcrossALowWordWrap() : ScheduleTest(Start()) {}
};

TEST_F(AcrossALowWordWrap, PassesAreOnTime) {
  Bench bench(clock_, logger_.Get());
  bench.Schedule("a", 20, 0, 1, Reply::kAccept);
  bench.RunTo(30);
  EXPECT_EQ((std::vector<std::string>{Notify(6, 0, 1, "a", 20, "S_OK")}), bench.Lines());
}

}  // namespace
}  // namespace schedtest
