// CoQZDX7GraphicsCard: the surfaces it hands out (local surfaces, the global surfaces of the registry, the
// frame buffer), the presentation of the target and the clip lists. See coqzdx7graphicscard.h for the
// stacking rule and the lock order.
#include "coqzdx7graphicscard.h"

#include "coqzdx7graphic.h"
#include "dx7codes.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "base/rect.h"
#include "gdi/gdi.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

// A GDI region that is deleted when it goes.
class Region {
 public:
  explicit Region(const RECT& rc) : region_(CreateRectRgnIndirect(&rc)) {}
  ~Region() {
    if (region_) DeleteObject(region_);
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  HRGN Get() const { return region_; }

 private:
  HRGN region_;
};

[[noreturn]] void RaiseRegionFailure(const CQZMethodContext& ctx, std::u16string_view step) {
  qz::ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, step, qz::dx7::kCategoryDevice).Throw();
}

// The rectangles of a region, as the region data lists them: bands from top to bottom, left to right within
// a band.
std::vector<RECT> RegionRectangles(const CQZMethodContext& ctx, HRGN region) {
  const DWORD size = GetRegionData(region, 0, nullptr);
  if (size < sizeof(RGNDATAHEADER)) RaiseRegionFailure(ctx, u"Get region data size");
  std::vector<std::byte> buffer(size);
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  if (GetRegionData(region, size, data) == 0) RaiseRegionFailure(ctx, u"Get region data");
  const RECT* rects = RegionRects(data);
  return std::vector<RECT>(rects, rects + data->rdh.nCount);
}

bool IsGlobalName(std::u16string_view name) {
  constexpr std::u16string_view kGlobal = u"global";
  if (name.size() != kGlobal.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kGlobal[i]) return false;
  }
  return true;
}

}  // namespace

// ---- IQZGraphicRetriever ----------------------------------------------------------------------------------------

HRESULT CoQZDX7GraphicsCard::GetIQZGraphicObject(IQZGraphic** pIQZGraphic) {
  return MethodOf<IQZGraphicRetriever>(u"GetIQZGraphicObject", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZGraphic, u"pIQZGraphic");
    *pIQZGraphic = nullptr;
    qz::ComPtr<CoQZDX7Graphic> made;
    HRESULT hr = CoQZDX7Graphic::CreateObject(&made);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateInternalObject, hr, u"Create new QZDX7Graphic object")
          .Param(u"CLSID", CLSID_QZDX7Graphic)
          .Throw();
    }
    qz::ComPtr<IDirectDrawSurface7> target;
    {
      std::lock_guard lock(ObjectLock());
      target = m_pTarget;
    }
    qz::ChainIfFailed(made->PreCreate(m_pLink.Get(), target.Get()), ctx,
                      u"Call SetSurface function on new QZGraphic object.");
    qz::ComPtr<IQZGraphic> graphic;
    hr = made->GetControllingUnknown()->QueryInterface(&graphic);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Return IQZGraphic interface.").Param(u"IID", IID_IQZGraphic).Throw();
    {
      std::lock_guard lock(ObjectLock());
      Placement& entry = m_graphics[graphic.Get()];
      entry = Placement{graphic, RECT{}, 0, ++m_nextOrder};
    }
    *pIQZGraphic = graphic.Detach();
  });
}

HRESULT CoQZDX7GraphicsCard::ReleaseIQZGraphicObject(IQZGraphic* graphic) {
  return MethodOf<IQZGraphicRetriever>(u"ReleaseIQZGraphicObject", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IQZGraphic> erased;  // the table's reference, let go after both locks
    std::lock_guard delivery(m_csClipDelivery);
    std::unique_lock card(ObjectLock());
    auto entry = m_graphics.find(graphic);
    if (entry == m_graphics.end()) return;
    // What the surface showed stays on the target until something paints there: it goes with the surface.
    const std::vector<RECT> shown = VisibleRects(ctx, entry->first, entry->second);
    erased = std::move(entry->second.graphic);
    m_graphics.erase(entry);
    qz::ChainIfFailed(UpdateClippingRegions(card), ctx, u"Update all clipping regions");
    if (!shown.empty()) qz::LogIfFailed(FillUncovered(shown), ctx, u"Fill what the surface showed");
  });
}

HRESULT CoQZDX7GraphicsCard::VisibilityChanged(IQZGraphic* pGraphic, BOOL fShown) {
  return MethodOf<IQZDX7GraphicNotify>(u"VisibilityChanged", [&](const CQZMethodContext& ctx) {
    std::lock_guard delivery(m_csClipDelivery);
    std::unique_lock card(ObjectLock());
    auto entry = m_graphics.find(pGraphic);
    if (entry == m_graphics.end() || entry->second.hidden == !fShown) return;
    // What a surface being hidden showed leaves the target with it, as when it is given back.
    std::vector<RECT> shown;
    if (!fShown) shown = VisibleRects(ctx, entry->first, entry->second);
    entry->second.hidden = !fShown;
    qz::ChainIfFailed(UpdateClippingRegions(card), ctx, u"Update all clipping regions");
    if (!shown.empty()) qz::LogIfFailed(FillUncovered(shown), ctx, u"Fill what the surface showed");
  });
}

HRESULT CoQZDX7GraphicsCard::FillUncovered(const std::vector<RECT>& rects) {
  CQZMethodContext ctx(kClassInfo.clsid, u"FillUncovered");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    {
      std::lock_guard card(ObjectLock());
      if (!m_pTarget) return S_FALSE;
      for (const RECT& rc : rects) {
        const HRESULT hr =
            qz::dx7::RetryWhileBusy([&] { return qz::dx7::ColorFill(m_pTarget.Get(), rc, m_dwInitialFillColor); });
        if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Fill the surface with a default color.");
      }
    }
    return ContentChanged(nullptr);
  });
}

// ---- IQZDX7GraphicNotify --------------------------------------------------------------------------------------

HRESULT CoQZDX7GraphicsCard::PropertyChanged(IQZGraphic* pGraphic) {
  return MethodOf<IQZDX7GraphicNotify>(u"PropertyChanged", [&](const CQZMethodContext& ctx) {
    std::lock_guard delivery(m_csClipDelivery);  // the entry cannot be given back while this runs
    {
      std::lock_guard card(ObjectLock());
      if (m_graphics.find(pGraphic) == m_graphics.end()) return;
    }
    // Read before the card lock: the surface answers under its own lock.
    LONG width = 0, height = 0, x = 0, y = 0;
    qz::ChainIfFailed(pGraphic->GetSize(&width, &height), pGraphic, ctx, u"Get graphic's size");
    qz::ChainIfFailed(pGraphic->GetOrigin(&x, &y), pGraphic, ctx, u"Get graphic's origin");

    std::unique_lock card(ObjectLock());
    auto entry = m_graphics.find(pGraphic);
    if (entry == m_graphics.end()) return;
    entry->second.rect = RECT{x, y, qz::dx7::WrapAdd(x, width), qz::dx7::WrapAdd(y, height)};
    entry->second.key = m_dwTargetWidth * m_dwTargetHeight -
                        static_cast<DWORD>(width) * static_cast<DWORD>(height);  // wraps, as stacking keys do
    qz::ChainIfFailed(UpdateClippingRegions(card), ctx, u"Update clipping regions");
  });
}

HRESULT CoQZDX7GraphicsCard::ContentChanged(IQZGraphic*) {
  return MethodOf<IQZDX7GraphicNotify>(u"ContentChanged", [&](const CQZMethodContext& ctx) -> HRESULT {
    std::lock_guard card(ObjectLock());
    // No chain, or a lost one: nothing is shown until activation repairs it.
    if (!m_pPrimary || !m_pTarget || m_pPrimary->IsLost() != DD_OK) return S_FALSE;
    qz::ComPtr<IDirectDrawSurface7> back;
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    HRESULT hr = m_pPrimary->GetAttachedSurface(&caps, &back);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Get back buffer.");

    RECT source{0, 0, static_cast<LONG>(m_dwTargetWidth), static_cast<LONG>(m_dwTargetHeight)};
    RECT destination{0, 0, static_cast<LONG>(m_dwDisplayWidth), static_cast<LONG>(m_dwDisplayHeight)};
    if (m_bTargetTransferFixed) {
      // The top-left part one to one; the rest of the display keeps what the back buffer held.
      source.right = destination.right = static_cast<LONG>(std::min(m_dwTargetWidth, m_dwDisplayWidth));
      source.bottom = destination.bottom = static_cast<LONG>(std::min(m_dwTargetHeight, m_dwDisplayHeight));
    }
    // A drawing thread may hold a pointer lock on the target: wait for it. A failure is logged for the
    // operator and returned to the surface that drew; a chain lost since the check above is no failure.
    auto report = [&](HRESULT failed, std::u16string_view step) -> HRESULT {
      if (failed == DDERR_SURFACELOST) return S_FALSE;
      qz::ErrorItem item(ctx, qz::dx7::kMsgDirectDraw, failed, step, qz::dx7::kCategoryDevice);
      if (const auto logged = item.Get()) LogErrorItem(logged.Get());
      item.Throw();
    };
    hr = qz::dx7::RetryWhileBusy([&] { return back->Blt(&destination, m_pTarget, &source, DDBLT_WAIT, nullptr); });
    if (FAILED(hr)) return report(hr, u"Copy target to back buffer.");
    hr = qz::dx7::RetryWhileBusy([&] { return m_pPrimary->Flip(nullptr, DDFLIP_WAIT); });
    if (FAILED(hr)) return report(hr, u"Flip primary surface.");
    return S_OK;
  });
}

// ---- clipping ---------------------------------------------------------------------------------------------------

HRESULT CoQZDX7GraphicsCard::UpdateClippingRegions(std::unique_lock<std::recursive_mutex>& held) {
  CQZMethodContext ctx(kClassInfo.clsid, u"UpdateClippingRegions");
  return qz::FunctionFrame(ctx, [&] {
    // The surfaces that come before a failure in table order still get their new lists; the rest keep
    // their old ones.
    std::vector<ClipDelivery> lists;
    qz::PendingFailure failure;
    try {
      ComputeClipLists(ctx, lists);
    } catch (...) {
      failure.Capture();
    }
    held.unlock();
    for (ClipDelivery& d : lists) {
      qz::ChainIfFailed(d.clip->SetClipList(static_cast<DWORD>(d.rects.size()), d.rects.data()), d.clip, ctx,
                        u"Set the graphic's clip list");
    }
    failure.RethrowIfAny();
  });
}

void CoQZDX7GraphicsCard::ComputeClipLists(const CQZMethodContext& ctx, std::vector<ClipDelivery>& lists) {
  for (const auto& [pointer, entry] : m_graphics) {
    ClipDelivery delivery;
    const HRESULT hr = entry.graphic->QueryInterface(&delivery.clip);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZGraphicClip interface")
          .Param(u"IID", IID_IQZGraphicClip)
          .Throw();
    }
    delivery.rects = VisibleRects(ctx, pointer, entry);
    lists.push_back(std::move(delivery));
  }
}

// The part of the target a surface paints: its rectangle on the target less every shown surface in front of it
// (nothing for a hidden one). Of two surfaces of one area the one handed out first keeps its place.
std::vector<RECT> CoQZDX7GraphicsCard::VisibleRects(const CQZMethodContext& ctx, const IQZGraphic* pointer,
                                                    const Placement& entry) const {
  const RECT target{0, 0, static_cast<LONG>(m_dwTargetWidth), static_cast<LONG>(m_dwTargetHeight)};
  auto inFront = [](const Placement& a, const Placement& b) {
    return a.key > b.key || (a.key == b.key && a.order < b.order);
  };
  if (entry.hidden) return {};
  RECT visible{};
  IntersectRect(&visible, &entry.rect, &target);
  Region region(visible);
  if (!region.Get()) RaiseRegionFailure(ctx, u"Create clipping region");
  for (const auto& [otherPointer, other] : m_graphics) {
    RECT covered{};
    if (otherPointer == pointer || other.hidden || !inFront(other, entry) ||
        !IntersectRect(&covered, &other.rect, &target))
      continue;
    Region cut(covered);
    if (!cut.Get() || CombineRgn(region.Get(), region.Get(), cut.Get(), RGN_DIFF) == RGN_ERROR)
      RaiseRegionFailure(ctx, u"Combine clipping regions");
  }
  return RegionRectangles(ctx, region.Get());
}

// ---- IQZVideoCard ---------------------------------------------------------------------------------------------

HRESULT CoQZDX7GraphicsCard::GetNumberOfVideoWindows(LONG* pRetVal) {
  return Method(u"GetNumberOfVideoWindows", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pRetVal, u"pRetVal");
    *pRetVal = 0;
  });
}

HRESULT CoQZDX7GraphicsCard::PutFrameBuffer(IQZGraphic* pGraphic) {
  return Method(u"PutFrameBuffer", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pGraphic != nullptr, u"pGraphic");
    LONG width = 0, height = 0;
    qz::ChainIfFailed(pGraphic->GetSize(&width, &height), pGraphic, ctx, u"Get source graphic size");
    IQZGraphic* self = Self();
    qz::ChainIfFailed(self->CopyBits(0, 0, width, height, pGraphic, 0, 0), self, ctx, u"Copy QZGraphic to FrameBuffer");
  });
}

HRESULT CoQZDX7GraphicsCard::GetFrameBuffer(REFIID riid, void** ppv) {
  return Method(u"GetFrameBuffer", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IQZGraphic> frameBuffer;
    {
      std::lock_guard lock(m_csFrameBuffer);
      frameBuffer = m_pFrameBuffer;
    }
    // Without a global surface named "global" the stage's global surface is the card itself.
    const HRESULT hr = frameBuffer ? frameBuffer->QueryInterface(riid, ppv) : QueryInterface(riid, ppv);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface()").Param(u"IID", riid).Throw();
  });
}

HRESULT CoQZDX7GraphicsCard::GetVideoWindow(LONG, REFIID, void** ppv) {
  return Method(u"GetVideoWindow", [&](const CQZMethodContext& ctx) {
    if (ppv) *ppv = nullptr;
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"NotImpl").Throw();
  });
}

// ---- global surfaces ------------------------------------------------------------------------------------------

HRESULT CoQZDX7GraphicsCard::CreateGlobalSurfaces() {
  CQZMethodContext ctx(kClassInfo.clsid, u"CreateGlobalSurfaces");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZDiagnostics> diagnostics;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&diagnostics);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get aggregated QZDiagnostics object.")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    }
    const std::u16string surfacesKey = m_strRegistryKey + u"\\Surfaces";
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, surfacesKey.c_str()) != static_cast<LONG>(ERROR_SUCCESS))
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Device Key").Param(u"RegKey", surfacesKey).Throw();

    IQZGraphicRetriever* const retriever = this;
    for (DWORD index = 0;; ++index) {
      char16_t name[256] = {};
      DWORD length = 256;
      const LONG rc = RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
      // A key that cannot be read on stops the start-up instead of being skipped unseen.
      if (rc != static_cast<LONG>(ERROR_SUCCESS)) {
        qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, HRESULT_FROM_WIN32(static_cast<uint32_t>(rc)),
                      u"Enumerate Device Key")
            .Param(u"RegKey", surfacesKey)
            .Throw();
      }
      const std::u16string surfaceName(name, length);

      qz::ComPtr<IQZGraphic> graphic;
      qz::ChainIfFailed(retriever->GetIQZGraphicObject(&graphic), retriever, ctx, u"Get new global surface");
      qz::ComPtr<IQZGraphicRegistry> fromRegistry;
      hr = graphic->QueryInterface(&fromRegistry);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZGraphicRegistry pointer")
            .Param(u"IID", IID_IQZGraphicRegistry)
            .Throw();
      }
      std::u16string surfaceKey = surfacesKey + u"\\" + surfaceName;
      qz::ChainIfFailed(fromRegistry->CreateFromRegistry(surfaceKey.data()), fromRegistry, ctx,
                        u"Create Graphic From Registry Info");
      qz::ChainIfFailed(diagnostics->AddObject(surfaceName.c_str(), graphic), diagnostics, ctx,
                        u"Adding New Surface to QZDiagnostics");
      if (IsGlobalName(surfaceName)) {
        std::lock_guard lock(m_csFrameBuffer);
        m_pFrameBuffer = graphic;
      }
      qz::ErrorItem(ctx, qz::dx7::kMsgSurfaceInfo, S_OK, u"Surface Info", qz::dx7::kCategoryDevice)
          .Param(u"Surface Name", surfaceName)
          .Log();
    }
    if (key.Close() != static_cast<LONG>(ERROR_SUCCESS))
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Device Key").Param(u"RegKey", surfacesKey).Throw();
  });
}
