// The schedule-event adapter through IQZScheduleEvent: recording a delivery for the owner's thread, the one-slot
// mailbox, refusal while the owner's thread stops, late deliveries, and deliveries without a stop event.
#include "base/clock.h"
#include "framework/qzmessagecodes.h"
#include "halvora/cqzscheduleevent.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using qz::testing::ItemRecord;

// The adapter reports its errors under the class of its owner, so the tests look for this CLSID in
// the error context.
const CLSID kOwnerClsid = QZ_GUID("6A0C3B7E-0D59-4E8B-9A51-2C1E5F3A7B01");

// An owner of the adapter that lets the test act as its thread.
class Owner : public qz::ComClass<Owner, CQZScheduleEvent> {
 public:
  const CLSID& GetObjectCLSID() const override { return kOwnerClsid; }
  using CQZScheduleEvent::GetNotifyEvent;
  using CQZScheduleEvent::TakeDelivery;
  using CQZScheduleEvent::TakePendingDelivery;
  // A zero timeout only polls the notify event, so a test can ask whether a delivery waits without
  // blocking.
  bool Pending() { return WaitForSingleObject(GetNotifyEvent(), 0) == WAIT_OBJECT_0; }
};

// Gives each test an owner that has not been created yet, an unsignalled stop event and a wall
// clock that moves only when told to. Tests call Create themselves, because deliveries to an owner
// without a stop event are a case of their own.
class ScheduleEventTest : public ::testing::Test {
 protected:
  ScheduleEventTest() : use_clock_(clock_) {
    EXPECT_EQ(S_OK, Owner::CreateObject(&owner_));
    // TRUE makes this a manual-reset event: once set, it stays signalled however many waits see
    // it. FALSE leaves it unsignalled at first.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~ScheduleEventTest() override {
    // The owner is released before the handle it was created with is closed, and while the virtual
    // clock and the logger still exist.
    owner_ = nullptr;
    CloseHandle(stop_);
  }

  qz::VirtualClock clock_{qz::TicksToFileTime(133000000000000000ull)};
  qz::ScopedTimeSource use_clock_;
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<Owner> owner_;
  HANDLE stop_ = nullptr;
  // Ticks are 100 ns, so 5,000,000 of them put the target half a second after the clock's starting
  // time.
  const FILETIME target_ = qz::TicksToFileTime(133000000000000000ull + 5000000);
};

TEST_F(ScheduleEventTest, NotifyEventRecordsTheDeliveryAndWakesTheOwner) {
  ASSERT_EQ(S_OK, owner_->Create(stop_));
  EXPECT_EQ(S_OK, owner_->NotifyEvent(3, 17, target_));
  ASSERT_TRUE(owner_->Pending());

  ScheduleDelivery d = owner_->TakeDelivery();
  EXPECT_EQ(CQZScheduleEvent::kNotified, d.kind);
  EXPECT_EQ(3, d.type);
  EXPECT_EQ(17, d.cookie);
  EXPECT_EQ(qz::FileTimeToTicks(target_), qz::FileTimeToTicks(d.target));
  // The clock still stands half a second before the target, so this equality shows that an
  // ordinary notification takes its received time from the target and not from the clock.
  EXPECT_EQ(qz::FileTimeToTicks(target_), qz::FileTimeToTicks(d.received));
  EXPECT_FALSE(owner_->Pending()) << "taking the delivery frees the slot";
  EXPECT_TRUE(logger_.Records().empty());
}

TEST_F(ScheduleEventTest, ASecondDeliveryBeforeTheFirstIsTakenIsRefusedAndTheFirstKept) {
  ASSERT_EQ(S_OK, owner_->Create(stop_));
  ASSERT_EQ(S_OK, owner_->NotifyEvent(3, 1, target_));

  // The type, cookie and target all differ from the first delivery, so the checks below can tell
  // which of the two was kept.
  EXPECT_EQ(CQZScheduleEvent::kStillProcessingResult, owner_->NotifyEvent(1, 2, qz::TicksToFileTime(1)));
  ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::halvora::kMsgStillProcessing, r.code);
  EXPECT_EQ(3, r.category);
  ASSERT_FALSE(r.contexts.empty());
  EXPECT_EQ(u"Still processing last notification.", r.contexts[0].description);
  EXPECT_EQ(IID_IQZScheduleEvent, r.contexts[0].iid);
  EXPECT_EQ(kOwnerClsid, r.contexts[0].clsid);
  EXPECT_EQ(u"1", r.Param(u"Type"));
  EXPECT_EQ(u"2", r.Param(u"Cookie"));

  ScheduleDelivery d = owner_->TakeDelivery();
  EXPECT_EQ(1, d.cookie);
  EXPECT_EQ(3, d.type);
  EXPECT_EQ(S_OK, owner_->MissedEvent(1, 3, target_)) << "the slot is free again";
}

TEST_F(ScheduleEventTest, WhileTheOwnersThreadStopsDeliveriesAreRefusedAndLogged) {
  struct Case {
    bool missed;
    const char16_t* text;
  };
  for (const Case& c : {Case{false, u"Notify event with kill thread event set."},
                        Case{true, u"Missed event with kill thread event set."}}) {
    // The logger is shared by both cases, so each one counts from the items already there.
    const size_t before = logger_.Items().size();
    qz::ComPtr<Owner> owner;
    ASSERT_EQ(S_OK, Owner::CreateObject(&owner));
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(S_OK, owner->Create(stop));
    SetEvent(stop);
    CloseHandle(stop);  // the thread ended and closed its event: the adapter keeps its own

    // S_FALSE is a success code: a caller that tests only with FAILED does not notice that the
    // delivery was dropped.
    EXPECT_EQ(S_FALSE, c.missed ? owner->MissedEvent(3, 9, target_) : owner->NotifyEvent(3, 9, target_));
    EXPECT_FALSE(owner->Pending()) << "nothing is recorded";
    auto items = logger_.Items();
    ASSERT_EQ(before + 1, items.size());
    ItemRecord r = qz::testing::ReadItem(items.back().As<IQZErrorInfo>());
    EXPECT_EQ(qz::halvora::kMsgKillThreadEventSet, r.code);
    // The item carries S_OK because a delivery during shutdown is reported but is not treated as
    // an error.
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(3, r.category);
    EXPECT_EQ(c.text, r.contexts.at(0).description);
    EXPECT_EQ(u"9", r.Param(u"Cookie"));
    EXPECT_EQ(u"3", r.Param(u"Type"));
    EXPECT_NE(u"<missing>", r.Param(u"Target Time"));
  }
}

TEST_F(ScheduleEventTest, TheStopEventWinsOverAWaitingDelivery) {
  ASSERT_EQ(S_OK, owner_->Create(stop_));
  ASSERT_EQ(S_OK, owner_->NotifyEvent(3, 1, target_));
  SetEvent(stop_);
  // Two reasons to refuse hold at once, a full slot and a set stop event. S_FALSE instead of
  // kStillProcessingResult shows that the stop event decides.
  EXPECT_EQ(S_FALSE, owner_->NotifyEvent(3, 2, target_));
  // The delivery recorded before the stop is still there to be taken.
  EXPECT_EQ(1, owner_->TakeDelivery().cookie);
}

TEST_F(ScheduleEventTest, MissedEventRecordsTheTimeOfArrivalAndWarns) {
  ASSERT_EQ(S_OK, owner_->Create(stop_));
  // 750 ms after the start is 250 ms past the target, so target and arrival time differ and can be
  // checked separately.
  clock_.Advance(std::chrono::milliseconds(750));  // the scheduler found the event late
  const uint64_t now = qz::WallTicks();

  EXPECT_EQ(S_OK, owner_->MissedEvent(4, 5, target_));
  ScheduleDelivery d;
  ASSERT_TRUE(owner_->TakePendingDelivery(&d));
  EXPECT_EQ(CQZScheduleEvent::kMissed, d.kind);
  EXPECT_EQ(qz::FileTimeToTicks(target_), qz::FileTimeToTicks(d.target));
  EXPECT_EQ(now, qz::FileTimeToTicks(d.received));

  std::vector<ItemRecord> items = logger_.Records();
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(qz::halvora::kMsgMissedEvent, items[0].code);
  EXPECT_EQ(u"Missed event in CQZScheduleEvent.", items[0].contexts.at(0).description);
  EXPECT_EQ(u"5", items[0].Param(u"Cookie"));
  // The first take emptied the slot, so a second one reports that nothing waits.
  EXPECT_FALSE(owner_->TakePendingDelivery(&d)) << "taken once";
}

TEST_F(ScheduleEventTest, WithoutAStopEventDeliveriesFail) {
  // Never created, then created and destroyed.
  for (bool created : {false, true}) {
    qz::ComPtr<Owner> owner;
    ASSERT_EQ(S_OK, Owner::CreateObject(&owner));
    if (created) {
      ASSERT_EQ(S_OK, owner->Create(stop_));
      // Destroy takes the stop event away from the adapter although stop_ itself is still open, so
      // this owner must fail in the same way as one that was never created.
      ASSERT_EQ(S_OK, owner->Destroy());
    }
    for (bool missed : {false, true}) {
      HRESULT hr = missed ? owner->MissedEvent(3, 1, target_) : owner->NotifyEvent(3, 1, target_);
      // Unlike the refusal during a stop, this is a real failure code, and the error item is left
      // on the calling thread.
      EXPECT_TRUE(FAILED(hr));
      ItemRecord r = qz::testing::TakeThreadItem();
      EXPECT_EQ(qz::kMsgWait, r.code);
      EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), r.hr);
      EXPECT_EQ(u"Event probably not yet created", r.contexts.at(0).description);
      EXPECT_FALSE(owner->Pending());
    }
  }
}

}  // namespace
