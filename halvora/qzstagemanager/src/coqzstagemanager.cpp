// CoQZStageManager: composition, Destroy, GetStage and the stage locks.
#include "coqzstagemanager.h"

#include "com/activation.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "kernel/event.h"
#include "kernel/semaphore.h"
#include "kernel/wait.h"

namespace {

// A new manual-reset event for the waiters of the stage locks of one generation (null when none can be made).
std::shared_ptr<void> NewDestroyedEvent() {
  // Manual reset matters: one SetEvent wakes every waiter of the generation, where an auto-reset
  // event would let a single one through.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return nullptr;
  return std::shared_ptr<void>(event, [](void* h) { CloseHandle(h); });
}

// Queries the controlling unknown for I; a failure raises code 0xC0001005 with `step`.
template <class I>
qz::ComPtr<I> QueryOrRaise(const CQZMethodContext& ctx, IUnknown* object, std::u16string_view step) {
  qz::ComPtr<I> result;
  HRESULT hr = object->QueryInterface(&result);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", qz::IidOf<I>()).Throw();
  return result;
}

}  // namespace

// A failure to make the event does not stop construction; it shows up later, when LockStage finds
// the pointer null and raises.
CoQZStageManager::CoQZStageManager() : stage_destroyed_(NewDestroyedEvent()) {}

CoQZStageManager::~CoQZStageManager() = default;

HRESULT CoQZStageManager::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZStageManager, u"FinalConstruct");
  const HRESULT hr = qz::LoggingFrame(ctx, [&] {
    struct Part {
      const CLSID& clsid;
      qz::ComPtr<IUnknown>* inner;
      const char16_t* step;
    };
    // std::addressof yields the member itself, since & on a ComPtr serves as an out-parameter
    // elsewhere in this file.
    const Part parts[] = {
        {CLSID_QZDiagnostics, std::addressof(m_pUnkDiagnostics), u"Create QZDiagnostics Object"},
        {CLSID_QZGreenRoom, std::addressof(m_pUnkGreenRoom), u"Create QZGreenRoom Object"},
        {CLSID_QZSchedule, std::addressof(m_pUnkSchedule), u"Create QZSchedule Object"},
    };
    for (const Part& part : parts) {
      // Passing the controlling unknown makes each part an aggregate of this object. COM then
      // requires IUnknown as the requested interface, and what comes back is the part's own inner
      // unknown, which QueryInterfaceExtra later asks for the real interfaces.
      HRESULT created = qz::CreateInstance(part.clsid, part.inner->ReleaseAndGetAddressOf(), CLSCTX_INPROC_SERVER,
                                           GetControllingUnknown());
      if (FAILED(created)) {
        qz::ErrorItem(ctx, qz::kMsgCreateObject, created, part.step)
            .Param(u"CLSID", part.clsid)
            .Param(u"IID", IID_IUnknown)
            .Throw();
      }
    }
  });
  if (SUCCEEDED(hr)) return hr;
  // The parts made so far go with the object.
  CQZErrorInfoKeeper keep;
  // Releases in the reverse order of creation; parts that were never reached are still null, which
  // is harmless here.
  m_pUnkSchedule = nullptr;
  m_pUnkGreenRoom = nullptr;
  m_pUnkDiagnostics = nullptr;
  // Whatever code the frame returned, the creator of the object sees E_FAIL.
  return E_FAIL;
}

void CoQZStageManager::FinalRelease() {
  CQZErrorInfoKeeper keep;
  m_pUnkSchedule = nullptr;
  m_pUnkGreenRoom = nullptr;
  m_pUnkDiagnostics = nullptr;
}

HRESULT CoQZStageManager::QueryInterfaceExtra(REFIID iid, void** ppv) {
  // Asks the part's inner unknown, because a query on one of its other interfaces would be
  // delegated back to this object and loop. The null tests cover the time before a part is made
  // and after it is dropped; such a query ends in E_NOINTERFACE.
  if (iid == IID_IQZDiagnostics && m_pUnkDiagnostics) return m_pUnkDiagnostics->QueryInterface(iid, ppv);
  if ((iid == IID_IQZGreenRoom || iid == IID_IQZGreenRoomActNotify || iid == IID_IQZScheduleEvent ||
       iid == IID_IQZAutomationDispatch) &&
      m_pUnkGreenRoom) {
    return m_pUnkGreenRoom->QueryInterface(iid, ppv);
  }
  if ((iid == IID_IQZSchedule || iid == IID_IQZScheduleWallClock || iid == IID_IQZHeartBeatSink) && m_pUnkSchedule)
    return m_pUnkSchedule->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

// Hands out a counted copy, so the caller can use the stage outside stage_lock_ even if Destroy
// drops the member meanwhile.
qz::ComPtr<IUnknown> CoQZStageManager::Stage() {
  std::lock_guard lock(stage_lock_);
  return m_pStage;
}

// ---- Destroy --------------------------------------------------------------------------------------------------

HRESULT CoQZStageManager::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    IUnknown* self = GetControllingUnknown();
    // Each part's failure is logged; the next step runs in every case.
    qz::LoggingFrame(ctx, [&] {
      // The parts are reached through the object's own QueryInterface, so this must run while they
      // are still held; Destroy leaves their pointers alone and FinalRelease drops them.
      auto green = QueryOrRaise<IQZGreenRoom>(ctx, self, u"GreenRoom");
      qz::ChainIfFailed(green->Destroy(), green, ctx, u"Destroy GreenRoom");
    });
    qz::LoggingFrame(ctx, [&] {
      auto schedule = QueryOrRaise<IQZSchedule>(ctx, self, u"QZSchedule");
      qz::ChainIfFailed(schedule->Destroy(), schedule, ctx, u"Destroy QZSchedule");
    });
    qz::LoggingFrame(ctx, [&] {
      auto diagnostics = QueryOrRaise<IQZDiagnostics>(ctx, self, u"IQZDiagnostics");
      qz::ChainIfFailed(diagnostics->ReleaseAllObjects(), diagnostics, ctx, u"Release Objects");
    });

    {
      qz::ComPtr<IUnknown> stage;
      qz::ComPtr<IQZDiagnostics> diagnostics;
      qz::ComPtr<IQZHalvora> halvora;
      qz::ComPtr<IQZProducer> producer;
      {
        // Under the lock the pointers only move into locals. The locals outlive the inner block,
        // so the releases, and any code they trigger, run after stage_lock_ is free.
        std::lock_guard lock(stage_lock_);
        diagnostics = std::move(m_pHalvoraDiagnostics);
        halvora = std::move(m_pHalvora);
        producer = std::move(m_pProducer);
        stage = std::move(m_pStage);
      }
    }

    qz::ObjectLockGuard guard(this);
    std::map<QZTrackIndex, QZDeviceSourceEntry> sources;
    {
      std::lock_guard lock(device_sources_lock_);
      // Swapping empties the shared map in one step, so the calls into devices below run without
      // device_sources_lock_ held.
      sources.swap(m_mapDeviceSources);
    }
    for (const auto& [key, entry] : sources) {
      qz::ComPtr<IQZDevice> device;
      // An entry without a source is given E_NOINTERFACE, so it takes the same log-and-skip path
      // as a failed query and the remaining sources are still shut down.
      HRESULT hr = entry.source ? entry.source->QueryInterface(&device)
                                : E_NOINTERFACE;
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZDevice interface").Param(u"IID", IID_IQZDevice).Log();
        continue;
      }
      qz::LogIfFailed(device->DisConnect(), device, ctx, u"Disconnect device source");
      qz::LogIfFailed(device->Destroy(), device, ctx, u"Destroy device source");
    }
    sources.clear();

    std::map<QZTrackIndex, QZSurfaceEntry> globals;
    {
      std::lock_guard lock(m_csGlobalSurfaces);
      // The surfaces taken here and below are released when the lambda ends, outside their own
      // locks but before guard gives up the object lock, as guard was declared earlier.
      globals.swap(m_mapGlobalSurfaces);
    }
    std::multimap<LONG, qz::ComPtr<IQZGraphic>> locals;
    {
      std::lock_guard lock(m_csLocalSurfaces);
      locals.swap(m_mapLocalSurfaces);
    }
    m_mapAllocations.clear();
    m_mapHandles.clear();

    // Waiters on the dropped locks are woken by the generation's event; later locks get fresh semaphores.
    std::map<LONG, SharedHandle> stageLocks;
    {
      std::lock_guard lock(stage_locks_lock_);
      stageLocks.swap(m_mapStageLocks);
      // The old event must be set before it is replaced, or callers waiting on this generation
      // would sleep on. Both steps share the lock with the swap, so LockStage sees either the old
      // table and event or the new ones. Waiters hold their own references, which keeps the old
      // handles open until they wake.
      if (stage_destroyed_) SetEvent(stage_destroyed_.get());
      stage_destroyed_ = NewDestroyedEvent();
    }
  });
}

// ---- GetStage -------------------------------------------------------------------------------------------------

HRESULT CoQZStageManager::GetStage(REFIID riid, void** ppInterface) {
  return Method(u"GetStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ComPtr<IUnknown> stage = Stage();
    // Null before a stage is set and again after Destroy; either way the call fails with
    // *ppInterface already null.
    qz::CheckPointer(ctx, stage.Get(), u"m_pStage");
    HRESULT hr = stage->QueryInterface(riid, ppInterface);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query Stage Interface").Param(u"IID", riid).Throw();
  });
}

// ---- stage locks ----------------------------------------------------------------------------------------------

HRESULT CoQZStageManager::LockStage(LONG lTrack) {
  return Method(u"LockStage", [&](const CQZMethodContext& ctx) {
    SharedHandle semaphore;
    SharedHandle destroyed;
    {
      std::lock_guard lock(stage_locks_lock_);
      auto it = m_mapStageLocks.find(lTrack);
      if (it == m_mapStageLocks.end()) {
        // Count 1 with maximum 1 makes a lock that starts free: the first LockStage(3) takes the
        // count to 0 and returns, a second waits until UnlockStage(3) puts it back to 1. A
        // semaphore has no owning thread, so any thread may unlock, and a thread that locks the
        // same track twice waits on itself.
        HANDLE made = CreateSemaphoreW(nullptr, 1, 1, nullptr);
        if (!made) qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, E_FAIL, u"Create stage lock semaphore").Throw();
        it = m_mapStageLocks.emplace(lTrack, SharedHandle(made, [](void* h) { CloseHandle(h); })).first;
      }
      semaphore = it->second;
      // Copied under the same guard as the semaphore, so both belong to one generation.
      destroyed = stage_destroyed_;
    }
    if (!destroyed) qz::ErrorItem(ctx, qz::kMsgWait, E_FAIL, u"Wait on stage lock semaphore").Throw();
    // Waited outside the table's guard: a caller waiting for one track delays no other.
    const HANDLE handles[] = {semaphore.get(), destroyed.get()};
    ++stage_lock_waiters_;
    // With both handles signalled the lowest index is reported, so the semaphore wins over the
    // event. Index 1, meaning Destroy ran, and a failed wait both raise below, and the caller then
    // does not hold the lock.
    const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    --stage_lock_waiters_;
    if (waited != WAIT_OBJECT_0) qz::ErrorItem(ctx, qz::kMsgWait, E_FAIL, u"Wait on stage lock semaphore").Throw();
  });
}

HRESULT CoQZStageManager::UnlockStage(LONG lTrack) {
  return Method(u"UnlockStage", [&](const CQZMethodContext& ctx) {
    SharedHandle semaphore;
    {
      std::lock_guard lock(stage_locks_lock_);
      auto it = m_mapStageLocks.find(lTrack);
      if (it != m_mapStageLocks.end()) semaphore = it->second;
    }
    // Reached for a track that was never locked, or whose semaphore Destroy has dropped; unlocking
    // does not create an entry.
    if (!semaphore) qz::ErrorItem(ctx, qz::kMsgFindSemaphore, E_FAIL, u"Find stage lock semaphore").Throw();
    // A second unlock in a row would lift the count from 1 to 2, above the maximum, so
    // ReleaseSemaphore fails, leaves the count at 1 and the error is raised.
    if (!ReleaseSemaphore(semaphore.get(), 1, nullptr))
      qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, E_FAIL, u"Release stage lock semaphore").Throw();
  });
}
