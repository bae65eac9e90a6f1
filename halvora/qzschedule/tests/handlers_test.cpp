// The scheduler seen from its clients' handlers, from its owner's reset and from the stage manager that
// aggregates it; and four client threads working while passes run.
#include "schedulebench.h"

#include <atomic>
#include <condition_variable>
#include <latch>
#include <set>
#include <thread>

namespace schedtest {
namespace {

// A client that only counts its calls (and may block in them until let go).
class Counting : public qz::ComClass<Counting, IQZScheduleEvent> {
 public:
  HRESULT NotifyEvent(LONG, LONG, FILETIME) override { return Called(); }
  HRESULT MissedEvent(LONG, LONG, FILETIME) override { return Called(); }
  int Calls() const { return calls_; }
  // The next call signals `entered` and waits for `let_go`.
  void BlockNextCall(std::latch* entered, std::latch* let_go) {
    entered_ = entered;
    let_go_ = let_go;
  }

 private:
  HRESULT Called() {
    ++calls_;
    if (std::latch* entered = std::exchange(entered_, nullptr)) {
      entered->count_down();
      std::exchange(let_go_, nullptr)->wait();
    }
    return S_OK;
  }
  std::atomic<int> calls_{0};
  std::latch* entered_ = nullptr;  // set before the call can come
  std::latch* let_go_ = nullptr;
};

qz::ComPtr<Counting> NewCounting() {
  qz::ComPtr<Counting> c;
  EXPECT_EQ(S_OK, Counting::CreateObject(&c));
  return c;
}

TEST_F(ScheduleTest, HandlersMayCancelReleaseAndScheduleAutoEventsFromInside) {
  {
    Bench b(clock_, logger_.Get());
    HRESULT cancelled_other = E_FAIL, cancelled_self = E_FAIL, scheduled = E_FAIL;
    LONG a = -1, c = -1, p = -1;
    a = b.Schedule("a", 30, 1, 3, Reply::kAcceptRelease, [&] {
      cancelled_other = b->CancelEvent(1, 4, c);
      cancelled_self = b->CancelEvent(1, 3, a);
      scheduled = b->ScheduleAutoEvent(b.TheClient()->GetUnknown(), b.At(40), 20, &p);
      b.Name(p, "p", 0, Reply::kAccept);
    });
    c = b.Schedule("c", 10, 1, 4);
    b.RunTo(50);
    EXPECT_EQ(S_OK, cancelled_other);
    EXPECT_EQ(S_FALSE, cancelled_self);  // taken out of its queue before its handler runs
    EXPECT_EQ(S_OK, scheduled);
    EXPECT_EQ(0, b.LockCount(1));
    EXPECT_EQ((std::vector<std::string>{Notify(18, 1, 3, "a", 30, "S_OK"), Notify(30, 0, 2, "p", 40, "S_OK"),
                                        Notify(48, 0, 2, "p", 60, "S_OK")}),
              b.Lines());
  }
  {
    // A periodic event that cancels itself from its own handler goes on: it is queued again after the handler.
    Bench b(clock_, logger_.Get());
    LONG q = -1;
    q = b.ScheduleAuto("q", 6, 20, Reply::kAccept, [&] { EXPECT_EQ(S_OK, b->CancelAutoEvent(q)); });
    b.RunTo(40);
    EXPECT_EQ(S_OK, b->CancelEvent(0, 2, q));
    EXPECT_EQ((std::vector<std::string>{Notify(6, 0, 2, "q", 6, "S_OK"), Notify(12, 0, 2, "q", 26, "S_OK"),
                                        Notify(36, 0, 2, "q", 46, "S_OK")}),
              b.Lines());
  }
}

TEST_F(ScheduleTest, DestroyDropsEveryEntryWithoutCallingAHandler) {
  Bench b(clock_, logger_.Get());
  qz::ComPtr<Counting> held = NewCounting(), queued = NewCounting();
  LONG cookie = -1;
  // One track locked by an accepted event, and entries of every kind behind and beside it.
  ASSERT_EQ(S_OK, b->ScheduleEvent(held->GetUnknown(), b.At(0), 1, 4, &cookie));
  b.RunTo(6);
  ASSERT_EQ(1, held->Calls());
  ASSERT_EQ(1, b.LockCount(1));
  ASSERT_EQ(S_OK, b->ScheduleEvent(queued->GetUnknown(), b.At(10), 1, 4, &cookie));
  ASSERT_EQ(S_OK, b->ScheduleEvent(queued->GetUnknown(), b.At(500), 2, 3, &cookie));
  ASSERT_EQ(S_OK, b->ScheduleEvent(queued->GetUnknown(), b.At(500), 0, 1, &cookie));
  ASSERT_EQ(S_OK, b->ScheduleAutoEvent(queued->GetUnknown(), b.At(500), 20, &cookie));
  EXPECT_EQ(5u, queued->RefCount());

  EXPECT_EQ(S_OK, b->Destroy());
  EXPECT_EQ(1u, queued->RefCount());
  EXPECT_EQ(1u, held->RefCount());
  EXPECT_EQ(0, b.LockCount(1));
  clock_.Advance(std::chrono::seconds(1));  // no heartbeat, no thread: nothing more happens
  EXPECT_EQ(0, queued->Calls());
  EXPECT_EQ(1, held->Calls());
  EXPECT_EQ((std::vector<std::string>{}), b.Lines());
}

TEST_F(ScheduleTest, AHandlerThatNeverReturnsLeavesItsQueueToTheFinalRelease) {
  auto bench = std::make_unique<Bench>(clock_, logger_.Get());
  qz::ComPtr<Counting> stuck = NewCounting(), behind = NewCounting(), other = NewCounting();
  std::latch entered(1), let_go(1);
  stuck->BlockNextCall(&entered, &let_go);
  LONG cookie = -1;
  ASSERT_EQ(S_OK, (*bench)->ScheduleEvent(stuck->GetUnknown(), bench->At(0), 1, 4, &cookie));
  ASSERT_EQ(S_OK, (*bench)->ScheduleEvent(behind->GetUnknown(), bench->At(0), 1, 4, &cookie));
  ASSERT_EQ(S_OK, (*bench)->ScheduleEvent(other->GetUnknown(), bench->At(500), 0, 1, &cookie));
  clock_.Advance(std::chrono::milliseconds(6));
  entered.wait();  // the pass is in the handler, holding the track queues and the lock records

  HRESULT destroyed = E_FAIL;
  std::thread owner([&] { destroyed = (*bench)->Destroy(); });
  // The heartbeat's sleep and the owner's wait for the thread; then the stop time-out passes.
  ASSERT_TRUE(clock_.WaitForTimedWaiters(2));
  clock_.Advance(std::chrono::seconds(61));
  owner.join();
  EXPECT_EQ(S_OK, destroyed);
  bool reported = false;
  for (const auto& item : logger_->Items())
    reported |= item.code == 0xC0001020 && !item.contexts.empty() && item.contexts.front().description == u"Stop Thread";
  EXPECT_TRUE(reported);
  EXPECT_EQ(1u, other->RefCount());   // the asynchronous queue, not held by the pass, is emptied
  EXPECT_EQ(2u, behind->RefCount());  // the track queue the pass holds is left alone

  let_go.count_down();  // the pass ends without another delivery, and the thread sees its stop
  bench->Forget();      // the final release waits for the thread, then frees what the pass held
  bench.reset();
  EXPECT_EQ(1u, behind->RefCount());
  EXPECT_EQ(1u, stuck->RefCount());
  EXPECT_EQ(0, behind->Calls());
  EXPECT_EQ(0, other->Calls());
}

TEST_F(ScheduleTest, TheDeliveryThreadAnswersTheMonitorProbe) {
  Bench b(clock_, logger_.Get());
  qz::ComPtr<IQZMonitor> monitor;
  ASSERT_EQ(S_OK, b->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()));
  LONG status = -1;
  DWORD elapsed = 99;
  EXPECT_EQ(S_OK, monitor->QueryStatus(1, 1000, &status, &elapsed));
  EXPECT_EQ(0, status);
  EXPECT_EQ(E_NOTIMPL, monitor->QueryStatus(2, 1000, &status, &elapsed));
}

// ---- aggregation ----------------------------------------------------------------------------------------------

std::atomic<int> g_managers_alive{0};

// The stage manager as the scheduler's owner: it aggregates the scheduler and hands out its interfaces, and counts
// how often the heartbeat asks it for the sink.
class StageManagerDouble : public qz::ComClass<StageManagerDouble, IQZObjectDescription> {
 public:
  StageManagerDouble() { ++g_managers_alive; }
  ~StageManagerDouble() override { --g_managers_alive; }
  HRESULT FinalConstruct() {
    return CoCreateInstance(CLSID_QZSchedule, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            inner_.ReleaseAndGetVoidAddress());
  }
  void FinalRelease() { inner_ = nullptr; }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (iid == IID_IQZHeartBeatSink) ++sink_queries_;
    if (iid == IID_IQZSchedule || iid == IID_IQZHeartBeatSink || iid == IID_IQZScheduleTesting)
      return inner_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }
  HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
  int SinkQueries() const { return sink_queries_; }

 private:
  qz::ComPtr<IUnknown> inner_;
  std::atomic<int> sink_queries_{0};
};

TEST_F(ScheduleTest, AggregatedTheSchedulerIsPulsedThroughItsOwnerAndDestroyBreaksTheCycle) {
  qz::ComPtr<StageManagerDouble> manager;
  ASSERT_EQ(S_OK, StageManagerDouble::CreateObject(&manager));
  {
    Bench b(clock_, logger_.Get(), "", qz::ComPtr<IUnknown>(manager->GetUnknown()));
    const ULONG refs_with_bench = manager->RefCount();
    b.Schedule("a", 10, 1, 4);
    b.RunTo(12);
    EXPECT_EQ((std::vector<std::string>{Notify(6, 1, 4, "a", 10, "S_OK")}), b.Lines());
    EXPECT_EQ(3, manager->SinkQueries());  // one at the advise, then one per pulse (6 and 12 ms)
    EXPECT_EQ(refs_with_bench, manager->RefCount());
  }  // the bench destroys the scheduler: the heartbeat lets go of the manager
  EXPECT_EQ(1u, manager->RefCount());
  manager = nullptr;
  EXPECT_EQ(0, g_managers_alive);
}

// ---- four client threads ------------------------------------------------------------------------------------------

// One client thread's events on its own track: it releases its track from its own thread after each accepted
// delivery, and records what was delivered.
class TrackClient : public qz::ComClass<TrackClient, IQZScheduleEvent> {
 public:
  HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME) override { return Delivered(nType, nCookie); }
  HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME) override { return Delivered(nType, nCookie); }

  HRESULT Delivered(LONG type, LONG cookie) {
    {
      std::lock_guard lock(mutex_);
      delivered_.push_back(cookie);
      if (IsSyncScheduleEventType(type)) ++to_release_;
    }
    changed_.notify_all();
    return S_OK;
  }
  // Waits until a release is owed or `until` holds; returns the releases owed.
  template <class Until>
  int TakeReleases(Until until) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return to_release_ > 0 || until(); });
    return std::exchange(to_release_, 0);
  }
  std::vector<LONG> DeliveredCookies() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  void Poke() { changed_.notify_all(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LONG> delivered_;  // guarded by mutex_
  int to_release_ = 0;           // guarded by mutex_
};

TEST_F(ScheduleTest, FourClientThreadsScheduleCancelAndReleaseWhilePassesRun) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  Bench b(clock_, nullptr);
  struct Work {
    qz::ComPtr<TrackClient> client;
    std::vector<LONG> sync, async, cancelled, not_cancelled;
    int released = 0;
  } work[kThreads];
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(S_OK, TrackClient::CreateObject(&work[t].client));
    threads.emplace_back([&, t] {
      Work& w = work[t];
      const LONG track = t + 1;
      auto release_owed = [&](auto until) {
        for (int n = w.client->TakeReleases(until); n > 0; --n, ++w.released) EXPECT_EQ(S_OK, b->ReleaseSyncLock(track));
      };
      for (int i = 0; i < kRounds; ++i) {
        LONG cookie = -1;
        const uint64_t now = qz::WallTicks();
        EXPECT_TRUE(SUCCEEDED(b->ScheduleEvent(w.client->GetUnknown(), qz::TicksToFileTime(now), track, 4, &cookie)));
        w.sync.push_back(cookie);
        EXPECT_TRUE(SUCCEEDED(b->ScheduleEvent(w.client->GetUnknown(), qz::TicksToFileTime(now + (i % 5) * 70000),
                                               track, 1, &cookie)));
        w.async.push_back(cookie);
        if (i % 3 == 0) (b->CancelEvent(track, 1, cookie) == S_OK ? w.cancelled : w.not_cancelled).push_back(cookie);
        release_owed([] { return true; });
      }
      // The rest of this track's deliveries.
      while (w.released < kRounds) release_owed([&] { return false; });
      ++finished;
    });
  }
  for (int step = 0; finished < kThreads; ++step) {
    ASSERT_LT(step, 20000) << "the client threads did not finish";
    b.RunTo(b.NowMs() + Bench::kPulseMs);
    for (Work& w : work) w.client->Poke();
  }
  for (std::thread& thread : threads) thread.join();
  b.RunTo(b.NowMs() + 100);  // the last asynchronous targets

  std::set<LONG> all;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("track " + std::to_string(t + 1));
    const Work& w = work[t];
    std::multiset<LONG> delivered;
    for (LONG c : w.client->DeliveredCookies()) delivered.insert(c);
    // Every synchronous event once; every asynchronous one once unless its cancel found it.
    std::multiset<LONG> expected(w.sync.begin(), w.sync.end());
    expected.insert(w.async.begin(), w.async.end());
    for (LONG c : w.cancelled) expected.erase(expected.find(c));
    EXPECT_EQ(expected, delivered);
    EXPECT_EQ(0, b.LockCount(t + 1));
    for (LONG c : w.sync) all.insert(c);
    for (LONG c : w.async) all.insert(c);
  }
  EXPECT_EQ(size_t{kThreads} * kRounds * 2, all.size());  // no cookie handed out twice
}

}  // namespace
}  // namespace schedtest
