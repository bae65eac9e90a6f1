// CoQZSTBGraphicView: the mapping of a view through its levels onto the overlay's kit surface, drawing cut at the
// wrap edges, the pointer lock through the kit's Lock, and nested views.
#include "coqzstbgraphicview.h"

#include "coqzstbgraphic.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "halvora/surfacerect.h"
#include "stbcodes.h"

#include <algorithm>
#include <cstring>

namespace {

// Goes into DDSURFACEDESC::dwSize, which DirectDraw reads to tell which layout of the descriptor
// the caller passed, so it has to be set before Lock.
constexpr DWORD kOldDescSize = 108;

using qz::surface::RaiseRect;

using qz::stb::Mod;

[[noreturn]] void RaiseNotImpl(const CQZMethodContext& ctx) {
  qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"NotImpl").Throw();
}

// Makes a view and hands out its IQZGraphic; failures are raised in the caller's frame.
void NewView(const CQZMethodContext& ctx, std::vector<CoQZSTBGraphicView::Level> levels, LONG width, LONG height,
             IDirectDrawSurface* surface, IUnknown* owner, IQZGraphic** out) {
  {
    // The ComPtr owns the new object until the end of the block. If CreateView or QueryInterface
    // fails, the throw releases the half-made view; on success QueryInterface has already added
    // the caller's reference by the time this one goes.
    qz::ComPtr<CoQZSTBGraphicView> view;
    const HRESULT hr = CoQZSTBGraphicView::CreateObject(&view);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::stb::kMsgNewObject, hr, u"Create new QZSTBGraphicView object")
          .Param(u"CLSID", CoQZSTBGraphicView::kClassInfo.clsid)
          .Throw();
    }
    // Has to come before QueryInterface hands the view out, because until then the view has no
    // size, levels or surface.
    qz::ChainIfFailed(view->CreateView(std::move(levels), width, height, surface, owner), ctx,
                      u"Call protected CreateView function on new QZGraphic object.");
    const HRESULT qi = view->GetUnknown()->QueryInterface(out);
    if (FAILED(qi)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, qi, u"Return IQZGraphic interface.")
          .Param(u"IID", IID_IQZGraphic)
          .Throw();
    }
  }
}

}  // namespace

// ---- set-up ---------------------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphicView::CreateView(std::vector<Level> levels, LONG width, LONG height, IDirectDrawSurface* surface,
                                       IUnknown* owner) {
  CQZMethodContext ctx(kClassInfo.clsid, u"CreateView");
  return qz::FunctionFrame(ctx, [&] {
    // The base takes the size and the owner but a null pixel pointer. It runs first, so a failure
    // here leaves the surface and the levels untouched.
    qz::ChainIfFailed(QZGraphicBase::CreateView(width, height, 0, nullptr, owner), ctx, u"Call base CreateView");
    m_pParentSurface = surface;
    levels_ = std::move(levels);
  });
}

// Also called by the destructor. Once it has run, the pointer lock and unlock raise on the null
// surface until CreateView is called again.
HRESULT CoQZSTBGraphicView::Reset() {
  (void)QZGraphicBase::CreateView(0, 0, 0, nullptr, nullptr);
  m_pParentSurface = nullptr;
  levels_.clear();
  return S_OK;
}

// Each level takes the pieces left by the one before, shifts them and cuts them again. Take an
// overlay 100 wide and a view at x 80: the level is offset 80, wrap 100. Start 10, length 25
// begins at 90, so the first piece is 10 long at surface 90, and the other 15 (view 20 on) land at
// surface 0. With at least one level, a length of zero or less gives an empty list.
std::vector<CoQZSTBGraphicView::Piece> CoQZSTBGraphicView::Pieces(LONG start, LONG length, bool horizontal) const {
  std::vector<Piece> pieces{Piece{start, length, start}};
  for (const Level& level : levels_) {
    const LONG offset = horizontal ? level.offsetX : level.offsetY;
    const LONG wrap = horizontal ? level.wrapWidth : level.wrapHeight;
    std::vector<Piece> next;
    for (const Piece& p : pieces) {
      LONG view = p.view, left = p.length;
      // Summed in 64 bits, since a surface position plus an offset could overflow LONG.
      int64_t at = int64_t{p.surface} + offset;
      while (left > 0) {
        const LONG mapped = Mod(at, wrap);
        // Never runs beyond the wrap edge. The loop ends only because n is at least 1, which needs
        // a positive wrap and a mapped value from 0 to wrap - 1.
        const LONG n = std::min(left, wrap - mapped);
        next.push_back(Piece{view, n, mapped});
        view += n;
        at += n;
        left -= n;
      }
    }
    pieces = std::move(next);
  }
  return pieces;
}

// ---- IQZGraphic ------------------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphicView::Create(LONG, LONG, DWORD*) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) { RaiseNotImpl(ctx); });
}

HRESULT CoQZSTBGraphicView::GetBitsPtr(DWORD** ppBits) {
  return Method(u"GetBitsPtr", [&](const CQZMethodContext& ctx) {
    // Cleared before the raise, so the caller is not left with a stale pointer.
    if (ppBits) *ppBits = nullptr;
    RaiseNotImpl(ctx);
  });
}

void CoQZSTBGraphicView::DrawPieces(const CQZMethodContext& ctx, LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight,
                                    DWORD color, IQZGraphic* pSource, LONG srcLeft, LONG srcTop) {
  LONG ox = 0, oy = 0;
  (void)GetOrigin(&ox, &oy);
  // Callers count from the view's origin, while the pieces count from 0: with origin 10, left 15
  // becomes 5.
  const LONG x = nLeft - ox, y = nTop - oy;
  // The start must lie inside the view and the size may not exceed the view's, but their sum may
  // pass the edge. In a view 40 wide, x 30 with width 20 is accepted and later cut to 10, while
  // width 41 raises even at x 0.
  if (x < 0 || x >= m_nWidth || y < 0 || y >= m_nHeight || nWidth > m_nWidth || nHeight > m_nHeight) {
    RaiseRect(ctx, u"Check coordinates", x, y, nWidth, nHeight, m_nWidth, m_nHeight);
  }
  const auto draw = [&](LONG px, LONG py, LONG w, LONG h) {
    // The source moves along with the piece: for x 10 and srcLeft 5, a piece at view 20 reads from
    // source 15. If a later piece fails, the earlier ones stay drawn.
    if (pSource) {
      qz::ChainIfFailed(InternalCopyBits(px, py, w, h, pSource, srcLeft + (px - x), srcTop + (py - y)), ctx,
                        u"InternalCopyBits");
    } else {
      qz::ChainIfFailed(InternalClear(px, py, w, h, color), ctx, u"InternalClear");
    }
  };
  // Must be handled before the cutting, as Pieces returns nothing for an empty span and no base
  // call would then be made.
  if (nWidth <= 0 || nHeight <= 0) {
    draw(x, y, nWidth, nHeight);  // nothing to cut: the base reports the empty rectangle
    return;
  }
  // What lies past the view's own edges is cut off first; the rest is drawn column by column, and within a
  // column row by row, one piece for each part between wrap edges.
  const LONG w = std::min(nWidth, m_nWidth - x), h = std::min(nHeight, m_nHeight - y);
  // The axes are cut independently and then combined, so a rectangle that crosses one wrap edge
  // each way takes four base calls.
  const std::vector<Piece> columns = Pieces(x, w, true), rows = Pieces(y, h, false);
  for (const Piece& c : columns) {
    for (const Piece& r : rows) draw(c.view, r.view, c.length, r.length);
  }
}

HRESULT CoQZSTBGraphicView::Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) {
  return Method(u"Clear", [&](const CQZMethodContext& ctx) {
    DrawPieces(ctx, nLeft, nTop, nWidth, nHeight, nColor, nullptr, 0, 0);
  });
}

HRESULT CoQZSTBGraphicView::CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource,
                                     LONG nSrcLeft, LONG nSrcTop) {
  return Method(u"CopyBits", [&](const CQZMethodContext& ctx) {
    // DrawPieces takes a null source to mean a clear, so without this check a null pSource would
    // paint the rectangle with colour 0.
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    DrawPieces(ctx, nLeft, nTop, nWidth, nHeight, 0, pSource, nSrcLeft, nSrcTop);
  });
}

HRESULT CoQZSTBGraphicView::GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) {
  return Method(u"GetBits", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pBits, u"pOutBits");
    qz::CheckParameter(ctx, pnCount != nullptr, u"pnCount");
    LONG ox = 0, oy = 0;
    (void)GetOrigin(&ox, &oy);
    LONG left = nLeft - ox, top = nTop - oy, width = nWidth, height = 1, right = 0, bottom = 0;
    // Kept for the error message, because the clipping may change left.
    const LONG asked = left;
    if (!ClipExtentToSurface(left, top, width, height, &right, &bottom)) {
      RaiseRect(ctx, u"Check Extents", asked, nTop - oy, nWidth, 1, m_nWidth, m_nHeight);
    }
    // A row across a wrap edge is read in pieces.
    for (const Piece& p : Pieces(left, width, true)) {
      DWORD* bits = nullptr;
      DWORD pitch = 0;
      // Locks a single row of one piece. Pieces has already cut the span, so the one-piece test in
      // the lock passes.
      qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, p.view, top, p.view + p.length, top + 1), ctx,
                        u"InternalGetBitsPtrLock");
      // The pieces are laid end to end in the caller's buffer, whatever their order on the
      // surface; the buffer must hold as many DWORDs as the clipped width.
      std::memcpy(pBits + (p.view - left), bits, static_cast<size_t>(p.length) * sizeof(DWORD));
      // Each piece is unlocked before the next is locked. The count is written only after the last
      // one, so on failure the buffer may be partly filled with the count not set.
      qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits), ctx, u"InternalGetBitsPtrUnlock");
    }
    *pnCount = width;
  });
}

// ---- the pointer lock ------------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphicView::InternalGetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, LONG left, LONG top, LONG right,
                                                   LONG bottom) {
  CQZMethodContext ctx(kClassInfo.clsid, u"InternalGetBitsPtrLock");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, ppBits, u"ppBits");
    *ppBits = nullptr;
    qz::CheckPointer(ctx, pdwPitch, u"pdwPitch");
    *pdwPitch = 0;
    // An empty rectangle passes here, since right may equal left and bottom may equal top.
    if (left < 0 || top < 0 || right > m_nWidth || bottom > m_nHeight || right < left || bottom < top) {
      RaiseRect(ctx, u"CheckRect", left, top, right - left, bottom - top, m_nWidth, m_nHeight);
    }
    qz::CheckPointer(ctx, m_pParentSurface.Get(), u"m_pParentSurface");
    // One piece on the kit surface, or the pointer would not address the rectangle.
    const std::vector<Piece> columns = Pieces(left, std::max<LONG>(right - left, 1), true);
    // The length is raised to at least 1 because an empty span would yield no piece and fail the
    // test below. The rectangle locked further down still uses the real size.
    const std::vector<Piece> rows = Pieces(top, std::max<LONG>(bottom - top, 1), false);
    if (columns.size() != 1 || rows.size() != 1) {
      RaiseRect(ctx, u"CheckRect", left, top, right - left, bottom - top, m_nWidth, m_nHeight);
    }
    const LONG x = columns[0].surface, y = rows[0].surface;
    RECT mapped{x, y, x + (right - left), y + (bottom - top)};
    DDSURFACEDESC desc{};
    desc.dwSize = kOldDescSize;
    // DDLOCK_WAIT retries while the surface is busy drawing instead of failing at once. On success
    // the lock outlives this call, so the caller must follow with InternalGetBitsPtrUnlock.
    const HRESULT hr = m_pParentSurface->Lock(&mapped, &desc, DDLOCK_WAIT, nullptr);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::stb::kMsgKitCall, hr, u"IDirectDrawSurface::Lock", qz::stb::kCategoryKit).Throw();
    // lPitch is in bytes and the callers step in DWORDs: 4096 bytes become 1024.
    const DWORD pitch = static_cast<DWORD>(desc.lPitch) / 4;
    *pdwPitch = pitch;
    *ppBits = static_cast<DWORD*>(desc.lpSurface) + static_cast<size_t>(y) * pitch + static_cast<size_t>(x);
  });
}

HRESULT CoQZSTBGraphicView::InternalGetBitsPtrUnlock(DWORD* pBits) {
  CQZMethodContext ctx(kClassInfo.clsid, u"GetBitsPtrUnlock");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pBits != nullptr, u"pBits");
    qz::CheckPointer(ctx, m_pParentSurface.Get(), u"m_pParentSurface");
    const HRESULT hr = m_pParentSurface->Unlock(pBits);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::stb::kMsgKitCall, hr, u"IDirectDrawSurface::Unlock", qz::stb::kCategoryKit).Throw();
    }
  });
}

// ---- nested views ------------------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphicView::GetView(LONG left, LONG top, LONG width, LONG height, IQZGraphic** pIQZGraphic) {
  return MethodOf<IQZGraphicView>(u"GetView", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZGraphic, u"pIQZGraphic");
    *pIQZGraphic = nullptr;
    LONG ox = 0, oy = 0;
    (void)GetOrigin(&ox, &oy);
    LONG x = left - ox, y = top - oy, w = width, h = height, right = 0, bottom = 0;
    if (!ClipExtentToSurface(x, y, w, h, &right, &bottom)) {
      RaiseRect(ctx, u"Check coordinates", x, y, w, h, m_nWidth, m_nHeight);
    }
    // The new view's own level wraps at this view's size, then this view's levels follow.
    std::vector<Level> levels{Level{x, y, m_nWidth, m_nHeight}};
    // Order matters, since Pieces applies the levels from first to last. If this view has offset
    // 80, wrap 100 and is 40 wide, a nested view at x 5 gets {5, 40} then {80, 100}: its pixel 0
    // goes to 5, then 85, and its pixel 15 to 20, then 0.
    levels.insert(levels.end(), levels_.begin(), levels_.end());
    // The nested view maps straight onto the kit surface and does not draw through this one.
    // Passing this view as owner keeps it, and through it its own owner, alive.
    NewView(ctx, std::move(levels), w, h, m_pParentSurface.Get(), GetUnknown(), pIQZGraphic);
  });
}

// ---- the overlay's views -----------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::GetView(LONG left, LONG top, LONG width, LONG height, IQZGraphic** pIQZGraphic) {
  return MethodOf<IQZGraphicView>(u"GetView", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZGraphic, u"pIQZGraphic");
    *pIQZGraphic = nullptr;
    LONG ox = 0, oy = 0;
    qz::ChainIfFailed(GetOrigin(&ox, &oy), static_cast<IQZGraphic*>(OwnKey()), ctx, u"GetOrigin");
    const LONG x = left - ox, y = top - oy;
    // An empty view has no pixels to map: refused as a rectangle off the surface.
    if (x < 0 || x >= m_nWidth || y < 0 || y >= m_nHeight || width > m_nWidth || height > m_nHeight || width < 1 ||
        height < 1) {
      RaiseRect(ctx, u"Check coordinates", x, y, width, height, m_nWidth, m_nHeight);
    }
    // A reference of its own keeps the surface alive until the new view has taken one.
    qz::ComPtr<IDirectDrawSurface> surface = m_pSurface;
    qz::CheckPointer(ctx, surface.Get(), u"pSurface");
    // The size goes in unclipped, so a view 40 wide at x 80 of a 100 wide overlay keeps all 40
    // columns, the last 20 wrapping to surface 0 to 19.
    NewView(ctx, {CoQZSTBGraphicView::Level{x, y, m_nWidth, m_nHeight}}, width, height, surface.Get(), OwnKey(),
            pIQZGraphic);
  });
}
