// QZGraphicBase: the surface contract over addressable pixel memory; see halvora/qzgraphicbase.h for the
// coordinates and the locks.
#include "halvora/qzgraphicbase.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "heldbits.h"
#include "halvora/graphiclockguard.h"
#include "kernel/mutex.h"
#include "kernel/semaphore.h"
#include "kernel/wait.h"
#include "halvora/pixels.h"
#include "halvora/surfacerect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

namespace {

// 32-bit coordinate arithmetic wraps instead of overflowing.
constexpr auto Add = qz::surface::WrapAdd;
constexpr auto Sub = qz::surface::WrapSub;
using qz::surface::RaiseRect;

// The controlling IUnknown of an object: the address that orders the locks of two surfaces.
IUnknown* IdentityOf(IUnknown* object) {
  // COM requires a query for IUnknown to give the same pointer whichever interface it is made
  // through. Comparing these pointers therefore tells whether two interfaces belong to one object,
  // which comparing the interface pointers themselves would not.
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(&identity)) || !identity) return object;
  identity->Release();  // the caller's reference keeps the object alive
  return identity;
}

// True when a's lock is taken before b's.
bool LocksFirst(IUnknown* a, IUnknown* b) { return std::less<IUnknown*>()(a, b); }

// Copies rows of count pixels from src to dst, each side advancing by its own pitch. The two blocks may
// overlap (a surface copied onto itself, a view and its parent): the rows run in the direction that reads
// every source row before it is overwritten, and each row is moved as a whole.
void CopyRows(DWORD* dst, LONG dstPitch, const DWORD* src, LONG srcPitch, LONG count, LONG rows) {
  // The cast comes before the multiplication, so the byte count is computed in size_t and not in
  // 32-bit LONG.
  const size_t bytes = static_cast<size_t>(count) * sizeof(DWORD);
  // std::less gives a defined order even for pointers into unrelated blocks, where a plain < need
  // not.
  if (std::less<const DWORD*>()(src, dst)) {
    // The destination lies higher, so the last row goes first. Moving three rows down by one
    // writes row 2 into 3, then 1 into 2, then 0 into 1; top-down, row 0 would overwrite row 1
    // before it was read.
    for (LONG r = rows - 1; r >= 0; --r)
      std::memmove(dst + ptrdiff_t{r} * dstPitch, src + ptrdiff_t{r} * srcPitch, bytes);
  } else {
    for (LONG r = 0; r < rows; ++r) std::memmove(dst + ptrdiff_t{r} * dstPitch, src + ptrdiff_t{r} * srcPitch, bytes);
  }
}

// Fills rows of count pixels with value. A value of four equal bytes (0, opaque white) is a byte fill, and rows
// that follow each other without a gap are filled as one block.
void FillRows(DWORD* bits, LONG pitch, LONG count, LONG rows, DWORD value) {
  // Repeats the low byte four times and compares: 0xFFFFFFFF gives 0xFFFFFFFF and qualifies, while
  // 0xFF000000 has a low byte of 0, gives 0 and does not.
  const bool bytewise = (value & 0xFF) * 0x01010101u == value;
  // Only with pitch equal to count is there no gap. In a narrower rectangle or a view, one block
  // fill would run over pixels beside the rectangle.
  if (bytewise && pitch == count) {
    std::memset(bits, static_cast<int>(value & 0xFF), static_cast<size_t>(count) * static_cast<size_t>(rows) * sizeof(DWORD));
    return;
  }
  for (LONG r = 0; r < rows; ++r) {
    DWORD* row = bits + ptrdiff_t{r} * pitch;
    if (bytewise) {
      std::memset(row, static_cast<int>(value & 0xFF), static_cast<size_t>(count) * sizeof(DWORD));
    } else {
      std::fill_n(row, count, value);
    }
  }
}

}  // namespace

using qz::graphic::HeldBits;

QZGraphicBase::QZGraphicBase() {
  // Created unowned. It guards m_lReaders and is held only inside ReadLock and ReadUnlock, not
  // while a reader uses the pixels.
  m_hReaderMutex = CreateMutexW(nullptr, FALSE, nullptr);
  // One permit out of a maximum of one: free at first, then held either by one writer or by the
  // group of readers. It is not recursive, so a thread that takes it twice waits for itself.
  m_hWriteSemaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
}

QZGraphicBase::~QZGraphicBase() {
  m_pOwner = nullptr;
  if (m_hReaderMutex) CloseHandle(m_hReaderMutex);
  if (m_hWriteSemaphore) CloseHandle(m_hWriteSemaphore);
}

// ---- IQZGraphic ------------------------------------------------------------------------------------------------

HRESULT QZGraphicBase::Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    // Both sizes must be at least 1, so a successful Create never leaves an empty surface.
    qz::CheckParameter(ctx, nWidth >= 1, u"nWidth");
    qz::CheckParameter(ctx, nHeight >= 1, u"nHeight");
    {
      std::lock_guard lock(m_csObject);
      m_nWidth = nWidth;
      m_nHeight = nHeight;
    }
    // While this flag is true, InternalClear skips a clear to 0. Nothing is known about the pixels
    // yet, and a caller's buffer may hold anything, so it has to be false here.
    pixels_blank_ = false;
    // The pitch counts pixels, not bytes, and rows are packed; a caller's buffer must therefore
    // hold nWidth * nHeight DWORDs.
    m_nPitch = nWidth;
    m_bUserBits = pUserBits != nullptr;
    if (pUserBits) {
      // The caller's memory is used in place and not copied, so it has to outlive its use by this
      // surface.
      m_pBits = pUserBits;
      return;
    }
    m_pBits = nullptr;
    const HRESULT hr = InternalCreate(nWidth, nHeight);
    if (FAILED(hr)) {
      // No pixel memory: the surface is left empty rather than sized over nothing.
      std::lock_guard lock(m_csObject);
      // With the sizes at 0 and no bits, later locks fail their m_pBits check instead of computing
      // an address.
      m_nWidth = m_nHeight = m_nPitch = 0;
      m_pBits = nullptr;
    }
    // Raised only after the cleanup above, and outside the scope of m_csObject.
    qz::ChainIfFailed(hr, ctx, u"InternalCreate");
  });
}

HRESULT QZGraphicBase::Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) {
  return Method(u"Clear", [&](const CQZMethodContext& ctx) {
    // Callers pass stage coordinates, while the Internal methods work in surface pixels. With an
    // origin of (100, 50), stage point (110, 55) becomes pixel (10, 5).
    const POINT origin = Origin();
    qz::ChainIfFailed(InternalClear(Sub(nLeft, origin.x), Sub(nTop, origin.y), nWidth, nHeight, nColor), ctx,
                      u"InternalClear");
  });
}

HRESULT QZGraphicBase::CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource,
                                LONG nSrcLeft, LONG nSrcTop) {
  return Method(u"CopyBits", [&](const CQZMethodContext& ctx) {
    const POINT origin = Origin();
    // Only the destination is converted here. The source position stays in the source's stage
    // coordinates, as its origin is its own.
    qz::ChainIfFailed(InternalCopyBits(Sub(nLeft, origin.x), Sub(nTop, origin.y), nWidth, nHeight, pSource,
                                       nSrcLeft, nSrcTop),
                      ctx, u"InternalCopyBits");
  });
}

HRESULT QZGraphicBase::GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) {
  return Method(u"GetBits", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pBits, u"pOutBits");
    qz::CheckParameter(ctx, pnCount != nullptr, u"pnCount");
    const POINT origin = Origin();
    const LONG left = Sub(nLeft, origin.x);
    const LONG top = Sub(nTop, origin.y);
    // A rectangle one row high: a call reads a single row, and its end does not continue into the
    // next one.
    RECT rc{left, top, Add(left, nWidth), Add(top, 1)};
    SIZE size{nWidth, 1};
    // Clipping may shorten size.cx, and the amount copied follows it. Callers must go by *pnCount,
    // not by the width they asked for.
    if (!ClipRectToSurface(rc, size, nullptr, nullptr))
      RaiseRect(ctx, u"Check Extents", left, top, nWidth, 1, m_nWidth, m_nHeight);

    DWORD* bits = nullptr;
    DWORD pitch = 0;
    qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, rc.left, rc.top, rc.right, rc.bottom), ctx,
                      u"InternalGetBitsPtrLock");
    // Created right after the lock succeeds, so that any failure from here on still unlocks.
    HeldBits held(ctx, [&] { qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits), ctx, u"InternalGetBitsPtrUnlock"); });
    std::memcpy(pBits, bits, static_cast<size_t>(size.cx) * sizeof(DWORD));
    *pnCount = size.cx;
    // Called explicitly, so that a failing unlock fails GetBits; left to the destructor it would
    // only be logged.
    held.Release();
  });
}

HRESULT QZGraphicBase::GetSize(LONG* pnWidth, LONG* pnHeight) {
  return Method(u"GetSize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnWidth, u"pnWidth");
    qz::CheckPointer(ctx, pnHeight, u"pnHeight");
    // Create and CreateView write both sizes under this lock, so a reader never gets the width of
    // one surface with the height of another.
    std::lock_guard lock(m_csObject);
    *pnWidth = m_nWidth;
    *pnHeight = m_nHeight;
  });
}

HRESULT QZGraphicBase::SetOrigin(LONG nX, LONG nY) {
  return Method(u"SetOrigin", [&](const CQZMethodContext& ctx) {
    // Both coordinates change together under the lock that Origin() takes. The pixels do not move,
    // only the stage position they answer to.
    std::lock_guard lock(m_csObject);
    m_nOriginX = nX;
    m_nOriginY = nY;
  });
}

HRESULT QZGraphicBase::GetOrigin(LONG* pnX, LONG* pnY) {
  return Method(u"GetOrigin", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnX, u"pnX");
    qz::CheckPointer(ctx, pnY, u"pnY");
    std::lock_guard lock(m_csObject);
    *pnX = m_nOriginX;
    *pnY = m_nOriginY;
  });
}

HRESULT QZGraphicBase::GetBitsPtr(DWORD** ppBits) {
  return Method(u"GetBitsPtr", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    qz::CheckPointer(ctx, ppBits, u"ppBits");
    // The pointer is given out without a lock or an unlock call, so later writes through it cannot
    // be noticed; a clear to 0 must really write from now on.
    pixels_blank_ = false;  // the caller may write through the pointer at any time
    *ppBits = m_pBits;
  });
}

// The write semaphore is the lock proper; the reader mutex and count let the group of readers hold it
// together. The semaphore belongs to no thread, so the last reader out releases it whoever came first.
HRESULT QZGraphicBase::ReadLock() {
  WaitForSingleObject(m_hReaderMutex, INFINITE);
  // The first reader takes the semaphore for the whole group. If a writer has it, this reader
  // waits while still holding the mutex, which makes later readers queue behind it. That cannot
  // block a ReadUnlock, since no reader is inside while a writer holds the semaphore.
  if (m_lReaders++ == 0) WaitForSingleObject(m_hWriteSemaphore, INFINITE);
  ReleaseMutex(m_hReaderMutex);
  return S_OK;
}

HRESULT QZGraphicBase::ReadUnlock() {
  WaitForSingleObject(m_hReaderMutex, INFINITE);
  // The decrement yields the old count, so 1 means the last reader is leaving. With three readers
  // the calls see 3, 2 and 1, and only the third releases the semaphore.
  if (m_lReaders-- == 1) ReleaseSemaphore(m_hWriteSemaphore, 1, nullptr);
  ReleaseMutex(m_hReaderMutex);
  return S_OK;
}

HRESULT QZGraphicBase::WriteLock() {
  // A writer may change any pixel, so the blank shortcut in InternalClear ends with the first
  // write lock, including the one that InternalClear itself takes.
  pixels_blank_ = false;
  WaitForSingleObject(m_hWriteSemaphore, INFINITE);
  return S_OK;
}

HRESULT QZGraphicBase::WriteUnlock() {
  // The semaphore has no owning thread, so the unlock may come from another thread than the lock.
  // Each WriteLock needs exactly one.
  ReleaseSemaphore(m_hWriteSemaphore, 1, nullptr);
  return S_OK;
}

// ---- IQZGraphic2 -----------------------------------------------------------------------------------------------

HRESULT QZGraphicBase::GetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) {
  return MethodOf<IQZGraphic2>(u"GetBitsPtrLock", [&](const CQZMethodContext& ctx) {
    // rc was passed by value, so the conversion does not touch the caller's rectangle.
    StageToSurfaceRect(rc);
    // On success the surface stays write-locked after the return, until the caller passes the
    // pointer to GetBitsPtrUnlock.
    qz::ChainIfFailed(InternalGetBitsPtrLock(ppBits, pdwPitch, rc.left, rc.top, rc.right, rc.bottom), ctx,
                      u"InternalGetBitsPointerLock");
  });
}

HRESULT QZGraphicBase::GetBitsPtrUnlock(DWORD* pBits) {
  return MethodOf<IQZGraphic2>(u"GetBitsPtrUnlock", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(InternalGetBitsPtrUnlock(pBits), ctx, u"InternalGetBitsPointerUnlock");
  });
}

// ---- lock hooks ---------------------------------------------------------------------------------------------------

HRESULT QZGraphicBase::InternalGetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, LONG left, LONG top, LONG right,
                                              LONG bottom) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalGetBitsPtrLock");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, ppBits, u"ppBits");
    *ppBits = nullptr;
    qz::CheckPointer(ctx, pdwPitch, u"pdwPitch");
    *pdwPitch = 0;
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    // The rectangle must already be clipped and in surface pixels: this hook refuses one that
    // sticks out and does not trim it. right and bottom are exclusive, so they may equal the width
    // and height.
    if (left < 0 || top < 0 || right > m_nWidth || bottom > m_nHeight)
      RaiseRect(ctx, u"CheckRect", left, top, Sub(right, left), Sub(bottom, top), m_nWidth, m_nHeight);
    *pdwPitch = static_cast<DWORD>(m_nPitch);
    *ppBits = m_pBits + left + ptrdiff_t{top} * m_nPitch;
    // Taken last, after every check that can throw, so a failed call never leaves the lock held.
    // On success the caller owes one InternalGetBitsPtrUnlock.
    WriteLock();
  });
}

HRESULT QZGraphicBase::InternalGetBitsPtrUnlock(DWORD* pBits) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetBitsPtrUnlock");
  return qz::FunctionFrame(ctx, [&] {
    // The pointer is only tested for null; which rectangle it came from does not matter, because
    // the lock covers the whole surface.
    qz::CheckParameter(ctx, pBits != nullptr, u"pBits");
    WriteUnlock();
  });
}

// ---- views -----------------------------------------------------------------------------------------------------

HRESULT QZGraphicBase::CreateView(LONG nWidth, LONG nHeight, LONG nPitch, DWORD* pBits, IUnknown* pOwner) {
  {
    // Nothing is validated here: the caller must make sure that nHeight rows, nPitch pixels apart,
    // lie inside the memory at pBits.
    std::lock_guard lock(m_csObject);
    m_nWidth = nWidth;
    m_nHeight = nHeight;
  }
  // The pitch is that of the underlying memory and may exceed the width: a view 20 pixels wide in
  // a surface with a pitch of 100 steps 100 pixels from row to row.
  m_nPitch = nPitch;
  m_pBits = pBits;
  m_bUserBits = true;
  pixels_blank_ = false;
  // The view points into memory it did not allocate; the owner is stored along with it until the
  // destructor clears it.
  m_pOwner = pOwner;
  return S_OK;
}

// ---- fill and copy -----------------------------------------------------------------------------------------------

HRESULT QZGraphicBase::InternalClear(LONG left, LONG top, LONG width, LONG height, DWORD color) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalClear");
  return qz::FunctionFrame(ctx, [&] {
    RECT rc{left, top, Add(left, width), Add(top, height)};
    SIZE size{width, height};
    // Trims rc and size together; they have to agree, because the lock below uses rc and the fill
    // uses size.
    if (!ClipRectToSurface(rc, size, nullptr, nullptr))
      RaiseRect(ctx, u"CheckRect", left, top, width, height, m_nWidth, m_nHeight);

    // The colour is premultiplied before the comparison with 0, so the shortcut tests the value
    // that would really be stored.
    const DWORD value = qz::pixels::PremultiplyColorAlpha(color);
    if (value == 0 && pixels_blank_) return;  // nothing written since the zero-filled section was made

    DWORD* bits = nullptr;
    DWORD pitch = 0;
    qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, rc.left, rc.top, rc.right, rc.bottom), ctx,
                      u"InternalGetBitsPtrLock");
    HeldBits held(ctx, [&] { qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits), ctx, u"GetBitsPtrUnlock"); });
    // bits already points at the rectangle's top left pixel, so the fill starts at offset 0 and
    // needs only the pitch.
    FillRows(bits, static_cast<LONG>(pitch), size.cx, size.cy, value);
    held.Release();
  });
}

HRESULT QZGraphicBase::InternalCopyBits(LONG left, LONG top, LONG width, LONG height, IQZGraphic* pSource,
                                        LONG srcLeft, LONG srcTop) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCopyBits");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    // Built with wrapping arithmetic and not yet clipped; each of the two copy paths clips it
    // against this surface.
    const RECT rc{left, top, Add(left, width), Add(top, height)};
    qz::ComPtr<IQZGraphic2> direct;
    // A source that offers IQZGraphic2 lends its pixel pointer and is copied block to block. Any
    // other source is read through GetBits, one row at a time.
    if (SUCCEEDED(pSource->QueryInterface(&direct)) && direct) {
      qz::ChainIfFailed(InternalCopyBitsFast(rc, direct, srcLeft, srcTop), ctx, u"InternalCopyBitsFast");
    } else {
      qz::ChainIfFailed(InternalCopyBitsByRows(rc, pSource, srcLeft, srcTop), ctx, u"InternalCopyBits");
    }
  });
}

HRESULT QZGraphicBase::InternalCopyBitsFast(RECT rc, IQZGraphic2* pSource, LONG srcLeft, LONG srcTop) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCopyBitsFast");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    SIZE size{Sub(rc.right, rc.left), Sub(rc.bottom, rc.top)};
    // The source position goes in as well, so that a cut at the left or top of the destination can
    // move the source start by the same amount.
    if (!ClipRectToSurface(rc, size, &srcLeft, &srcTop))
      RaiseRect(ctx, u"Check Destination Extents", rc.left, rc.top, size.cx, size.cy, m_nWidth, m_nHeight);

    LONG srcWidth = 0, srcHeight = 0, srcOriginX = 0, srcOriginY = 0;
    HRESULT hr = pSource->GetSize(&srcWidth, &srcHeight);
    if (SUCCEEDED(hr)) hr = pSource->GetOrigin(&srcOriginX, &srcOriginY);
    qz::ChainIfFailed(hr, pSource, ctx, u"Get source graphic's size");

    // The source rectangle in the source's own pixels, cut to the source without moving the destination: a
    // source that begins left of or above the source surface loses those columns or rows.
    LONG sx = Sub(srcLeft, srcOriginX), sy = Sub(srcTop, srcOriginY);
    LONG sw = size.cx, sh = size.cy, sxEnd = 0, syEnd = 0;
    const bool inside = ClipSpan(sx, sxEnd, sw, srcWidth, nullptr) && ClipSpan(sy, syEnd, sh, srcHeight, nullptr);
    if (!inside) RaiseRect(ctx, u"Check Source Extents", sx, sy, sw, sh, srcWidth, srcHeight);

    // Both rectangles, in this surface's pixels and in the source's stage coordinates.
    const RECT dest{rc.left, rc.top, rc.left + sw, rc.top + sh};
    const RECT sourceStage{Add(sx, srcOriginX), Add(sy, srcOriginY), Add(Add(sx, srcOriginX), sw),
                           Add(Add(sy, srcOriginY), sh)};
    // Identities serve two purposes below: to detect a copy within one surface, and to fix the
    // locking order of two.
    IUnknown* self = Identity();
    IUnknown* source = IdentityOf(pSource);

    // Handled apart because the write lock is not recursive: locking the same surface as source
    // and then as destination would wait forever.
    if (self == source) {
      // A copy within this surface: one lock over both rectangles.
      const RECT both{std::min(dest.left, sx), std::min(dest.top, sy), std::max(dest.right, sx + sw),
                      std::max(dest.bottom, sy + sh)};
      DWORD* bits = nullptr;
      DWORD pitch = 0;
      qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, both.left, both.top, both.right, both.bottom), ctx,
                        u"Dest GetBitsPtrLock");
      HeldBits held(ctx, [&] { qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits), ctx, u"InternalGetBitsPtrUnlock"); });
      const LONG p = static_cast<LONG>(pitch);
      // The pointer belongs to the corner of the joint rectangle, so both blocks are offset from
      // there. For a 20 by 10 copy from (0, 0) to (10, 10), the joint rectangle is (0, 0)-(30,
      // 20), the destination starts at 10 + 10 * p and the source at 0.
      CopyRows(bits + (dest.left - both.left) + ptrdiff_t{dest.top - both.top} * p, p,
               bits + (sx - both.left) + ptrdiff_t{sy - both.top} * p, p, sw, sh);
      held.Release();
      return;
    }

    // These two pointers also record which locks are held: null means there is nothing to give
    // back.
    DWORD* srcBits = nullptr;
    DWORD srcPitch = 0;
    DWORD* dstBits = nullptr;
    DWORD dstPitch = 0;
    auto lockSource = [&] {
      const HRESULT hr = pSource->GetBitsPtrLock(&srcBits, &srcPitch, sourceStage);
      // A failed lock must not leave a pointer behind, or the cleanup would unlock something that
      // was never locked.
      if (FAILED(hr)) srcBits = nullptr;
      qz::ChainIfFailed(hr, pSource, ctx, u"Source GetBitsPtrLock");
    };
    auto lockDest = [&] {
      const HRESULT hr = InternalGetBitsPtrLock(&dstBits, &dstPitch, dest.left, dest.top, dest.right, dest.bottom);
      // Reset for the same reason: unlocking here without a lock would release the semaphore on
      // behalf of someone else.
      if (FAILED(hr)) dstBits = nullptr;
      qz::ChainIfFailed(hr, ctx, u"Dest GetBitsPtrLock");
    };
    auto unlockSource = [&] {
      if (srcBits) {
        // The pointer is cleared before the unlock runs, so a failing unlock is not attempted a
        // second time.
        qz::ChainIfFailed(pSource->GetBitsPtrUnlock(std::exchange(srcBits, nullptr)), pSource, ctx,
                          u"Source GetBitsPtrUnlock");
      }
    };
    auto unlockDest = [&] {
      if (dstBits) {
        qz::ChainIfFailed(InternalGetBitsPtrUnlock(std::exchange(dstBits, nullptr)), ctx, u"InternalGetBitsPtrUnlock");
      }
    };
    // Whatever is held when the copy fails is given back, source first.
    HeldBits held(ctx, [&] {
      // Set up before the source is unlocked: if that throws, this object's destructor still
      // unlocks the destination.
      HeldBits dest(ctx, unlockDest);
      unlockSource();
      dest.Release();
    });
    // Both surfaces are locked lower address first, whatever the direction of the copy. Otherwise
    // one thread copying X to Y and another copying Y to X could each hold one lock and wait for
    // the other. The guard above already exists, so if the second lock fails the first is given
    // back.
    if (LocksFirst(source, self)) {
      lockSource();
      lockDest();
    } else {
      lockDest();
      lockSource();
    }
    CopyRows(dstBits, static_cast<LONG>(dstPitch), srcBits, static_cast<LONG>(srcPitch), sw, sh);
    held.Release();
  });
}

HRESULT QZGraphicBase::InternalCopyBitsByRows(RECT rc, IQZGraphic* pSource, LONG srcLeft, LONG srcTop) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCopyBits");
  return qz::FunctionFrame(ctx, [&] {
    SIZE size{Sub(rc.right, rc.left), Sub(rc.bottom, rc.top)};
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    if (!ClipRectToSurface(rc, size, &srcLeft, &srcTop))
      RaiseRect(ctx, u"Check Extents", rc.left, rc.top, size.cx, size.cy, m_nWidth, m_nHeight);

    DWORD* bits = nullptr;
    DWORD pitch = 0;
    auto lockDest = [&] {
      qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, rc.left, rc.top, rc.right, rc.bottom), ctx,
                        u"InternalGetBitsPtrLock");
    };
    // The source's shared lock and this surface's exclusive lock, in identity order.
    std::optional<GraphicLockGuard> sourceLock;
    // The same order as in InternalCopyBitsFast, so the two kinds of copy cannot block each other
    // by locking in opposite directions.
    if (LocksFirst(IdentityOf(pSource), Identity())) {
      sourceLock.emplace(pSource, GraphicLockGuard::Side::kRead);
      // If this throws, the destructor of sourceLock gives back the read lock.
      lockDest();
    } else {
      lockDest();
      sourceLock.emplace(pSource, GraphicLockGuard::Side::kRead);
    }
    HeldBits held(ctx, [&] {
      // The read lock is dropped first, so a failing unlock of the destination cannot leave the
      // source locked.
      sourceLock.reset();
      qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits), ctx, u"InternalGetBitsPtrUnlock");
    });
    for (LONG r = 0; r < size.cy; ++r) {
      DWORD* row = bits + ptrdiff_t{r} * pitch;
      LONG count = 0;
      // The source writes straight into this surface's row, without a buffer in between. srcLeft
      // and srcTop stay in stage coordinates, which is what GetBits expects.
      qz::ChainIfFailed(pSource->GetBits(srcLeft, Add(srcTop, r), size.cx, row, &count), pSource, ctx, u"Get Bits");
      count = std::clamp<LONG>(count, 0, size.cx);  // a foreign source's count is not trusted past the row
      // Pixels the source did not deliver become 0 rather than keeping old content: with size.cx
      // 20 and a count of 12, pixels 12 to 19 are cleared.
      std::fill(row + count, row + size.cx, 0u);
    }
    held.Release();
  });
}

// ---- rectangle operations -------------------------------------------------------------------------------------------

bool QZGraphicBase::ClipSpan(LONG& start, LONG& end, LONG& length, LONG limit, LONG* sourceOffset) {
  return qz::surface::ClipSpan(start, end, length, limit, sourceOffset);
}

void QZGraphicBase::StageToSurfaceRect(RECT& rc) const {
  // The origin is read once, under its lock, so all four edges move by the same amount even if
  // SetOrigin runs meanwhile.
  const POINT origin = Origin();
  rc = {Sub(rc.left, origin.x), Sub(rc.top, origin.y), Sub(rc.right, origin.x), Sub(rc.bottom, origin.y)};
}

void QZGraphicBase::SurfaceToStageRect(RECT& rc) const {
  const POINT origin = Origin();
  // The inverse of StageToSurfaceRect: with an origin of (100, 50), pixel (10, 5) becomes stage
  // point (110, 55).
  rc = {Add(rc.left, origin.x), Add(rc.top, origin.y), Add(rc.right, origin.x), Add(rc.bottom, origin.y)};
}

bool QZGraphicBase::ClipRectToSurface(RECT& rc, SIZE& size, LONG* sourceX, LONG* sourceY) const {
  // The horizontal span goes first, and if it fails the vertical one is not processed, so on false
  // rc and size may be only partly adjusted.
  return ClipSpan(rc.left, rc.right, size.cx, m_nWidth, sourceX) &&
         ClipSpan(rc.top, rc.bottom, size.cy, m_nHeight, sourceY);
}

bool QZGraphicBase::ClipExtentToSurface(LONG& left, LONG& top, LONG& width, LONG& height, LONG* right,
                                        LONG* bottom) const {
  // Local ends let a caller pass null for right or bottom. If the horizontal clip fails, the
  // vertical one is skipped and *bottom receives 0.
  LONG r = 0, b = 0;
  const bool inside = ClipSpan(left, r, width, m_nWidth, nullptr) && ClipSpan(top, b, height, m_nHeight, nullptr);
  if (right) *right = r;
  if (bottom) *bottom = b;
  return inside;
}

POINT QZGraphicBase::Origin() const {
  // Returns a copy of both coordinates taken together. Callers must not hold m_csObject for long
  // around drawing; they work on with the copy after the lock is gone.
  std::lock_guard lock(m_csObject);
  return {m_nOriginX, m_nOriginY};
}

IUnknown* QZGraphicBase::Identity() { return IdentityOf(this); }
