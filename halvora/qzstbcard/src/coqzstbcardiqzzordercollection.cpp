// CoQZSTBCard, IQZZOrderCollection: the z value of every overlay registered with the card, and the restack
// that the monitor thread runs after each change.
#include "coqzstbcard.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

#include <algorithm>
#include <vector>

// A surface that was never registered is not an error: the call succeeds and leaves -1 in
// pdwIndex. The lookup compares raw pointers, so callers must pass the same interface pointer that
// they gave to SetZOrder.
HRESULT CoQZSTBCard::GetZOrder(IUnknown* pSurface, LONG* pdwIndex) {
  return MethodOf<IQZZOrderCollection>(u"GetZOrder", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwIndex, u"pdwIndex");
    *pdwIndex = -1;
    qz::CheckPointer(ctx, pSurface, u"pSurface");
    std::lock_guard lock(m_csZOrder);
    const auto found = m_mapZOrder.find(pSurface);
    if (found != m_mapZOrder.end()) *pdwIndex = found->second;
  });
}

HRESULT CoQZSTBCard::SetZOrder(IUnknown* pSurface, LONG lZOrder) {
  return MethodOf<IQZZOrderCollection>(u"SetZOrder", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pSurface, u"pSurface");
    {
      std::lock_guard lock(m_csZOrder);
      // The map owns one reference per key, however often the z value changes. SetZOrder(s, 1)
      // followed by SetZOrder(s, 5) leaves one entry with z 5 and one AddRef, which DelZOrder or
      // EmptyCollection pays back with one Release.
      const auto [entry, inserted] = m_mapZOrder.try_emplace(pSurface, lZOrder);
      if (inserted) {
        pSurface->AddRef();
      } else {
        entry->second = lZOrder;
      }
    }
    // Only flags the work, so the overlays may still have their old order when this returns.
    // ReorderSurfaces takes the same lock, which is already free here.
    requests_[kReorder].Set();
  });
}

HRESULT CoQZSTBCard::DelZOrder(IUnknown* pSurface) {
  return MethodOf<IQZZOrderCollection>(u"DelZOrder", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pSurface, u"pSurface");
    IUnknown* released = nullptr;
    {
      std::lock_guard lock(m_csZOrder);
      const auto found = m_mapZOrder.find(pSurface);
      // Removing an unknown surface is harmless: S_FALSE is a success code, nothing is released
      // and no restack is requested.
      if (found == m_mapZOrder.end()) return S_FALSE;
      released = found->first;
      m_mapZOrder.erase(found);
      requests_[kReorder].Set();
    }
    // Let go outside the lock: the surface's last reference may go with it.
    released->Release();
    return S_OK;
  });
}

HRESULT CoQZSTBCard::EmptyCollection() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZZOrderCollection, u"EmptyCollection");
  return qz::FunctionFrame(ctx, [&] {
    std::map<IUnknown*, LONG> entries;
    {
      std::lock_guard lock(m_csZOrder);
      // The swap empties the map in one step under the lock, and the references are then dropped
      // outside it, for the same reason as in DelZOrder.
      entries.swap(m_mapZOrder);
    }
    for (const auto& [key, z] : entries) key->Release();
  });
}

HRESULT CoQZSTBCard::ReorderSurfaces() {
  CQZMethodContext ctx(kClassInfo.clsid, u"ReorderSurfaces");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(m_csZOrder);
    struct Layer {
      // The signed z is compared as unsigned, so negative values end up in front: -1 becomes
      // 4294967295 and sorts after 5.
      DWORD z;
      qz::ComPtr<IDirectDrawSurface> surface;
    };
    std::vector<Layer> stack;
    for (const auto& [key, z] : m_mapZOrder) {
      qz::ComPtr<IQZSurfaceInfo> info;
      if (FAILED(key->QueryInterface(&info)) || !info) continue;
      qz::ComPtr<IDirectDrawSurface> surface;
      if (FAILED(info->GetSurface(QZ_IID_PPV_ARGS(&surface))) || !surface) {
        qz::DiscardErrorInfo();  // an overlay without its kit surface yet is not stacked
        continue;
      }
      stack.push_back({static_cast<DWORD>(z), surface});
    }
    // Equal z keep the map's key order.
    std::stable_sort(stack.begin(), stack.end(), [](const Layer& a, const Layer& b) { return a.z < b.z; });
    // Builds the order from back to front. For z values 5, 1 and 3, the overlay with 1 goes to the
    // back, 3 is put in front of it, and 5 in front of 3. The raw pointer stays valid because
    // stack holds a reference to each surface.
    IDirectDrawSurface* previous = nullptr;
    for (const Layer& layer : stack) {
      const HRESULT hr = previous ? layer.surface->UpdateOverlayZOrder(DDOVERZ_INSERTINFRONTOF, previous)
                                  : layer.surface->UpdateOverlayZOrder(DDOVERZ_SENDTOBACK, nullptr);
      qz::ChainIfFailed(hr, layer.surface, ctx, u"UpdateOverlayZOrder");
      previous = layer.surface.Get();
    }
  });
}
