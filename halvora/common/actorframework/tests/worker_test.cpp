// The schedule-event worker, driven by the scheduler double on the virtual clock: busy during a handler, both
// kinds, before start, while stopping, a failing handler followed by a good event, and the owner released while
// its handler runs.
#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "kernel/thread.h"
#include "actorframework/qzscheduleeventimpl.h"
#include "testing/callrecorder.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/testscheduler.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>

using qz::testing::TestScheduler;

namespace {

constexpr CLSID kReceiver = QZ_GUID("7E570003-0000-4000-8000-000000000001");

// An actor-like owner of the worker. Its handlers record the delivery, may fail, and may wait at a gate.
class Receiver : public qz::ComClass<Receiver, QZScheduleEventImpl> {
 public:
  const CLSID& GetObjectCLSID() const override { return kReceiver; }
  void FinalRelease() {
    releasing_ = true;
    StopWorker();  // a handler in progress ends first
  }
  ~Receiver() override {
    doneAtDelete_ = handlerDone_.load();
    alive_ = false;
  }

  void Close() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    gate_.notify_all();
  }
  HRESULT next = S_OK;
  qz::testing::CallRecorder calls;
  int priority = 0;
  static inline std::atomic<bool> alive_{false}, releasing_{false}, handlerDone_{false}, doneAtDelete_{false};
  Receiver() {
    alive_ = true;
    releasing_ = false;
    handlerDone_ = false;
  }

 protected:
  HRESULT ProcessNotifyEvent(LONG* type, LONG* cookie, FILETIME*) override { return Handle("notify", *type, *cookie); }
  HRESULT ProcessMissedEvent(LONG* type, LONG* cookie, FILETIME*) override { return Handle("missed", *type, *cookie); }

 private:
  HRESULT Handle(const char* kind, LONG type, LONG cookie) {
    priority = GetThreadPriority(GetCurrentThread());
    calls.Add(std::string("in ") + kind + " " + std::to_string(type) + " " + std::to_string(cookie));
    {
      std::unique_lock lock(m_);
      gate_.wait(lock, [&] { return open_; });
    }
    HRESULT hr = next;
    next = S_OK;
    if (FAILED(hr)) {
      CQZMethodContext ctx(kReceiver, u"Handle");
      return qz::FunctionFrame(ctx, [&] { qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"Handler failed").Throw(); });
    }
    // A good handler frees the slot before it says it is done, so the test's next delivery finds it free; a
    // failing one leaves that to the worker.
    FreeDeliverySlot();
    calls.Add(std::string("done ") + kind);
    handlerDone_ = true;
    return S_OK;
  }
  std::mutex m_;
  std::condition_variable gate_;
  bool open_ = true;
};

}  // namespace

TEST(ScheduleEventWorker, DeliveriesReachTheHandlersOneAtATime) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  qz::testing::ScopedFakeLogger logger;
  qz::ComPtr<Receiver> r;
  ASSERT_EQ(S_OK, Receiver::CreateObject(&r));
  qz::ComPtr<TestScheduler> scheduler;
  ASSERT_EQ(S_OK, TestScheduler::CreateObject(&scheduler));

  // Before the worker runs, deliveries fail.
  EXPECT_TRUE(FAILED(r->NotifyEvent(1, 1, qz::TicksToFileTime(0))));
  EXPECT_EQ(u"Event probably not yet created", qz::testing::TakeThreadItem().contexts.at(0).description);

  ASSERT_EQ(S_OK, r->StartWorker());
  const uint64_t now = clock.WallTicks();
  LONG onTime = 0, late = 0;
  ASSERT_EQ(S_OK, scheduler->ScheduleEvent(r->GetUnknown(), qz::TicksToFileTime(now + 10000000), 0, 1, &onTime));
  ASSERT_EQ(S_OK, scheduler->ScheduleEvent(r->GetUnknown(), qz::TicksToFileTime(now + 20000000), 0, 2, &late));

  // On time, a handler that waits at the gate: a second delivery meanwhile is refused.
  r->Close();
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(1, scheduler->DeliverDue());
  ASSERT_TRUE(r->calls.WaitFor("in notify", 1));
  EXPECT_EQ(CQZScheduleEvent::kStillProcessingResult, r->NotifyEvent(9, 9, qz::TicksToFileTime(0)));
  EXPECT_EQ(u"Process thread is busy", qz::testing::TakeThreadItem().contexts.at(0).description);
  r->Open();
  ASSERT_TRUE(r->calls.WaitFor("done notify", 1));
  EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, r->priority);

  // Late: the scheduler calls MissedEvent, which is logged and handled by its own handler.
  clock.Advance(std::chrono::seconds(5));
  r->next = E_ACCESSDENIED;  // and this handler fails
  EXPECT_EQ(1, scheduler->DeliverDue());
  ASSERT_TRUE(r->calls.WaitFor("in missed", 1));
  // The failure is logged and the worker goes on: the next delivery is handled.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return r->NotifyEvent(3, 3, qz::TicksToFileTime(0)) == S_OK; }));
  ASSERT_TRUE(r->calls.WaitFor("done notify", 2));
  EXPECT_EQ((std::vector<std::string>{"in notify 1 " + std::to_string(onTime), "done notify",
                                      "in missed 2 " + std::to_string(late), "in notify 3 3", "done notify"}),
            r->calls.Calls());
  EXPECT_EQ(2u, logger.Items().size());  // the missed-event notice and the failed handler

  // Stopping: deliveries are answered S_FALSE and logged.
  r->StopWorker();
  EXPECT_TRUE(FAILED(r->NotifyEvent(4, 4, qz::TicksToFileTime(0))));
  (void)qz::testing::TakeThreadItem();
}

TEST(ScheduleEventWorker, StoppingRefusesAndTheOwnerMayGoMidHandler) {
  qz::testing::ScopedFakeLogger logger;
  Receiver* raw = nullptr;
  {
    qz::ComPtr<Receiver> r;
    ASSERT_EQ(S_OK, Receiver::CreateObject(&r));
    raw = r.Get();
    ASSERT_EQ(S_OK, r->StartWorker());
    r->Close();
    ASSERT_EQ(S_OK, r->NotifyEvent(1, 1, qz::TicksToFileTime(0)));
    ASSERT_TRUE(r->calls.WaitFor("in notify", 1));
    // Releasing the last reference mid-handler waits for the handler: open the gate from another thread.
    std::thread opener([raw] {
      while (!Receiver::releasing_) std::this_thread::yield();  // the last release has begun
      raw->Open();
    });
    r = nullptr;
    opener.join();
  }
  EXPECT_FALSE(Receiver::alive_);
  EXPECT_TRUE(Receiver::doneAtDelete_);  // nothing was freed under the running handler

  // While the stop event is set but the adapter still holds it, a delivery is answered S_FALSE and logged.
  qz::ComPtr<Receiver> r;
  ASSERT_EQ(S_OK, Receiver::CreateObject(&r));
  ASSERT_EQ(S_OK, r->StartWorker());
  ASSERT_EQ(S_OK, r->Stop());  // the thread ends; the adapter keeps its copy of the (set) stop event
  EXPECT_EQ(S_FALSE, r->NotifyEvent(2, 2, qz::TicksToFileTime(0)));
  ASSERT_EQ(1u, logger.Items().size());
  r->StopWorker();
}
