// CoQZGraphicPair: see coqzgraphicpair.h.
#include "coqzgraphicpair.h"

#include "com/activation.h"
#include "framework/qzerrors.h"
#include "halvora/qzmessagecodes.h"

namespace {

// Keeps a header and a body graphic together with their rectangles, a buffer descriptor enumerator
// and a few numbers describing the scene. Create stores the rectangles and builds the surfaces
// through MakeSurface; GetGraphic and GetRectAndGraphic then hand them out, differing in how they
// report a missing one. Destroy drops the surfaces and the enumerator but leaves the rectangles
// and numbers in place. The methods run their bodies as lambdas inside Method or MethodOf, and
// raise errors from there.
bool IsNormalized(const RECT& rc) { return rc.right >= rc.left && rc.bottom >= rc.top; }
// Only the exact rectangle 0, 0, 0, 0 counts. An empty one elsewhere, such as 5, 5, 5, 5, does
// not, and GetRectAndGraphic treats the two differently.
bool IsAllZero(const RECT& rc) { return rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0; }

}  // namespace

// The header flag only selects the error texts; both surfaces are built the same way. The new
// surface stays in a local pointer until it is complete, so a throw on the way releases it and the
// members never see a half-prepared one.
qz::ComPtr<IQZGraphic> CoQZGraphicPair::MakeSurface(const CQZMethodContext& ctx, const RECT& rc, bool header) {
  qz::ComPtr<IQZGraphic> surface;
  const HRESULT created = qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER);
  if (FAILED(created)) {
    qz::ErrorItem(ctx, qz::kMsgCreateObject, created,
                  header ? u"CoCreate QZGraphic for header failed" : u"CoCreate QZGraphic for body failed")
        .Param(u"CLSID", CLSID_QZGraphic)
        .Param(u"IID", IID_IQZGraphic)
        .Throw();
  }
  // Right and bottom are exclusive: 100, 50, 300, 90 gives a surface of 200 by 40.
  const LONG width = rc.right - rc.left;
  const LONG height = rc.bottom - rc.top;
  qz::ChainIfFailed(surface->Create(width, height, nullptr), surface, ctx,
                    header ? u"Header graphic create" : u"Body graphic create");
  // From here on the surface is addressed in the rectangle's coordinates. The Clear below relies
  // on this: in the example above it starts at (100, 50), not (0, 0), so the two calls cannot be
  // swapped.
  qz::ChainIfFailed(surface->SetOrigin(rc.left, rc.top), surface, ctx,
                    header ? u"Header graphic set origin" : u"Body graphic set origin");
  qz::ChainIfFailed(surface->Clear(rc.left, rc.top, width, height, 0), surface, ctx,
                    header ? u"Clear on header graphic," : u"Clear on body graphic,");
  return surface;
}

HRESULT CoQZGraphicPair::Create(RECT rectHeader, RECT rectBody) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    // Checked before any member changes, so a rejected call leaves the previous pair intact.
    // Rectangles of zero width or height pass.
    qz::CheckParameter(ctx, IsNormalized(rectHeader) && IsNormalized(rectBody), u"Rectangle(s) not normalized");
    header_rect_ = rectHeader;
    body_rect_ = rectBody;
    // The old surfaces go before new ones are made. If building fails, the pair holds the new
    // rectangles without the surface that failed, not a stale one of another size.
    header_ = nullptr;
    body_ = nullptr;
    // The header is optional: without width or height no surface is made and header_ stays null.
    // The body is always attempted.
    if (rectHeader.right - rectHeader.left > 0 && rectHeader.bottom - rectHeader.top > 0) {
      header_ = MakeSurface(ctx, rectHeader, true);
    }
    body_ = MakeSurface(ctx, rectBody, false);
  });
}

// Callers that already obtained a surface hold their own reference and can go on using it. As the
// rectangles remain, GetRectAndGraphic afterwards returns E_FAIL for a non-zero one, not S_FALSE.
HRESULT CoQZGraphicPair::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {
    header_ = nullptr;
    body_ = nullptr;
    descriptors_ = nullptr;
  });
}

HRESULT CoQZGraphicPair::GetGraphic(tagQZGraphicPairSets ASet, IQZGraphic** ppGraphic) {
  return Method(u"GetGraphic", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppGraphic, u"ppGraphic");
    *ppGraphic = nullptr;
    // The output is already null at this point, so a caller passing a bad value is not left with
    // an old pointer.
    qz::CheckParameter(ctx, ASet == GP_Header_e || ASet == GP_Body_e, u"QZGraphicPairSets enum incorrect");
    const qz::ComPtr<IQZGraphic>& surface = ASet == GP_Header_e ? header_ : body_;
    if (!surface) {
      qz::ErrorItem(ctx, qz::halvora::kMsgGridGraphicNull, E_FAIL,
                    ASet == GP_Header_e ? u"Header graphic is NULL" : u"Body graphic is NULL", qz::halvora::kCategoryGrid)
          .Throw();
    }
    // The caller receives its own reference and has to release it.
    surface.CopyTo(ppGraphic);
  });
}

// Quieter than GetGraphic: a bad set or a missing surface comes back as a plain E_FAIL with no
// error item. The rectangle is written only on S_OK.
HRESULT CoQZGraphicPair::GetRectAndGraphic(tagQZGraphicPairSets ASet, RECT* pRect, IQZGraphic** ppGraphic) {
  return Method(u"GetRectAndGraphic", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pRect, u"pRect");
    qz::CheckPointer(ctx, ppGraphic, u"ppGraphic");
    *ppGraphic = nullptr;
    if (ASet != GP_Header_e && ASet != GP_Body_e) return E_FAIL;
    const RECT& rc = ASet == GP_Header_e ? header_rect_ : body_rect_;
    const qz::ComPtr<IQZGraphic>& surface = ASet == GP_Header_e ? header_ : body_;
    // S_FALSE passes a SUCCEEDED test, so callers must compare with S_OK or check the graphic for
    // null.
    if (IsAllZero(rc)) return S_FALSE;
    // Reached, for example, by a header of 0, 0, 720, 0: it is not all zero, yet Create made no
    // surface for it.
    if (!surface) return E_FAIL;
    *pRect = rc;
    surface.CopyTo(ppGraphic);
    return S_OK;
  });
}

// Like the other number setters below, this stores the value unchecked. Create and Destroy do not
// reset these values, so a reused pair keeps them until they are set again.
HRESULT CoQZGraphicPair::SetPromoTime(FILETIME APromoTime) {
  return Method(u"SetPromoTime", [&](const CQZMethodContext&) { promo_time_ = APromoTime; });
}

HRESULT CoQZGraphicPair::GetPromoTime(FILETIME* pPromoTime) {
  return Method(u"GetPromoTime", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pPromoTime, u"pPromoTime");
    *pPromoTime = promo_time_;
  });
}

HRESULT CoQZGraphicPair::SetSceneSequence(LONG lSequence) {
  return Method(u"SetSceneSequence", [&](const CQZMethodContext&) { scene_sequence_ = lSequence; });
}

HRESULT CoQZGraphicPair::GetSceneSequence(LONG* pSequence) {
  return Method(u"GetSceneSequence", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pSequence, u"pSequence");
    *pSequence = scene_sequence_;
  });
}

HRESULT CoQZGraphicPair::SetSetNumber(ULONG ulSetNumber) {
  return Method(u"SetSetNumber", [&](const CQZMethodContext&) { set_number_ = ulSetNumber; });
}

HRESULT CoQZGraphicPair::GetSetNumber(ULONG* pulSetNumber) {
  return Method(u"GetSetNumber", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pulSetNumber, u"pulSetNumber");
    *pulSetNumber = set_number_;
  });
}

HRESULT CoQZGraphicPair::SetSceneID(LONG lSceneInstanceID) {
  return Method(u"SetSceneID", [&](const CQZMethodContext&) { scene_id_ = lSceneInstanceID; });
}

HRESULT CoQZGraphicPair::GetSceneID(LONG* plSceneID) {
  return Method(u"GetSceneID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plSceneID, u"plSceneID");
    *plSceneID = scene_id_;
  });
}

// Null is refused, so this method cannot clear the enumerator; Destroy does that.
HRESULT CoQZGraphicPair::SetEnumerator(IQZEnumBufferDescriptors* pIQZEnum) {
  return Method(u"SetEnumerator", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZEnum != nullptr, u"pIQZEnum");
    descriptors_ = pIQZEnum;
  });
}

// Having no enumerator is not an error here, unlike a missing surface in GetGraphic: the caller
// simply gets null and must check for it.
HRESULT CoQZGraphicPair::GetEnumerator(IQZEnumBufferDescriptors** ppIQZEnum) {
  return Method(u"GetEnumerator", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, ppIQZEnum != nullptr, u"ppIQZEnum");
    *ppIQZEnum = nullptr;
    if (descriptors_) descriptors_.CopyTo(ppIQZEnum);
  });
}

// Belongs to IQZGraphicPair2, which is why it goes through MethodOf with that interface named, as
// its getter does.
HRESULT CoQZGraphicPair::SetRotationItemId(LONG lRotationItemId) {
  return MethodOf<IQZGraphicPair2>(u"SetRotationItemId",
                                   [&](const CQZMethodContext&) { rotation_item_id_ = lRotationItemId; });
}

HRESULT CoQZGraphicPair::GetRotationItemId(LONG* plRotationItemId) {
  return MethodOf<IQZGraphicPair2>(u"GetRotationItemId", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plRotationItemId, u"plRotationItemId");
    *plRotationItemId = rotation_item_id_;
  });
}
