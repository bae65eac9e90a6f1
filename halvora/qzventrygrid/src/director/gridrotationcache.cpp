// CoQZVentryGrid's rotation cache: items read ahead from the rotation procedures, each with the rows of the
// query window of the time at which it is expected on screen; the cache thread that keeps it filled; the
// build side's taking of an item; the flush.
//
// The cache thread holds a reference on the grid for its whole life and waits only together with its kill
// event; after a failed fetch it waits on that event for a back-off (1 s doubling to 60 s on the platform
// clock, back to 1 s after a success), so a database that is gone is asked once a minute, not in a loop. Both
// threads also see their kill event between the query attempts of one fetch, so a stop waits for at most one
// attempt on a database that another program holds locked.
#include "base/lasterror.h"
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "gridrotation.h"
#include "gridtime.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

constexpr DWORD kMsgNoRotationRows = 0xC000205C;
constexpr DWORD kMsgSceneNotInRotation = 0x800021C4;
constexpr DWORD kMsgOutOfRange = 0x8000206F;

}  // namespace

HRESULT CoQZVentryGrid::RequestHeaderTime(FILETIME time, LONG slots, FILETIME* start) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"RequestHeaderTime");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, start, u"pftStart");
    const LONG minutes = m_lMinutesPerSlot.load();
    // HeaderSlotStart divides the hour by this value, so a zero must be stopped here.
    qz::CheckPrecondition(ctx, minutes >= 1, u"m_lMinutesPerSlot");
    *start = qz::grid::HeaderSlotStart(time, minutes, m_lAdvanceMinutes.load(), slots);
  });
}

HRESULT CoQZVentryGrid::GetQueryTimes(FILETIME reference, FILETIME* begin, FILETIME* end) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"GetQueryTimes");
  return qz::FunctionFrame(ctx, [&] {
    FILETIME slot{};
    // The slot itself is not used; the call is made for its check of the slot length, which has to
    // fail before QueryTimes divides by it.
    qz::ChainIfFailed(RequestHeaderTime(reference, 0, &slot), ctx, u"RequestHeaderTime");
    const auto window =
        qz::grid::QueryTimes(reference, m_lMinutesPerSlot.load(), m_lAdvanceMinutes.load(), m_lNumberOfTimeslots.load());
    *begin = window.begin;
    *end = window.end;
  });
}

// Estimates when an item fetched now will come on screen: the expected time of the item showing,
// plus that of the items fetched but not yet shown, less what the current one has already run.
// With 20 s for the current item, 15 s and 10 s waiting and 5 s run, the result is now plus 40 s.
// Without timing correction, or while paging, it is simply now.
FILETIME CoQZVentryGrid::ReferenceTime() {
  int64_t t = 0;
  if (m_bTimingCorrection.load() && !IsPaging()) {
    std::lock_guard lock(timing_lock_);
    t = m_lCurrentShowTime.load();
    for (const auto& r : timing_records_) t += r.expected_show_ms;
    DWORD elapsed = 0;
    // The elapsed time is taken off only if something above zero remains, so an item that overruns
    // its expected time cannot push the reference into the past.
    if (scene_timer_.GetElapsedRunning(&elapsed) == 0 && t - static_cast<int64_t>(elapsed) > 0) t -= elapsed;
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return qz::grid::AddMs(now, t);
}

// Hands out a counted pointer, so the scene stays usable after the lock is released; an unknown id
// gives null, which the caller has to check.
qz::ComPtr<IQZGridScene> CoQZVentryGrid::GetSceneById(LONG id) const {
  std::lock_guard lock(scenes_lock_);
  auto it = scene_map_.find(id);
  return it == scene_map_.end() ? nullptr : it->second;
}

// Fetches one item: borrows a pooled connection, tries up to three query texts until one returns
// rows, looks up the scene named in the first row and wraps table and scene data in a rotation
// item. The item is not put into the cache here; the caller receives the reference and does that.
// `kill` may be null, and then no stop is seen between attempts.
HRESULT CoQZVentryGrid::GetNextRotationItemToCache(FILETIME reference, IQZRotationItem** ppIQZRotationItem,
                                                   HANDLE kill) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"GetNextRotationItemToCache");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, ppIQZRotationItem, u"ppIQZRotationItem");
    *ppIQZRotationItem = nullptr;
    qz::ComPtr<IQZTelePrompter> table;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table, u"CoCreate CLSID_QZTelePrompter Object", CLSCTX_ALL);
    LONG connection_id = 0;
    // On every way out with a failure: the table destroyed, a connection still held given back.
    struct Cleanup {
      CoQZVentryGrid* grid;
      const CQZMethodContext& ctx;
      qz::ComPtr<IQZTelePrompter>& table;
      // A reference, so the destructor sees the value at the moment of leaving: 0 before a
      // connection was obtained and again once it has been handed back.
      LONG& connection_id;
      bool done = false;
      ~Cleanup() {
        if (done) return;
        CQZErrorInfoKeeper keep;
        qz::LogIfFailed(table->Destroy(), table, ctx, u"Destroy teleprompter");
        if (connection_id != 0 && grid->m_pIQZConnectionPool) {
          qz::LogIfFailed(grid->m_pIQZConnectionPool->ReleaseConnection(connection_id), grid->m_pIQZConnectionPool,
                          ctx, u"Release connection.");
        }
      }
    } cleanup{this, ctx, table, connection_id};

    qz::CheckPointer(ctx, m_pIQZConnectionPool.Get(), u"m_pIQZConnectionPool");
    qz::ComPtr<IUnknown> connection;
    qz::ChainIfFailed(m_pIQZConnectionPool->RequestConnection(m_strDSN.c_str(), u"", u"", &connection, &connection_id),
                      m_pIQZConnectionPool, ctx, u"Request connection from connection pool.");
    qz::grid::QueryWindow window{};
    qz::ChainIfFailed(GetQueryTimes(reference, &window.begin, &window.end), ctx, u"Get query times");

    // Read once, so that all attempts of this fetch are built with the same flag.
    const bool reset = m_bStartingNodeChanged.load();
    const bool backup = m_bBackupProcedure.load();
    LONG rows = 0;
    // An empty result is no error here: it leaves rows at 0 and the next attempt follows. The
    // first attempt with rows ends the loop.
    for (int attempt = 1; attempt <= 3 && rows == 0; ++attempt) {
      if (attempt > 1 && kill && WaitForSingleObject(kill, 0) == WAIT_OBJECT_0) {
        qz::ErrorItem(ctx, kMsgNoRotationRows, E_ABORT, u"Stopped before the next query attempt.", qz::halvora::kCategoryGrid)
            .Throw();
      }
      // The texts carry only the window, the act id and the flag, all made here from numbers and times.
      const std::u16string text = qz::grid::RotationQuery(attempt, backup, window, m_lActID.load(), reset);
      const HRESULT hr = table->LoadDBWithConn(connection, text.c_str());
      if (FAILED(hr)) {
        // With the backup procedure a failure of attempt 1 or 2 is only logged and the next text
        // is tried. Attempt 3, or any attempt without the backup procedure, ends the fetch with
        // the error.
        if (backup && attempt < 3) {
          qz::LogIfFailed(hr, table, ctx, u"Execute stored procedure.");
          continue;
        }
        qz::ChainIfFailed(hr, table, ctx, u"Execute stored procedure.");
      }
      qz::ChainIfFailed(table->GetRowCount(&rows), table, ctx, u"Get count of returned rows.");
    }
    // Reached only when no attempt threw, so a fetch that failed leaves the flag set for the next
    // one. A fetch that merely found no rows clears it too.
    if (reset) m_bStartingNodeChanged.store(false);
    // Set to 0 before the release, so that Cleanup does not give the same connection back a second
    // time if the release or a later step fails.
    const LONG id = std::exchange(connection_id, 0);
    qz::ChainIfFailed(m_pIQZConnectionPool->ReleaseConnection(id), m_pIQZConnectionPool, ctx, u"Release connection.");
    if (rows <= 0) {
      qz::ErrorItem(ctx, kMsgNoRotationRows, E_FAIL, u"Failed to get teleprompter for rotation item.",
                    qz::halvora::kCategoryGrid)
          .Throw();
    }
    qz::ComPtr<IQZTelePrompterGroup> group;
    HRESULT hr = table->QueryInterface(&group);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get teleprompter group interface.")
          .Param(u"IID", IID_IQZTelePrompterGroup)
          .Throw();
    }
    qz::ChainIfFailed(group->AddToGroup(m_lTrack), group, ctx, u"Add TelePrompter to a group.");
    LONG instance = 0;
    // Row 0 decides the scene for the whole item.
    qz::ChainIfFailed(table->GetLongValue(u"instance_id", 0, &instance), table, ctx,
                      u"Get scene instance id from teleprompter.");
    qz::ComPtr<IQZGridScene> scene = GetSceneById(instance);
    if (!scene) {
      qz::ErrorItem(ctx, kMsgSceneNotInRotation, E_FAIL, u"Get scene specified in rotation list.", qz::halvora::kCategoryGrid)
          .Param(u"Instance Id", instance)
          .Throw();
    }
    LONG sequence = 0;
    qz::ChainIfFailed(scene->GetSequence(&sequence), scene, ctx, u"Get scene's sequence number.");
    tagQZSceneType type = ST_None_e;
    qz::ChainIfFailed(scene->GetSceneType(&type), scene, ctx, u"Get scene's type");
    qz::ComPtr<IQZRotationItem2> item;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZRotationItem, &item, u"CoCreate CLSID_QZRotationItem Object", CLSCTX_ALL);
    // The number is taken and advanced in one step: two fetches never share one.
    LONG number = m_lRotationItemNumber.load();
    // A failed exchange loads the current number into `number`, so the empty loop retries with a
    // fresh value. After the largest LONG the count starts again at 0.
    while (!m_lRotationItemNumber.compare_exchange_weak(number, number == std::numeric_limits<LONG>::max() ? 0 : number + 1)) {
    }
    qz::ChainIfFailed(item->Create(instance, sequence), item, ctx, u"Create rotation item object.");
    qz::ChainIfFailed(item->SetItemNumber(number), item, ctx, u"Set Item Number in RotationItem");
    qz::ChainIfFailed(item->SetSceneType(type), item, ctx, u"Set Scene Type in RotationItem");
    qz::ChainIfFailed(item->SetTelePrompter(table), item, ctx, u"Set TelePrompter in RotationItem");
    qz::ChainIfFailed(item->SetQueryBegin(window.begin), item, ctx, u"Set Query Start in RotationItem");
    qz::ChainIfFailed(item->SetQueryEnd(window.end), item, ctx, u"Set Query End in RotationItem");
    if (m_bTimingCorrection.load() && !IsPaging()) {
      std::lock_guard lock(timing_lock_);
      // Added after the last step that can fail, so an item that is not delivered leaves no record
      // behind to lengthen ReferenceTime. The show time is the one NotifyHeaderScrollIn measured
      // for this scene.
      timing_records_.push_back({number, instance, scene_show_ms_[instance], reference});
    }
    // From here the item carries the table; before this point a failure still destroys it, even if
    // SetTelePrompter had succeeded.
    cleanup.done = true;
    *ppIQZRotationItem = item.Detach();
  });
}

// Brings the configured size into 0 to kMaxRotationCacheSize for one fill. The stored value is not
// changed, so a size above the limit is logged again at the next fill.
LONG CoQZVentryGrid::CacheTarget(const CQZMethodContext& ctx) {
  const LONG size = m_lRotationCacheSize.load();
  if (size < 0) return 0;
  if (size > kMaxRotationCacheSize) {
    qz::ErrorItem(ctx, kMsgOutOfRange, S_OK, u"Rotation cache size clamped.", qz::halvora::kCategoryGrid)
        .Param(u"Value", size)
        .Param(u"Used", kMaxRotationCacheSize)
        .Log();
    return kMaxRotationCacheSize;
  }
  return size;
}

size_t CoQZVentryGrid::TimingRecordCount() const {
  std::lock_guard lock(timing_lock_);
  return timing_records_.size();
}

// The count may be out of date as soon as the lock is released; code that takes an item must test
// the queue again under the lock.
size_t CoQZVentryGrid::CachedItems() const {
  std::lock_guard lock(cache_lock_);
  return rotation_cache_.size();
}

// Fetches until the cache holds the target number of items. S_OK means filled, S_FALSE stopped by
// the kill event; a failure code comes back only with stopAtFirstFailure, otherwise the failed
// fetch is repeated at once. The target is read once, so a size changed during the fill counts
// from the next one.
HRESULT CoQZVentryGrid::FillRotationCache(HANDLE kill, bool stopAtFirstFailure) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"FillRotationCache");
  const LONG target = CacheTarget(ctx);
  while (CachedItems() < static_cast<size_t>(target)) {
    // The cache thread's kill event is manual-reset, so this poll does not use it up and later
    // waits still see it.
    if (kill && WaitForSingleObject(kill, 0) == WAIT_OBJECT_0) return S_FALSE;
    qz::ComPtr<IQZRotationItem> item;
    // Runs without cache_lock_, so the build side can take items while the database is being
    // asked.
    const HRESULT hr = GetNextRotationItemToCache(ReferenceTime(), &item, kill);
    if (FAILED(hr)) {
      // Tested before the failure is logged, because a stop between query attempts also arrives
      // here as a failure.
      if (kill && WaitForSingleObject(kill, 0) == WAIT_OBJECT_0) {
        qz::DiscardErrorInfo();  // stopped, not failed
        return S_FALSE;
      }
      qz::LogIfFailed(hr, ctx, u"Get next rotation item.");
      if (stopAtFirstFailure) return hr;
      continue;
    }
    std::lock_guard lock(cache_lock_);
    rotation_cache_.push_back(item);
  }
  return S_OK;
}

// Takes the oldest cached item, fetching one on the spot if there is none, and then has the cache
// refilled, by the cache thread or on this thread. It therefore also works with a cache size of 0,
// where each take makes its own fetch.
HRESULT CoQZVentryGrid::GetNextRotationItemToBuild(IQZRotationItem** ppIQZRotationItem) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"GetNextRotationItemToBuild");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, ppIQZRotationItem, u"ppIQZRotationItem");
    *ppIQZRotationItem = nullptr;
    // Items read ahead belong to the old starting node. The flag stays set through the flush, so
    // the fetch that follows is made with reset on and clears it.
    if (m_bStartingNodeChanged.load()) qz::LogIfFailed(FlushRotationCache(), ctx, u"Flush the cache of rotation items.");
    if (CachedItems() == 0) {
      qz::ComPtr<IQZRotationItem> fetched;
      qz::ChainIfFailed(GetNextRotationItemToCache(ReferenceTime(), &fetched, kill_build_for_fill_.load()), ctx,
                        u"Get next rotation item.");
      std::lock_guard lock(cache_lock_);
      rotation_cache_.push_back(fetched);
    }
    qz::ComPtr<IQZRotationItem> item;
    {
      std::lock_guard lock(cache_lock_);
      // Tested again because the lock was free since the count was taken; an empty queue leaves
      // item null and the check below reports it.
      if (!rotation_cache_.empty()) {
        item = rotation_cache_.front();
        rotation_cache_.pop_front();
      }
    }
    qz::CheckPointer(ctx, item.Get(), u"rotation item");
    if (m_bRotationCacheResizing.load()) {
      qz::ComPtr<IQZRotationItem2> item2;
      HRESULT hr = item->QueryInterface(&item2);
      qz::ComPtr<IQZTelePrompter> table;
      if (SUCCEEDED(hr)) hr = item2->GetTelePrompter(&table);
      qz::ChainIfFailed(hr, item2, ctx, u"Get teleprompter from rotation item.");
      LONG size = 0;
      // The first row may bring a new cache size, which the refill below already uses. If the
      // value cannot be read, the size stays as it is and the error information is dropped, since
      // this is no failure of the take.
      if (SUCCEEDED(table->GetLongValue(u"cache_size", 0, &size))) {
        m_lRotationCacheSize.store(size);
      } else {
        qz::DiscardErrorInfo();
      }
    }
    const HANDLE wake = cache_wake_event_.load();
    // Without a running cache thread nobody would answer the event, so the refill is then done
    // here.
    if (m_bRotationCacheAsync.load() && wake && cache_thread_running_.load()) {
      if (!SetEvent(wake)) {
        qz::ErrorItem(ctx, qz::kMsgSetEvent, qz::HResultFromLastError(), u"Release thread to fill rotation item cache.").Throw();
      }
    } else {
      // Filling here stops at the first failure: the build thread must not stay in a loop while the database is
      // gone; the next take tries again.
      (void)FillRotationCache(kill_build_for_fill_.load(), true);
    }
    *ppIQZRotationItem = item.Detach();
  });
}

// Empties the cache one item at a time, so cache_lock_ is not held while a table is destroyed.
// Failures are logged and the next item follows.
HRESULT CoQZVentryGrid::FlushRotationCache() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"FlushRotationCache");
  for (;;) {
    qz::ComPtr<IQZRotationItem> item;
    {
      std::lock_guard lock(cache_lock_);
      if (rotation_cache_.empty()) break;
      item = rotation_cache_.front();
      rotation_cache_.pop_front();
    }
    qz::ComPtr<IQZRotationItem2> item2;
    qz::ComPtr<IQZTelePrompter> table;
    HRESULT hr = item->QueryInterface(&item2);
    if (SUCCEEDED(hr)) hr = item2->GetTelePrompter(&table);
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, ctx, u"Get teleprompter from rotation item.");
    } else {
      qz::LogIfFailed(table->Destroy(), table, ctx, u"Destroy teleprompter.");
    }
    std::lock_guard lock(timing_lock_);
    // Cached items are the ones fetched last, so their records stand at the back. With records 7,
    // 8, 9, 10 and items 9 and 10 in the cache, the flush leaves 7 and 8, which are already taken
    // for building but not yet shown.
    if (!timing_records_.empty()) timing_records_.pop_back();
  }
  return S_OK;
}

// ---- the cache thread ------------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::StartCacheSceneThread() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"StartCacheSceneThread");
  return qz::FunctionFrame(ctx, [&] {
    // The handle is kept until StopCacheSceneThread, so a thread that has already ended is not
    // replaced before a stop.
    if (cache_thread_) return;
    // The events exist before the thread does, so a stop that comes at once finds its kill event.
    cache_kill_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!cache_kill_event_) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Kill Scene Cache thread Event.").Throw();
    // Auto-reset: several wakes during one fill count as one, which is enough because a fill goes
    // on up to the target.
    HANDLE wake = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!wake) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"CheckQueue event.").Throw();
    cache_wake_event_.store(wake);
    GetUnknown()->AddRef();  // the thread's own reference, let go when its body returns
    // Set before the thread exists, because the thread clears it at its end; set afterwards, it
    // could overwrite that and stay true with no thread running.
    cache_thread_running_.store(true);
    const uintptr_t h = _beginthreadex(nullptr, 0, &CoQZVentryGrid::CacheThreadProc, this, 0, nullptr);
    if (!h) {
      // No thread will run to clear the flag and drop the reference, so both are undone here.
      cache_thread_running_.store(false);
      GetUnknown()->Release();
      qz::ErrorItem(ctx, qz::kMsgCreateThread, qz::HResultFromLastError(), u"_beginthreadex failed").Throw();
    }
    cache_thread_ = reinterpret_cast<HANDLE>(h);
  });
}

unsigned CoQZVentryGrid::CacheThreadProc(void* start) {
  auto* grid = static_cast<CoQZVentryGrid*>(start);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const DWORD result = grid->RunSceneCacheThread();
  // The order matters: the flag is a member and must be written before Release, which may be the
  // last reference, and Release comes before CoUninitialize so that COM is still up if the grid
  // goes away with it.
  grid->cache_thread_running_.store(false);
  grid->GetUnknown()->Release();
  CoUninitialize();
  return result;
}

DWORD CoQZVentryGrid::RunSceneCacheThread() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"RunSceneCacheThread");
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  // The kill event stands first because the wait reports the lowest signalled index, so a stop
  // wins over a wake. The copies stay valid: StopCacheSceneThread closes the handles only after
  // the thread has ended.
  const HANDLE handles[2] = {cache_kill_event_, cache_wake_event_.load()};
  DWORD backoff_ms = kFetchBackoffFirstMs;
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1) break;  // killed, or the wait failed
    // One wake leads to repeated fills until one succeeds or the kill event is set; no second wake
    // is needed after a failure.
    for (;;) {
      const HRESULT hr = FillRotationCache(handles[0], true);
      if (hr != S_OK && !FAILED(hr)) return 0;  // killed between fetches
      if (SUCCEEDED(hr)) {
        backoff_ms = kFetchBackoffFirstMs;
        break;
      }
      // The database did not answer: wait, seeing the kill event, before the next attempt.
      fetch_backoffs_.fetch_add(1);
      if (WaitForSingleObject(handles[0], backoff_ms) == WAIT_OBJECT_0) return 0;
      // The waits run 1, 2, 4, 8, 16 and 32 s and then stay at 60 s, since twice 32 is over the
      // limit.
      backoff_ms = std::min(backoff_ms * 2, kFetchBackoffLastMs);
    }
  }
  return 0;
}

// Sets the kill event, joins the thread and only then closes the events it waits on. It must not
// be called on the cache thread, which would wait for itself. With no thread it does nothing.
HRESULT CoQZVentryGrid::StopCacheSceneThread() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"StopCacheSceneThread");
  if (!cache_thread_) return S_OK;
  if (cache_kill_event_ && !SetEvent(cache_kill_event_)) qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"SetEvent").Log();
  if (WaitForSingleObject(cache_thread_, kThreadStopTimeoutMs) != WAIT_OBJECT_0) {
    // Logged, and still joined: the thread must never run on after the grid's state is gone.
    qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Scene caching thread did not stop in time").Log();
    WaitForSingleObject(cache_thread_, INFINITE);
  }
  CloseHandle(cache_thread_);
  cache_thread_ = nullptr;
  // The wake handle is swapped for null before it is closed, so a later WakeCacheThread or take
  // finds no event to set.
  for (HANDLE h : {cache_kill_event_, cache_wake_event_.exchange(nullptr)}) {
    if (h && !CloseHandle(h)) qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"CloseHandle").Log();
  }
  cache_kill_event_ = nullptr;
  return S_OK;
}

void CoQZVentryGrid::WakeCacheThread() {
  if (HANDLE wake = cache_wake_event_.load()) SetEvent(wake);
}

void CoQZVentryGrid::AddSceneForRotation(LONG id, IQZGridScene* scene) {
  std::lock_guard lock(scenes_lock_);
  // An id already present keeps its first scene, and the list gets no second entry, so map and
  // list stay in step.
  if (scene_map_.emplace(id, scene).second) grid_scenes_.emplace_back(scene);
}

qz::ComPtr<IQZGridScene> CoQZVentryGrid::FirstScene() const {
  std::lock_guard lock(scenes_lock_);
  return grid_scenes_.empty() ? nullptr : grid_scenes_.front();
}
