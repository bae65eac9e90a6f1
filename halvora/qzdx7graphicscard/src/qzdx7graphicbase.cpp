// QZDX7GraphicBase: the surface contract over a rectangle of the stage device's target surface; see
// qzdx7graphicbase.h for the coordinates, the clip list and the locks.
#include "qzdx7graphicbase.h"

#include "base/rect.h"
#include "dx7codes.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "framework/qzparamtext.h"
#include "halvora/pixels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

using qz::dx7::WrapAdd;
using qz::dx7::WrapSub;

namespace {

using qz::pixels::PremultiplyColorAlpha;
using qz::surface::ClipSpan;

// Returns a moved copy and leaves the caller's rectangle alone. {10, 10, 30, 20} moved by (5, -10)
// becomes {15, 0, 35, 10}; to undo a move, callers pass the negated offsets.
RECT Offset(RECT rc, LONG dx, LONG dy) {
  return RECT{WrapAdd(rc.left, dx), WrapAdd(rc.top, dy), WrapAdd(rc.right, dx), WrapAdd(rc.bottom, dy)};
}

// Leaves by throwing, so the lambdas of the operations that are not offered need no result of
// their own.
[[noreturn]] void RaiseNotImplemented(const CQZMethodContext& ctx) {
  qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"NotImpl").Throw();
}

// Before PreCreate (or after the device gave the display back) a surface has no target to work on.
void RequireSurface(const CQZMethodContext& ctx, const qz::ComPtr<IDirectDrawSurface7>& surface) {
  qz::CheckPrecondition(ctx, surface != nullptr, u"Target Surface");
}

std::u16string SizeText(LONG width, LONG height) {
  return qz::ParamText(width) + u"x" + qz::ParamText(height);
}

}  // namespace

// ---- state ----------------------------------------------------------------------------------------------------

QZDX7GraphicBase::Binding QZDX7GraphicBase::Bound() const {
  // Both pointers are copied under one lock, so they come from the same PreCreate. The copies hold
  // references, which keeps the two objects alive for the caller even if the surface is bound anew
  // meanwhile.
  std::lock_guard lock(m_csState);
  return m_binding;
}

qz::ComPtr<IDirectDrawSurface7> QZDX7GraphicBase::BoundSurface() const {
  std::lock_guard lock(m_csState);
  return m_binding.surface;
}

qz::ComPtr<IQZDX7GraphicNotify> QZDX7GraphicBase::Device() const {
  std::lock_guard lock(m_csState);
  return m_binding.device;
}

POINT QZDX7GraphicBase::Origin() const {
  std::lock_guard lock(m_csState);
  return POINT{m_nOriginX, m_nOriginY};
}

SIZE QZDX7GraphicBase::Size() const {
  std::lock_guard lock(m_csState);
  return SIZE{m_nWidth, m_nHeight};
}

// The target's size as the last Create read it, not asked of the target again. It is 0 x 0 until
// Create has succeeded.
SIZE QZDX7GraphicBase::TargetSize() const {
  std::lock_guard lock(m_csState);
  return SIZE{m_nTargetWidth, m_nTargetHeight};
}

// Subtracts the origin: with the origin at (100, 50), stage {110, 60, 130, 80} becomes {10, 10,
// 30, 30}. Drawing calls this under the graphic lock, so the Internal method that adds the origin
// back reads the same one.
void QZDX7GraphicBase::StageToSurfaceRect(RECT& rc) const {
  const POINT origin = Origin();
  rc = Offset(rc, WrapSub(0, origin.x), WrapSub(0, origin.y));
}

// Works on the two axes separately. With a width of 100, a span from -5 to 20 becomes 0 to 20, its
// extent drops from 25 to 20 and sourceX grows by 5. When nothing is left horizontally, the
// vertical span is not looked at, so after false the rectangle may be half changed.
bool QZDX7GraphicBase::ClipRect(RECT& rc, SIZE& size, LONG width, LONG height, LONG* sourceX, LONG* sourceY) {
  return ClipSpan(rc.left, rc.right, size.cx, width, sourceX) && ClipSpan(rc.top, rc.bottom, size.cy, height, sourceY);
}

HRESULT QZDX7GraphicBase::PreCreate(IQZDX7GraphicNotify* pDevice, IDirectDrawSurface7* pSurface) {
  // The new references are taken before the lock, so the locked part merely exchanges pointers.
  // Size, origin and the recorded target size stay as they were; Create has to run to take in a
  // new target's size.
  Binding replaced{pSurface, pDevice};
  {
    std::lock_guard lock(m_csState);
    std::swap(m_binding, replaced);
  }
  return S_OK;  // the earlier binding is let go here, outside the lock
}

// Cuts r against each clip rectangle in turn. With r = {0, 0, 50, 50} and clips {0, 0, 20, 50} and
// {40, 0, 80, 50}, paint gets {0, 0, 20, 50} and {40, 0, 50, 50}. Without a list, r goes to paint
// as it is, even if it lies outside the surface, and the Internal methods judge it.
template <class Paint>
void QZDX7GraphicBase::ForEachVisiblePiece(const RECT& r, Paint&& paint) {
  // Held across all pieces, so another thread cannot swap the list during the loop. The mutex is
  // re-entrant, so paint itself must not call SetClipList: it would get in and replace the vector
  // being walked.
  std::lock_guard lock(m_csGraphic);
  if (!m_bClipListSet) {
    paint(r);
    return;
  }
  for (const RECT& clip : m_clipList) {
    RECT piece{};
    if (IntersectRect(&piece, &r, &clip)) paint(piece);
  }
}

// ---- IQZGraphic ------------------------------------------------------------------------------------------------

HRESULT QZDX7GraphicBase::Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pUserBits == nullptr, u"pUserBits");
    qz::CheckParameter(ctx, nWidth >= 1, u"nWidth");
    qz::CheckParameter(ctx, nHeight >= 1, u"nHeight");
    // One copy serves the whole call, so the target that is measured and the device that is told
    // belong together.
    const Binding bound = Bound();
    RequireSurface(ctx, bound.surface);

    // DirectDraw checks the size fields, so they must be set before the call.
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.ddpfPixelFormat.dwSize = sizeof(desc.ddpfPixelFormat);
    const HRESULT hr = bound.surface->GetSurfaceDesc(&desc);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Get surface description.");

    // The description holds unsigned sizes; capping them first keeps the cast to LONG from turning
    // negative.
    const LONG targetWidth = static_cast<LONG>(std::min<DWORD>(desc.dwWidth, INT32_MAX));
    const LONG targetHeight = static_cast<LONG>(std::min<DWORD>(desc.dwHeight, INT32_MAX));
    // Each side is cut on its own: 1024 x 768 on an 800 x 600 target becomes 800 x 600, and 640 x
    // 768 becomes 640 x 600. The origin plays no part here, so a surface can still reach past the
    // target's edge, and drawing cuts to the target again.
    const LONG width = std::min(nWidth, targetWidth);
    const LONG height = std::min(nHeight, targetHeight);
    // A reduced size is logged and the call goes on, so a caller that needs the real size must ask
    // GetSize.
    if (width != nWidth || height != nHeight) {
      qz::ErrorItem(ctx, qz::dx7::kMsgSurfaceReduced, S_OK, u"Creating a surface", qz::dx7::kCategoryDevice)
          .Param(u"Attempted Size", SizeText(nWidth, nHeight))
          .Param(u"Adjusted Size", SizeText(width, height))
          .Log();
    }
    {
      // All four values change under one lock, so InternalGetBitsPtrLock, which reads them
      // together, does not see a new size beside an old target.
      std::lock_guard lock(m_csState);
      m_nWidth = width;
      m_nHeight = height;
      m_nTargetWidth = targetWidth;
      m_nTargetHeight = targetHeight;
    }
    // Called with the state lock released: that mutex is not re-entrant, and a device that asked
    // for GetSize or GetOrigin in answer would block on it.
    if (bound.device) {
      qz::ChainIfFailed(bound.device->PropertyChanged(Self()), bound.device, ctx,
                        u"Notify the card that some properties have changed.");
    }
  });
}

HRESULT QZDX7GraphicBase::Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) {
  return Method(u"Clear", [&](const CQZMethodContext& ctx) {
    const RECT requested{nLeft, nTop, WrapAdd(nLeft, nWidth), WrapAdd(nTop, nHeight)};
    // The piece is taken by value because it is converted in place. A failure ends the loop,
    // leaves the pieces already painted as they are and skips the ContentChanged call.
    ForEachVisiblePiece(requested, [&](RECT piece) {
      StageToSurfaceRect(piece);
      qz::ChainIfFailed(InternalClear(piece, nColor), ctx, u"Call InternalClear");
    });
    // Told after the graphic lock is let go: the device takes its own lock.
    const Binding bound = Bound();
    // Sent even when the clip list left nothing to paint.
    if (bound.device) qz::ChainIfFailed(bound.device->ContentChanged(Self()), bound.device, ctx, u"Update the display");
  });
}

HRESULT QZDX7GraphicBase::CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource,
                                   LONG nSrcLeft, LONG nSrcTop) {
  return Method(u"CopyBits", [&](const CQZMethodContext& ctx) {
    // No caller passes a null source; it is refused as a bad argument.
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    qz::ComPtr<IQZGraphic2> source;
    // The copy reads its source through GetBitsPtrLock, which belongs to IQZGraphic2. A source
    // without that interface is refused here, before any pixel changes.
    const HRESULT hr = pSource->QueryInterface(&source);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZGraphic2 interface")
          .Param(u"IID", IID_IQZGraphic2)
          .Throw();
    }
    const RECT requested{nLeft, nTop, WrapAdd(nLeft, nWidth), WrapAdd(nTop, nHeight)};
    ForEachVisiblePiece(requested, [&](RECT piece) {
      // Each piece reads the source as far from (nSrcLeft, nSrcTop) as it lies from the request's corner.
      const LONG srcX = WrapAdd(nSrcLeft, WrapSub(piece.left, requested.left));
      // Both source coordinates must be worked out before the next line moves piece into surface
      // coordinates. For a request at (100, 100) reading from (0, 0), a piece at (140, 110) reads
      // from (40, 10).
      const LONG srcY = WrapAdd(nSrcTop, WrapSub(piece.top, requested.top));
      StageToSurfaceRect(piece);
      qz::ChainIfFailed(InternalCopyBits(piece, source.Get(), srcX, srcY), ctx, u"Call InternalCopyBits");
    });
    const Binding bound = Bound();
    if (bound.device) qz::ChainIfFailed(bound.device->ContentChanged(Self()), bound.device, ctx, u"Update the display");
  });
}

HRESULT QZDX7GraphicBase::GetBits(LONG, LONG, LONG, DWORD*, LONG*) {
  return Method(u"GetBits", [&](const CQZMethodContext& ctx) { RaiseNotImplemented(ctx); });
}

HRESULT QZDX7GraphicBase::GetSize(LONG* pnWidth, LONG* pnHeight) {
  return Method(u"GetSize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnWidth, u"pnWidth");
    qz::CheckPointer(ctx, pnHeight, u"pnHeight");
    // Both pointers are checked before either is written, so a null one leaves the other's target
    // untouched. Width and height come from a single locked read.
    const SIZE size = Size();
    *pnWidth = size.cx;
    *pnHeight = size.cy;
  });
}

HRESULT QZDX7GraphicBase::SetOrigin(LONG nX, LONG nY) {
  return Method(u"SetOrigin", [&](const CQZMethodContext& ctx) {
    {
      // Under the graphic lock too, so a drawing in progress keeps the origin it started with.
      std::lock_guard graphic(m_csGraphic);
      // Graphic lock first, then state lock: drawing takes them in this order too, as it reads the
      // origin while painting. The reverse order could deadlock with it.
      std::lock_guard state(m_csState);
      // Any position is accepted, including negative ones and ones beyond the target. No pixels
      // move, and the clip list, being in stage coordinates, stays as it is until SetClipList
      // replaces it.
      m_nOriginX = nX;
      m_nOriginY = nY;
    }
    const Binding bound = Bound();
    if (bound.device) {
      qz::ChainIfFailed(bound.device->PropertyChanged(Self()), bound.device, ctx,
                        u"Notify the card that some properties have changed.");
    }
  });
}

HRESULT QZDX7GraphicBase::GetOrigin(LONG* pnX, LONG* pnY) {
  return Method(u"GetOrigin", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnX, u"pnX");
    qz::CheckPointer(ctx, pnY, u"pnY");
    const POINT origin = Origin();
    *pnX = origin.x;
    *pnY = origin.y;
  });
}

HRESULT QZDX7GraphicBase::GetBitsPtr(DWORD**) {
  return Method(u"GetBitsPtr", [&](const CQZMethodContext& ctx) { RaiseNotImplemented(ctx); });
}

HRESULT QZDX7GraphicBase::ReadLock() {
  return Method(u"ReadLock", [&](const CQZMethodContext& ctx) { RaiseNotImplemented(ctx); });
}

HRESULT QZDX7GraphicBase::ReadUnlock() {
  return Method(u"ReadUnlock", [&](const CQZMethodContext& ctx) { RaiseNotImplemented(ctx); });
}

HRESULT QZDX7GraphicBase::WriteLock() {
  return Method(u"WriteLock", [&](const CQZMethodContext& ctx) { RaiseNotImplemented(ctx); });
}

HRESULT QZDX7GraphicBase::WriteUnlock() {
  return Method(u"WriteUnlock", [&](const CQZMethodContext& ctx) { RaiseNotImplemented(ctx); });
}

// ---- IQZGraphic2 -----------------------------------------------------------------------------------------------

HRESULT QZDX7GraphicBase::GetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) {
  return MethodOf<IQZGraphic2>(u"GetBitsPtrLock", [&](const CQZMethodContext& ctx) {
    // The internal lock takes surface coordinates, as the other Internal methods do, and adds the
    // origin back itself. The clip list is not consulted on this path, so writes through the
    // pointer are not limited to the visible parts.
    StageToSurfaceRect(rc);
    qz::ChainIfFailed(InternalGetBitsPtrLock(ppBits, pdwPitch, rc), ctx, u"InternalGetBitsPointerLock");
  });
}

HRESULT QZDX7GraphicBase::GetBitsPtrUnlock(DWORD* pBits) {
  return MethodOf<IQZGraphic2>(u"GetBitsPtrUnlock", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(InternalGetBitsPtrUnlock(pBits), ctx, u"InternalGetBitsPointerUnlock");
  });
}

// ---- IQZGraphicClip --------------------------------------------------------------------------------------------

HRESULT QZDX7GraphicBase::SetClipList(DWORD nCount, RECT* pRects) {
  return MethodOf<IQZGraphicClip>(u"SetClipList", [&](const CQZMethodContext& ctx) {
    // The device always passes its array; a count without one is refused and the list stays.
    qz::CheckParameter(ctx, nCount == 0 || pRects != nullptr, u"pRects");
    // The copy is made before the lock is taken, so a failed allocation leaves the current list in
    // force. A null pRects with a count of 0 gives an empty range.
    std::vector<RECT> list(pRects, pRects + nCount);
    std::lock_guard lock(m_csGraphic);
    // After the swap, list holds the old rectangles. It was declared before the lock, so they are
    // freed after the lock is released.
    m_clipList.swap(list);
    m_bClipListSet = true;
  });
}

// ---- drawing ----------------------------------------------------------------------------------------------------

HRESULT QZDX7GraphicBase::InternalClear(RECT rc, DWORD color) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalClear");
  return qz::FunctionFrame(ctx, [&] {
    const SIZE surface = Size();
    SIZE extent{WrapSub(rc.right, rc.left), WrapSub(rc.bottom, rc.top)};
    // A rectangle that misses the surface altogether is an error, while one that overlaps it is
    // cut and painted. Before Create the size is 0 x 0, so this fails for any rectangle.
    if (!ClipRect(rc, extent, surface.cx, surface.cy, nullptr, nullptr))
      qz::dx7::RaiseRect(ctx, u"CheckRect", rc.left, rc.top, extent.cx, extent.cy, surface.cx, surface.cy);

    // Into target coordinates, and cut to the target: the part of a surface beyond it is not painted.
    const POINT origin = Origin();
    rc = Offset(rc, origin.x, origin.y);
    const SIZE target = TargetSize();
    // Missing the target is no error, unlike missing the surface. A 200 x 100 surface at (700, 0)
    // on an 800 x 600 target fills {700, 0, 800, 100}; at (900, 0) it fills nothing and succeeds.
    if (!ClipRect(rc, extent, target.cx, target.cy, nullptr, nullptr)) return;

    const qz::ComPtr<IDirectDrawSurface7> surfaceOfTarget = BoundSurface();
    RequireSurface(ctx, surfaceOfTarget);
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    // The fill stores the colour with its alpha multiplied in, whereas a copy moves pixels as they
    // are.
    fx.dwFillColor = PremultiplyColorAlpha(color);
    // Busy while another thread holds a pointer lock on the shared target: wait for it as the
    // presentation does.
    const HRESULT hr = qz::dx7::RetryWhileBusy(
        [&] { return surfaceOfTarget->Blt(&rc, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx); });
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Clear surface.");
  });
}

HRESULT QZDX7GraphicBase::InternalCopyBits(RECT rc, IQZGraphic2* pSource, LONG srcX, LONG srcY) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCopyBits");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    const SIZE surface = Size();
    SIZE extent{WrapSub(rc.right, rc.left), WrapSub(rc.bottom, rc.top)};
    // srcX and srcY move with the cut: if 5 columns go at the left, srcX grows by 5, so the
    // remaining pixels still come from their matching places.
    if (!ClipRect(rc, extent, surface.cx, surface.cy, &srcX, &srcY))
      qz::dx7::RaiseRect(ctx, u"Check Destination Extents", rc.left, rc.top, extent.cx, extent.cy, surface.cx,
                       surface.cy);

    // Cut to the target as well, moving the source position with a clipped left or top edge.
    const POINT origin = Origin();
    rc = Offset(rc, origin.x, origin.y);
    const SIZE target = TargetSize();
    if (!ClipRect(rc, extent, target.cx, target.cy, &srcX, &srcY)) return;
    // Back to surface coordinates, because InternalGetBitsPtrLock adds the origin itself. The cut
    // had to come first, since that method refuses a rectangle reaching past the target instead of
    // trimming it.
    rc = Offset(rc, WrapSub(0, origin.x), WrapSub(0, origin.y));

    IQZGraphic* const sourceGraphic = pSource;
    LONG sourceWidth = 0, sourceHeight = 0, sourceX = 0, sourceY = 0;
    qz::ChainIfFailed(sourceGraphic->GetSize(&sourceWidth, &sourceHeight), sourceGraphic, ctx,
                      u"Get source graphic's size");
    qz::ChainIfFailed(sourceGraphic->GetOrigin(&sourceX, &sourceY), sourceGraphic, ctx,
                      u"Get source graphic's size");

    // The source rectangle in the source's own coordinates, cut to the source; the copy still starts at the
    // destination's top-left corner.
    LONG width = extent.cx, height = extent.cy;
    // With the source's origin at 300 and srcX at 320, src.left is 20. If the source is 50 wide
    // and 40 columns are wanted, width drops to 30.
    RECT src{WrapSub(srcX, sourceX), WrapSub(srcY, sourceY), 0, 0};
    if (!ClipSpan(src.left, src.right, width, sourceWidth, nullptr) ||
        !ClipSpan(src.top, src.bottom, height, sourceHeight, nullptr)) {
      qz::dx7::RaiseRect(ctx, u"Check Source Extents", src.left, src.top, width, height, sourceWidth, sourceHeight);
    }
    // GetBitsPtrLock of the source expects stage coordinates, so its origin is added again.
    src = Offset(src, sourceX, sourceY);
    // The destination shrinks to what the source can supply, so both locks cover the same number
    // of rows and columns.
    rc.right = rc.left + width;
    rc.bottom = rc.top + height;

    DWORD* srcBits = nullptr;
    DWORD srcPitch = 0;
    // Taken outside the try block: if this lock fails, nothing is held yet and there is nothing to
    // undo.
    qz::ChainIfFailed(pSource->GetBitsPtrLock(&srcBits, &srcPitch, src), pSource, ctx, u"Source GetBitsPtrLock");
    DWORD* dstBits = nullptr;
    DWORD dstPitch = 0;
    // These flags tell the handler below which locks are still to be released.
    bool sourceHeld = true;
    bool destinationHeld = false;
    try {
      qz::ChainIfFailed(InternalGetBitsPtrLock(&dstBits, &dstPitch, rc), ctx, u"Dest GetBitsPtrLock");
      destinationHeld = true;
      const size_t rowBytes = static_cast<size_t>(width) * sizeof(DWORD);
      // Pitches count pixels, matching the DWORD pointers: with a pitch of 800, row 3 starts 2400
      // pixels on. Just rowBytes are copied per row, because the rest of the row lies outside the
      // locked rectangle.
      for (LONG row = 0; row < height; ++row) {
        std::memmove(dstBits + static_cast<ptrdiff_t>(row) * dstPitch,
                     srcBits + static_cast<ptrdiff_t>(row) * srcPitch, rowBytes);
      }
      sourceHeld = false;  // one unlock per lock, whatever it answers
      qz::ChainIfFailed(pSource->GetBitsPtrUnlock(srcBits), pSource, ctx, u"Source GetBitsPtrUnlock");
      destinationHeld = false;
      qz::ChainIfFailed(InternalGetBitsPtrUnlock(dstBits), ctx, u"InternalGetBitsPtrUnlock");
    } catch (...) {
      // The first failure is what the call returns; the locks still held are let go, the source's first,
      // and what goes wrong there is only logged.
      CQZErrorInfoKeeper keep;
      if (sourceHeld) {
        qz::LoggingFrame(ctx, [&] {
          qz::ChainIfFailed(pSource->GetBitsPtrUnlock(srcBits), pSource, ctx, u"Source GetBitsPtrUnlock");
        });
      }
      if (destinationHeld) {
        qz::LoggingFrame(ctx, [&] {
          qz::ChainIfFailed(InternalGetBitsPtrUnlock(dstBits), ctx, u"InternalGetBitsPtrUnlock");
        });
      }
      throw;
    }
  });
}

// ---- the pointer lock ---------------------------------------------------------------------------------------------

HRESULT QZDX7GraphicBase::InternalGetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalGetBitsPtrLock");
  return qz::FunctionFrame(ctx, [&] {
    // Each output is cleared as soon as its pointer is checked, so a later failure leaves a null
    // address and a pitch of 0.
    qz::CheckPointer(ctx, ppBits, u"ppBits");
    *ppBits = nullptr;
    qz::CheckPointer(ctx, pdwPitch, u"pdwPitch");
    *pdwPitch = 0;

    POINT origin;
    SIZE size, target;
    qz::ComPtr<IDirectDrawSurface7> surface;
    {
      // One locked read instead of Origin, Size and TargetSize in turn, so that all the values
      // belong to the same moment.
      std::lock_guard lock(m_csState);
      origin = POINT{m_nOriginX, m_nOriginY};
      size = SIZE{m_nWidth, m_nHeight};
      target = SIZE{m_nTargetWidth, m_nTargetHeight};
      surface = m_binding.surface;
    }
    // The checks below run in target coordinates. They widen to 64 bits because the origin may be
    // any LONG, and origin plus size can exceed that range.
    rc = Offset(rc, origin.x, origin.y);
    // Inside the surface, and inside the target: a surface may reach beyond the target's edges.
    const bool insideSurface = rc.left >= origin.x && rc.top >= origin.y &&
                               int64_t{rc.right} <= int64_t{origin.x} + size.cx &&
                               int64_t{rc.bottom} <= int64_t{origin.y} + size.cy;
    const bool insideTarget = rc.left >= 0 && rc.top >= 0 && rc.right <= target.cx && rc.bottom <= target.cy;
    // The rectangle is refused, not cut: the caller would not learn of a smaller one, since it
    // gets back an address and a pitch alone.
    if (!insideSurface || !insideTarget) {
      qz::dx7::RaiseRect(ctx, u"CheckRect", rc.left, rc.top, WrapSub(rc.right, rc.left), WrapSub(rc.bottom, rc.top),
                       size.cx, size.cy);
    }
    RequireSurface(ctx, surface);

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.ddpfPixelFormat.dwSize = sizeof(desc.ddpfPixelFormat);
    // The state lock is not held here, so a thread waiting for the target does not stop others
    // from reading the size or origin.
    const HRESULT hr = surface->Lock(&rc, &desc, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"IDirectDrawSurface::Lock");
    // For a locked rectangle, lpSurface is the address of its top-left pixel. lPitch counts bytes
    // and is divided by 4 below: 3200 bytes become 800 pixels.
    DWORD* const bits = static_cast<DWORD*>(desc.lpSurface);
    {
      std::lock_guard lock(m_csState);
      // Recorded once the lock is in force, in target coordinates, because Unlock must be given
      // the same rectangle as Lock. The newest entry is at the back.
      m_pointerLocks.push_back(PointerLock{bits, rc});
    }
    *pdwPitch = static_cast<DWORD>(desc.lPitch / 4);
    *ppBits = bits;
  });
}

HRESULT QZDX7GraphicBase::InternalGetBitsPtrUnlock(DWORD* pBits) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetBitsPtrUnlock");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pBits != nullptr, u"pBits");
    // The lock whose address this is; a copy within one surface holds two. An address that none was
    // handed out with releases the newest lock.
    RECT locked{};
    qz::ComPtr<IDirectDrawSurface7> surface;
    {
      std::lock_guard lock(m_csState);
      // Searched from the back, so of two locks with the same address the newer one is released
      // first.
      auto held = std::find_if(m_pointerLocks.rbegin(), m_pointerLocks.rend(),
                               [&](const PointerLock& l) { return l.bits == pBits; });
      if (held == m_pointerLocks.rend()) held = m_pointerLocks.rbegin();
      // The entry is copied, not removed: it stays listed if Unlock fails.
      if (held != m_pointerLocks.rend()) locked = held->rect;
      surface = m_binding.surface;
    }
    RequireSurface(ctx, surface);
    const HRESULT hr = surface->Unlock(&locked);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"IDirectDrawSurface::Unlock");
    std::lock_guard lock(m_csState);
    // Looked up again by rectangle, because the list was unlocked during Unlock and other threads
    // may have added or removed entries, which can invalidate the earlier iterator.
    auto released = std::find_if(m_pointerLocks.rbegin(), m_pointerLocks.rend(),
                                 [&](const PointerLock& l) { return EqualRect(&l.rect, &locked); });
    // erase needs a forward iterator, and base() of a reverse iterator points one element further
    // on. In a list A, B, C with B found, released.base() is C, while base() of the next one is B.
    if (released != m_pointerLocks.rend()) m_pointerLocks.erase(std::next(released).base());
  });
}
