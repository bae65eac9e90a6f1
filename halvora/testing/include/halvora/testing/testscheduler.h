// A test double of the per-track scheduler (IQZSchedule), for clients that schedule events: the off-screen
// buffer, the act. It keeps the scheduler's contract towards its clients:
//   - ScheduleEvent checks its arguments, writes -1 through pnCookie first, takes a reference on the client's
//     IQZScheduleEvent and hands out cookies from 1 (never -1); S_FALSE when the target time has already passed
//     on the process time source (the event is queued all the same);
//   - types 3 to 5 are synchronous: a track's synchronous event is not delivered while the track is locked, a
//     handler that returns S_OK locks the track, and ReleaseSyncLock unlocks it once (a release at count 0 is
//     counted as a stray release and changes nothing); any other result releases at once;
//   - an event is taken out of the queue before its handler runs, so cancelling it then finds nothing;
//   - an event found later than the late window after its target time goes to MissedEvent.
// Time is the process time source (a VirtualClock in tests); nothing is delivered on its own: the test moves the
// clock and calls DeliverNext or DeliverDue, on its own thread or another. Periodic events are not served.
//
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "base/clock.h"
#include "com/object.h"
#include "idl/halvora.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace qz::testing {

class TestScheduler : public qz::ComClass<TestScheduler, IQZSchedule> {
 public:
  // A delivery later than this after its target time is a missed one (half the real scheduler's window).
  static constexpr uint64_t kLateTicks = 16 * 10000;
  TestScheduler();
  ~TestScheduler() override;

  struct Event {
    LONG track = 0;
    LONG type = 0;
    uint64_t target = 0;  // FILETIME ticks
    LONG cookie = 0;
  };
  struct Delivery {
    Event event;
    bool missed = false;  // delivered through MissedEvent
    HRESULT result = S_OK;
  };

  // ---- IQZSchedule -----------------------------------------------------------------------------------------
  HRESULT ScheduleEvent(IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType, LONG* pnCookie) override {
    if (!pUnk || nTrack < 0 || nEventType < 0) return E_INVALIDARG;
    if (!pnCookie) return E_POINTER;
    *pnCookie = -1;
    std::lock_guard lock(mutex_);
    if (FAILED(fail_scheduling_)) return fail_scheduling_;
    Queued q;
    HRESULT hr = pUnk->QueryInterface(IID_IQZScheduleEvent, q.sink.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    q.event = {nTrack, nEventType, FileTimeToTicks(ftNotifyTime), next_cookie_++};
    if (next_cookie_ == -1) ++next_cookie_;
    queue_.push_back(q);
    scheduled_.push_back(q.event);
    *pnCookie = q.event.cookie;
    return q.event.target < WallTicks() ? S_FALSE : S_OK;
  }
  HRESULT ScheduleAutoEvent(IUnknown*, FILETIME, DWORD, LONG* pnCookie) override {
    if (pnCookie) *pnCookie = -1;
    return E_NOTIMPL;
  }
  HRESULT CancelEvent(LONG nTrack, LONG nEventType, LONG nCookie) override {
    if (nTrack < 0 || nEventType < 0 || nCookie == -1) return E_INVALIDARG;
    qz::ComPtr<IQZScheduleEvent> released;  // let go outside the lock
    std::lock_guard lock(mutex_);
    cancelled_.push_back({nTrack, nEventType, 0, nCookie});
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) {
      return q.event.cookie == nCookie && IsSyncScheduleEventType(q.event.type) == IsSyncScheduleEventType(nEventType) &&
             (!IsSyncScheduleEventType(nEventType) || q.event.track == nTrack);
    });
    if (it == queue_.end()) return S_FALSE;
    released = it->sink;
    queue_.erase(it);
    return S_OK;
  }
  HRESULT CancelAutoEvent(LONG) override { return E_NOTIMPL; }
  HRESULT ReleaseSyncLock(LONG nTrack) override {
    {
      std::lock_guard lock(mutex_);
      LONG& count = locks_[nTrack];
      if (count > 0) {
        --count;
        ++releases_[nTrack];
      } else {
        ++stray_releases_;
      }
    }
    changed_.notify_all();
    return S_OK;
  }
  HRESULT Destroy() override { return S_OK; }
  HRESULT Create(LPCWSTR) override { return S_OK; }

  // ---- driving deliveries ------------------------------------------------------------------------------------
  // Delivers the earliest due event that may go now (a synchronous one only to an unlocked track); false when
  // none is due.
  bool DeliverNext() {
    Queued q;
    {
      std::lock_guard lock(mutex_);
      const uint64_t now = WallTicks();
      auto due = queue_.end();
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->event.target > now) continue;
        if (IsSyncScheduleEventType(it->event.type) && locks_[it->event.track] > 0) continue;
        if (due == queue_.end() || it->event.target < due->event.target) due = it;
      }
      if (due == queue_.end()) return false;
      q = *due;
      queue_.erase(due);
      // The track is locked before the handler runs: the client may release it before the handler returns.
      if (IsSyncScheduleEventType(q.event.type)) ++locks_[q.event.track];
    }
    const bool missed = WallTicks() > q.event.target + kLateTicks;
    const FILETIME when = TicksToFileTime(q.event.target);
    HRESULT hr = missed ? q.sink->MissedEvent(q.event.type, q.event.cookie, when)
                        : q.sink->NotifyEvent(q.event.type, q.event.cookie, when);
    {
      std::lock_guard lock(mutex_);
      if (hr != S_OK && IsSyncScheduleEventType(q.event.type)) --locks_[q.event.track];  // not accepted
      deliveries_.push_back({q.event, missed, hr});
    }
    changed_.notify_all();
    return true;
  }
  // Delivers every event that is due and may go now; returns how many.
  int DeliverDue() {
    int n = 0;
    while (DeliverNext()) ++n;
    return n;
  }

  // Waits (in real time, with a limit) until the track's sync lock was released count times in all.
  bool WaitForReleases(LONG track, int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return releases_[track] >= count; });
  }

  // Makes every later ScheduleEvent fail with hr (S_OK serves again).
  void FailScheduling(HRESULT hr) {
    std::lock_guard lock(mutex_);
    fail_scheduling_ = hr;
  }

  // ---- what happened ---------------------------------------------------------------------------------------
  std::vector<Event> Scheduled() const {
    std::lock_guard lock(mutex_);
    return scheduled_;
  }
  std::vector<Event> Queue() const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& q : queue_) out.push_back(q.event);
    return out;
  }
  // Every CancelEvent call, found or not (target left 0).
  std::vector<Event> Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  std::vector<Delivery> Deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }
  LONG LockCount(LONG track) {
    std::lock_guard lock(mutex_);
    return locks_[track];
  }
  int Releases(LONG track) {
    std::lock_guard lock(mutex_);
    return releases_[track];
  }
  int StrayReleases() const {
    std::lock_guard lock(mutex_);
    return stray_releases_;
  }

 private:
  struct Queued {
    Event event;
    qz::ComPtr<IQZScheduleEvent> sink;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  LONG next_cookie_ = 1;               // guarded by mutex_
  HRESULT fail_scheduling_ = S_OK;     // guarded by mutex_
  std::vector<Queued> queue_;          // guarded by mutex_; in scheduling order
  std::vector<Event> scheduled_;       // guarded by mutex_
  std::vector<Event> cancelled_;       // guarded by mutex_
  std::vector<Delivery> deliveries_;   // guarded by mutex_
  std::map<LONG, LONG> locks_;         // guarded by mutex_; sync-lock count per track
  std::map<LONG, int> releases_;       // guarded by mutex_; ReleaseSyncLock calls that unlocked, per track
  int stray_releases_ = 0;             // guarded by mutex_; ReleaseSyncLock calls at count 0
};

}  // namespace qz::testing
