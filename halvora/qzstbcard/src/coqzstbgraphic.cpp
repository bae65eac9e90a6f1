// CoQZSTBGraphic: creation (also from a registry key), showing, hiding, moving and resizing through the
// overlay update, the kit surface, the z-order and blend switch, and destruction.
#include "coqzstbgraphic.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "stbcodes.h"

#include <algorithm>

namespace {

using qz::stb::Succeeded;

}  // namespace

// A call from a constructor runs this class's ResetSurface, not that of a further derived class,
// so a new graphic starts hidden, with zero sizes and no collection.
CoQZSTBGraphic::CoQZSTBGraphic() { ResetSurface(); }

CoQZSTBGraphic::~CoQZSTBGraphic() {
  StopAllThreads();  // before the members the threads use go
  ResetSurface();
}

// Drops the collection pointer without calling DelZOrder. Code that may still be registered has to
// go through SetCollection(nullptr) first, as Destroy does.
void CoQZSTBGraphic::ResetSurface() {
  m_pQZZOrderColl = nullptr;
  source_width_ = 0;
  source_height_ = 0;
  dest_width_ = 0;
  dest_height_ = 0;
  visibility_ = DDOVER_HIDE;
  ResetScroll();
  QZGraphicBaseSTB::ResetSurface();
}

// ---- the overlay update -----------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::UpdateOverlay(SurfaceExtDesc* ext) {
  // Sends the whole current state to the kit in one call: origin, source and destination sizes,
  // visibility and blend. The setters store their value first and then call this, or leave it for
  // the next update. A null ext skips the extended description.
  CQZMethodContext ctx(kClassInfo.clsid, u"UpdateOverlay");
  return qz::FunctionFrame(ctx, [&] {
    if (ext) qz::ChainIfFailed(SetSurfaceDescExt(ext), ctx, u"SetSurfaceDescExt");
    // The local reference keeps the surface alive for the whole call, even if the member is reset
    // meanwhile.
    qz::ComPtr<IDirectDrawSurface> surface = m_pSurface;
    qz::CheckPointer(ctx, surface.Get(), u"pSurface");
    qz::CheckPointer(ctx, m_pPrimarySurface.Get(), u"m_pPrimarySurface");
    LONG x = 0, y = 0;
    qz::ChainIfFailed(GetOrigin(&x, &y), static_cast<IQZGraphic*>(this), ctx, u"GetOrigin");
    const LONG sw = source_width_, sh = source_height_;
    LONG dw = dest_width_, dh = dest_height_;
    // A destination of 0 by 0 means no scaling, so the source size is used. If only one of the two
    // is zero, both are taken as they are.
    if (dw == 0 && dh == 0) {
      dw = sw;
      dh = sh;
    }
    RECT source{0, 0, sw - 1, sh - 1};
    // With origin (100, 50) and a size of 300 by 200, source is {0, 0, 299, 199} and destination
    // is {100, 50, 399, 249}.
    RECT destination{x, y, x + dw - 1, y + dh - 1};
    const HRESULT hr = surface->UpdateOverlay(&source, m_pPrimarySurface.Get(), &destination,
                                              further_flags_.load() | visibility_.load(), nullptr);
    qz::ChainIfFailed(hr, surface, ctx, u"UpdateOverlay");
  });
}

// ---- creation ---------------------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) {
  return MethodOf<IQZGraphic>(u"Create", [&](const CQZMethodContext& ctx) {
    // The card comes from SetCollection, so a graphic must be attached to its card before it can
    // be created.
    qz::CheckPointer(ctx, m_pSTBCard.Get(), u"m_pSTBCard");
    // The primary surface has to be in place before SetSizePos below, because that ends in
    // UpdateOverlay, which fails without it.
    HRESULT hr = m_pSTBCard->GetPrimarySurface(IID_IDirectDrawSurface, TRUE, m_pPrimarySurface.ReleaseAndGetVoidAddress());
    qz::ChainIfFailed(hr, m_pSTBCard, ctx, u"Get Primary Surface");
    hr = QZGraphicBaseSTB::Create(nWidth, nHeight, pUserBits);
    qz::ChainIfFailed(hr, static_cast<IQZGraphic*>(this), ctx, u"QZGraphicBaseSTB::Create()");
    LONG x = 0, y = 0;
    qz::ChainIfFailed(GetOrigin(&x, &y), static_cast<IQZGraphic*>(this), ctx, u"GetOrigin");
    // The corners are the origin plus the full size, so SetSizePos works out nWidth by nHeight
    // again. They travel as SHORT, so origin plus size has to stay within 32767.
    hr = SetSizePos(static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(x + nWidth),
                    static_cast<SHORT>(y + nHeight));
    qz::ChainIfFailed(hr, static_cast<IQZSizePos*>(this), ctx, u"SetSizePos");
  });
}

// Follows the same steps as Create, with the buffer count passed on to the base class. A change to
// the order of steps in one belongs in the other too.
HRESULT CoQZSTBGraphic::CreateBuffered(LONG nWidth, LONG nHeight, LONG lBufCount, DWORD* pUserBits) {
  return Method(u"CreateBuffered", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, m_pSTBCard.Get(), u"m_pSTBCard");
    HRESULT hr = m_pSTBCard->GetPrimarySurface(IID_IDirectDrawSurface, TRUE, m_pPrimarySurface.ReleaseAndGetVoidAddress());
    qz::ChainIfFailed(hr, m_pSTBCard, ctx, u"Get Primary Surface");
    hr = QZGraphicBaseSTB::CreateBuffered(nWidth, nHeight, lBufCount, pUserBits);
    qz::ChainIfFailed(hr, static_cast<IQZGraphic*>(this), ctx, u"QZGraphicBaseSTB::CreateBuffered()");
    LONG x = 0, y = 0;
    qz::ChainIfFailed(GetOrigin(&x, &y), static_cast<IQZGraphic*>(this), ctx, u"GetOrigin");
    hr = SetSizePos(static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(x + nWidth),
                    static_cast<SHORT>(y + nHeight));
    qz::ChainIfFailed(hr, static_cast<IQZSizePos*>(this), ctx, u"SetSizePos");
  });
}

// Builds a complete overlay from one key under HKEY_LOCAL_MACHINE: read the values, create, clear,
// place, stack, blend, then show or hide. Registry problems are only logged, while a failure in
// the later steps ends the call.
HRESULT CoQZSTBGraphic::CreateFromRegistry(LPWSTR strRegistryKey) {
  return MethodOf<IQZGraphicRegistry>(u"CreateFromRegistry", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistryKey, u"strRegistryKey");
    // These defaults stand for each value that cannot be read. If the key does not open at all,
    // the result is a hidden 10 by 10 overlay at (0, 0) with z 1, blending on and no extra
    // buffers.
    DWORD show = 0, zorder = 1, top = 0, left = 0, width = 10, height = 10, color = 0, blend = 1, buffers = 0;
    qz::ScopedRegKey key;
    if (!Succeeded(key.OpenForRead(HKEY_LOCAL_MACHINE, strRegistryKey))) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Device Key").Param(u"RegKey", strRegistryKey).Log();
    } else {
      struct Value {
        const char16_t* name;
        DWORD* value;
      };
      const Value values[] = {{u"Show", &show},     {u"ZOrder", &zorder}, {u"Top", &top},
                              {u"Left", &left},     {u"Width", &width},   {u"Height", &height},
                              {u"Color", &color},   {u"Blend", &blend},   {u"Buffers", &buffers}};
      for (const Value& v : values) {
        // Reading into a local keeps a failed read from disturbing the default in the target
        // variable.
        DWORD read = 0;
        // A missing Buffers value is told apart by the address of its variable and logged as
        // status with S_OK, since 0 is a normal setting. The other names are logged as errors.
        if (Succeeded(qz::RegReadDword(key.Get(), v.name, &read))) {
          *v.value = read;
        } else if (v.value == &buffers) {
          qz::ErrorItem(ctx, qz::stb::kMsgBuffersNotFound, S_OK, u"Buffers value not found.", qz::kCategoryStatus)
              .Param(u"Key", strRegistryKey)
              .Param(u"Value", u"Buffers")
              .Param(u"Default Value", u"0")
              .Log();
        } else {
          qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, std::u16string(u"Query ") + v.name)
              .Param(u"RegKey", strRegistryKey)
              .Param(u"RegValue", v.name)
              .Log();
        }
      }
      if (!Succeeded(key.Close()))
        qz::ErrorItem(ctx, qz::stb::kMsgCloseRegistryKey, E_FAIL, u"Close Device Key").Param(u"RegKey", strRegistryKey).Log();
    }
    const LONG w = static_cast<LONG>(width), h = static_cast<LONG>(height);
    IQZGraphic3* self = this;
    qz::ChainIfFailed(CreateBuffered(w, h, static_cast<LONG>(buffers), nullptr), self, ctx, u"Create Surface");
    qz::ChainIfFailed(Clear(0, 0, w, h, color), self, ctx, u"Clear Surface");
    // Each round clears the back buffer and flips, so that another buffer comes up for the next
    // round. With buffers at 2 this runs twice; at 0 the Clear above is all that happens.
    for (DWORD i = 0; i < buffers; ++i) {
      qz::ChainIfFailed(BufClear(0, 0, w, h, color), self, ctx, u"Clear Backbuffer");
      qz::ChainIfFailed(Flip(), self, ctx, u"Flip Backbuffer");
    }
    qz::ChainIfFailed(SetOrigin(static_cast<LONG>(left), static_cast<LONG>(top)), static_cast<IQZGraphic*>(this), ctx,
                      u"Set Origin on Surface");
    IQZZOrder* z = this;
    // Comes after CreateBuffered because the restack it triggers skips an overlay that has no kit
    // surface yet.
    qz::ChainIfFailed(SetZOrder(static_cast<LONG>(zorder)), z, ctx, u"Set ZOrder on Surface");
    qz::ChainIfFailed(SetBlend(blend != 0 ? 1 : 0), z, ctx, u"Set Blend() on Surface");
    IQZShowHide* sh = this;
    // Left until last so that Show's overlay update already carries the final origin and blend
    // flag. Hide on an overlay that is still hidden returns without touching the kit.
    if (show != 0) {
      qz::ChainIfFailed(Show(), sh, ctx, u"Show Surface");
    } else {
      qz::ChainIfFailed(Hide(), sh, ctx, u"Hide Surface");
    }
  });
}

// ---- the kit surface ----------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::GetSurface(REFIID riid, void** ppInterface) {
  return MethodOf<IQZSurfaceInfo>(u"GetSurface", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ComPtr<IDirectDrawSurface> surface = m_pSurface;
    // Fails while there is no kit surface. The card's ReorderSurfaces counts on this failure to
    // leave such an overlay out of the stack.
    qz::CheckPointer(ctx, surface.Get(), u"pSurface");
    const HRESULT hr = surface->QueryInterface(riid, ppInterface);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface on Surface").Param(u"IID", riid).Throw();
  });
}

// ---- showing, hiding, moving ------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::ChangeVisibility(LPCWSTR method, DWORD flag) {
  return MethodOf<IQZShowHide>(method, [&](const CQZMethodContext& ctx) {
    const DWORD previous = visibility_.load();
    // Asking for the current state succeeds without a kit call. A repeated Show therefore does not
    // push other pending changes, such as a new blend flag, to the screen.
    if (previous == flag) return;
    // The flag takes the new value for the update, and goes back when the kit refused it, so that the next
    // Show or Hide tries again.
    visibility_ = flag;
    const HRESULT hr = UpdateOverlay(nullptr);
    if (FAILED(hr)) {
      visibility_ = previous;
      qz::ChainIfFailed(hr, ctx, u"UpdateOverlay");
    }
  });
}

HRESULT CoQZSTBGraphic::Show() { return ChangeVisibility(u"Show", DDOVER_SHOW); }

HRESULT CoQZSTBGraphic::Hide() { return ChangeVisibility(u"Hide", DDOVER_HIDE); }

HRESULT CoQZSTBGraphic::GetVisibility(tagQZVisibility* pVisibility) {
  return MethodOf<IQZShowHide2>(u"GetVisibility", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pVisibility, u"pVisibility");
    *pVisibility = visibility_.load() == DDOVER_SHOW ? QZV_Visible_e : QZV_Hidden_e;
  });
}

// Takes two corners and turns them into a size that is used for source and destination alike, so
// this call never scales.
HRESULT CoQZSTBGraphic::SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) {
  return MethodOf<IQZSizePos>(u"SetSizePos", [&](const CQZMethodContext& ctx) {
    // The size is capped at that of the surface. On a surface 720 wide, x1 = 100 and x2 = 400 give
    // 300, while x2 = 1000 asks for 900 and gets 720.
    const LONG width = std::min<LONG>(m_nWidth, static_cast<LONG>(x2) - x1);
    const LONG height = std::min<LONG>(m_nHeight, static_cast<LONG>(y2) - y1);
    source_width_ = width;
    source_height_ = height;
    dest_width_ = width;
    dest_height_ = height;
    // The origin has to be stored before the update, since UpdateOverlay reads it back through
    // GetOrigin.
    qz::ChainIfFailed(SetOrigin(x1, y1), static_cast<IQZGraphic*>(this), ctx, u"SetOrigin");
    SurfaceExtDesc ext{};
    // The structure is otherwise zero, and its size must be filled in before UpdateOverlay hands
    // it to SetSurfaceDescExt.
    ext.dwSize = sizeof(SurfaceExtDesc);
    qz::ChainIfFailed(UpdateOverlay(&ext), ctx, u"UpdateOverlay");
  });
}

// Gives back the corners in the form SetSizePos takes them: origin (100, 50) with a destination of
// 300 by 200 yields 100, 50, 400, 250. All four pointers are checked before any is written.
HRESULT CoQZSTBGraphic::GetSizePos(SHORT* x1, SHORT* y1, SHORT* x2, SHORT* y2) {
  return MethodOf<IQZSizePos>(u"GetSizePos", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, x1, u"x1");
    qz::CheckPointer(ctx, x2, u"x2");
    qz::CheckPointer(ctx, y1, u"y1");
    qz::CheckPointer(ctx, y2, u"y2");
    *x1 = *y1 = *x2 = *y2 = 0;
    LONG x = 0, y = 0;
    qz::ChainIfFailed(GetOrigin(&x, &y), static_cast<IQZGraphic*>(this), ctx, u"GetOrigin");
    *x1 = static_cast<SHORT>(x);
    *y1 = static_cast<SHORT>(y);
    *x2 = static_cast<SHORT>(x + dest_width_.load());
    *y2 = static_cast<SHORT>(y + dest_height_.load());
  });
}

// ---- z-order and blend ----------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::GetZOrder(LONG* pdwZOrder) {
  return MethodOf<IQZZOrder>(u"GetZOrder", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwZOrder, u"pdwZOrder");
    *pdwZOrder = -1;
    qz::ComPtr<IQZZOrderCollection> collection = m_pQZZOrderColl;
    qz::CheckPointer(ctx, collection.Get(), u"m_pQZZOrderColl");
    qz::ChainIfFailed(collection->GetZOrder(OwnKey(), pdwZOrder), collection, ctx, u"Collection GetZOrder");
  });
}

// The first call registers the graphic under OwnKey and later calls only change the value. With
// the card as collection, the restack follows on its monitor thread, after this has returned.
HRESULT CoQZSTBGraphic::SetZOrder(LONG lZOrder) {
  return MethodOf<IQZZOrder>(u"SetZOrder", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IQZZOrderCollection> collection = m_pQZZOrderColl;
    qz::CheckPointer(ctx, collection.Get(), u"m_pQZZOrderColl");
    qz::ChainIfFailed(collection->SetZOrder(OwnKey(), lZOrder), collection, ctx, u"Collection SetZOrder");
  });
}

HRESULT CoQZSTBGraphic::GetCollection(REFIID riid, void** ppInterface) {
  return MethodOf<IQZZOrder>(u"GetCollection", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ComPtr<IQZZOrderCollection> collection = m_pQZZOrderColl;
    qz::CheckPointer(ctx, collection.Get(), u"m_pQZZOrderColl");
    const HRESULT hr = collection->QueryInterface(riid, ppInterface);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface on Collection").Param(u"IID", riid).Throw();
  });
}

// Moves the graphic to another collection, or detaches it when pCollection is null. Joining adds
// no entry to the new collection; SetZOrder does that.
HRESULT CoQZSTBGraphic::SetCollection(IUnknown* pCollection) {
  return MethodOf<IQZZOrder>(u"SetCollection", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IQZZOrderCollection> next;
    if (pCollection) {
      // Queried into a local first, so an object that is no z-order collection is refused while
      // the old registration is still intact.
      const HRESULT hr = pCollection->QueryInterface(&next);
      if (FAILED(hr))
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface on Collection")
            .Param(u"IID", IID_IQZZOrderCollection)
            .Throw();
    }
    // Has to run before the pointer is replaced, as the entry sits in the old collection. A
    // graphic that was never given a z gets S_FALSE from the card, which does not count as a
    // failure.
    if (m_pQZZOrderColl && m_pSurface)
      qz::ChainIfFailed(m_pQZZOrderColl->DelZOrder(OwnKey()), m_pQZZOrderColl, ctx, u"Collection DelZOrder");
    m_pQZZOrderColl = next;
    // Collection and card always come from the same object. After a detach the card is null, and
    // Create fails until a new collection is set.
    m_pSTBCard = nullptr;
    if (pCollection) {
      const HRESULT hr = pCollection->QueryInterface(&m_pSTBCard);
      if (FAILED(hr))
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting QZSTBCard pointer").Param(u"IID", IID_IQZSTBCard).Throw();
    }
  });
}

HRESULT CoQZSTBGraphic::GetBlend(LONG* pbBlend) {
  return MethodOf<IQZZOrder>(u"GetBlend", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbBlend, u"pbBlend");
    *pbBlend = further_flags_.load() == DDOVER_ALPHASRC ? 1 : 0;
  });
}

// Only stores the flag; the kit sees it with the next UpdateOverlay, for instance from SetSizePos
// or a real change of visibility. The whole flag word is replaced, which is why GetBlend can test
// for equality.
HRESULT CoQZSTBGraphic::SetBlend(LONG bBlend) {
  further_flags_ = bBlend != 0 ? DDOVER_ALPHASRC : 0;
  return S_OK;
}

// ---- Destroy --------------------------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::Destroy() {
  return MethodOf<IQZDestroy>(u"Destroy", [&](const CQZMethodContext& ctx) {
    // The threads stop first, so that none of them works on the surface while it is taken apart.
    StopAllThreads();
    // Must precede ResetSurface, which clears the collection pointer that DelZOrder is called
    // through. A failure is logged and not passed on, so the reset below still runs.
    if (m_pQZZOrderColl) qz::LogIfFailed(SetCollection(nullptr), static_cast<IQZZOrder*>(this), ctx, u"SetCollection(NULL)");
    ResetSurface();
  });
}

// Reaches a class method that the interface does not offer. The cast is unchecked, so overlay has
// to be a CoQZSTBGraphic in this process; a null overlay or one without IQZZOrder gives
// E_NOINTERFACE.
HRESULT qz::stb::FlickerFilterForTests(IQZGraphic* overlay, LONG left, LONG top, LONG width, LONG height) {
  qz::ComPtr<IQZZOrder> z;
  if (!overlay || FAILED(overlay->QueryInterface(&z))) return E_NOINTERFACE;
  return static_cast<CoQZSTBGraphic*>(z.Get())->FlickerFilter(left, top, width, height, 0);
}

HRESULT qz::stb::CopyBitsFFForTests(IQZGraphic* overlay, LONG x, LONG y, LONG cx, LONG cy, IQZGraphic* source, LONG srcX,
                                  LONG srcY) {
  // This reference keeps the overlay alive until the copy has returned. The source pointer is
  // passed on as it comes, without a check here.
  qz::ComPtr<IQZZOrder> z;
  if (!overlay || FAILED(overlay->QueryInterface(&z))) return E_NOINTERFACE;
  return static_cast<CoQZSTBGraphic*>(z.Get())->CopyBitsFF(x, y, cx, cy, source, srcX, srcY);
}

HRESULT qz::stb::FlickerFilterQZGraphicForTests(IQZGraphic* overlay, IQZGraphic* graphic, LONG width, LONG height, LONG x,
                                              LONG y) {
  qz::ComPtr<IQZZOrder> z;
  if (!overlay || FAILED(overlay->QueryInterface(&z))) return E_NOINTERFACE;
  // The same precondition on the overlay's class holds here, because the query proves only that
  // IQZZOrder is supported, not which class implements it.
  return static_cast<CoQZSTBGraphic*>(z.Get())->FlickerFilterQZGraphic(graphic, width, height, x, y);
}
