// CoQZSchedule: construction, the client calls, Create and the reset; see coqzschedule.h. The delivery thread
// is in coqzschedule_thread.cpp.
#include "coqzschedule.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/connpoint.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/debugger.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"

#include <utility>

namespace {

// The longest interval of a periodic event: added to its target time as a signed 32-bit count.
constexpr DWORD kMaxInterval = 0x7FFFFFFF;

}  // namespace

using qz::schedule::ScheduleEntry;

// ---- construction ----------------------------------------------------------------------------------------------

void CoQZSchedule::FinalRelease() {
  CQZErrorInfoKeeper keep;
  Reset();
  // A thread that Reset left in a handler is waited for here; what its pass held is freed after it.
  StopAndJoin();
  if (HANDLE event = exec_event_.exchange(nullptr)) CloseHandle(event);
}

// ---- IQZSchedule ------------------------------------------------------------------------------------------------

HRESULT CoQZSchedule::ScheduleEvent(IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType,
                                    LONG* pnCookie) {
  return ScheduleOneShot<IQZSchedule>(u"ScheduleEvent", pUnk, ftNotifyTime, nTrack, nEventType, false, pnCookie);
}

HRESULT CoQZSchedule::ScheduleWallClockEvent(IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType,
                                             LONG* pnCookie) {
  return ScheduleOneShot<IQZScheduleWallClock>(u"ScheduleWallClockEvent", pUnk, ftNotifyTime, nTrack, nEventType,
                                               true, pnCookie);
}

template <class I>
HRESULT CoQZSchedule::ScheduleOneShot(LPCWSTR method, IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack,
                                      LONG nEventType, bool followsWall, LONG* pnCookie) {
  return MethodOf<I>(method, [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pUnk != nullptr, u"pUnknown");
    qz::CheckParameter(ctx, nTrack >= 0, u"nTrack");
    // A periodic event needs an interval: only ScheduleAutoEvent makes them.
    qz::CheckParameter(ctx, nEventType >= 0 && nEventType != SET_AsyncAutoUpdate_e, u"nEventType");
    qz::CheckPointer(ctx, pnCookie, u"pnCookie");
    *pnCookie = -1;
    qz::ObjectLockGuard lock(this);
    const HRESULT hr = GenericScheduleEvent(pUnk, ftNotifyTime, nTrack, nEventType, 0, followsWall, pnCookie);
    qz::ChainIfFailed(hr, ctx, u"Calling generic scheduling function");
    return hr;
  });
}

HRESULT CoQZSchedule::ScheduleAutoEvent(IUnknown* pUnk, FILETIME ftNotifyTime, DWORD dwInterval, LONG* pnCookie) {
  return Method(u"ScheduleAutoEvent", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pUnk != nullptr, u"pUnknown");
    qz::CheckPointer(ctx, pnCookie, u"pnCookie");
    // 0 would repeat within one pass without end; above 2^31 - 1 it would step back in time.
    qz::CheckParameter(ctx, dwInterval >= 1 && dwInterval <= kMaxInterval, u"dwInterval");
    *pnCookie = -1;
    const HRESULT hr = GenericScheduleEvent(pUnk, ftNotifyTime, 0, SET_AsyncAutoUpdate_e, dwInterval, false, pnCookie);
    qz::ChainIfFailed(hr, ctx, u"Calling generic scheduling function");
    return hr;
  });
}

HRESULT CoQZSchedule::GenericScheduleEvent(IUnknown* pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType,
                                           DWORD dwInterval, bool followsWall, LONG* pnCookie) {
  CQZMethodContext ctx(CLSID_QZSchedule, u"GenericScheduleEvent");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, pUnk != nullptr, u"pUnknown");
    qz::CheckParameter(ctx, nTrack >= 0, u"nTrack");
    qz::CheckParameter(ctx, nEventType >= 0, u"nEventType");
    qz::CheckParameter(ctx, nEventType != SET_AsyncAutoUpdate_e || (dwInterval >= 1 && dwInterval <= kMaxInterval),
                       u"dwInterval");
    qz::CheckPointer(ctx, pnCookie, u"pnCookie");
    *pnCookie = -1;

    ScheduleEntry entry;
    HRESULT hr = pUnk->QueryInterface(&entry.sink);
    if (FAILED(hr) || !entry.sink) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, FAILED(hr) ? hr : E_NOINTERFACE, u"Get IQZScheduleEvent from IUnknown")
          .Param(u"IID", IID_IQZScheduleEvent)
          .Throw();
    }
    entry.cookie = qz::schedule::CookieHold(qz::schedule::TakeCookie());
    entry.track = nTrack;
    entry.type = nEventType;
    entry.target = qz::FileTimeToTicks(ftNotifyTime);
    entry.interval = dwInterval;
    entry.follows_wall = followsWall;
    entry.sequence = sequence_++;
    const LONG cookie = entry.Cookie();
    qz::ChainIfFailed(InternalScheduleEvent(std::move(entry), true), ctx, u"Schedule event internally");
    *pnCookie = cookie;

    if (qz::FileTimeToTicks(ftNotifyTime) >= qz::WallTicks()) return S_OK;
    qz::ErrorItem(ctx, qz::halvora::kMsgScheduledInPast, S_OK, u"An event was scheduled in the past", qz::kCategoryStatus)
        .Param(u"Target Time", ftNotifyTime)
        .Param(u"Type", nEventType)
        .Param(u"Cookie", cookie)
        .Param(u"Track", nTrack)
        .Log();
    return S_FALSE;
  });
}

HRESULT CoQZSchedule::InternalScheduleEvent(ScheduleEntry&& entry, bool place) {
  CQZMethodContext ctx(CLSID_QZSchedule, u"InternalScheduleEvent");
  return qz::FunctionFrame(ctx, [&] {
    auto placed = [&](auto&& follow) {
      if (!place) return;
      const int64_t offset = qz::ReadClock().Offset();
      follow(offset);  // the entries already queued first, should the clock have been stepped since
      entry.Place(offset);
    };
    // Most events go after every one already queued: the hint makes that insertion cheap; anywhere else the
    // hint is only not taken (equal target times still go after the ones queued, in the asynchronous queue).
    if (IsSyncScheduleEventType(entry.type)) {
      std::lock_guard lock(sync_lock_);
      placed([&](int64_t offset) { FollowSyncClock(offset); });
      const qz::schedule::SyncKey key = qz::schedule::SyncKeyOf(entry);
      qz::schedule::TrackQueue& queue = sync_queues_[entry.track];
      queue.emplace_hint(queue.end(), key, std::move(entry));
    } else {
      std::lock_guard lock(async_lock_);
      placed([&](int64_t offset) { FollowAsyncClock(offset); });
      const uint64_t due = entry.due;
      async_queue_.emplace_hint(async_queue_.end(), due, std::move(entry));
    }
  });
}

HRESULT CoQZSchedule::CancelEvent(LONG nTrack, LONG nEventType, LONG nCookie) {
  return Method(u"CancelEvent", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, nTrack >= 0, u"nTrack");
    qz::CheckParameter(ctx, nEventType >= 0, u"nEventType");
    qz::CheckParameter(ctx, nCookie != -1, u"nCookie");
    ScheduleEntry removed;  // let go after the queue's lock
    if (IsSyncScheduleEventType(nEventType)) {
      std::lock_guard lock(sync_lock_);
      qz::schedule::TrackQueue& queue = sync_queues_[nTrack];
      for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->second.Cookie() != nCookie) continue;
        removed = std::move(it->second);
        queue.erase(it);
        return S_OK;
      }
    } else {
      // Asynchronous types are not told apart: the first entry in queue order with the cookie goes.
      std::lock_guard lock(async_lock_);
      for (auto it = async_queue_.begin(); it != async_queue_.end(); ++it) {
        if (it->second.Cookie() != nCookie) continue;
        removed = std::move(it->second);
        async_queue_.erase(it);
        return S_OK;
      }
    }
    return S_FALSE;
  });
}

HRESULT CoQZSchedule::CancelAutoEvent(LONG nCookie) {
  return Method(u"CancelAutoEvent", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(CancelEvent(0, SET_AsyncAutoUpdate_e, nCookie), ctx, u"Cancelling Event");
  });
}

HRESULT CoQZSchedule::ReleaseSyncLock(LONG nTrack) {
  return Method(u"ReleaseSyncLock", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(track_lock_);
    qz::schedule::TrackLockInfo& info = LockInfo(nTrack);
    if (info.count > 0) {
      --info.count;
      return;
    }
    // A stray release: the clients release on every path, so it must not fail them.
    qz::ErrorItem(ctx, qz::halvora::kMsgReleaseAtZero, S_OK, u"ReleaseSyncLock() called when lock count already 0",
                  qz::kCategoryStatus)
        .Param(u"Track", nTrack)
        .Log();
  });
}

qz::schedule::TrackLockInfo& CoQZSchedule::LockInfo(LONG track) {
  auto [it, made] = track_locks_.try_emplace(track);
  if (made) it->second.last_report = qz::ReadClock().monotonic;
  return it->second;
}

HRESULT CoQZSchedule::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    const HRESULT hr = Reset();
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::halvora::kMsgResetFailed, hr, u"Calling reset to cleanup all member variables", qz::kCategoryStatus)
          .Throw();
    }
  });
}

// ---- IQZHeartBeatSink -------------------------------------------------------------------------------------------

HRESULT CoQZSchedule::Pulse(DWORD) {
  return MethodOf<IQZHeartBeatSink>(u"Pulse", [&](const CQZMethodContext& ctx) {
    const HANDLE event = exec_event_.load();
    if (!event || !SetEvent(event)) qz::ErrorItem(ctx, qz::kMsgSetEvent, E_FAIL, u"Setting Exec Event").Throw();
  });
}

// ---- Create -----------------------------------------------------------------------------------------------------

HRESULT CoQZSchedule::Create(LPCWSTR wszRegKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, wszRegKey != nullptr, u"wszRegKey");
    qz::ObjectLockGuard lock(this);
    qz::CheckPrecondition(ctx, exec_event_.load() == nullptr && !heart_, u"m_hExecEvent - Object already created");
    stopping_ = false;

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create Exec Event").Throw();
    exec_event_ = event;

    // S_FALSE: a thread that an earlier reset left in a handler has not ended; no second one is started.
    const HRESULT started = CQZWorkerThread::Start();
    if (started != S_OK)
      qz::ErrorItem(ctx, qz::kMsgStartThread, FAILED(started) ? started : E_FAIL, u"Start Thread").Throw();

    CreateHeartBeat(ctx);

    key_ = wszRegKey;
    if (key_.empty() || key_.back() != u'\\') key_ += u'\\';
    key_ += u"Scheduler";
    ReadConfiguration(key_);
  });
}

void CoQZSchedule::CreateHeartBeat(const CQZMethodContext& ctx) {
  qz::CreateInstanceOrRaise(ctx, CLSID_QZNTHeartBeat, heart_.ReleaseAndGetAddressOf(), u"Create QZNTHeartBeat Object");
  qz::ComPtr<IConnectionPointContainer> container;
  HRESULT hr = heart_->QueryInterface(&container);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting connection pointer container from Heartbeat")
        .Param(u"IID", IID_IConnectionPointContainer)
        .Throw();
  }
  qz::ComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(IID_IQZHeartBeatSink, &point);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgGetConnectionPoint, hr, u"Getting connection point for Heartbeat").Throw();
  // The controlling unknown: under aggregation the heartbeat holds the outer object and asks it for the sink.
  hr = point->Advise(GetControllingUnknown(), &advise_cookie_);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgAdvise, hr, u"Advising Heartbeat connection point").Throw();
  qz::ChainIfFailed(heart_->Start(), heart_, ctx, u"Starting Heartbeat");
}

void CoQZSchedule::ReadConfiguration(const std::u16string& key) {
  // A key that cannot be opened or a value that is missing (or not a DWORD) leaves the default.
  qz::ScopedRegKey opened;
  if (opened.OpenForRead(HKEY_LOCAL_MACHINE, key.c_str()) != ERROR_SUCCESS) return;
  const bool debugger = IsDebuggerPresent();
  auto read = [&](const char16_t* name, const char16_t* debug_name, DWORD* value) {
    const char16_t* which = debugger && debug_name ? debug_name : name;
    return QueryDWORDFromRegistry(CLSID_QZSchedule, opened.Get(), key.c_str(), which, value) == S_OK;
  };
  DWORD value = 0;
  if (read(u"InRange", u"InRangeDebug", &value)) half_window_ = value / 2;
  if (read(u"MaxHeartBeat", u"MaxHeartBeatDebug", &value)) max_heartbeat_ = value;
  if (read(u"MaxNotify", u"MaxNotifyDebug", &value)) max_notify_ = value;
  if (read(u"TrackLockedMsgInterval", nullptr, &value))
    track_locked_interval_ = value != 0 ? value : kDefaultTrackLockedMsgInterval;
}

// ---- Reset ------------------------------------------------------------------------------------------------------

HRESULT CoQZSchedule::Reset() {
  CQZMethodContext ctx(CLSID_QZSchedule, u"Reset");
  return qz::LoggingFrame(ctx, [&] {
    qz::ObjectLockGuard lock(this);
    stopping_ = true;  // a pass still running delivers nothing more
    CQZWorkerThread::Stop();
    if (thread_in_body_) {
      // A handler has not returned within the stop time-out. Its pass holds its queue; that queue, and the lock
      // records if the pass holds them, stay until the final release has waited for the thread.
      thread_left_running_ = true;
      qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Stop Thread").Log();
    }
    // What goes is let go after the locks.
    std::map<LONG, qz::schedule::TrackLockInfo> locks;
    qz::schedule::AsyncQueue async;
    qz::schedule::SyncQueues sync;
    {
      std::unique_lock guard(track_lock_, std::defer_lock);
      if (thread_left_running_ ? guard.try_lock() : (guard.lock(), true)) locks.swap(track_locks_);
    }
    {
      std::unique_lock guard(async_lock_, std::defer_lock);
      if (thread_left_running_ ? guard.try_lock() : (guard.lock(), true)) async.swap(async_queue_);
    }
    {
      std::unique_lock guard(sync_lock_, std::defer_lock);
      if (thread_left_running_ ? guard.try_lock() : (guard.lock(), true)) sync.swap(sync_queues_);
    }
    async.clear();
    sync.clear();

    if (qz::ComPtr<IQZHeartBeat> heart = std::move(heart_)) {
      // Failures are of no consequence here: the heartbeat goes all the same.
      heart->Stop();
      qz::ComPtr<IConnectionPointContainer> container;
      qz::ComPtr<IConnectionPoint> point;
      if (SUCCEEDED(heart->QueryInterface(&container)) &&
          SUCCEEDED(container->FindConnectionPoint(IID_IQZHeartBeatSink, &point)) && advise_cookie_ != 0) {
        point->Unadvise(advise_cookie_);
      }
      advise_cookie_ = 0;
    }
    // The thread left in a handler still waits on the exec event after its pass: closed by the final release.
    if (!thread_left_running_) {
      if (HANDLE event = exec_event_.exchange(nullptr)) CloseHandle(event);
    }
  });
}

// ---- IQZScheduleTesting -------------------------------------------------------------------------------------------

HRESULT CoQZSchedule::GetPassCount(ULONG* pulPasses) {
  if (!pulPasses) return E_POINTER;
  std::lock_guard lock(pass_mutex_);
  *pulPasses = passes_;
  return S_OK;
}

HRESULT CoQZSchedule::WaitForPasses(ULONG ulPasses) {
  std::unique_lock lock(pass_mutex_);
  pass_done_.wait(lock, [&] { return passes_ >= ulPasses; });
  return S_OK;
}

void CoQZSchedule::PassDone() {
  {
    std::lock_guard lock(pass_mutex_);
    ++passes_;
  }
  pass_done_.notify_all();
}

HRESULT CoQZSchedule::GetLockCount(LONG nTrack, LONG* plCount) {
  if (!plCount) return E_POINTER;
  std::lock_guard lock(track_lock_);
  auto it = track_locks_.find(nTrack);
  *plCount = it == track_locks_.end() ? 0 : it->second.count;
  return S_OK;
}

HRESULT CoQZSchedule::GetConfiguration(DWORD* pdwHalfWindow, DWORD* pdwMaxHeartBeat, DWORD* pdwMaxNotify,
                                       DWORD* pdwTrackLockedInterval) {
  if (!pdwHalfWindow || !pdwMaxHeartBeat || !pdwMaxNotify || !pdwTrackLockedInterval) return E_POINTER;
  *pdwHalfWindow = half_window_;
  *pdwMaxHeartBeat = max_heartbeat_;
  *pdwMaxNotify = max_notify_;
  *pdwTrackLockedInterval = track_locked_interval_;
  return S_OK;
}

HRESULT CoQZSchedule::SetCookieCounter(LONG lCounter) {
  qz::schedule::SetCookieCounter(lCounter);
  return S_OK;
}
