// QZActorImpl: the bounds rectangle, its rectangle types and coordinate systems; see qzactorimpl.h.
//
// The rectangle is kept parent-relative (m_rcBounds, the bounding rectangle). The margin, border and padding
// rectangles come from the background object's conversions; without a background object all four types are the
// same rectangle. Every sum and product is made in 64 bits, and a result that does not fit in 32 bits is
// refused as "Checking Parameter" (naming the argument that carried it) before anything is stored.
#include "base/lasterror.h"
#include "base/rect.h"
#include "framework/qzerrors.h"
#include "actorframework/qzactorimpl.h"

#include <cstdint>
#include <limits>

namespace {

LONG Fit(const CQZMethodContext& ctx, int64_t value, std::u16string_view param) {
  qz::CheckParameter(ctx, value >= std::numeric_limits<LONG>::min() && value <= std::numeric_limits<LONG>::max(),
                     param);
  return static_cast<LONG>(value);
}

bool IsSettableSystem(tagQZCoordinateSystem cs) {
  return cs == CS_ParentRelative_e || cs == CS_ActRelative_e || cs == CS_StageRelative_e;
}
bool IsReadableSystem(tagQZCoordinateSystem cs) { return cs >= CS_SelfRelative_e && cs <= CS_StageRelative_e; }

// The aligned point of a rectangle; the alignment was checked.
POINT AlignedPoint(const RECT& rc, DWORD align) {
  const DWORD x = align & 0x0F;
  const DWORD y = align & 0xF0;
  POINT pt{};
  pt.x = x == 0 ? rc.left : x == 1 ? static_cast<LONG>((int64_t{rc.left} + rc.right) / 2) : rc.right;
  pt.y = y == 0 ? rc.top : y == 0x10 ? static_cast<LONG>((int64_t{rc.top} + rc.bottom) / 2) : rc.bottom;
  return pt;
}

void CheckAlign(const CQZMethodContext& ctx, DWORD align) {
  qz::CheckParameter(ctx, (align & 0x0F) <= 2 && (align & 0xF0) <= 0x30, u"dwAlign");
}

}  // namespace

POINT QZActorImpl::ParentOrigin(const CQZMethodContext& ctx, tagQZCoordinateSystem eCoordSys) {
  if (m_pIQZAParentActor) {
    RECT padding{};
    qz::ChainIfFailed(m_pIQZAParentActor->GetBoundsRect(RT_Padding_e, eCoordSys, &padding), m_pIQZAParentActor, ctx,
                      u"Get Bounding Rectangle from Parent Actor");
    return POINT{padding.left, padding.top};
  }
  if (eCoordSys == CS_ActRelative_e) return POINT{0, 0};
  qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
  qz::ComPtr<IQZAct> act;
  qz::ChainIfFailed(m_pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)), m_pIQZSParentScene,
                    ctx, u"Get Act from Parent Scene");
  qz::CheckPointer(ctx, act.Get(), u"pIQZAct");
  RECT actRect{};
  qz::ChainIfFailed(act->GetRect(&actRect), act, ctx, u"Get Bounding Rectangle from Parent Act");
  return POINT{actRect.left, actRect.top};
}

RECT QZActorImpl::BoundsIn(const CQZMethodContext& ctx, tagQZCoordinateSystem eCoordSys) {
  const RECT& b = m_rcBounds;
  switch (eCoordSys) {
    case CS_SelfRelative_e:
      return RECT{0, 0, Fit(ctx, int64_t{b.right} - b.left, u"pRect"), Fit(ctx, int64_t{b.bottom} - b.top, u"pRect")};
    case CS_ParentRelative_e:
      return b;
    case CS_ActRelative_e:
    case CS_StageRelative_e: {
      const POINT o = ParentOrigin(ctx, eCoordSys);
      return RECT{Fit(ctx, int64_t{b.left} + o.x, u"pRect"), Fit(ctx, int64_t{b.top} + o.y, u"pRect"),
                  Fit(ctx, int64_t{b.right} + o.x, u"pRect"), Fit(ctx, int64_t{b.bottom} + o.y, u"pRect")};
    }
    default:
      qz::CheckParameter(ctx, false, u"eCoordSys");
      return RECT{};
  }
}

HRESULT QZActorImpl::SetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT* pRect) {
  return Method(u"SetBoundsRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
    qz::CheckParameter(ctx, IsSettableSystem(eCoordSys), u"eCoordSys");
    RECT in{std::min(pRect->left, pRect->right), std::min(pRect->top, pRect->bottom),
            std::max(pRect->left, pRect->right), std::max(pRect->top, pRect->bottom)};
    RECT adjusted = in;
    if (m_pIQZPBackground && eRectType != RT_Bounding_e) {
      qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsRect(eRectType, &in, RT_Bounding_e, &adjusted),
                        m_pIQZPBackground, ctx, u"Compute adjusted rectangle.");
    }
    if (eCoordSys != CS_ParentRelative_e) {
      const POINT o = ParentOrigin(ctx, eCoordSys);
      adjusted = RECT{Fit(ctx, int64_t{adjusted.left} - o.x, u"pRect"), Fit(ctx, int64_t{adjusted.top} - o.y, u"pRect"),
                      Fit(ctx, int64_t{adjusted.right} - o.x, u"pRect"),
                      Fit(ctx, int64_t{adjusted.bottom} - o.y, u"pRect")};
    }
    m_rcBounds = adjusted;
  });
}

HRESULT QZActorImpl::GetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT* pRect) {
  return Method(u"GetBoundsRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPointer(ctx, pRect, u"pRect");
    *pRect = RECT{};
    qz::CheckParameter(ctx, IsReadableSystem(eCoordSys), u"eCoordSys");
    RECT rc = BoundsIn(ctx, eCoordSys);
    RECT out = rc;
    if (m_pIQZPBackground && eRectType != RT_Bounding_e) {
      qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsRect(RT_Bounding_e, &rc, eRectType, &out), m_pIQZPBackground,
                        ctx, u"Compute adjusted rectangle.");
    }
    *pRect = out;
  });
}

HRESULT QZActorImpl::SetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                                       POINT ptPosition) {
  return Method(u"SetBoundsPosition", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, IsReadableSystem(eCoordSys), u"eCoordSys");
    CheckAlign(ctx, dwAlign);
    RECT rc{};
    qz::ChainIfFailed(GetBoundsRect(eRectType, eCoordSys, &rc), static_cast<IQZActor*>(this), ctx,
                      u"Get bounding rectangle");
    const POINT at = AlignedPoint(rc, dwAlign);
    const LONG dx = Fit(ctx, int64_t{ptPosition.x} - at.x, u"ptPosition");
    const LONG dy = Fit(ctx, int64_t{ptPosition.y} - at.y, u"ptPosition");
    qz::ChainIfFailed(OffsetBoundsRect(dx, dy), static_cast<IQZActor*>(this), ctx, u"Offset bounding rectangle");
  });
}

HRESULT QZActorImpl::GetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                                       POINT* pptPosition) {
  return Method(u"GetBoundsPosition", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, pptPosition, u"pptPosition");
    *pptPosition = POINT{0, 0};
    qz::CheckParameter(ctx, IsReadableSystem(eCoordSys), u"eCoordSys");
    CheckAlign(ctx, dwAlign);
    RECT rc{};
    qz::ChainIfFailed(GetBoundsRect(eRectType, eCoordSys, &rc), static_cast<IQZActor*>(this), ctx,
                      u"Get bounding rectangle");
    *pptPosition = AlignedPoint(rc, dwAlign);
  });
}

HRESULT QZActorImpl::SetBoundsWidth(tagQZBoundsRectType eRectType, LONG lWidth) {
  return Method(u"SetBoundsWidth", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    LONG width = lWidth;
    if (m_pIQZPBackground && eRectType != RT_Bounding_e) {
      qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsWidth(eRectType, lWidth, RT_Bounding_e, &width),
                        m_pIQZPBackground, ctx, u"Compute adjusted rectangle.");
    }
    m_rcBounds.right = Fit(ctx, int64_t{m_rcBounds.left} + width, u"lWidth");
  });
}

HRESULT QZActorImpl::GetBoundsWidth(tagQZBoundsRectType eRectType, LONG* plWidth) {
  return Method(u"GetBoundsWidth", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, plWidth, u"plWidth");
    LONG width = Fit(ctx, int64_t{m_rcBounds.right} - m_rcBounds.left, u"plWidth");
    if (m_pIQZPBackground && eRectType != RT_Bounding_e) {
      LONG converted = 0;
      qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsWidth(RT_Bounding_e, width, eRectType, &converted),
                        m_pIQZPBackground, ctx, u"Compute adjusted rectangle.");
      width = converted;
    }
    *plWidth = width;
  });
}

HRESULT QZActorImpl::SetBoundsHeight(tagQZBoundsRectType eRectType, LONG lHeight) {
  return Method(u"SetBoundsHeight", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    LONG height = lHeight;
    if (m_pIQZPBackground && eRectType != RT_Bounding_e) {
      qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsHeight(eRectType, lHeight, RT_Bounding_e, &height),
                        m_pIQZPBackground, ctx, u"Compute adjusted rectangle.");
    }
    m_rcBounds.bottom = Fit(ctx, int64_t{m_rcBounds.top} + height, u"lHeight");
  });
}

HRESULT QZActorImpl::GetBoundsHeight(tagQZBoundsRectType eRectType, LONG* plHeight) {
  return Method(u"GetBoundsHeight", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, plHeight, u"plHeight");
    LONG height = Fit(ctx, int64_t{m_rcBounds.bottom} - m_rcBounds.top, u"plHeight");
    if (m_pIQZPBackground && eRectType != RT_Bounding_e) {
      LONG converted = 0;
      qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsHeight(RT_Bounding_e, height, eRectType, &converted),
                        m_pIQZPBackground, ctx, u"Compute adjusted rectangle.");
      height = converted;
    }
    *plHeight = height;
  });
}

HRESULT QZActorImpl::OffsetBoundsRect(LONG lXOffset, LONG lYOffset) {
  return Method(u"OffsetBoundsRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    RECT moved = m_rcBounds;
    (void)Fit(ctx, int64_t{moved.left} + lXOffset, u"lXOffset");
    (void)Fit(ctx, int64_t{moved.right} + lXOffset, u"lXOffset");
    (void)Fit(ctx, int64_t{moved.top} + lYOffset, u"lYOffset");
    (void)Fit(ctx, int64_t{moved.bottom} + lYOffset, u"lYOffset");
    if (!OffsetRect(&moved, lXOffset, lYOffset)) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"::OffsetRect").Throw();
    }
    m_rcBounds = moved;
  });
}

HRESULT QZActorImpl::TransformBoundsRect(LONG lXScalar, LONG lXOffset, LONG lYScalar, LONG lYOffset) {
  return Method(u"TransformBoundsRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    const RECT& b = m_rcBounds;
    // Scaled about the parent's origin (quotients truncated toward zero), then moved.
    auto scale = [&](LONG v, LONG scalar, LONG offset, std::u16string_view scalarName, std::u16string_view offsetName) {
      const LONG scaled = Fit(ctx, int64_t{v} * scalar / 100, scalarName);
      return Fit(ctx, int64_t{scaled} + offset, offsetName);
    };
    RECT out{scale(b.left, lXScalar, lXOffset, u"lXScalar", u"lXOffset"),
             scale(b.top, lYScalar, lYOffset, u"lYScalar", u"lYOffset"),
             scale(b.right, lXScalar, lXOffset, u"lXScalar", u"lXOffset"),
             scale(b.bottom, lYScalar, lYOffset, u"lYScalar", u"lYOffset")};
    m_rcBounds = out;
  });
}

HRESULT QZActorImpl::GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME, tagQZDisplayExtents* pdeExtents) {
  return Method(u"GetDisplayExtents", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
    pdeExtents->sBkgndLeftWidth = {};
    pdeExtents->sBkgndRightWidth = {};
    pdeExtents->sBkgndTopHeight = {};
    pdeExtents->sBkgndBottomHeight = {};
    if (!m_pIQZPBackground) return;
    RECT content{0, 0, pdeExtents->lContentWidth, pdeExtents->lContentHeight};
    RECT bounding{};
    qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsRect(RT_Padding_e, &content, RT_Bounding_e, &bounding),
                      m_pIQZPBackground, ctx, u"Convert to bounding rectangle");
    qz::ChainIfFailed(m_pIQZPBackground->GetBackgroundExtents(&bounding, &pdeExtents->sBkgndLeftWidth,
                                                              &pdeExtents->sBkgndTopHeight,
                                                              &pdeExtents->sBkgndRightWidth,
                                                              &pdeExtents->sBkgndBottomHeight),
                      m_pIQZPBackground, ctx, u"Get extents from background object");
  });
}

HRESULT QZActorImpl::GetRequiredSurfaceRect(tagQZCoordinateSystem eCoordSys, RECT* pRect) {
  return Method(u"GetRequiredSurfaceRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kActorNotBuilt);
    qz::CheckPointer(ctx, pRect, u"pRect");
    qz::ChainIfFailed(GetBoundsRect(RT_Bounding_e, eCoordSys, pRect), static_cast<IQZActor*>(this), ctx,
                      u"Get bounding rectangle");
  });
}
