// The resize site's rules; see qzresizesite.h.
#include "actorframework/qzresizesite.h"

#include "framework/qzerrors.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Works out how far an actor's edge may move and carries out the move, taking along the siblings
// in its way. ResizeSiteLimit and ResizeSiteResize read the edge's mode from the options, build a
// search rectangle from it and gather the siblings that overlap it. Room beyond the padding is the
// owner's matter, through SiteGrowth and SiteGrow; the last two functions compute and apply such
// growth for an actor that is itself resizable. Offsets are signed coordinates, so moving left or
// up is negative, and Hold clamps 64-bit results to LONG.
LONG Hold(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

bool Horizontal(QZEdge e) { return e == QZEdge::kLeft || e == QZEdge::kRight; }
bool Leading(QZEdge e) { return e == QZEdge::kLeft || e == QZEdge::kTop; }  // grows toward smaller coordinates

// The coordinate of a rectangle's edge.
LONG& EdgeOf(RECT& r, QZEdge e) {
  switch (e) {
    case QZEdge::kLeft: return r.left;
    case QZEdge::kRight: return r.right;
    case QZEdge::kTop: return r.top;
    default: return r.bottom;
  }
}
// The cast only lets this overload share the one above; the reference is read and never written.
LONG EdgeOf(const RECT& r, QZEdge e) { return EdgeOf(const_cast<RECT&>(r), e); }

// The outermost of two coordinates on an edge's side.
LONG Outer(QZEdge e, LONG a, LONG b) { return Leading(e) ? std::min(a, b) : std::max(a, b); }
// The mirror of Outer: of 80 and 100, Inner gives 80 for a right edge and 100 for a left edge.
LONG Inner(QZEdge e, LONG a, LONG b) { return Leading(e) ? std::max(a, b) : std::min(a, b); }
QZEdge Opposite(QZEdge e) {
  switch (e) {
    case QZEdge::kLeft: return QZEdge::kRight;
    case QZEdge::kRight: return QZEdge::kLeft;
    case QZEdge::kTop: return QZEdge::kBottom;
    default: return QZEdge::kTop;
  }
}

// S: the search rectangle of an edge and mode.
RECT SearchRect(QZEdge e, DWORD mode, const RECT& c, const RECT& p) {
  // Collision and intersection look only at the band straight out from the child; the other modes
  // span the whole padding crosswise. For the right edge of a child {40,10,60,30} in padding
  // {0,0,200,100}, the band is {60,10,200,30}, the full search is {60,0,200,100}, and opposite
  // starts at the child's far edge with {40,0,200,100}.
  const bool band = mode == RM_Collision_e || mode == RM_Intersection_e;
  const bool opposite = mode == RM_Opposite_e;
  switch (e) {
    case QZEdge::kLeft:
      return band ? RECT{p.left, c.top, c.left, c.bottom} : RECT{p.left, p.top, opposite ? c.right : c.left, p.bottom};
    case QZEdge::kRight:
      return band ? RECT{c.right, c.top, p.right, c.bottom} : RECT{opposite ? c.left : c.right, p.top, p.right, p.bottom};
    case QZEdge::kTop:
      return band ? RECT{c.left, p.top, c.right, c.top} : RECT{p.left, p.top, p.right, opposite ? c.bottom : c.top};
    default:
      return band ? RECT{c.left, c.bottom, c.right, p.bottom} : RECT{p.left, opposite ? c.top : c.bottom, p.right, p.bottom};
  }
}

bool Overlaps(const RECT& a, const RECT& s) {
  // A child that touches or passes the padding edge gives an empty or inverted rectangle, which
  // must affect no sibling.
  if (s.right <= s.left || s.bottom <= s.top) return false;
  // The comparisons are strict, so rectangles that merely share an edge do not overlap.
  return a.left < s.right && s.left < a.right && a.top < s.bottom && s.top < a.bottom;
}

RECT ActBounds(const CQZMethodContext& ctx, IQZActor* a, std::u16string_view step) {
  RECT rc{};
  qz::ChainIfFailed(a->GetBoundsRect(RT_Bounding_e, CS_ActRelative_e, &rc), a, ctx, step);
  return rc;
}

struct Sibling {
  // Not a counted reference: something else must keep the actor alive while the list is in use.
  IQZActor* actor;
  // The bounds before any move; ResizeSiteResize adds the offset to them after the actor itself
  // has been moved.
  RECT rc;
};

// The affected siblings of the child, in the owner's order.
std::vector<Sibling> Affected(const CQZMethodContext& ctx, const std::vector<qz::ComPtr<IQZActor>>& children,
                              IQZActor* child, const RECT& s) {
  std::vector<Sibling> out;
  for (const auto& sibling : children) {
    if (sibling.Get() == child) continue;
    RECT rc = ActBounds(ctx, sibling.Get(), u"Get child Actor's bounding rectangle");
    if (Overlaps(rc, s)) out.push_back({sibling.Get(), rc});
  }
  return out;
}

const char16_t* EdgeName(QZEdge e) {
  switch (e) {
    case QZEdge::kLeft: return u"left";
    case QZEdge::kRight: return u"right";
    case QZEdge::kTop: return u"top";
    default: return u"bottom";
  }
}

}  // namespace

// Gives the edge's bits in place, while EdgeMode also shifts them down to a value that compares
// with the RM_ constants.
DWORD EdgeMask(QZEdge edge) {
  switch (edge) {
    case QZEdge::kLeft: return QZSO_LeftMask;
    case QZEdge::kRight: return QZSO_RightMask;
    case QZEdge::kTop: return QZSO_TopMask;
    default: return QZSO_BottomMask;
  }
}

DWORD EdgeMode(QZEdge edge, DWORD options) {
  switch (edge) {
    case QZEdge::kLeft: return (options & QZSO_LeftMask) >> QZSO_LeftShift;
    case QZEdge::kRight: return (options & QZSO_RightMask) >> QZSO_RightShift;
    case QZEdge::kTop: return (options & QZSO_TopMask) >> QZSO_TopShift;
    default: return (options & QZSO_BottomMask) >> QZSO_BottomShift;
  }
}

HRESULT ResizeSiteLimit(const CQZMethodContext& ctx, QZResizeSiteOwner& owner, QZEdge edge, IQZActor* child,
                        DWORD options, LONG* plLimit) {
  *plLimit = 0;
  const RECT c = ActBounds(ctx, child, u"Get the resizing object's bounding rectangle");
  const RECT p = owner.SitePadding(ctx);
  const DWORD mode = EdgeMode(edge, options);
  // A mode outside the range from collision to opposite fails, with the limit already set to zero.
  if (mode < RM_Collision_e || mode > RM_Opposite_e) return E_FAIL;
  // nearest starts at the padding edge and is pulled in to the closest facing sibling edge;
  // farthest starts at the child's edge and is pushed out to the outermost sibling edge. With the
  // child ending at 60, the padding at 200 and a sibling from 100 to 150 on the right, nearest
  // becomes 100 and farthest 150.
  LONG nearest = EdgeOf(p, edge);
  LONG farthest = EdgeOf(c, edge);
  for (const Sibling& r : Affected(ctx, owner.SiteChildren(), child, SearchRect(edge, mode, c, p))) {
    nearest = Inner(edge, nearest, EdgeOf(r.rc, Opposite(edge)));
    farthest = Outer(edge, farthest, EdgeOf(r.rc, edge));
  }
  // Collision stops at the neighbour: 100 - 60 allows 40. In the other modes the siblings travel
  // along until the outermost meets the padding: 200 - 150 allows 50, plus the owner's growth. On
  // the left or top the same subtraction gives negative limits.
  if (mode == RM_Collision_e) {
    *plLimit = Hold(int64_t{nearest} - EdgeOf(c, edge));
  } else {
    const LONG growth = owner.SiteGrowth(ctx, edge, p);
    *plLimit = Hold(int64_t{EdgeOf(p, edge)} - farthest + growth);
  }
  return S_OK;
}

HRESULT ResizeSiteResize(const CQZMethodContext& ctx, QZResizeSiteOwner& owner, QZEdge edge, IQZActor* child,
                         DWORD options, LONG offset) {
  qz::ComPtr<IQZActorResize> resizing;
  HRESULT hr = child->QueryInterface(&resizing);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"").Param(u"IID", IID_IQZActorResize).Throw();
  const RECT c = ActBounds(ctx, child, u"Get the resizing object's bounding rectangle");
  const RECT p = owner.SitePadding(ctx);
  const DWORD mode = EdgeMode(edge, options);
  if (mode < RM_Collision_e || mode > RM_Opposite_e) return E_FAIL;
  // Follows the outermost coordinate reached by the move. Starting at the padding edge, it differs
  // from that edge only if something goes past it.
  LONG ext = EdgeOf(p, edge);
  if (mode != RM_Collision_e) {
    for (const Sibling& r : Affected(ctx, owner.SiteChildren(), child, SearchRect(edge, mode, c, p))) {
      qz::ChainIfFailed(Horizontal(edge) ? r.actor->OffsetBoundsRect(offset, 0) : r.actor->OffsetBoundsRect(0, offset),
                        r.actor, ctx, u"Offset child Actor's bounding rectangles");
      // With offset 30, padding ending at 200 and a sibling ending at 190, ext becomes 220.
      ext = Outer(edge, ext, Hold(int64_t{EdgeOf(r.rc, edge)} + offset));
    }
  }
  // The child's own edge counts too; in collision mode it is the only one that does.
  ext = Outer(edge, ext, Hold(int64_t{EdgeOf(c, edge)} + offset));
  switch (edge) {
    case QZEdge::kLeft: hr = resizing->MoveLeftBoundary(offset); break;
    case QZEdge::kRight: hr = resizing->MoveRightBoundary(offset); break;
    case QZEdge::kTop: hr = resizing->MoveTopBoundary(offset); break;
    default: hr = resizing->MoveBottomBoundary(offset); break;
  }
  qz::ChainIfFailed(hr, resizing, ctx, u"Move resizing Actor's boundary");
  // The owner grows only when ext lies beyond the padding edge, and it gets the padding as it was
  // before the move.
  if (Outer(edge, ext, EdgeOf(p, edge)) != EdgeOf(p, edge)) owner.SiteGrow(ctx, edge, ext, p);
  return S_OK;
}

LONG GrowthOfResizableActor(const CQZMethodContext& ctx, IQZActor* self, IQZPBackground* background, QZEdge edge,
                            const RECT& padding) {
  qz::ComPtr<IQZActorResize> own;
  // An actor without IQZActorResize is no error; it simply offers no growth.
  if (FAILED(self->QueryInterface(&own)) || !own) return 0;
  DWORD options = 0;
  qz::ChainIfFailed(own->GetSizeOptions(&options), own, ctx, u"Get own resizing options");
  if (EdgeMode(edge, options) == RM_None_e) return 0;
  LONG limit = 0;
  HRESULT hr;
  switch (edge) {
    case QZEdge::kLeft: hr = own->GetLeftResizeLimit(&limit); break;
    case QZEdge::kRight: hr = own->GetRightResizeLimit(&limit); break;
    case QZEdge::kTop: hr = own->GetTopResizeLimit(&limit); break;
    default: hr = own->GetBottomResizeLimit(&limit); break;
  }
  std::u16string step = u"Get own ";
  step += EdgeName(edge);
  step += u" resize limit";
  qz::ChainIfFailed(hr, own, ctx, step);
  const bool horizontal = Horizontal(edge);
  LONG size = 0;
  qz::ChainIfFailed(horizontal ? self->GetBoundsWidth(RT_Bounding_e, &size) : self->GetBoundsHeight(RT_Bounding_e, &size),
                    self, ctx, horizontal ? u"Get own bounding width" : u"Get own bounding height");
  // Left and top limits are negative offsets, so subtracting enlarges the size: width 100 gives
  // 120 with a left limit of -20 or a right limit of 20.
  LONG grown = Hold(Leading(edge) ? int64_t{size} - limit : int64_t{size} + limit);
  // The limit applies to the bounding size, but the result is wanted in padding units. Without a
  // background the two sizes are taken as equal.
  if (background) {
    LONG converted = 0;
    qz::ChainIfFailed(horizontal ? background->ConvertBoundsWidth(RT_Bounding_e, grown, RT_Padding_e, &converted)
                                 : background->ConvertBoundsHeight(RT_Bounding_e, grown, RT_Padding_e, &converted),
                      background, ctx,
                      horizontal ? u"Convert resized bounding width to resized padding width"
                                 : u"Convert resized bounding height to resized padding height");
    grown = converted;
  }
  const int64_t extent = horizontal ? int64_t{padding.right} - padding.left : int64_t{padding.bottom} - padding.top;
  // Turns the size difference back into a signed offset: padding width 90 growing to 110 gives -20
  // for the left edge and 20 for the right.
  return Hold(Leading(edge) ? extent - grown : grown - extent);
}

void GrowResizableActor(const CQZMethodContext& ctx, IQZActor* self, IQZPBackground* background, QZEdge edge, LONG ext,
                        const RECT& padding, const std::vector<qz::ComPtr<IQZActor>>& children) {
  qz::ComPtr<IQZActorResize> own;
  if (FAILED(self->QueryInterface(&own)) || !own) return;
  DWORD options = 0;
  qz::ChainIfFailed(own->GetSizeOptions(&options), own, ctx, u"Get own resizing options");
  if (EdgeMode(edge, options) == RM_None_e) return;  // the overflow stays
  const bool horizontal = Horizontal(edge);
  LONG needed = 0;
  // Measures from the edge that stays put to ext. With padding from 10 to 110, ext 140 on the
  // right and ext -20 on the left both need 130.
  switch (edge) {
    case QZEdge::kLeft: needed = Hold(int64_t{padding.right} - ext); break;
    case QZEdge::kRight: needed = Hold(int64_t{ext} - padding.left); break;
    case QZEdge::kTop: needed = Hold(int64_t{padding.bottom} - ext); break;
    default: needed = Hold(int64_t{ext} - padding.top); break;
  }
  LONG bounding = needed;
  if (background) {
    qz::ChainIfFailed(horizontal ? background->ConvertBoundsWidth(RT_Padding_e, needed, RT_Bounding_e, &bounding)
                                 : background->ConvertBoundsHeight(RT_Padding_e, needed, RT_Bounding_e, &bounding),
                      background, ctx,
                      horizontal ? u"Convert extent padding width to extent bounding width"
                                 : u"Convert extent padding height to extent bounding height");
  }
  LONG size = 0;
  qz::ChainIfFailed(horizontal ? self->GetBoundsWidth(RT_Bounding_e, &size) : self->GetBoundsHeight(RT_Bounding_e, &size),
                    self, ctx, horizontal ? u"Get own bounding width" : u"Get own bounding height");
  HRESULT hr;
  // The size difference becomes a signed offset again: from 100 to 130 is ResizeLeft(-30) or
  // ResizeRight(30).
  switch (edge) {
    case QZEdge::kLeft: hr = own->ResizeLeft(Hold(int64_t{size} - bounding)); break;
    case QZEdge::kRight: hr = own->ResizeRight(Hold(int64_t{bounding} - size)); break;
    case QZEdge::kTop: hr = own->ResizeTop(Hold(int64_t{size} - bounding)); break;
    default: hr = own->ResizeBottom(Hold(int64_t{bounding} - size)); break;
  }
  qz::ChainIfFailed(hr, own, ctx, u"Resize self");
  // A right or bottom edge leaves the padding's origin in place, so the children need no
  // correction.
  if (!Leading(edge)) return;
  // The padding edge moved outwards: the children keep their act positions.
  const LONG old = horizontal ? padding.right - padding.left : padding.bottom - padding.top;
  // When the left edge moves by -30 and the padding grows from 100 to 130, the children are
  // shifted by +30 to make up for it.
  const LONG shift = Hold(int64_t{needed} - old);
  for (const auto& c : children) {
    qz::ChainIfFailed(horizontal ? c->OffsetBoundsRect(shift, 0) : c->OffsetBoundsRect(0, shift), c, ctx,
                      u"Offset all child Actors");
  }
}
