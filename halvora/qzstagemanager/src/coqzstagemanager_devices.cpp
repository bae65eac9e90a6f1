// CoQZStageManager: the device-source table and the handles through which acts share the device sources.
#include "coqzstagemanager.h"

#include "framework/qzerrors.h"
#include "halvora/qzmessagecodes.h"

namespace {

// Joins the two halves of a FILETIME into one 64-bit count of 100 ns ticks, so that allocation
// windows can be added to and compared as plain numbers. The cast has to come before the shift,
// because shifting a 32-bit DWORD by 32 is undefined.
uint64_t Ticks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// ---- the device-source table ----------------------------------------------------------------------------------

HRESULT CoQZStageManager::AddDeviceSource(LONG lTrack, LONG lIndex, const QZDeviceSourceEntry& entry) {
  CQZMethodContext ctx(CLSID_QZStageManager, u"AddDeviceSource");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(device_sources_lock_);
    // emplace leaves an existing entry alone, so a second source for the same (track, index) fails
    // with E_FAIL and the first one stays in the table.
    if (!m_mapDeviceSources.emplace(QZTrackIndex{lTrack, lIndex}, entry).second)
      qz::ErrorItem(ctx, qz::kMsgInsert, E_FAIL, u"Inserting").Throw();
  });
}

HRESULT CoQZStageManager::GetDeviceSourceCount(LONG lTrack, LONG* plCount) {
  return MethodOf<IQZStageManager4>(u"GetDeviceSourceCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plCount, u"plCount");
    *plCount = TrackCount(device_sources_lock_, m_mapDeviceSources, lTrack);
  });
}

HRESULT CoQZStageManager::EnumDeviceSources(LONG lTrack, IQZEnumDeviceSources** ppEnum, LONG* plCount) {
  return Method(u"EnumDeviceSources", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    EnumTrack<QZEnumDeviceSources>(ctx, device_sources_lock_, m_mapDeviceSources, lTrack,
                                   u"Query for IQZEnumDeviceSources interface", ppEnum, plCount);
  });
}

HRESULT CoQZStageManager::ForEachDeviceSource(LONG lTrack, LONG lFirst, LONG lLast,
                                              IQZForEachCallback* pIQZForEachCallback) {
  return MethodOf<IQZStageManager3>(u"ForEachDeviceSource", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZForEachCallback != nullptr, u"pIQZForEachCallback");
    // The lambda picks what the callback receives: the source's IUnknown, not the table entry with
    // its settings.
    return WalkTrack(ctx, device_sources_lock_, m_mapDeviceSources, lTrack, lFirst, lLast, pIQZForEachCallback,
                     [](const auto& entry) { return entry.second.source; });
  });
}

HRESULT CoQZStageManager::GetDeviceSourceInfo(LONG lTrack, LONG lIndex, tagQZDeviceSourceInfo* pInfo) {
  return MethodOf<IQZStageManager4>(u"GetDeviceSourceCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    // Held through Fill, which reads the entry by reference. Fill also takes a reference on the
    // source, so the caller has to release pInfo->pIUnknown.
    std::lock_guard lock(device_sources_lock_);
    auto it = m_mapDeviceSources.find(QZTrackIndex{lTrack, lIndex});
    if (it == m_mapDeviceSources.end())
      qz::ErrorItem(ctx, qz::halvora::kMsgDeviceSourceNotFound, E_FAIL, u"Couldn't find device source.").Throw();
    QZDeviceSourceInfoPolicy::Fill(pInfo, it->first, it->second);
  });
}

// ---- handles --------------------------------------------------------------------------------------------------

HRESULT CoQZStageManager::RequestDeviceSourceHandle(LONG lTrack, LONG lIndex, LONG lPriority, FILETIME ftTime,
                                                    LONG lDuration, LONG* plHandle) {
  // Success means that the request was admitted, not that it owns the source;
  // RequestDeviceInterface checks ownership at the time of use. When a request of priority 2
  // follows one of priority 1, the new record goes to the front and the earlier handle stops being
  // the owner.
  return Method(u"RequestSourceDeviceHandle", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plHandle, u"plHandle");
    *plHandle = -1;
    qz::ObjectLockGuard guard(this);
    qz::ComPtr<IUnknown> source;
    {
      // Taken inside the object lock, in the same order as in GetAllocationOrder; code that took
      // the two the other way round could deadlock with these methods. The copied pointer keeps
      // the source alive after this lock is dropped.
      std::lock_guard lock(device_sources_lock_);
      auto it = m_mapDeviceSources.find(QZTrackIndex{lTrack, lIndex});
      if (it == m_mapDeviceSources.end())
        qz::ErrorItem(ctx, qz::halvora::kMsgDeviceSourceNotFound, E_FAIL, u"Couldn't find allocation map entry").Throw();
      source = it->second.source;
    }
    // The set belongs to the source object, not to its place in the table: two (track, index)
    // entries with the same pointer compete in one set.
    auto allocation = m_mapAllocations.find(source.Get());
    if (allocation == m_mapAllocations.end()) {
      // The entry holds a reference next to its raw pointer key, so the address cannot pass to
      // another object while the entry exists.
      allocation = m_mapAllocations.emplace(source.Get(), AllocationEntry{source, {}}).first;
    }
    // Every request that gets this far consumes a number; -1 is never issued.
    m_lLastHandle = static_cast<LONG>(static_cast<uint32_t>(m_lLastHandle) + 1u);  // wraps to -2147483648
    // -1 stands for "no handle": it is the preset output above, and ReleaseDeviceSourceHandle
    // rejects it. After -2 the next handle is therefore 0.
    if (m_lLastHandle == -1) m_lLastHandle = 0;
    const LONG handle = m_lLastHandle;

    QZSourceAllocation record;
    record.index = lIndex;
    record.track = lTrack;
    record.priority = lPriority;
    record.start = Ticks(ftTime);
    // One unit of lDuration is 10000 ticks, a millisecond: 5000 gives 50,000,000 ticks, or 5
    // seconds. Widening to 64 bits first keeps the product from overflowing a LONG.
    record.end = record.start + static_cast<uint64_t>(static_cast<int64_t>(lDuration) * 10000);
    record.handle = handle;
    // A refused record leaves the handle map untouched, so there is nothing to roll back here.
    if (!allocation->second.set.Insert(record))
      qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Couldn't insert new allocation set entry").Throw();
    if (!m_mapHandles.emplace(handle, source).second) {
      // A record nobody could release would own the device source for ever.
      allocation->second.set.RemoveHandle(handle);
      qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Couldn't insert new handle map entry").Throw();
    }
    *plHandle = handle;
  });
}

// Resolves a handle in two steps, handle to source and source to allocation entry, and throws
// E_HANDLE when either is missing. The iterator and the pointer refer into the live maps, so the
// caller must hold the object lock before the call and for as long as it uses them.
std::pair<std::map<LONG, qz::ComPtr<IUnknown>>::iterator, CoQZStageManager::AllocationEntry*>
CoQZStageManager::HandleAllocation(const CQZMethodContext& ctx, LONG lHandle) {
  auto handle = m_mapHandles.find(lHandle);
  if (handle == m_mapHandles.end())
    qz::ErrorItem(ctx, qz::halvora::kMsgHandleNotFound, E_HANDLE, u"Handle not found in handle map").Throw();
  auto allocation = m_mapAllocations.find(handle->second.Get());
  if (allocation == m_mapAllocations.end())
    qz::ErrorItem(ctx, qz::halvora::kMsgHandleNotFound, E_HANDLE, u"Device source not allocated").Throw();
  return {handle, &allocation->second};
}

HRESULT CoQZStageManager::ReleaseDeviceSourceHandle(LONG lHandle) {
  return Method(u"ReleaseDeviceSourceHandle", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lHandle != -1, u"lHandle");
    qz::ObjectLockGuard guard(this);
    auto [handle, allocation] = HandleAllocation(ctx, lHandle);
    // When the first record goes, the next in order becomes the owner without being told. The
    // allocation entry stays, even with an empty set, and serves later requests for the same
    // source.
    allocation->set.RemoveHandle(lHandle);
    m_mapHandles.erase(handle);
  });
}

HRESULT CoQZStageManager::RequestDeviceInterface(LONG lHandle, REFIID riid, void** ppInterface) {
  return Method(u"RequestDeviceInterface", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ObjectLockGuard guard(this);  // held through the device calls
    auto [handle, allocation] = HandleAllocation(ctx, lHandle);
    const QZSourceAllocation* owner = allocation->set.First();
    // First() is null for an empty set. Comparing handles lets just the front record through; a
    // valid handle further back gets E_ACCESSDENIED and may succeed later, once the records before
    // it are released.
    if (!owner || owner->handle != lHandle)
      qz::ErrorItem(ctx, qz::halvora::kMsgHandleNotOwner, E_ACCESSDENIED, u"Handle does not own device source").Throw();
    qz::ComPtr<IQZDeviceSource> source;
    HRESULT hr = handle->second->QueryInterface(&source);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get device source interface")
          .Param(u"IID", IID_IQZDeviceSource)
          .Throw();
    }
    hr = source->GetSource(riid, ppInterface);
    qz::ChainIfFailed(hr, source, ctx, u"Get requested interface");
    return hr;
  });
}

// ---- the test interface ---------------------------------------------------------------------------------------

HRESULT CoQZStageManager::GetAllocationOrder(LONG lTrack, LONG lIndex, ULONG ulMax, LONG* pHandles, ULONG* pulCount) {
  // A null pHandles is accepted when ulMax is 0, which lets a caller ask for the count alone.
  if (!pulCount || (ulMax && !pHandles)) return E_POINTER;
  *pulCount = 0;
  qz::ObjectLockGuard guard(this);
  qz::ComPtr<IUnknown> source;
  {
    std::lock_guard lock(device_sources_lock_);
    auto it = m_mapDeviceSources.find(QZTrackIndex{lTrack, lIndex});
    // S_FALSE tells an unknown (track, index) from a known source without requests, which gives
    // S_OK and a count of 0.
    if (it == m_mapDeviceSources.end()) return S_FALSE;
    source = it->second.source;
  }
  auto allocation = m_mapAllocations.find(source.Get());
  if (allocation == m_mapAllocations.end()) return S_OK;
  for (const QZSourceAllocation& record : allocation->second.set.InOrder()) {
    // The count goes on past the end of the buffer: with three records and ulMax 2, two handles
    // are written and *pulCount is 3.
    if (*pulCount < ulMax) pHandles[*pulCount] = record.handle;
    ++*pulCount;
  }
  return S_OK;
}

HRESULT CoQZStageManager::SetLastHandle(LONG lLastHandle) {
  qz::ObjectLockGuard guard(this);
  // The next request issues the number after this one: 7 leads to 8, and 2147483647 leads to
  // -2147483648.
  m_lLastHandle = lLastHandle;
  return S_OK;
}

HRESULT CoQZStageManager::GetStageLockCount(LONG* plCount, LONG* plWaiters) {
  if (!plCount || !plWaiters) return E_POINTER;
  *plWaiters = stage_lock_waiters_.load();
  // Guards the map size only. The waiter count was read before this lock was taken, so the two
  // numbers can belong to different moments.
  std::lock_guard lock(stage_locks_lock_);
  *plCount = static_cast<LONG>(m_mapStageLocks.size());
  return S_OK;
}
