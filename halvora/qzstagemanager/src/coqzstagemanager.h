// CoQZStageManager (Halvora.QZStageManager): what a producer shows on screen. It owns the stage device, the
// global surfaces of each track, the local surfaces handed to acts, the device sources of each track with
// their handles, and one stage lock per track; it aggregates a diagnostics registry of its own, the green room
// and the scheduler, whose interfaces (and only those named in QueryInterfaceExtra) it answers.
// In the library's object map file: QZ_OBJECT_ENTRY(CoQZStageManager).
//
// The producer calls Create (coqzstagemanager_create.cpp) once with its key and Destroy before its last
// release. Between them the tables of global surfaces and device sources do not change.
//
// Locks (none is held while another of them is taken, except as said):
//   - the object lock: the device-source handle operations, which call into the device chain while they hold
//     it, and Destroy's emptying of the handle tables;
//   - m_csGlobalSurfaces, m_csLocalSurfaces, device_sources_lock_: one table each; Destroy empties each table
//     under its own lock, and every reader reads under it. A walk (ForEach...) calls its callback on a copy of
//     the selection taken under the lock, each element held for the walk, so a callback may call back into
//     the stage manager (release a surface, request a handle) without a lock of the walk held;
//   - stage_locks_lock_: the stage-lock table only, never held while a caller waits on a stage lock.
// The handle operations take device_sources_lock_ inside the object lock, only to look an entry up.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "kernel/handle.h"
#include "qzallocationset.h"
#include "qzstageentries.h"
#include "qzstagemanager/qzstagemanagertesting.h"
#include "registry/registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

class CoQZStageManager : public qz::ComClass<CoQZStageManager, IQZStageManager4,
                                             qz::SupportsErrorInfoWithInner<CoQZStageManager, IQZStageManager,
                                                                            IQZStageManager2, IQZStageManager3,
                                                                            IQZStageManager4>,
                                             IQZStageManagerTesting, qz::FreeThreadedMarshaler>,
                         public qz::ClassMethods<CoQZStageManager, IQZStageManager> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZStageManager,
      .progid = u"Halvora.QZStageManager",
      .description = u"QZStageManager Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  CoQZStageManager();
  ~CoQZStageManager() override;
  HRESULT FinalConstruct();
  void FinalRelease();
  // The aggregated parts' fixed interfaces.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  // The aggregated parts, whose interfaces report error info as the parts do.
  std::array<IUnknown*, 3> ErrorInfoInner() const {
    return {m_pUnkDiagnostics.Get(), m_pUnkGreenRoom.Get(), m_pUnkSchedule.Get()};
  }

  // ---- IQZStageManager ----------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer* pProducer, LPCWSTR lpsRegKey) override;
  HRESULT Destroy() override;
  HRESULT RequestDeviceSourceHandle(LONG lTrack, LONG lIndex, LONG lPriority, FILETIME ftTime, LONG lDuration,
                                    LONG* plHandle) override;
  HRESULT ReleaseDeviceSourceHandle(LONG lHandle) override;
  HRESULT RequestDeviceInterface(LONG lHandle, REFIID riid, void** ppInterface) override;
  HRESULT GetStage(REFIID riid, void** ppInterface) override;
  HRESULT GetGlobalSurface(REFIID riid, void** ppInterface) override;
  HRESULT GetLocalSurface(LONG lTrack, REFIID riid, void** ppInterface) override;
  HRESULT ReleaseLocalSurface(IUnknown* pIUnkSurface) override;
  HRESULT GetLocalSurfaceCount(LONG lTrack, LONG* plCount) override;
  HRESULT EnumLocalSurfaces(LONG lTrack, IQZEnumLocalSurfaces** ppEnum, LONG* plCount) override;
  HRESULT ForEachLocalSurface(LONG lTrack, LONG lFirst, LONG lLast, IQZForEachCallback* pIQZForEachCallback) override;
  HRESULT LockStage(LONG lTrack) override;
  HRESULT UnlockStage(LONG lTrack) override;

  // ---- IQZStageManager2, 3 -------------------------------------------------------------------------------------
  HRESULT GetGlobalSurfaceEx(LONG lTrack, LONG lIndex, REFIID riid, void** ppInterface) override;
  HRESULT GetGlobalSurfaceCount(LONG lTrack, LONG* plCount) override;
  HRESULT EnumGlobalSurfaces(LONG lTrack, IQZEnumGlobalSurfaces** ppEnum, LONG* plCount) override;
  HRESULT ForEachGlobalSurface(LONG lTrack, LONG lFirst, LONG lLast, IQZForEachCallback* pIQZForEachCallback) override;
  HRESULT GetGlobalSurfaceInfo(LONG lTrack, LONG lIndex, tagQZGlobalSurfaceInfo* pInfo) override;

  // ---- IQZStageManager4 ----------------------------------------------------------------------------------------
  HRESULT GetDeviceSourceCount(LONG lTrack, LONG* plCount) override;
  HRESULT EnumDeviceSources(LONG lTrack, IQZEnumDeviceSources** ppEnum, LONG* plCount) override;
  HRESULT ForEachDeviceSource(LONG lTrack, LONG lFirst, LONG lLast, IQZForEachCallback* pIQZForEachCallback) override;
  HRESULT GetDeviceSourceInfo(LONG lTrack, LONG lIndex, tagQZDeviceSourceInfo* pInfo) override;

  // ---- members Create fills the tables with (no interface) --------------------------------------------------------
  HRESULT AddSurface(LONG lTrack, LONG lIndex, const QZSurfaceEntry& entry);
  HRESULT AddDeviceSource(LONG lTrack, LONG lIndex, const QZDeviceSourceEntry& entry);

  // ---- IQZStageManagerTesting -----------------------------------------------------------------------------------
  HRESULT SetLastHandle(LONG lLastHandle) override;
  HRESULT GetAllocationOrder(LONG lTrack, LONG lIndex, ULONG ulMax, LONG* pHandles, ULONG* pulCount) override;
  HRESULT GetStageLockCount(LONG* plCount, LONG* plWaiters) override;

  // The last track number of a track key named Track*: everything configured under it.
  static constexpr LONG kAllTracksTrack = 0x7FFFFFFF;

 private:
  // A kernel handle closed when the last holder lets go.
  using SharedHandle = std::shared_ptr<void>;

  // ---- Create's steps (coqzstagemanager_create.cpp) ---------------------------------------------------------
  void ReadTracks(const CQZMethodContext& ctx, HKEY stageManagerKey, const std::u16string& stageManagerPath);
  void ReadTrack(const CQZMethodContext& ctx, HKEY trackKey, const std::u16string& trackPath, LONG track,
                 std::map<std::u16string, qz::ComPtr<IUnknown>>& sources);
  void ReadSurfaceKey(const CQZMethodContext& ctx, HKEY trackKey, const std::u16string& path,
                      const std::u16string& name, LONG track, LONG index);
  void ReadDeviceSourceKey(const CQZMethodContext& ctx, HKEY trackKey, const std::u16string& path,
                           const std::u16string& name, LONG track, LONG index,
                           std::map<std::u16string, qz::ComPtr<IUnknown>>& sources);
  // The splash image at the stage's top-left corner; raises in its own frame.
  void ShowSplash(const CQZMethodContext& ctx, const std::u16string& splash);
  void RefreshStage(const CQZMethodContext& ctx);

  // The stage device, read under stage_lock_ (null before Create and after Destroy).
  qz::ComPtr<IUnknown> Stage();

  // Counts, snapshots and walks of a table's selection (negative track: the whole table).
  template <class Map>
  static std::pair<typename Map::const_iterator, typename Map::const_iterator> TrackRange(const Map& map, LONG track) {
    if (track < 0) return {map.begin(), map.end()};
    if constexpr (std::is_same_v<typename Map::key_type, QZTrackIndex>) {
      // The track's entries lie together: bisect on the track part of the key.
      auto first = std::partition_point(map.begin(), map.end(), [&](const auto& e) { return e.first.track < track; });
      auto last = std::partition_point(first, map.end(), [&](const auto& e) { return e.first.track <= track; });
      return {first, last};
    } else {
      return map.equal_range(track);
    }
  }
  static HRESULT Walk(const CQZMethodContext& ctx, LONG lFirst, LONG lLast, IQZForEachCallback* callback,
                      const std::vector<IUnknown*>& elements);
  // The three tables' Get...Count, Enum... and ForEach... over a track's selection, each read under the
  // table's lock: the count; a new enumerator of class Enum answering Iface (step: the text of a failed
  // query for it), with the count in *plCount when asked; the walk of the callback over the elements element
  // picks from the entries, each held for the walk, which runs outside the lock (a callback may change the
  // table).
  template <class Map, class Lock>
  static LONG TrackCount(Lock& lock, const Map& map, LONG track) {
    std::lock_guard hold(lock);
    auto [first, last] = TrackRange(map, track);
    return static_cast<LONG>(std::distance(first, last));
  }
  template <class Enum, class Iface, class Map, class Lock>
  static void EnumTrack(const CQZMethodContext& ctx, Lock& lock, const Map& map, LONG track, const char16_t* step,
                        Iface** ppEnum, LONG* plCount) {
    qz::ComPtr<Enum> made;
    qz::ChainIfFailed(Enum::CreateObject(&made), ctx, u"Create Enumerator Instance");
    std::lock_guard hold(lock);
    auto [first, last] = TrackRange(map, track);
    const ULONG count = static_cast<ULONG>(std::distance(first, last));
    qz::ChainIfFailed(made->Init(first, count), ctx, u"Initialize Enumerator Instance");
    HRESULT hr = made->GetUnknown()->QueryInterface(ppEnum);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", qz::IidOf<Iface>()).Throw();
    if (plCount) *plCount = static_cast<LONG>(count);
  }
  template <class Map, class Lock, class Element>
  static HRESULT WalkTrack(const CQZMethodContext& ctx, Lock& lock, const Map& map, LONG track, LONG lFirst,
                           LONG lLast, IQZForEachCallback* callback, Element element) {
    std::vector<std::decay_t<decltype(element(*map.begin()))>> held;
    {
      std::lock_guard hold(lock);
      auto [first, last] = TrackRange(map, track);
      for (auto it = first; it != last; ++it) held.push_back(element(*it));
    }
    std::vector<IUnknown*> elements;
    for (const auto& e : held) elements.push_back(e.Get());
    return Walk(ctx, lFirst, lLast, callback, elements);
  }

  LONG m_lLastHandle = -1;  // guarded by the object lock

  // The aggregated parts, FinalConstruct to FinalRelease (their inner unknowns).
  qz::ComPtr<IUnknown> m_pUnkGreenRoom;
  qz::ComPtr<IUnknown> m_pUnkSchedule;
  qz::ComPtr<IUnknown> m_pUnkDiagnostics;

  // Create to Destroy; guarded by stage_lock_.
  std::mutex stage_lock_;
  qz::ComPtr<IQZProducer> m_pProducer;
  qz::ComPtr<IQZHalvora> m_pHalvora;
  qz::ComPtr<IQZDiagnostics> m_pHalvoraDiagnostics;
  qz::ComPtr<IUnknown> m_pStage;

  std::recursive_mutex device_sources_lock_;
  std::map<QZTrackIndex, QZDeviceSourceEntry> m_mapDeviceSources;  // guarded by device_sources_lock_
  std::recursive_mutex m_csGlobalSurfaces;
  std::map<QZTrackIndex, QZSurfaceEntry> m_mapGlobalSurfaces;  // guarded by m_csGlobalSurfaces
  std::recursive_mutex m_csLocalSurfaces;
  std::multimap<LONG, qz::ComPtr<IQZGraphic>> m_mapLocalSurfaces;  // guarded by m_csLocalSurfaces

  // Allocation sets keyed by the device source's pointer (compared unsigned); each entry holds a reference on
  // its key. Guarded by the object lock.
  struct AllocationEntry {
    qz::ComPtr<IUnknown> source;
    QZAllocationSet set;
  };
  std::map<IUnknown*, AllocationEntry, std::less<IUnknown*>> m_mapAllocations;
  std::map<LONG, qz::ComPtr<IUnknown>> m_mapHandles;  // handle -> device source; guarded by the object lock
  // A handle's entry and its device source's allocations ("Handle not found in handle map", "Device source not
  // allocated"); the caller holds the object lock.
  std::pair<std::map<LONG, qz::ComPtr<IUnknown>>::iterator, AllocationEntry*> HandleAllocation(
      const CQZMethodContext& ctx, LONG lHandle);

  // The stage lock of each track, and the event that Destroy sets for the waiters of the locks it drops (a new
  // one serves the locks made after it). Guarded by stage_locks_lock_.
  std::mutex stage_locks_lock_;
  std::map<LONG, SharedHandle> m_mapStageLocks;
  SharedHandle stage_destroyed_;
  std::atomic<LONG> stage_lock_waiters_{0};  // callers inside LockStage's wait
};
