// Updates of the off-screen buffer against the stage doubles on the virtual clock: pending updates merged per play
// time, one scheduler event per play time, the owner's notifications in order with their status, page, fade and
// dissolve transitions, double-buffered and resizeable stage surfaces, failures, Destroy with updates pending, and
// rectangles added while the update thread takes updates out.
#include "osbfixture.h"

#include "base/utf.h"
#include "framework/qzmessagecodes.h"
#include "halvora/qzmessagecodes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace osbtest {
namespace {

// One notification as "pre 3" or "post 2".
std::vector<std::string> Heard(const TestAct& act) {
  // The status is printed as a plain number, but it is read bit by bit. Bit 0 is clear when the
  // update failed or was aborted, and also in a post-notification that had no pre-notification
  // before it. Bit 1 is clear when the scheduler delivered late. So 3 is on time and going well, 2
  // is on time with bit 0 clear, and 1 is late but going well.
  std::vector<std::string> out;
  for (const auto& n : act.Notifications()) out.push_back((n.pre ? "pre " : "post ") + std::to_string(n.status));
  return out;
}

// Follows one synchronous update from end to end: InvalidateRect only schedules an event, the
// scheduler's delivery wakes the update thread, and that thread notifies the owner, copies and
// releases the track.
TEST_F(BufferTest, AnUpdateReachesTheStageAtItsPlayTime) {
  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_PreNotify | QZOSBO_PostNotify);
  // Only part of the invalidated rectangle is painted, so the pixel checks can tell painted,
  // unpainted and untouched areas apart: (160, 85) lies in the paint, (145, 75) only in the
  // rectangle, (100, 50) in neither.
  Paint(buffer, {150, 80, 170, 90}, 0xFFFF0000);

  const FILETIME when = PlayAt(40);
  RECT rc{140, 70, 180, 100};
  LONG cookie = 0;
  ASSERT_EQ(S_OK, buffer->InvalidateRect(&rc, when, &cookie));
  std::vector<TestScheduler::Event> scheduled = Scheduler().Scheduled();
  ASSERT_EQ(1u, scheduled.size());
  EXPECT_EQ(kTrack, scheduled[0].track);
  EXPECT_EQ(SET_SyncUpdate_e, scheduled[0].type);
  EXPECT_EQ(qz::FileTimeToTicks(when), scheduled[0].target);
  EXPECT_EQ(scheduled[0].cookie, cookie);

  // The buffer never looks at the clock itself: nothing happens before the scheduler delivers.
  clock_.Advance(std::chrono::milliseconds(39));
  // At 39 of the 40 milliseconds the event is not yet due, so the delivery count is 0.
  EXPECT_EQ(0, Scheduler().DeliverDue());
  EXPECT_TRUE(surface_->Calls().Calls().empty());

  // The one millisecond left makes the event due. The checks below read calls and notifications
  // without further waiting, so they rely on the thread releasing the track after both.
  PlayAndWait(1, 1);
  EXPECT_EQ(Strings({"CopyBits 140 70 40 30 from 140 70"}), surface_->Calls().Calls());
  EXPECT_EQ(0xFFFF0000u, surface_->Pixel(160, 85));
  EXPECT_EQ(0xFF000000u, surface_->Pixel(145, 75)) << "the rest of the rectangle is the buffer's black";
  EXPECT_EQ(0x00000000u, surface_->Pixel(100, 50)) << "outside the rectangle nothing changed";

  EXPECT_EQ(Strings({"pre 3", "post 3"}), Heard(*act_));
  for (const auto& n : act_->Notifications()) {
    // Both notifications carry the play time that was asked for, not the time of delivery, and the
    // cookie handed out by InvalidateRect, which lets an owner match them to its call.
    EXPECT_EQ(qz::FileTimeToTicks(when), n.time);
    EXPECT_EQ(cookie, n.cookie);
  }
  // A synchronous event locks the track on delivery and the update thread must release it exactly
  // once. A missing release would leave the count above 0, and a second one would show up as
  // stray.
  EXPECT_EQ(0, Scheduler().LockCount(kTrack));
  EXPECT_EQ(0, Scheduler().StrayReleases());
  EXPECT_TRUE(logger_.Records().empty());
}

// Within one play time and one transition type, a new rectangle inside a pending one adds nothing,
// and a new one around pending ones replaces them. Rectangles that merely overlap both stay, and
// their common part is copied twice.
TEST_F(BufferTest, RectanglesOfOnePlayTimeMergeByContainment) {
  struct Mark {
    RECT rc;
    tagQZOSBTransitionType type;
  };
  struct Case {
    const char* name;
    std::vector<Mark> marks;
    std::vector<std::string> copies;  // CopyBits and FadeBits, in order
  };
  // In "one around two", {0, 0, 50, 50} contains both earlier marks, so three calls end in a
  // single 50 x 50 copy. In the last case the page rectangle also contains the earlier one, but
  // that one is a fade, so both are carried out in the order they were added.
  const Case cases[] = {
      {"a smaller one inside", {{{0, 0, 100, 50}, OSBTT_Page_e}, {{10, 10, 20, 20}, OSBTT_Page_e}},
       Strings({"CopyBits 0 0 100 50 from 0 0"})},
      {"a larger one around", {{{10, 10, 20, 20}, OSBTT_Page_e}, {{0, 0, 100, 50}, OSBTT_Page_e}},
       Strings({"CopyBits 0 0 100 50 from 0 0"})},
      {"the same one twice", {{{5, 5, 25, 25}, OSBTT_Page_e}, {{5, 5, 25, 25}, OSBTT_Page_e}},
       Strings({"CopyBits 5 5 20 20 from 5 5"})},
      {"one around two", {{{10, 10, 20, 20}, OSBTT_Page_e}, {{30, 30, 40, 40}, OSBTT_Page_e}, {{0, 0, 50, 50}, OSBTT_Page_e}},
       Strings({"CopyBits 0 0 50 50 from 0 0"})},
      {"overlapping ones", {{{0, 0, 50, 50}, OSBTT_Page_e}, {{25, 25, 75, 75}, OSBTT_Page_e}},
       Strings({"CopyBits 0 0 50 50 from 0 0", "CopyBits 25 25 50 50 from 25 25"})},
      {"same rectangle, other transition", {{{0, 0, 10, 10}, OSBTT_Page_e}, {{0, 0, 10, 10}, OSBTT_Fade_e}},
       Strings({"CopyBits 0 0 10 10 from 0 0", "FadeBits 0 0 10 10 from 0 0"})},
      {"containment only within a transition", {{{0, 0, 10, 10}, OSBTT_Fade_e}, {{0, 0, 50, 50}, OSBTT_Page_e}},
       Strings({"FadeBits 0 0 10 10 from 0 0", "CopyBits 0 0 50 50 from 0 0"})},
  };
  int releases = 0;
  for (const Case& c : cases) {
    // Each case gets a new manager and scheduler, so its counts start at zero and it waits for
    // release 1 whatever its position in the table. The fade feature is needed because a fade on a
    // surface without it would be recorded as CopyBits.
    MakeStage(TestStageSurface::kFade);
    qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
    // The area starts at (0, 0) and covers 200 x 100, so the small coordinates of the table all
    // lie inside it.
    ASSERT_EQ(S_OK, buffer->Create(act_->GetUnknown(), 0, 0, 200, 100, 0));
    buffers_.push_back(buffer);
    const FILETIME when = PlayAt(20);
    // A set collapses equal cookies, so a size of 1 proves that the calls of a case shared one
    // update.
    std::set<LONG> cookies;
    for (const Mark& m : c.marks) {
      LONG cookie = 0;
      ASSERT_EQ(S_OK, Invalidate(buffer, m.rc, when, m.type, &cookie)) << c.name;
      cookies.insert(cookie);
    }
    EXPECT_EQ(1u, Scheduler().Scheduled().size()) << c.name;
    EXPECT_EQ(1u, cookies.size()) << c.name << ": every call hands out the update's cookie";

    clock_.Advance(std::chrono::milliseconds(20));
    Scheduler().DeliverDue();
    ASSERT_TRUE(Scheduler().WaitForReleases(kTrack, 1)) << c.name;
    std::vector<std::string> copies;
    // A fade may also record its step and interval settings, which say nothing about merging, so
    // just the two copying calls are kept.
    for (const auto& call : surface_->Calls().Calls())
      if (call.rfind("CopyBits", 0) == 0 || call.rfind("FadeBits", 0) == 0) copies.push_back(call);
    EXPECT_EQ(c.copies, copies) << c.name;
    ++releases;
  }
}

// The later play time is invalidated first on purpose: the order of the updates must come from the
// play times and not from the order of the calls.
TEST_F(BufferTest, EachPlayTimeHasItsOwnEventAndTheOwnerHearsThemInOrder) {
  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_PreNotify | QZOSBO_PostNotify);
  const FILETIME late = PlayAt(30), early = PlayAt(10);
  LONG lateCookie = 0, earlyCookie = 0;
  ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 150, 100}, late, OSBTT_Page_e, &lateCookie));
  ASSERT_EQ(S_OK, Invalidate(buffer, {200, 50, 250, 100}, early, OSBTT_Page_e, &earlyCookie));
  EXPECT_NE(lateCookie, earlyCookie);
  EXPECT_EQ(2u, Scheduler().Scheduled().size());

  PlayAndWait(10, 1);
  EXPECT_EQ(Strings({"CopyBits 200 50 50 50 from 200 50"}), surface_->Calls().Calls());
  // The second argument is the total number of releases since the stage was made, so the second
  // wait asks for 2. The clock then stands at 10 + 20 = 30 ms, when the late update is due.
  PlayAndWait(20, 2);
  EXPECT_EQ(Strings({"CopyBits 200 50 50 50 from 200 50", "CopyBits 100 50 50 50 from 100 50"}),
            surface_->Calls().Calls());

  // Pairs of "is a pre-notification" and cookie show that the early update's post-notification
  // comes before the late one's pre-notification: two updates never interleave here.
  std::vector<std::pair<bool, LONG>> order;
  for (const auto& n : act_->Notifications()) order.emplace_back(n.pre, n.cookie);
  EXPECT_EQ((std::vector<std::pair<bool, LONG>>{{true, earlyCookie}, {false, earlyCookie}, {true, lateCookie},
                                                 {false, lateCookie}}),
            order);
}

// An asynchronous event takes no track lock, so the update thread must not release one. A release
// here would be counted as stray.
TEST_F(BufferTest, TheAsyncOptionSchedulesEventsThatHoldNoLock) {
  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_AsyncUpdate | QZOSBO_PostNotify);
  ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 110, 60}, PlayAt(5)));
  EXPECT_EQ(SET_AsyncUpdate_e, Scheduler().Scheduled().at(0).type);

  clock_.Advance(std::chrono::milliseconds(5));
  ASSERT_EQ(1, Scheduler().DeliverDue());
  // With no release to wait for, the post-notification is the sign that the update is over. That
  // is why the buffer is made with QZOSBO_PostNotify, and the copy can be counted right after it.
  ASSERT_TRUE(act_->WaitForNotifications(1));
  EXPECT_EQ(1u, surface_->Calls().CallsOf("CopyBits").size());
  EXPECT_EQ(0, Scheduler().Releases(kTrack));
  EXPECT_EQ(0, Scheduler().StrayReleases()) << "no sync lock is released for an asynchronous event";
}

// Ignore and Abort both suppress the copy and differ in what the owner hears afterwards: Ignore
// keeps bit 0 set (post 3), while Abort clears it (post 2).
TEST_F(BufferTest, TheOwnersAnswersDecideTheCopyAndTheStatusItHears) {
  struct Case {
    const char* name;
    DWORD options;
    tagQZOSBNAction answer;
    int lateMs;  // how late the scheduler delivers
    bool copied;
    std::vector<std::string> heard;
  };
  const DWORD both = QZOSBO_PreNotify | QZOSBO_PostNotify;
  // Without a pre-notification, bit 0 stays clear in the post-notification although the copy was
  // made, hence "post 2" on time and "post 0" when late. In the last case the Abort answer has no
  // effect, because the owner is never asked.
  const Case cases[] = {
      {"proceed", both, OSBNA_Proceed_e, 0, true, Strings({"pre 3", "post 3"})},
      {"ignore", both, OSBNA_Ignore_e, 0, false, Strings({"pre 3", "post 3"})},
      {"abort", both, OSBNA_Abort_e, 0, false, Strings({"pre 3", "post 2"})},
      {"post only", QZOSBO_PostNotify, OSBNA_Proceed_e, 0, true, Strings({"post 2"})},
      {"pre only", QZOSBO_PreNotify, OSBNA_Proceed_e, 0, true, Strings({"pre 3"})},
      {"late, proceed", both, OSBNA_Proceed_e, 50, true, Strings({"pre 1", "post 1"})},
      {"late, post only", QZOSBO_PostNotify, OSBNA_Proceed_e, 50, true, Strings({"post 0"})},
      {"no notifications", 0, OSBNA_Abort_e, 0, true, Strings({})},
  };
  for (const Case& c : cases) {
    MakeStage();
    act_->SetPreAnswer(c.answer);
    qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(c.options);
    ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 120, 70}, PlayAt(10)));
    // The clock jumps in a single step. With lateMs 50 it goes from 0 to 60 ms, so the event due
    // at 10 ms is delivered 50 ms late and marked as missed, yet the update is still carried out.
    PlayAndWait(10 + c.lateMs, 1);
    EXPECT_EQ(c.copied, !surface_->Calls().CallsOf("CopyBits").empty()) << c.name;
    EXPECT_EQ(c.heard, Heard(*act_)) << c.name;
    EXPECT_EQ(c.lateMs > 0, Scheduler().Deliveries().at(0).missed) << c.name;
  }
}

// The options ask for both notifications, but the owner is an actor below the act. The buffer must
// still copy, and must not pass the notifications on to the act further up.
TEST_F(BufferTest, AnOwnerWithoutNotificationsStillGetsItsUpdates) {
  MakeStage();
  qz::ComPtr<TestScene> scene;
  ASSERT_EQ(S_OK, TestScene::CreateObject(&scene, act_->GetUnknown()));
  qz::ComPtr<TestActor> clock;
  ASSERT_EQ(S_OK, TestActor::CreateObject(&clock, scene->GetUnknown(), nullptr, 0));
  qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
  ASSERT_EQ(S_OK, buffer->Create(clock->GetUnknown(), 100, 50, 200, 100, QZOSBO_PreNotify | QZOSBO_PostNotify));
  buffers_.push_back(buffer);
  ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 120, 70}, PlayAt(10)));
  PlayAndWait(10, 1);
  EXPECT_EQ(1u, surface_->Calls().CallsOf("CopyBits").size());
  EXPECT_TRUE(act_->Notifications().empty()) << "the act is not the owner";
}

// A failure on the update thread has no caller to return to. It surfaces as one log record and a
// cleared bit 0 in the post-notification, and the post-notification is sent even when the
// pre-notification itself failed.
TEST_F(BufferTest, AFailedUpdateIsLoggedAndTheOwnerHearsOnceBeforeAndOnceAfter) {
  struct Case {
    const char* name;
    const char* failingOp;  // on the stage surface
    bool failPre;           // the owner's pre-notification fails
    std::vector<std::string> heard;
    std::u16string step;    // a step in the logged chain
  };
  const Case cases[] = {
      {"the copy fails", "CopyBits", false, Strings({"pre 3", "post 2"}), u"Do a page transition"},
      {"the pre-notification fails", "", true, Strings({"pre 3", "post 2"}), u"Notify Update"},
  };
  for (const Case& c : cases) {
    MakeStage();
    // The logger belongs to the fixture and keeps its records from case to case, unlike the stage,
    // so new records are counted from this baseline.
    const size_t before = logger_.Records().size();
    // Failures are set up before the event is delivered, since the update thread runs on its own
    // from then on.
    if (*c.failingOp) surface_->FailOperation(c.failingOp, E_FAIL);
    if (c.failPre) act_->FailNotification(true, E_ACCESSDENIED);
    qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_PreNotify | QZOSBO_PostNotify);
    ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 120, 70}, PlayAt(10)));
    PlayAndWait(10, 1);
    EXPECT_EQ(c.heard, Heard(*act_)) << c.name;
    std::vector<ItemRecord> logged = logger_.Records();
    ASSERT_EQ(before + 1, logged.size()) << c.name;
    std::vector<std::u16string> steps = Steps(logged.back());
    EXPECT_NE(steps.end(), std::find(steps.begin(), steps.end(), c.step)) << c.name;
    // The chain ends with the same step whichever part failed. The step from the table tells where
    // inside the update it went wrong.
    EXPECT_EQ(u"Notify Update", steps.back()) << c.name;
  }
}

// The cookie is what links a delivered event to its pending update. When nothing matches, the
// owner is still told, with bit 0 already clear in the pre-notification, and no copy is attempted.
TEST_F(BufferTest, AnEventWithoutAPendingUpdateIsReportedToTheOwner) {
  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_PreNotify | QZOSBO_PostNotify);
  // An event the buffer has no pending update for (as one left behind by a failed insertion).
  LONG orphan = 0;
  // Scheduling directly with the scheduler bypasses the buffer's own bookkeeping, so the buffer
  // first learns of this cookie when the event arrives.
  ASSERT_EQ(S_OK, Scheduler().ScheduleEvent(buffer.As<IUnknown>(), PlayAt(10), kTrack, SET_SyncUpdate_e, &orphan));
  PlayAndWait(10, 1);
  EXPECT_EQ(Strings({"pre 2", "post 2"}), Heard(*act_)) << "bit 0 clear: the update failed";
  EXPECT_TRUE(surface_->Calls().Calls().empty());

  std::vector<ItemRecord> logged = logger_.Records();
  ASSERT_EQ(1u, logged.size());
  EXPECT_EQ(0xC0002002u, logged[0].code);
  EXPECT_EQ(3, logged[0].category);
  EXPECT_EQ(qz::ToUtf16(std::to_string(orphan)), logged[0].Param(u"COOKIE"));
  EXPECT_EQ(std::u16string(u"Notify Update"), Steps(logged[0]).back());
}

// A fade that cannot be done, or that fails, and a dissolve all fall back to a plain page copy, so
// the image still reaches the stage. An unknown type is accepted and scheduled, but copies nothing
// and logs nothing.
TEST_F(BufferTest, TransitionsOnSingleBufferedStageSurfaces) {
  struct Case {
    const char* name;
    unsigned features;
    tagQZOSBTransitionType type;
    const char* failingOp;
    std::vector<std::string> calls;
    HRESULT supported;
  };
  // FadeBits takes the right and bottom edges where CopyBits takes a width and height: the
  // rectangle {100, 50, 150, 80} gives "100 50 150 80" for the fade and "100 50 50 30" for the
  // copy.
  const Case cases[] = {
      {"fade", TestStageSurface::kFade, OSBTT_Fade_e, "",
       Strings({"SetFadeTransitionSteps 8", "SetFadeTransitionInterval 40", "FadeBits 100 50 150 80 from 100 50"}), S_OK},
      {"fade on a surface that cannot", 0, OSBTT_Fade_e, "", Strings({"CopyBits 100 50 50 30 from 100 50"}), S_FALSE},
      {"fade that fails", TestStageSurface::kFade, OSBTT_Fade_e, "SetFadeTransitionSteps",
       Strings({"CopyBits 100 50 50 30 from 100 50"}), S_OK},
      {"dissolve", TestStageSurface::kFade, OSBTT_Dissolve_e, "", Strings({"CopyBits 100 50 50 30 from 100 50"}), S_FALSE},
      {"page", 0, OSBTT_Page_e, "", Strings({"CopyBits 100 50 50 30 from 100 50"}), S_OK},
      {"unknown", 0, static_cast<tagQZOSBTransitionType>(7), "", Strings({}), S_FALSE},
  };
  for (const Case& c : cases) {
    MakeStage(c.features);
    if (*c.failingOp) surface_->FailOperation(c.failingOp, E_FAIL);
    const size_t before = logger_.Records().size();
    qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(0);
    // The answer reflects what the surface can do, not how an update will turn out: the fade that
    // fails is still reported as supported. S_FALSE does not mean that Invalidate refuses the type
    // either.
    EXPECT_EQ(c.supported, buffer->SupportsTransition(c.type)) << c.name;
    Paint(buffer, {100, 50, 150, 80}, 0xFF0000FF);
    // The steps 8 and interval 40 must arrive unchanged in the two settings calls that precede
    // FadeBits.
    ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 150, 80}, PlayAt(10), c.type, nullptr, 8, 40)) << c.name;
    PlayAndWait(10, 1);
    EXPECT_EQ(c.calls, surface_->Calls().Calls()) << c.name;
    if (!c.calls.empty()) {
      EXPECT_EQ(0xFF0000FFu, surface_->Pixel(120, 60)) << c.name;
    }
    EXPECT_EQ(before + (*c.failingOp ? 1 : 0), logger_.Records().size()) << c.name << ": a failed fade is logged";
  }
}

// On a buffered surface the copying happens inside the Invalidate call and the play time only
// triggers the flip. The owner therefore has to draw before it invalidates.
TEST_F(BufferTest, ADoubleBufferedStageCopiesAheadAndFlipsAtThePlayTime) {
  MakeStage(TestStageSurface::kBuffered | TestStageSurface::kFade);
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_PreNotify | QZOSBO_PostNotify);
  EXPECT_EQ(S_OK, buffer->SupportsTransition(OSBTT_Page_e));
  EXPECT_EQ(S_FALSE, buffer->SupportsTransition(OSBTT_Fade_e)) << "only pages on a buffered surface";
  Paint(buffer, {100, 50, 300, 150}, 0xFF112233);

  // Fades are refused.
  EXPECT_EQ(E_INVALIDARG, Invalidate(buffer, {100, 50, 110, 60}, PlayAt(10), OSBTT_Fade_e));
  // The reason for a refusal is left as an item of the calling thread. It is taken here so that
  // the next refusal is read on its own.
  ItemRecord refused = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::halvora::kMsgBufferedStage, refused.code);
  EXPECT_EQ(u"Validating transition type", refused.contexts.at(0).description);
  EXPECT_EQ(u"Only Page transitions are supported for buffered stage surfaces", refused.Param(u"REASON"));
  // The transition is checked before anything is scheduled or copied, so a refusal leaves the
  // buffer ready for the valid calls below.
  EXPECT_TRUE(Scheduler().Scheduled().empty());

  // The first copy takes the whole drawing surface, later ones their rectangle; all at once.
  const FILETIME when = PlayAt(10);
  LONG first = 0, second = 0;
  ASSERT_EQ(S_OK, Invalidate(buffer, {120, 60, 130, 70}, when, OSBTT_Page_e, &first));
  ASSERT_EQ(S_OK, Invalidate(buffer, {140, 60, 150, 70}, when, OSBTT_Page_e, &second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(Strings({"BufCopyBits 100 50 200 100 from 100 50", "BufCopyBits 140 60 10 10 from 140 60"}),
            surface_->Calls().Calls());

  // One play time at a time.
  EXPECT_EQ(E_INVALIDARG, Invalidate(buffer, {120, 60, 130, 70}, PlayAt(20)));
  ItemRecord second_time = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"Validating update time", second_time.contexts.at(0).description);
  EXPECT_EQ(u"ftPlayTime", second_time.Param(u"PARAM"));
  EXPECT_EQ(1u, Scheduler().Scheduled().size());
  EXPECT_EQ(0x00000000u, surface_->Pixel(200, 100)) << "nothing shows before the flip";

  PlayAndWait(10, 1);
  EXPECT_EQ("Flip", surface_->Calls().Calls().back());
  EXPECT_EQ(1u, surface_->Calls().CallsOf("Flip").size());
  EXPECT_TRUE(surface_->Calls().CallsOf("CopyBits").empty());
  // This pixel lies in neither of the two invalidated rectangles. It shows the new colour because
  // the first copy took the whole 200 x 100 area.
  EXPECT_EQ(0xFF112233u, surface_->Pixel(200, 100));
  EXPECT_EQ(Strings({"pre 3", "post 3"}), Heard(*act_));

  // After the flip the next copy takes the whole surface again.
  surface_->Calls().Clear();
  ASSERT_EQ(S_OK, Invalidate(buffer, {120, 60, 130, 70}, PlayAt(10)));
  EXPECT_EQ(Strings({"BufCopyBits 100 50 200 100 from 100 50"}), surface_->Calls().Calls());
}

// An owner that draws its image again while it hears of the update (the clock, when the zone changed after it
// drew) adds to the update under way: its new pixels are what reaches the stage at that play time, and nothing
// more is scheduled. Once the update is over, the same play time makes an update of its own again.
TEST_F(BufferTest, WhatTheOwnerInvalidatesAsItHearsOfTheUpdateJoinsIt) {
  struct Case {
    const char* name;
    unsigned features;
  };
  const Case cases[] = {{"single-buffered", 0}, {"double-buffered", TestStageSurface::kBuffered}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStage(c.features);
    qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_PreNotify | QZOSBO_PostNotify);
    Paint(buffer, {100, 50, 300, 150}, 0xFF112233);
    const FILETIME when = PlayAt(10);
    LONG cookie = 0, joined = 0;
    ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 300, 150}, when, OSBTT_Page_e, &cookie));

    // The gate must be closed before the delivery, or the thread could pass through the
    // notification before the test draws again.
    act_->SetGate(false);
    clock_.Advance(std::chrono::milliseconds(10));
    ASSERT_EQ(1, Scheduler().DeliverDue());
    ASSERT_TRUE(act_->WaitForNotifications(1));  // the thread is in PreUpdateNotify
    Paint(buffer, {100, 50, 300, 150}, 0xFF445566);
    // This call has to return while the update thread is still held in the owner's notification.
    // If the buffer kept a lock that Invalidate needs across the notification, the test would hang
    // here, as the gate is opened only afterwards.
    EXPECT_EQ(S_OK, Invalidate(buffer, {100, 50, 300, 150}, when, OSBTT_Page_e, &joined));
    EXPECT_EQ(cookie, joined);
    EXPECT_EQ(1u, Scheduler().Scheduled().size()) << "nothing new scheduled";
    act_->SetGate(true);
    ASSERT_TRUE(Scheduler().WaitForReleases(kTrack, 1)) << Delivered();
    // On the single-buffered stage the copy comes after the pre-notification and so picks up the
    // new pixels. On the double-buffered one the joining call has to copy them ahead before the
    // flip.
    EXPECT_EQ(0xFF445566u, surface_->Pixel(200, 100)) << "the image drawn again is shown";
    EXPECT_EQ(Strings({"pre 3", "post 3"}), Heard(*act_));

    // Once the update is over, the same play time is a new update of its own.
    ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 300, 150}, when, OSBTT_Page_e, &joined));
    EXPECT_NE(cookie, joined);
    EXPECT_EQ(2u, Scheduler().Scheduled().size());
  }
}

// The destination is relative to the area's corner while the source stays in stage coordinates:
// for {110, 55, 130, 75} that is 110 - 100 = 10 and 55 - 50 = 5, copied from 110 55.
TEST_F(BufferTest, AResizeableStageSurfaceFollowsTheBuffer) {
  struct Case {
    DWORD options;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // The stage surface sits at (0, 0): rectangles land relative to it, then it is moved over the area.
      {QZOSBO_FitStageSurface | QZOSBO_ShowAfterUpdate,
       Strings({"CopyBits 10 5 20 20 from 110 55", "SetSizePos 100 50 300 150", "SetZOrder 100", "Show"})},
      {0, Strings({"CopyBits 10 5 20 20 from 110 55"})},
  };
  for (const Case& c : cases) {
    // The surface offers sizing, z-order and show/hide in both cases, so it is the buffer's
    // options alone that decide whether those calls are made after the copy.
    MakeStage(TestStageSurface::kSizePos | TestStageSurface::kZOrder | TestStageSurface::kShowHide, 3, true);
    qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(c.options);
    ASSERT_EQ(S_OK, Invalidate(buffer, {110, 55, 130, 75}, PlayAt(10)));
    PlayAndWait(10, 1);
    EXPECT_EQ(c.calls, surface_->Calls().Calls()) << "options " << c.options;
  }
}

// Bad arguments are reported to the caller at once with the name of the offending parameter, and
// no event may be scheduled for them.
TEST_F(BufferTest, InvalidateChecksItsArguments) {
  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(0);
  RECT rc{100, 50, 110, 60};
  tagOSBTransition page{OSBTT_Page_e, 0, 0};
  struct Case {
    const char* name;
    // The calls are stored and run later in the loop. They capture by reference, so rc, page and
    // buffer must outlive the table.
    std::function<HRESULT()> call;
    const char16_t* param;
  };
  const Case cases[] = {
      {"InvalidateRect without a rectangle", [&] { return buffer->InvalidateRect(nullptr, PlayAt(1), nullptr); }, u"lprc"},
      {"InvalidateRectEx without a rectangle", [&] { return buffer->InvalidateRectEx(nullptr, PlayAt(1), &page, nullptr); },
       u"lprc"},
      {"InvalidateRectEx without a transition", [&] { return buffer->InvalidateRectEx(&rc, PlayAt(1), nullptr, nullptr); },
       u"psTransition"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(E_INVALIDARG, c.call()) << c.name;
    ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::kMsgCheckingParameter, r.code) << c.name;
    EXPECT_EQ(c.param, r.Param(u"PARAM")) << c.name;
  }
  EXPECT_TRUE(Scheduler().Scheduled().empty());
}

// An update must not stay pending without an event. A later call for the same play time would join
// it, schedule nothing, and never be shown.
TEST_F(BufferTest, AFailedSchedulingLeavesNothingPending) {
  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(0);
  Scheduler().FailScheduling(E_OUTOFMEMORY);
  const FILETIME when = PlayAt(10);
  EXPECT_EQ(E_OUTOFMEMORY, Invalidate(buffer, {100, 50, 110, 60}, when));
  EXPECT_EQ(std::u16string(u"Schedule Event"), Steps(qz::testing::TakeThreadItem()).back());

  // The play time is free: the next call schedules it anew and only its own rectangle is copied.
  Scheduler().FailScheduling(S_OK);
  ASSERT_EQ(S_OK, Invalidate(buffer, {200, 50, 210, 60}, when));
  PlayAndWait(10, 1);
  // Had the first rectangle been left behind, "CopyBits 100 50 10 10" would appear here as well.
  EXPECT_EQ(Strings({"CopyBits 200 50 10 10 from 200 50"}), surface_->Calls().Calls());
}

TEST_F(BufferTest, DestroyCancelsPendingUpdates) {
  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(0);
  LONG a = 0, b = 0;
  ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 110, 60}, PlayAt(10), OSBTT_Page_e, &a));
  ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 110, 60}, PlayAt(20), OSBTT_Page_e, &b));

  ASSERT_EQ(S_OK, buffer->Destroy());
  // Compared as a set, because the order in which Destroy cancels the events does not matter.
  std::set<LONG> cancelled;
  for (const auto& e : Scheduler().Cancelled()) {
    EXPECT_EQ(kTrack, e.track);
    EXPECT_EQ(SET_SyncUpdate_e, e.type);
    cancelled.insert(e.cookie);
  }
  EXPECT_EQ((std::set<LONG>{a, b}), cancelled);
  EXPECT_TRUE(Scheduler().Queue().empty()) << "the scheduler let go of the buffer";
  // 30 ms is past both play times, so anything still scheduled would be delivered now.
  clock_.Advance(std::chrono::milliseconds(30));
  EXPECT_EQ(0, Scheduler().DeliverDue());
  EXPECT_TRUE(surface_->Calls().Calls().empty());
}

// A delivered synchronous event hands the buffer the duty to release the track. Destroy must
// honour that even for an event still in the mailbox, otherwise the track would stay locked for
// others.
TEST_F(BufferTest, DestroyReleasesTheTrackForADeliveryTheThreadNeverTook) {
  MakeStage();
  act_->SetGate(false);
  qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
  ASSERT_EQ(S_OK, buffer->Create(act_->GetUnknown(), 100, 50, 200, 100, QZOSBO_PreNotify));
  LONG first = 0, second = 0;
  ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 110, 60}, PlayAt(10), OSBTT_Page_e, &first));
  ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 110, 60}, PlayAt(20), OSBTT_Page_e, &second));

  // The first update holds the thread in the owner's notification; meanwhile the second event is delivered (by
  // a scheduler that does not wait for the track, as for another track's lock) and sits in the mailbox.
  clock_.Advance(std::chrono::milliseconds(10));
  ASSERT_EQ(1, Scheduler().DeliverDue());
  ASSERT_TRUE(act_->WaitForNotifications(1));
  // The clock stands at 10 ms, so PlayAt(10) is 20 ms, the second update's own play time. The
  // event goes straight to the buffer, so the scheduler double records no lock for it.
  ASSERT_EQ(S_OK, buffer.As<IQZScheduleEvent>()->NotifyEvent(SET_SyncUpdate_e, second, PlayAt(10)));

  // Destroy waits for the update thread, which is held at the gate. Called on this thread, it
  // would never return, because the gate is opened further down.
  std::thread destroyer([&] { EXPECT_EQ(S_OK, buffer->Destroy()); });
  // Once Destroy has told the thread to stop, further deliveries are refused with S_FALSE (until then the full
  // mailbox refuses them with a failure); only then is the held thread let go.
  qz::ComPtr<IQZScheduleEvent> events = buffer.As<IQZScheduleEvent>();
  while (events->NotifyEvent(SET_SyncUpdate_e, second, PlayAt(10)) != S_FALSE) std::this_thread::yield();
  act_->SetGate(true);
  destroyer.join();

  // The thread released the first event's lock; Reset released the one of the delivery nobody took (which this
  // scheduler double never locked, so it counts it as a stray release).
  EXPECT_EQ(1, Scheduler().Releases(kTrack));
  EXPECT_EQ(1, Scheduler().StrayReleases());
  EXPECT_EQ(1u, surface_->Calls().CallsOf("CopyBits").size()) << "the second update never ran";
  // Only pre-notifications were asked for, so the single one is the first update's. A second would
  // mean that the mailbox event had been processed.
  EXPECT_EQ(1u, act_->Notifications().size());
}

TEST_F(BufferTest, NothingIsLostWhileTheUpdateThreadTakesUpdatesOut) {
  // Owners keep adding rectangles for one play time while the scheduler delivers it over and over: each
  // rectangle lands either in the update being taken or in a new one for the same time, never in one the thread
  // has already taken out.
  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(0);
  constexpr int kOwners = 4;
  constexpr int kMarksEach = 2000;
  // The play time is now, so events are due as soon as they are scheduled and the clock never has
  // to move.
  const FILETIME when = PlayAt(0);
  // Maps n to its own 1 x 1 rectangle, 200 to a row: n = 450 gives column 50, row 2, so {150, 52,
  // 151, 53}. The last, n = 7999, starts at (299, 89), still inside the area. As none contains
  // another, merging can drop none of them.
  auto markAt = [](int n) { return RECT{100 + n % 200, 50 + n / 200, 101 + n % 200, 51 + n / 200}; };
  std::atomic<int> owners_left{kOwners};

  std::thread deliverer([&] {
    int delivered = 0;
    for (;;) {
      // Read before the queue is looked at. If it were read afterwards, an owner could schedule
      // its last event and finish in between, and the loop would end with that event undelivered.
      const bool done = owners_left.load() == 0;
      if (Scheduler().DeliverNext()) {
        // Waits for the running total before delivering again, since the buffer refuses an event
        // while its mailbox is full.
        ASSERT_TRUE(Scheduler().WaitForReleases(kTrack, ++delivered));
        continue;
      }
      if (done && Scheduler().Queue().empty()) break;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> owners;
  for (int o = 0; o < kOwners; ++o) {
    owners.emplace_back([&, o] {
      // The owners' numbers do not overlap: owner 1, for instance, marks 2000 to 3999. Every mark
      // is therefore expected exactly once.
      for (int i = 0; i < kMarksEach; ++i) EXPECT_EQ(S_OK, Invalidate(buffer, markAt(o * kMarksEach + i), when));
      --owners_left;
    });
  }
  for (auto& t : owners) t.join();
  deliverer.join();

  // A multiset keeps duplicates, so a rectangle copied twice is noticed as well as one that was
  // lost.
  std::multiset<std::string> copied;
  for (const auto& call : surface_->Calls().CallsOf("CopyBits")) copied.insert(call);
  EXPECT_EQ(size_t(kOwners * kMarksEach), copied.size());
  for (int n = 0; n < kOwners * kMarksEach; ++n) {
    const RECT rc = markAt(n);
    const std::string line = "CopyBits " + std::to_string(rc.left) + " " + std::to_string(rc.top) + " 1 1 from " +
                             std::to_string(rc.left) + " " + std::to_string(rc.top);
    ASSERT_EQ(1u, copied.count(line)) << line;
  }
  // An event that found no pending update would have been logged, so an empty log shows that
  // events and updates stayed paired throughout.
  EXPECT_TRUE(logger_.Records().empty());
}

}  // namespace
}  // namespace osbtest
