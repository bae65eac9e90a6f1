// The green room's act queue entry: the schedule it reads from an act and its take, its time tests, and the
// act's stage surface and visibility as the conflict rules ask for them.
#include "qzactqueueinfo.h"

#include "base/clock.h"
#include "framework/qzmessagecodes.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/teststagedact.h"
#include "halvora/testing/testtake.h"

#include <gtest/gtest.h>

using qz::testing::kSecond;
using qz::testing::TestStagedAct;
using qz::testing::TestTake;

namespace {

// Checks a queue entry against acts whose schedule is known in advance. MakeAct builds a take that
// starts a number of seconds after kBase and wraps it in a staged act, with faults switched on
// where a test needs a call to fail. The tests create entries from such acts and compare their
// answers; failures are looked for in the thread's error item when Create returns them, and in the
// fake logger when the entry only logs them.
constexpr uint64_t kBase = 133'000'000'000'000'000ULL;  // some FILETIME

// Act id 42, priority 5 and the rectangle are fixed here, and the tests below expect these same
// values. A negative duration makes an act without end.
qz::ComPtr<TestStagedAct> MakeAct(LONG track, int64_t startSeconds, LONG durationMs, unsigned faults = 0) {
  qz::ComPtr<TestTake> take;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a pointer.
  EXPECT_EQ(S_OK, TestTake::CreateObject(&take, track, 5));
  take->Create(track, 42, 5, qz::TicksToFileTime(kBase + static_cast<uint64_t>(startSeconds * kSecond)), durationMs,
               nullptr);
  qz::ComPtr<TestStagedAct> act;
  EXPECT_EQ(S_OK, TestStagedAct::CreateObject(&act, take.Get(), RECT{10, 20, 110, 220}, faults));
  return act;
}

class Entry : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the logger is set up anew and item counts do not
  // carry over.
  qz::testing::ScopedFakeLogger logger_;
};

}  // namespace

TEST_F(Entry, CreateReadsTheScheduleOnce) {
  auto act = MakeAct(3, 60, 30000);
  QZActQueueInfo entry;
  ASSERT_EQ(S_OK, entry.Create(act.Get()));
  EXPECT_EQ(3, entry.Track());
  EXPECT_EQ(30000, entry.Duration());
  EXPECT_EQ(5, entry.Priority());
  EXPECT_EQ(42, entry.ActId());
  EXPECT_EQ(kBase + 60 * kSecond, entry.Start());
  // The start at 60 s plus 30000 ms gives an end at 90 s after kBase.
  EXPECT_EQ(kBase + 90 * kSecond, entry.End());
  RECT rc{};
  entry.GetRect(&rc);
  EXPECT_EQ(110, rc.right);
  EXPECT_EQ(act.Get(), entry.Act());
}

TEST_F(Entry, AFailedCreateLetsTheActGo) {
  QZActQueueInfo empty;
  EXPECT_EQ(E_INVALIDARG, empty.Create(nullptr));
  EXPECT_EQ(u"pAct", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // An entry that holds no act reports track -1.
  EXPECT_EQ(-1, empty.Track());

  auto act = MakeAct(1, 0, 1000, TestStagedAct::kFailTake);
  QZActQueueInfo entry;
  EXPECT_EQ(E_FAIL, entry.Create(act.Get()));
  const auto item = qz::testing::TakeThreadItem();
  // Stops the test here if there is no context, since back() on an empty vector is undefined.
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Get Take", item.contexts.back().description);
  EXPECT_EQ(nullptr, entry.Act());
}

TEST_F(Entry, DestroyEndsTheActAndLogsItsFailure) {
  auto act = MakeAct(1, 0, 1000, TestStagedAct::kFailDestroy);
  QZActQueueInfo entry;
  ASSERT_EQ(S_OK, entry.Create(act.Get()));
  // The act's own Destroy fails, yet the entry returns S_OK and lets the act go; the failure shows
  // up only as the one logged item.
  EXPECT_EQ(S_OK, entry.Destroy(true));
  EXPECT_EQ(1u, act->Calls().CallsOf("Destroy").size());
  EXPECT_EQ(nullptr, entry.Act());
  ASSERT_EQ(1u, logger_.Items().size());
  EXPECT_EQ(S_OK, entry.Destroy(true));  // nothing held any more
  EXPECT_EQ(1u, act->Calls().CallsOf("Destroy").size());
}

// Pairs of acts (start in seconds, duration in ms; a negative duration has no end) and the tests between them.
TEST_F(Entry, TimeTestsBetweenTwoActs) {
  // aBeforeB serves two checks, a.StartsBefore(b) and its mirror b.StartsAfter(a); overlaps is
  // likewise asked from both sides.
  struct Case {
    const char* name;
    int64_t aStart;
    LONG aDuration;
    int64_t bStart;
    LONG bDuration;
    bool sameTime, aBeforeB, overlaps, aEndsAfterStartOfB, aStartsBeforeEndOfB;
  };
  // Touching is not overlapping: back to back, a ends at 30 s just as b starts. An equal start is
  // an overlap by itself, even for two acts of no length, where both end tests are false. Against
  // an endless b, a starts before its end in the row where a starts later (10 s against 0) but not
  // where a starts sooner (0 against 10 s).
  const Case cases[] = {
      {"same start, no duration", 0, 0, 0, 0, true, false, true, false, false},
      {"same start and length", 0, 30000, 0, 30000, true, false, true, true, true},
      {"back to back", 0, 30000, 30, 30000, false, true, false, false, true},
      {"b starts inside a", 0, 30000, 10, 30000, false, true, true, true, true},
      {"b wholly after a", 0, 30000, 60, 30000, false, true, false, false, true},
      {"a inside endless b", 10, 1000, 0, -1, false, false, true, true, true},
      {"a before endless b", 0, 1000, 10, -1, false, true, false, false, false},
      {"endless a before b", 0, -1, 10, 1000, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QZActQueueInfo a, b;
    // The act pointer made here is gone after this statement, so the entry must itself keep
    // whatever the later tests need.
    ASSERT_EQ(S_OK, a.Create(MakeAct(1, c.aStart, c.aDuration).Get()));
    ASSERT_EQ(S_OK, b.Create(MakeAct(1, c.bStart, c.bDuration).Get()));
    EXPECT_EQ(c.sameTime, a.StartsAtSameTime(b));
    EXPECT_EQ(c.aBeforeB, a.StartsBefore(b));
    EXPECT_EQ(c.aBeforeB, b.StartsAfter(a));
    EXPECT_EQ(c.overlaps, a.Overlaps(b));
    EXPECT_EQ(c.overlaps, b.Overlaps(a));
    EXPECT_EQ(c.aEndsAfterStartOfB, a.EndsAfterStartOf(b));
    EXPECT_EQ(c.aStartsBeforeEndOfB, a.StartsBeforeEndOf(b));
    EXPECT_TRUE(a.IsSameTrack(b));
    EXPECT_FALSE(a.IsSameAct(b));
  }
  QZActQueueInfo endless;
  ASSERT_EQ(S_OK, endless.Create(MakeAct(1, 0, -1).Get()));
  // An endless act does not count as running, neither at its very start nor 100 s later.
  EXPECT_FALSE(endless.IsRunningAt(kBase));
  EXPECT_FALSE(endless.IsRunningAt(kBase + 100 * kSecond));
  EXPECT_FALSE(endless.IsOnStage());
}

TEST_F(Entry, StageSurfaceAndVisibility) {
  auto act = MakeAct(1, 0, 30000);
  QZActQueueInfo entry, same;
  ASSERT_EQ(S_OK, entry.Create(act.Get()));
  ASSERT_EQ(S_OK, same.Create(act.Get()));

  // Before its cue the act has no buffer: no surface, nothing logged, nothing pending.
  qz::ComPtr<IUnknown> surface;
  EXPECT_FALSE(entry.GetStageSurface(IID_IUnknown, surface.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(logger_.Items().empty());
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  // Both entries hold the same act, but without a surface there is nothing to share.
  EXPECT_FALSE(entry.SharesStageSurface(same));

  qz::ComPtr<TestTake> stageObject;  // any object stands for the stage surface
  ASSERT_EQ(S_OK, TestTake::CreateObject(&stageObject, 0, 0));
  qz::ComPtr<qz::testing::TestStageBuffer> buffer;
  ASSERT_EQ(S_OK, qz::testing::TestStageBuffer::CreateObject(&buffer, stageObject->GetUnknown()));
  act->SetBuffer(buffer.Get());
  EXPECT_TRUE(entry.GetStageSurface(IID_IUnknown, surface.ReleaseAndGetVoidAddress()));
  // Compares object identity, since COM allows one object to hand out different interface
  // pointers.
  EXPECT_TRUE(qz::IsSameObject(surface.Get(), stageObject->GetUnknown()));
  EXPECT_TRUE(entry.SharesStageSurface(same));
  EXPECT_TRUE(entry.IsMarkedVisible());
  EXPECT_FALSE(entry.CoversEndOf(entry));  // its end is not later than its own end

  // An act without a staging interface is not visible, and says why in the log.
  QZActQueueInfo plain;
  ASSERT_EQ(S_OK, plain.Create(MakeAct(1, 0, 1000, TestStagedAct::kNoStaging).Get()));
  EXPECT_FALSE(plain.IsMarkedVisible());
  // The earlier checks logged nothing, so this single item comes from the plain act; the ASSERT
  // also guards the index below.
  ASSERT_EQ(1u, logger_.Items().size());
  qz::ComPtr<IQZErrorInfo> item;
  ASSERT_EQ(S_OK, logger_.Items()[0]->QueryInterface(IID_IQZErrorInfo, item.ReleaseAndGetVoidAddress()));
  const auto record = qz::testing::ReadItem(item.Get());
  EXPECT_EQ(qz::kMsgQueryInterface, record.code);
  EXPECT_EQ(u"{DABA808D-1998-11D1-B9E5-00805FCD9693}", record.Param(u"IID"));
}
