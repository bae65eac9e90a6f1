// QZStoryBoardImpl; see qzstoryboardimpl.h.
#include "actorframework/qzstoryboardimpl.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

namespace {

// Answers hit queries for a storyboard that is itself an actor. Hit and HitTest get the object's
// own IQZActor through OwnActor and return it when the instance number or the point matches; a
// miss is S_FALSE, not an error.
qz::ComPtr<IQZActor> OwnActor(const CQZMethodContext& ctx, IUnknown* self) {
  qz::ComPtr<IQZActor> actor;
  HRESULT hr = self->QueryInterface(&actor);
  if (FAILED(hr) || !actor) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, FAILED(hr) ? hr : E_NOINTERFACE, u"Query for IQZActor interface")
        .Param(u"IID", IID_IQZActor)
        .Throw();
  }
  return actor;
}

}  // namespace

HRESULT QZStoryBoardImpl::Hit(LONG lActorInstanceID, IQZActor** ppIQZATarget) {
  return Method(u"Hit", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppIQZATarget, u"ppIQZATarget");
    qz::ComPtr<IQZActor> actor = OwnActor(ctx, this);
    LONG id = 0;
    qz::ChainIfFailed(actor->GetInstanceID(&id), actor, ctx, u"");
    // On a match, Detach hands the reference to the caller, who has to release it.
    if (id != lActorInstanceID) return S_FALSE;
    *ppIQZATarget = actor.Detach();
    return S_OK;
  });
}

HRESULT QZStoryBoardImpl::HitTest(tagQZCoordinateSystem eCoordSys, POINT ptCursorPos, IQZActor** ppIQZATarget) {
  return Method(u"HitTest", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppIQZATarget, u"ppIQZATarget");
    qz::ComPtr<IQZActor> actor = OwnActor(ctx, this);
    RECT rc{};
    qz::ChainIfFailed(actor->GetBoundsRect(RT_Bounding_e, eCoordSys, &rc), actor, ctx, u"");
    const POINT& p = ptCursorPos;
    // The left and top edges are inside, the right and bottom ones outside: a span from 0 to 10
    // contains 9 but not 10, so abutting rectangles never share a point.
    if (!(rc.left <= p.x && p.x < rc.right && rc.top <= p.y && p.y < rc.bottom)) return S_FALSE;
    *ppIQZATarget = actor.Detach();
    return S_OK;
  });
}
