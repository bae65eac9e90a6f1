// CoQZStageManager: global surfaces (the table Create fills) and local surfaces (made by the stage device on
// demand), with their counts, enumerators and walks.
#include "coqzstagemanager.h"

#include "framework/qzerrors.h"
#include "halvora/qzmessagecodes.h"

#include <algorithm>
#include <vector>

// Serves surfaces from two tables, each under its own mutex. Global surfaces are stored under
// (track, index) by AddSurface and looked up from there, while local ones are obtained from the
// stage object's IQZGraphicRetriever, recorded under their track, and later handed back to the
// retriever and dropped from the table. GetGlobalSurface uses neither table: it asks the stage's
// IQZVideoCard for the frame buffer. The calls that go to the stage need one to be set and fail
// without it. Counts, enumerators and per-track walks pass the mutex and the map on to shared
// helpers.
HRESULT CoQZStageManager::Walk(const CQZMethodContext& ctx, LONG lFirst, LONG lLast, IQZForEachCallback* callback,
                               const std::vector<IUnknown*>& elements) {
  for (size_t n = 0; n < elements.size(); ++n) {
    const LONG position = static_cast<LONG>(n);
    // lFirst and lLast are positions in the vector, not the lIndex of a table key. lLast is
    // exclusive and -1 means "to the end": with five elements, 1 and 3 visit positions 1 and 2,
    // and 1 and -1 visit 1 to 4. A negative lFirst starts at 0.
    if (position < lFirst) continue;
    // Just -1 lifts the limit; with 0 or another negative value the loop stops at once and no
    // element is visited.
    if (lLast != -1 && position >= lLast) break;
    qz::ChainIfFailed(callback->DoFunc(elements[n]), callback, ctx, u"Pass element to DoFunc");
  }
  // An empty vector or an empty range is a success too.
  return S_OK;
}

// ---- global surfaces ----------------------------------------------------------------------------------------

HRESULT CoQZStageManager::AddSurface(LONG lTrack, LONG lIndex, const QZSurfaceEntry& entry) {
  CQZMethodContext ctx(CLSID_QZStageManager, u"AddSurface");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(m_csGlobalSurfaces);
    // A second surface for the same (track, index) is refused with E_FAIL, and the first one keeps
    // its place and its clean-up settings.
    if (!m_mapGlobalSurfaces.emplace(QZTrackIndex{lTrack, lIndex}, entry).second)
      qz::ErrorItem(ctx, qz::kMsgInsert, E_FAIL, u"Inserting").Throw();
  });
}

HRESULT CoQZStageManager::GetGlobalSurface(REFIID riid, void** ppInterface) {
  return Method(u"GetGlobalSurface", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    // The local ComPtr keeps the stage alive for the whole call, whatever happens to the manager's
    // own pointer meanwhile.
    qz::ComPtr<IUnknown> stage = Stage();
    qz::CheckPointer(ctx, stage.Get(), u"m_pStage");
    *ppInterface = nullptr;
    qz::ComPtr<IQZVideoCard> card;
    HRESULT hr = stage->QueryInterface(&card);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get stage's IQZVideoCard interface")
          .Param(u"IID", IID_IQZVideoCard)
          .Throw();
    }
    qz::ChainIfFailed(card->GetFrameBuffer(riid, ppInterface), card, ctx, u"Get primary frame buffer");
  });
}

HRESULT CoQZStageManager::GetGlobalSurfaceEx(LONG lTrack, LONG lIndex, REFIID riid, void** ppInterface) {
  return MethodOf<IQZStageManager2>(u"GetGlobalSurfaceEx", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ComPtr<IUnknown> surface;
    {
      std::lock_guard lock(m_csGlobalSurfaces);
      auto it = m_mapGlobalSurfaces.find(QZTrackIndex{lTrack, lIndex});
      if (it == m_mapGlobalSurfaces.end())
        qz::ErrorItem(ctx, qz::halvora::kMsgSurfaceNotFound, E_HANDLE, u"Surface not found in surface map.").Throw();
      // Copying the pointer takes a reference, so the QueryInterface below can run outside the
      // lock: foreign code is not called with the table locked, and the surface cannot vanish in
      // between.
      surface = it->second.surface;
    }
    // An entry may hold no surface. That is reported as E_NOINTERFACE, whereas a missing entry has
    // already failed with E_HANDLE.
    HRESULT hr = surface ? surface->QueryInterface(riid, ppInterface) : E_NOINTERFACE;
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get surface track interface").Param(u"IID", riid).Throw();
  });
}

HRESULT CoQZStageManager::GetGlobalSurfaceCount(LONG lTrack, LONG* plCount) {
  return MethodOf<IQZStageManager3>(u"GetGlobalSurfaceCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plCount, u"plCount");
    *plCount = TrackCount(m_csGlobalSurfaces, m_mapGlobalSurfaces, lTrack);
  });
}

HRESULT CoQZStageManager::EnumGlobalSurfaces(LONG lTrack, IQZEnumGlobalSurfaces** ppEnum, LONG* plCount) {
  return MethodOf<IQZStageManager3>(u"EnumGlobalSurfaces", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    EnumTrack<QZEnumGlobalSurfaces>(ctx, m_csGlobalSurfaces, m_mapGlobalSurfaces, lTrack,
                                    u"Query for IQZEnumGlobalSurfaces interface", ppEnum, plCount);
  });
}

HRESULT CoQZStageManager::ForEachGlobalSurface(LONG lTrack, LONG lFirst, LONG lLast,
                                               IQZForEachCallback* pIQZForEachCallback) {
  return MethodOf<IQZStageManager3>(u"ForEachGlobalSurface", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZForEachCallback != nullptr, u"pIQZForEachCallback");
    // The lambda selects the surface pointer of each entry, so callbacks do not see the clean-up
    // settings; GetGlobalSurfaceInfo gives those.
    return WalkTrack(ctx, m_csGlobalSurfaces, m_mapGlobalSurfaces, lTrack, lFirst, lLast, pIQZForEachCallback,
                     [](const auto& entry) { return entry.second.surface; });
  });
}

HRESULT CoQZStageManager::GetGlobalSurfaceInfo(LONG lTrack, LONG lIndex, tagQZGlobalSurfaceInfo* pInfo) {
  return MethodOf<IQZStageManager3>(u"GetGlobalSurfaceInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    // Held through Fill, which reads the entry by reference. Fill allocates a BSTR for the fill
    // path, if there is one, and adds a reference to the surface; both then belong to the caller,
    // who must free the string and release pIUnknown.
    std::lock_guard lock(m_csGlobalSurfaces);
    auto it = m_mapGlobalSurfaces.find(QZTrackIndex{lTrack, lIndex});
    if (it == m_mapGlobalSurfaces.end())
      qz::ErrorItem(ctx, qz::halvora::kMsgSurfaceNotFound, E_HANDLE, u"Surface not found in surface map.").Throw();
    QZGlobalSurfaceInfoPolicy::Fill(pInfo, it->first, it->second);
  });
}

// ---- local surfaces -------------------------------------------------------------------------------------------

HRESULT CoQZStageManager::GetLocalSurface(LONG lTrack, REFIID riid, void** ppInterface) {
  // Declared outside the lambda so that the clean-up after it can still reach the retriever and
  // the graphic when a later step fails.
  qz::ComPtr<IQZGraphicRetriever> retriever;
  qz::ComPtr<IQZGraphic> made;
  const HRESULT hr = Method(u"GetLocalSurface", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    qz::ComPtr<IUnknown> stage = Stage();
    qz::CheckPointer(ctx, stage.Get(), u"m_pStage");
    *ppInterface = nullptr;
    // Held from here until the record is stored, so to a thread that takes this lock, making the
    // surface and recording it are one step. The stage's own code runs under it.
    std::lock_guard lock(m_csLocalSurfaces);
    // A stage without IQZGraphicRetriever cannot make local surfaces. S_FALSE is a success code,
    // so the clean-up below is skipped and the caller gets a null pointer.
    if (FAILED(stage->QueryInterface(&retriever))) return S_FALSE;
    qz::ChainIfFailed(retriever->GetIQZGraphicObject(&made), retriever, ctx, u"GetIQZGraphicObject");
    // A retriever may succeed without giving an object; that counts as E_NOINTERFACE instead of
    // being dereferenced.
    HRESULT queried = made ? made->QueryInterface(riid, ppInterface) : E_NOINTERFACE;
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Query for requested interface").Param(u"IID", riid).Throw();
    }
    // Recorded last, once the requested interface is in hand, so the clean-up for a failed query
    // has no record to take out.
    m_mapLocalSurfaces.emplace(lTrack, made);
    return S_OK;
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;  // the caller sees the step that failed
    CQZMethodContext ctx(CLSID_QZStageManager, IID_IQZStageManager, u"GetLocalSurface");
    // made is set only after the retriever has produced a graphic. If a later step failed, the
    // graphic goes back to the retriever, since dropping the reference alone would not tell it.
    if (retriever && made) {
      HRESULT back = retriever->ReleaseIQZGraphicObject(made.Get());
      // A failure to give the graphic back is handled in its own frame and does not replace hr, so
      // the first error is the one returned.
      if (FAILED(back)) qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(back, retriever, ctx, u"Release local graphic surface"); });
    }
    if (ppInterface && *ppInterface) {
      static_cast<IUnknown*>(*ppInterface)->Release();
      *ppInterface = nullptr;
    }
  }
  return hr;
}

HRESULT CoQZStageManager::ReleaseLocalSurface(IUnknown* pIUnkSurface) {
  return Method(u"ReleaseLocalSurface", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIUnkSurface != nullptr, u"pIUnkSurface");
    qz::ComPtr<IUnknown> stage = Stage();
    qz::CheckPointer(ctx, stage.Get(), u"m_pStage");
    std::lock_guard lock(m_csLocalSurfaces);
    qz::ComPtr<IQZGraphicRetriever> retriever;
    // As in GetLocalSurface, a stage without a retriever gives S_FALSE; the surface is not
    // released and the table is not changed.
    if (FAILED(stage->QueryInterface(&retriever))) return S_FALSE;
    qz::ComPtr<IQZGraphic> graphic;
    HRESULT hr = pIUnkSurface->QueryInterface(&graphic);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for surface's IQZGraphic interface")
          .Param(u"IID", IID_IQZGraphic)
          .Throw();
    }
    // Runs before the record is erased and does not depend on one: a graphic that is not in the
    // table is still passed to the retriever, and the call succeeds.
    qz::ChainIfFailed(retriever->ReleaseIQZGraphicObject(graphic.Get()), retriever, ctx, u"Release graphic object");
    for (auto it = m_mapLocalSurfaces.begin(); it != m_mapLocalSurfaces.end(); ++it) {
      // The caller may hold another interface of the same object, whose address can differ from
      // the stored IQZGraphic pointer, so objects are compared, not addresses.
      if (qz::IsSameObject(it->second.Get(), pIUnkSurface)) {
        m_mapLocalSurfaces.erase(it);
        // erase has invalidated the iterator, so the loop must not advance it. One call removes at
        // most one record.
        break;
      }
    }
    return S_OK;
  });
}

HRESULT CoQZStageManager::GetLocalSurfaceCount(LONG lTrack, LONG* plCount) {
  return Method(u"GetLocalSurfaceCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plCount, u"plCount");
    *plCount = TrackCount(m_csLocalSurfaces, m_mapLocalSurfaces, lTrack);
  });
}

HRESULT CoQZStageManager::EnumLocalSurfaces(LONG lTrack, IQZEnumLocalSurfaces** ppEnum, LONG* plCount) {
  return Method(u"EnumLocalSurfaces", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    EnumTrack<QZEnumLocalSurfaces>(ctx, m_csLocalSurfaces, m_mapLocalSurfaces, lTrack,
                                   u"Query for IQZEnumLocalSurfaces interface", ppEnum, plCount);
  });
}

HRESULT CoQZStageManager::ForEachLocalSurface(LONG lTrack, LONG lFirst, LONG lLast,
                                              IQZForEachCallback* pIQZForEachCallback) {
  return Method(u"ForEachLocalSurface", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZForEachCallback != nullptr, u"pIQZForEachCallback");
    // The walk visits a copy of the selected records, each held for the walk, so a callback that releases a
    // local surface removes a record without pulling the walk's position away.
    return WalkTrack(ctx, m_csLocalSurfaces, m_mapLocalSurfaces, lTrack, lFirst, lLast, pIQZForEachCallback,
                     [](const auto& entry) { return entry.second; });
  });
}
