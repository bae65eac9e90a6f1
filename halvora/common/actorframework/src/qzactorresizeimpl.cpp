// QZActorResizeImpl; see qzactorresizeimpl.h.
#include "actorframework/qzactorresizeimpl.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzresizesite.h"

namespace {

// Goes through QueryInterface instead of a cast, so the actor later handed to the site is the
// pointer this object itself answers with for IQZActor. A failed query or a null result throws,
// which is why Limit, Resize and Move use the returned pointer without testing it.
qz::ComPtr<IQZActor> OwnActor(const CQZMethodContext& ctx, IQZActorResize* self) {
  qz::ComPtr<IQZActor> actor;
  HRESULT hr = self->QueryInterface(&actor);
  if (FAILED(hr) || !actor) {
    // A query that succeeds but leaves a null pointer has no failure code of its own, so
    // E_NOINTERFACE takes its place; a real failure keeps its code.
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, FAILED(hr) ? hr : E_NOINTERFACE, u"Get own IQZActor interface")
        .Param(u"IID", IID_IQZActor)
        .Throw();
  }
  return actor;
}

// The parent actor's site, else the scene's.
qz::ComPtr<IQZActorResizeSite> FindSite(const CQZMethodContext& ctx, IQZActor* actor) {
  qz::ComPtr<IQZActorResizeSite> site;
  // The parent is asked directly for its resize-site interface. A failure code is raised as an
  // error, while a success code other than S_OK, or a null pointer, means there is no parent to
  // use and the scene is tried next.
  HRESULT hr = actor->GetParentActor(QZ_IID_PPV_ARGS(&site));
  qz::ChainIfFailed(hr, actor, ctx, u"Check for a parent Actor");
  if (hr == S_OK && site) return site;
  qz::ChainIfFailed(actor->GetParentScene(QZ_IID_PPV_ARGS(&site)), actor, ctx,
                    u"Get parent Scene");
  // The scene call may succeed and still leave the pointer null, so it is checked here, before
  // callers dereference it.
  qz::CheckPointer(ctx, site.Get(), u"pIQZActorResizeSite");
  return site;
}

// The position of each edge is the index that the one-line methods further down pass as 0 to 3.
// Reordering this array would make ResizeLeft and its siblings act on another side.
constexpr QZEdge kEdges[] = {QZEdge::kLeft, QZEdge::kRight, QZEdge::kTop, QZEdge::kBottom};

}  // namespace

// Shared body of the four limit getters. The actor works out nothing itself: it reads its own mode
// for the edge, then lets the parent's or scene's site compute the limit.
HRESULT QZActorResizeImpl::Limit(int e, LPCWSTR method, LONG* plLimit) {
  return Method(method, [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, plLimit, u"plLimit");
    *plLimit = 0;
    const QZEdge edge = kEdges[e];
    // An edge whose mode is none succeeds with the limit already set to 0. Since this comes before
    // the site lookup, such an edge needs neither a parent nor a scene.
    if (EdgeMode(edge, m_dwSizeOptions) == RM_None_e) return S_OK;
    qz::ComPtr<IQZActor> actor = OwnActor(ctx, this);
    qz::ComPtr<IQZActorResizeSite> site = FindSite(ctx, actor.Get());
    // The site receives only the bits of the edge in question, so the modes of the other three
    // edges cannot influence its answer.
    const DWORD masked = m_dwSizeOptions & EdgeMask(edge);
    HRESULT hr;
    switch (edge) {
      case QZEdge::kLeft: hr = site->GetActorLeftResizeLimit(actor.Get(), masked, plLimit); break;
      case QZEdge::kRight: hr = site->GetActorRightResizeLimit(actor.Get(), masked, plLimit); break;
      case QZEdge::kTop: hr = site->GetActorTopResizeLimit(actor.Get(), masked, plLimit); break;
      // The bottom edge is the default case, which also guarantees that hr has a value before it
      // is tested below.
      default: hr = site->GetActorBottomResizeLimit(actor.Get(), masked, plLimit); break;
    }
    qz::ChainIfFailed(hr, site, ctx, u"Get our resize limit");
    // The site's own code is returned, so a success code other than S_OK still reaches the caller.
    return hr;
  });
}

// Follows the same path as Limit, but passes the offset unchanged to the site, which decides how
// far the edge really goes. Move is the variant that leaves the site out.
HRESULT QZActorResizeImpl::Resize(int e, LPCWSTR method, LONG lOffset) {
  return Method(method, [&](const CQZMethodContext& ctx) -> HRESULT {
    const QZEdge edge = kEdges[e];
    if (EdgeMode(edge, m_dwSizeOptions) == RM_None_e) return S_OK;
    qz::ComPtr<IQZActor> actor = OwnActor(ctx, this);
    qz::ComPtr<IQZActorResizeSite> site = FindSite(ctx, actor.Get());
    const DWORD masked = m_dwSizeOptions & EdgeMask(edge);
    HRESULT hr;
    switch (edge) {
      case QZEdge::kLeft: hr = site->ResizeActorLeft(actor.Get(), masked, lOffset); break;
      case QZEdge::kRight: hr = site->ResizeActorRight(actor.Get(), masked, lOffset); break;
      case QZEdge::kTop: hr = site->ResizeActorTop(actor.Get(), masked, lOffset); break;
      default: hr = site->ResizeActorBottom(actor.Get(), masked, lOffset); break;
    }
    qz::ChainIfFailed(hr, site, ctx, u"Resize this object");
    return hr;
  });
}

// Shifts one side of the actor's own bounding rectangle by the offset, without asking a site for a
// limit. With left 10, right 50 and an offset of 5 on the right edge, right becomes 55 and the
// width grows from 40 to 45.
HRESULT QZActorResizeImpl::Move(int e, LPCWSTR method, LONG lOffset) {
  return Method(method, [&](const CQZMethodContext& ctx) {
    const QZEdge edge = kEdges[e];
    // An edge with mode none stays where it is, and the call still succeeds.
    if (EdgeMode(edge, m_dwSizeOptions) == RM_None_e) return;
    qz::ComPtr<IQZActor> actor = OwnActor(ctx, this);
    RECT rc{};
    qz::ChainIfFailed(actor->GetBoundsRect(RT_Bounding_e, CS_ActRelative_e, &rc), actor, ctx, u"Get bounding rectangle");
    // Points into rc, so the addition changes just the chosen side and the other three are written
    // back as they were read.
    LONG* side = edge == QZEdge::kLeft ? &rc.left : edge == QZEdge::kRight ? &rc.right : edge == QZEdge::kTop ? &rc.top : &rc.bottom;
    *side += lOffset;
    qz::ChainIfFailed(actor->SetBoundsRect(RT_Bounding_e, CS_ActRelative_e, &rc), actor, ctx, u"Set bounding rectangle");
  });
}

HRESULT QZActorResizeImpl::GetLeftResizeLimit(LONG* plLimit) { return Limit(0, u"GetLeftResizeLimit", plLimit); }
HRESULT QZActorResizeImpl::GetRightResizeLimit(LONG* plLimit) { return Limit(1, u"GetRightResizeLimit", plLimit); }
HRESULT QZActorResizeImpl::GetTopResizeLimit(LONG* plLimit) { return Limit(2, u"GetTopResizeLimit", plLimit); }
HRESULT QZActorResizeImpl::GetBottomResizeLimit(LONG* plLimit) { return Limit(3, u"GetBottomResizeLimit", plLimit); }
HRESULT QZActorResizeImpl::ResizeLeft(LONG lOffset) { return Resize(0, u"ResizeLeft", lOffset); }
HRESULT QZActorResizeImpl::ResizeRight(LONG lOffset) { return Resize(1, u"ResizeRight", lOffset); }
HRESULT QZActorResizeImpl::ResizeTop(LONG lOffset) { return Resize(2, u"ResizeTop", lOffset); }
HRESULT QZActorResizeImpl::ResizeBottom(LONG lOffset) { return Resize(3, u"ResizeBottom", lOffset); }
HRESULT QZActorResizeImpl::MoveLeftBoundary(LONG lOffset) { return Move(0, u"MoveLeftBoundary", lOffset); }
HRESULT QZActorResizeImpl::MoveRightBoundary(LONG lOffset) { return Move(1, u"MoveRightBoundary", lOffset); }
HRESULT QZActorResizeImpl::MoveTopBoundary(LONG lOffset) { return Move(2, u"MoveTopBoundary", lOffset); }
HRESULT QZActorResizeImpl::MoveBottomBoundary(LONG lOffset) { return Move(3, u"MoveBottomBoundary", lOffset); }

// Replaces the packed modes of all four edges at once and stores the value unchecked.
HRESULT QZActorResizeImpl::SetSizeOptions(DWORD dwSizeOptions) {
  m_dwSizeOptions = dwSizeOptions;
  return S_OK;
}

HRESULT QZActorResizeImpl::GetSizeOptions(DWORD* pdwSizeOptions) {
  return Method(u"GetSizeOptions", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwSizeOptions, u"pdwSizeOptions");
    *pdwSizeOptions = m_dwSizeOptions;
  });
}

HRESULT QZActorResizeImpl::SetCostume(IQZCostume* pIQZCostume) {
  CQZMethodContext ctx(GetObjectCLSID(), u"SetCostume");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    // Cleared before reading, so an edge without an attribute ends up with mode bits of zero, and
    // options set earlier do not survive a new costume.
    m_dwSizeOptions = 0;
    static constexpr struct {
      const char16_t* name;
      int shift;
    } kAttributes[] = {{u"resize-left", QZSO_LeftShift},
                       {u"resize-right", QZSO_RightShift},
                       {u"resize-top", QZSO_TopShift},
                       {u"resize-bottom", QZSO_BottomShift}};
    // The position of a word is the number stored for it: "none" is 0, "collision" 1 and
    // "opposite" 4. The words must be lowercase, because only the costume's text is folded below,
    // and they should stay in step with the list in AddResizeAttributes.
    static constexpr std::u16string_view kModes[] = {u"none", u"collision", u"intersection", u"boundary", u"opposite"};
    for (const auto& a : kAttributes) {
      qz::Bstr text;
      // An attribute that cannot be read is not an error; its edge keeps the zero bits.
      if (FAILED(GetCostumeString(pIQZCostume, a.name, &text))) continue;
      for (DWORD mode = 0; mode < std::size(kModes); ++mode) {
        std::u16string_view t = text.View();
        // Lengths are compared first, so a mere prefix such as "bound" does not match. Only ASCII
        // letters are folded, which lets "Boundary" match "boundary".
        bool same = t.size() == kModes[mode].size();
        for (size_t i = 0; same && i < t.size(); ++i) {
          char16_t ch = t[i] >= u'A' && t[i] <= u'Z' ? static_cast<char16_t>(t[i] - u'A' + u'a') : t[i];
          same = ch == kModes[mode][i];
        }
        if (same) {
          // For example, "Intersection" on resize-top adds 2 << QZSO_TopShift. A word that matches
          // no entry adds nothing and so has the same effect as "none".
          m_dwSizeOptions |= mode << a.shift;
          break;
        }
      }
    }
  });
}

// Carries over the size options alone; a null original is rejected before anything is written.
HRESULT QZActorResizeImpl::InitClone(const QZActorResizeImpl* pOriginal) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InitClone");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    m_dwSizeOptions = pOriginal->m_dwSizeOptions;
  });
}

void AddResizeAttributes(QZAttributeList& list) {
  for (const char16_t* name : {u"resize-left", u"resize-right", u"resize-top", u"resize-bottom"}) {
    // AddAttribute has to come first, because the default and the valid values attach to the entry
    // added last.
    list.AddAttribute(name, AT_Single_Enum_e);
    list.SetDefaultValue(u"none");
    for (const char16_t* mode : {u"none", u"collision", u"intersection", u"boundary", u"opposite"})
      list.AddValidValue(mode);
  }
}
