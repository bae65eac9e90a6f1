// CoQZSTBGraphicView (Halvora.QZSTBGraphicView): a rectangle of an overlay's kit surface as a surface of its own,
// with no pixel memory. Overlays hand views out (IQZGraphicView::GetView), and views hand out nested views.
//
// Mapping: a view is a chain of levels, its own first, then those of the view it was made from, down to the
// overlay's. Each level adds its offset and wraps modulo its size: a view's x goes to (x + offset) mod (the size
// of what it was made from), and so on to the kit surface. A view may so run past the right or bottom edge of
// what it was made from and go on at the left or top edge. Clear, CopyBits and GetBits cut their rectangle or
// row at every wrap edge it crosses; a pointer lock (GetBitsPtrLock) has to lie on one piece, else "CheckRect".
//
// Pixel access holds the kit's Lock on the overlay's surface for the mapped rectangle; ReadLock and WriteLock
// take the view's own lock only. A view keeps its owner and the kit surface alive.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvora/stbcard.h"
#include "idl/halvoracategories.h"
#include "halvora/qzgraphicbase.h"
#include "stbkit/stbkit.h"

#include <vector>

class CoQZSTBGraphicView
    : public qz::ComClass<CoQZSTBGraphicView, QZGraphicBase, IQZGraphicView,
                          qz::SupportsErrorInfo<IQZGraphic, IQZGraphic2, IQZGraphicView>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZSTBGraphicView, IQZGraphic> {
  // The frames that name this class (the surface base has frames of its own).
  using qz::ClassMethods<CoQZSTBGraphicView, IQZGraphic>::Method;
  using qz::ClassMethods<CoQZSTBGraphicView, IQZGraphic>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSTBGraphicView,
      .progid = u"Halvora.QZSTBGraphicView",
      .description = u"QZSTBGraphicView Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };

  // One step of the mapping: add the offset, then wrap modulo the size.
  struct Level {
    LONG offsetX, offsetY;
    LONG wrapWidth, wrapHeight;
  };

  CoQZSTBGraphicView() = default;
  ~CoQZSTBGraphicView() override { Reset(); }

  // ---- IQZGraphic / IQZGraphic2 ------------------------------------------------------------------------------
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) override;
  HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override;
  HRESULT CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource, LONG nSrcLeft,
                   LONG nSrcTop) override;
  HRESULT GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) override;
  HRESULT GetBitsPtr(DWORD** ppBits) override;

  // ---- IQZGraphicView ----------------------------------------------------------------------------------------
  HRESULT GetView(LONG left, LONG top, LONG width, LONG height, IQZGraphic** pIQZGraphic) override;

  // ---- the surface base ----------------------------------------------------------------------------------------
  const CLSID& GetObjectCLSID() const override { return CLSID_QZSTBGraphicView; }
  HRESULT InternalCreate(LONG, LONG) override { return S_OK; }
  HRESULT InternalGetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, LONG left, LONG top, LONG right,
                                 LONG bottom) override;
  HRESULT InternalGetBitsPtrUnlock(DWORD* pBits) override;

  // Makes this fresh view width x height, mapped through `levels` (its own first) onto `surface`, keeping
  // `owner` alive. Only the overlay's and a view's GetView call it, before the view is handed out.
  HRESULT CreateView(std::vector<Level> levels, LONG width, LONG height, IDirectDrawSurface* surface,
                     IUnknown* owner);
  // Lets the owner and the surface go; the view is empty again.
  HRESULT Reset();

  // One piece of a span cut at the wrap edges: `length` view lines from `view` lie on the kit surface from
  // `surface` on.
  struct Piece {
    LONG view, length, surface;
  };
  // The pieces of [start, start + length) along x (horizontal) or y, in view order.
  std::vector<Piece> Pieces(LONG start, LONG length, bool horizontal) const;

 private:
  // Clear or CopyBits (pSource non-null) in view coordinates, one base call per piece.
  void DrawPieces(const CQZMethodContext& ctx, LONG x, LONG y, LONG width, LONG height, DWORD color,
                  IQZGraphic* pSource, LONG srcLeft, LONG srcTop);

  // Set by CreateView before the view is handed out; not changed while it is in use.
  std::vector<Level> levels_;
  qz::ComPtr<IDirectDrawSurface> m_pParentSurface;
};
