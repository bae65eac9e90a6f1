// CoQZSTBCard, IQZGraphicRetriever and IQZVideoCard: new overlays for the stage manager, the video windows and
// the frame buffer.
#include "coqzstbcard.h"

#include "com/activation.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

// Creates the graphic and ties it to this card before the caller sees it. A null pIQZGraphic
// becomes E_POINTER and is reported through the same error item as a failed creation, so the lines
// below can dereference it.
HRESULT CoQZSTBCard::GetIQZGraphicObject(IQZGraphic** pIQZGraphic) {
  return MethodOf<IQZGraphicRetriever>(u"GetIQZGraphicObject", [&](const CQZMethodContext& ctx) {
    const HRESULT made =
        pIQZGraphic ? qz::CreateInstance(CLSID_QZSTBGraphic, pIQZGraphic, CLSCTX_INPROC_SERVER)
                    : E_POINTER;
    if (FAILED(made))
      qz::ErrorItem(ctx, qz::kMsgCreateObject, made, u"CoCreate CLSID_QZSTBGraphic Object")
          .Param(u"CLSID", CLSID_QZSTBGraphic)
          .Param(u"IID", IID_IQZGraphic)
          .Throw();
    qz::ComPtr<IQZZOrder> zorder;
    const HRESULT hr = (*pIQZGraphic)->QueryInterface(&zorder);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting ZOrder Pointer").Param(u"IID", IID_IQZZOrder).Throw();
    // The graphic queries this one pointer for both the z-order collection and the card interface,
    // and its Create fails until it holds the card. No z value is registered here; that waits for
    // the graphic's own SetZOrder.
    qz::ChainIfFailed(zorder->SetCollection(static_cast<IQZDevice*>(this)), zorder, ctx, u"SetCollection");
  });
}

// Tears the graphic down through IQZDestroy but does not release the caller's own reference, which
// the caller still has to drop.
HRESULT CoQZSTBCard::ReleaseIQZGraphicObject(IQZGraphic* graphic) {
  return MethodOf<IQZGraphicRetriever>(u"ReleaseIQZGraphicObject", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, graphic, u"graphic");
    qz::ComPtr<IQZDestroy> destroy;
    const HRESULT hr = graphic->QueryInterface(&destroy);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IQZDestroy Pointer").Param(u"IID", IID_IQZDestroy).Throw();
    qz::ChainIfFailed(destroy->Destroy(), destroy, ctx, u"Destroy");
  });
}

// The fixed count matches the indexes 0 and 1 that GetVideoWindow accepts, so the two must change
// together. It does not tell whether either window exists at the moment.
HRESULT CoQZSTBCard::GetNumberOfVideoWindows(LONG* pRetVal) {
  return MethodOf<IQZVideoCard>(u"GetNumberOfVideoCards", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pRetVal, u"pRetVal");
    *pRetVal = 2;
  });
}

HRESULT CoQZSTBCard::PutFrameBuffer(IQZGraphic* pGraphic) {
  return MethodOf<IQZVideoCard>(u"PutFrameBuffer", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pGraphic, u"pGraphic");
    LONG width = 0, height = 0;
    qz::ChainIfFailed(pGraphic->GetSize(&width, &height), pGraphic, ctx, u"Ask pGraphic For Window Size");
    IQZGraphic* own = static_cast<IQZGraphic*>(this);
    // The copy takes the size of the source, not of the card: a 300 by 200 graphic overwrites only
    // the top left 300 by 200 pixels.
    qz::ChainIfFailed(own->CopyBits(0, 0, width, height, pGraphic, 0, 0), own, ctx, u"Copy QZGraphic to FrameBuffer");
  });
}

HRESULT CoQZSTBCard::GetFrameBuffer(REFIID riid, void** ppv) {
  return MethodOf<IQZVideoCard>(u"GetFrameBuffer", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppv, u"ppv");
    *ppv = nullptr;
    // A global surface, when set, stands in for the card as frame buffer; otherwise the card
    // answers the query itself. The local pointer keeps the surface referenced between the test
    // and the call.
    qz::ComPtr<IQZGraphic> global = Kit(m_pGlobalSurface);
    const HRESULT hr = global ? global->QueryInterface(riid, ppv) : QueryInterface(riid, ppv);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface()").Param(u"IID", riid).Throw();
  });
}

HRESULT CoQZSTBCard::GetVideoWindow(LONG lIndex, REFIID riid, void** ppv) {
  return MethodOf<IQZVideoCard>(u"GetVideoWindow", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, ppv != nullptr, u"ppInterface");
    *ppv = nullptr;
    qz::ComPtr<IQZDevice> window;
    const char16_t* name = u"Invalid Index";
    if (lIndex == 0) {
      window = Kit(m_pScalable);
      name = u"ScalableVideo";
    } else if (lIndex == 1) {
      window = Kit(m_pNonScalable);
      name = u"NonScalableVideo";
    }
    // One check covers two failures, told apart by the name: index 2 fails as "Invalid Index",
    // index 0 without a scalable window as "ScalableVideo".
    qz::CheckPointer(ctx, window.Get(), name);
    const HRESULT hr = window->QueryInterface(riid, ppv);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Video Window Interface").Param(u"IID", riid).Throw();
  });
}
