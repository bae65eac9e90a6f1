// QZActorResizeSiteBase; see qzactorresizesitebase.h.
#include "actorframework/qzactorresizesitebase.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

// Answers for the resize-site interface here and leaves other identifiers to QueryContainer. The
// reference added before the pointer is stored belongs to the caller.
HRESULT QZActorResizeSiteBase::QuerySiteParts(REFIID iid, void** ppv) {
  if (iid == IID_IQZActorResizeSite) {
    auto* site = static_cast<IQZActorResizeSite*>(this);
    site->AddRef();
    *ppv = site;
    return S_OK;
  }
  return QueryContainer(iid, ppv);
}

qz::ComPtr<IQZActor> QZActorResizeSiteBase::SelfActor() {
  qz::ComPtr<IQZActor> self;
  // The pointer obtained by query is preferred, with the direct cast as fallback, so callers get a
  // usable actor either way. Casting by way of QZActorImpl states which base the IQZActor pointer
  // is taken from.
  if (FAILED(static_cast<QZActorImpl*>(this)->QueryInterface(&self)) || !self)
    self = static_cast<IQZActor*>(static_cast<QZActorImpl*>(this));
  return self;
}

RECT QZActorResizeSiteBase::SitePadding(const CQZMethodContext& ctx) {
  RECT rc{};
  // The qualified name calls QZActorImpl's version directly, bypassing any override in a derived
  // class.
  qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Padding_e, CS_ActRelative_e, &rc),
                    static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Get own padding rectangle");
  return rc;
}

// Takes a snapshot under the lock. The copied smart pointers keep the children alive, so the
// caller can work through them after the lock is released, even if the set changes meanwhile. The
// sequence of the set is kept, but its order keys are dropped.
std::vector<qz::ComPtr<IQZActor>> QZActorResizeSiteBase::SiteChildren() {
  std::lock_guard lock(m_csActors);
  std::vector<qz::ComPtr<IQZActor>> out;
  for (auto& [order, child] : m_setActors) out.push_back(child);
  return out;
}

// Measures with the same actor and background that SiteGrow later acts on, so the two should be
// changed together.
LONG QZActorResizeSiteBase::SiteGrowth(const CQZMethodContext& ctx, QZEdge edge, const RECT& padding) {
  return GrowthOfResizableActor(ctx, SelfActor().Get(), m_pIQZPBackground.Get(), edge, padding);
}

void QZActorResizeSiteBase::SiteGrow(const CQZMethodContext& ctx, QZEdge edge, LONG ext, const RECT& padding) {
  GrowResizableActor(ctx, SelfActor().Get(), m_pIQZPBackground.Get(), edge, ext, padding, SiteChildren());
}

// Shared body of the four limit methods; it validates the arguments, then passes this object as
// the site to ResizeSiteLimit.
HRESULT QZActorResizeSiteBase::Limit(QZEdge edge, LPCWSTR method, IQZActor* child, DWORD options, LONG* plLimit) {
  return MethodOf<IQZActorResizeSite>(method, [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, plLimit, u"plLimit");
    *plLimit = 0;
    // Checked after the output was zeroed, so a null child leaves the caller with a limit of 0,
    // not an old value.
    qz::CheckParameter(ctx, child != nullptr, u"pIQZAObject");
    return ResizeSiteLimit(ctx, *this, edge, child, options, plLimit);
  });
}

// Counterpart of Limit for the four resize methods, with no output to prepare.
HRESULT QZActorResizeSiteBase::Resize(QZEdge edge, LPCWSTR method, IQZActor* child, DWORD options, LONG offset) {
  return MethodOf<IQZActorResizeSite>(method, [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, child != nullptr, u"pIQZAObject");
    return ResizeSiteResize(ctx, *this, edge, child, options, offset);
  });
}

// This and the seven methods below only fix the edge and the method name; the name goes into the
// call's context, so it must match the method it stands in.
HRESULT QZActorResizeSiteBase::GetActorLeftResizeLimit(IQZActor* a, DWORD o, LONG* p) {
  return Limit(QZEdge::kLeft, u"GetActorLeftResizeLimit", a, o, p);
}
HRESULT QZActorResizeSiteBase::GetActorRightResizeLimit(IQZActor* a, DWORD o, LONG* p) {
  return Limit(QZEdge::kRight, u"GetActorRightResizeLimit", a, o, p);
}
HRESULT QZActorResizeSiteBase::GetActorTopResizeLimit(IQZActor* a, DWORD o, LONG* p) {
  return Limit(QZEdge::kTop, u"GetActorTopResizeLimit", a, o, p);
}
HRESULT QZActorResizeSiteBase::GetActorBottomResizeLimit(IQZActor* a, DWORD o, LONG* p) {
  return Limit(QZEdge::kBottom, u"GetActorBottomResizeLimit", a, o, p);
}
HRESULT QZActorResizeSiteBase::ResizeActorLeft(IQZActor* a, DWORD o, LONG l) {
  return Resize(QZEdge::kLeft, u"ResizeActorLeft", a, o, l);
}
HRESULT QZActorResizeSiteBase::ResizeActorRight(IQZActor* a, DWORD o, LONG l) {
  return Resize(QZEdge::kRight, u"ResizeActorRight", a, o, l);
}
HRESULT QZActorResizeSiteBase::ResizeActorTop(IQZActor* a, DWORD o, LONG l) {
  return Resize(QZEdge::kTop, u"ResizeActorTop", a, o, l);
}
HRESULT QZActorResizeSiteBase::ResizeActorBottom(IQZActor* a, DWORD o, LONG l) {
  return Resize(QZEdge::kBottom, u"ResizeActorBottom", a, o, l);
}
