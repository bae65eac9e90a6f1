// CoQZAGroup; see coqzagroup.h.
#include "coqzagroup.h"

#include "base/rect.h"
#include "framework/qzerrors.h"
#include "actorframework/qzobjectinfo.h"

#include <algorithm>
#include <mutex>

namespace {

// The smallest rectangle holding both; an empty one adds nothing.
RECT Union(const RECT& a, const RECT& b) {
  // An empty side is dropped so that its coordinates can't stretch the result, and two empty ones
  // give the all-zero rectangle. Otherwise each edge is the outermost of the two: {0,0,10,10} with
  // {20,5,30,8} gives {0,0,30,10}, gap included.
  if (IsRectEmpty(&a)) return IsRectEmpty(&b) ? RECT{} : b;
  if (IsRectEmpty(&b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

}  // namespace

CoQZAGroup::~CoQZAGroup() = default;  // the group has no member of its own to reset

// The arguments are checked and failures handled by CreateFrame, which CreateProxy uses too; only
// the base call in the lambda differs. The cast goes through QZActorImpl first to fix the base
// path by which IQZActor is reached.
HRESULT CoQZAGroup::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                           tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(CLSID_QZAGroup, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorContainerBase::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys,
                                                   pRect, lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base class Create");
  });
}

HRESULT CoQZAGroup::CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                                tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(CLSID_QZAGroup, IID_IQZActor, u"CreateProxy");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorContainerBase::CreateProxy(pIQZSParentScene, lActorInstanceID, lStyleID, eCoordSys,
                                                        pRect, lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base class Create");
  });
}

HRESULT CoQZAGroup::Destroy() {
  CQZMethodContext ctx(CLSID_QZAGroup, IID_IQZActor, u"Destroy");
  qz::LoggingFrame(ctx, [&] {
    qz::ChainIfFailed(QZActorContainerBase::Destroy(), static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx,
                      u"Call QZActorResizeSiteBase Destroy");
  });
  // Cleared only after the base call, so the base still sees the old status while it runs. The
  // frame's result is not used: past this point the caller gets S_OK.
  m_dwStatus = AS_None_e;
  return S_OK;
}

HRESULT CoQZAGroup::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    // The lower bound is AS_Invalid_e, not AS_Created_e as in the methods below, and a built group
    // no longer takes a costume.
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    qz::ChainIfFailed(QZActorImpl::SetCostume(pIQZCostume), static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)),
                      ctx, u"Call base class SetCostume");
    // Each part reads its own attributes from the same costume. A failing step ends the method,
    // and what the earlier steps took over stays.
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
    qz::ChainIfFailed(QZActorResizeImpl::SetCostume(pIQZCostume), ctx, u"Set resize attributes");
  });
}

HRESULT CoQZAGroup::GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) {
  return Method(u"GetDisplayExtents", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
    RECT u{};
    {
      // The lock covers just the walk over the children and is released before the base call
      // below, also when a child's failure leaves the loop early.
      std::lock_guard lock(m_csActors);
      for (auto& [order, child] : m_setActors) {
        RECT r{};
        qz::ChainIfFailed(child->GetBoundsRect(RT_Bounding_e, CS_ActRelative_e, &r), child, ctx,
                          u"Get bounding rect of element");
        // Starting from the empty rectangle, the first child with an area becomes the union as it
        // stands, so the group's own origin doesn't count.
        u = Union(u, r);
      }
    }
    // Only the size of the union is reported. Children at {10,10,110,60} and {50,40,200,90} unite
    // to {10,10,200,90}, so the height is 80 and the width 190. Without children both are 0, still
    // with one segment each.
    pdeExtents->lContentHeight = u.bottom - u.top;
    pdeExtents->lContentHeightSegments = 1;
    pdeExtents->lContentWidth = u.right - u.left;
    pdeExtents->lContentWidthSegments = 1;
    // Called last because the base receives the structure with the content fields already filled
    // in.
    qz::ChainIfFailed(QZActorImpl::GetDisplayExtents(pIQZGraphic, ftPlayTime, pdeExtents),
                      static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base GetDisplayExtents");
  });
}

HRESULT CoQZAGroup::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    // The status must be exactly AS_Created_e, so a second Build is refused.
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(QZActorContainerBase::Build(pIQZGraphic, ftPlayTime),
                      static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base class Build");
    // Reached only when the base build succeeded; a failure leaves the lambda before this line.
    m_dwStatus = AS_Built_e;
  });
}

HRESULT CoQZAGroup::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo, {u"QZAGroup", u"Group Actor", u"Container Actor for grouping child Actors.", OT_Actor_e});
  });
}

HRESULT CoQZAGroup::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    // Lives to the end of the lambda and so spans both the filling of the member list and the
    // making of the enumerator from it.
    QZAttributeListScope scope(m_attributes);
    AddFailModeAttribute(m_attributes);
    AddResizeAttributes(m_attributes);
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}

HRESULT CoQZAGroup::Clone(REFIID riid, void** ppInterface) {
  return MethodOf<IQZCloneableObject>(u"Clone", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, u"Actor not Created");
    qz::ChainIfFailed(QZCloneableObjectImpl<CoQZAGroup>::Clone(riid, ppInterface), ctx, u"Call base class Clone");
  });
}

// Runs on the new group, with the group being cloned as the source. Each base copies its own part
// from the same original; m_attributes is not taken over, since EnumAttributes fills it when
// asked.
HRESULT CoQZAGroup::InitClone(CoQZAGroup* pOriginal) {
  CQZMethodContext ctx(CLSID_QZAGroup, u"InitClone");
  return InitCloneFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    qz::ChainIfFailed(QZActorContainerBase::InitClone(pOriginal), ctx, u"Initialize base class members");
    qz::ChainIfFailed(QZFailModeImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    qz::ChainIfFailed(QZActorResizeImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
  });
}
