// The resize site: how far a child's edge may move inside its owner and moving it, pushing siblings as the edge's
// mode says, and growing the owner when the content passes its padding edge. The rules are written once, with
// the owner's padding rectangle P, its children and its growth as inputs, so a container actor
// (QZActorResizeSiteBase) and a scene (whose P is its act's rectangle and which never grows) share them.
//
// All rectangles are act-relative and half-open. Offsets and limits are deltas added to an edge's coordinate
// (negative toward the left or top). Modes: 1 collision, 2 intersection, 3 boundary, 4 opposite; any other mode
// fails with E_FAIL and no error description.
#pragma once

#include "framework/qzmethodcontext.h"
#include "idl/halvora.h"

#include <vector>

enum class QZEdge { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

// The mask of an edge in the size-options word, and the edge's mode in a word.
DWORD EdgeMask(QZEdge edge);
DWORD EdgeMode(QZEdge edge, DWORD options);

// What the rules need of the site's owner.
class QZResizeSiteOwner {
 public:
  virtual ~QZResizeSiteOwner() = default;
  // P: the owner's padding rectangle ("Get own padding rectangle" when it cannot be read).
  virtual RECT SitePadding(const CQZMethodContext& ctx) = 0;
  // The children in the owner's order (counted references).
  virtual std::vector<qz::ComPtr<IQZActor>> SiteChildren() = 0;
  // G: how far the owner itself may grow past P on that side (0 when it cannot grow).
  virtual LONG SiteGrowth(const CQZMethodContext& ctx, QZEdge edge, const RECT& padding) = 0;
  // Grows the owner so its padding edge reaches ext; nothing when it cannot grow.
  virtual void SiteGrow(const CQZMethodContext& ctx, QZEdge edge, LONG ext, const RECT& padding) = 0;
};

// The limit of child's edge (the site's GetActor...ResizeLimit after its pointer checks).
HRESULT ResizeSiteLimit(const CQZMethodContext& ctx, QZResizeSiteOwner& owner, QZEdge edge, IQZActor* child,
                        DWORD options, LONG* plLimit);
// Moves child's edge by offset with its siblings (the site's ResizeActor... after its checks).
HRESULT ResizeSiteResize(const CQZMethodContext& ctx, QZResizeSiteOwner& owner, QZEdge edge, IQZActor* child,
                         DWORD options, LONG offset);

// The growth rules of an owner that is itself a resizable actor with a background (a container actor):
// G from its own limit and size, and growing through its own IQZActorResize.
LONG GrowthOfResizableActor(const CQZMethodContext& ctx, IQZActor* self, IQZPBackground* background, QZEdge edge,
                            const RECT& padding);
void GrowResizableActor(const CQZMethodContext& ctx, IQZActor* self, IQZPBackground* background, QZEdge edge, LONG ext,
                        const RECT& padding, const std::vector<qz::ComPtr<IQZActor>>& children);
