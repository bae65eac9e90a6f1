// QZGraphicBaseSTB: creation, back buffers, origin, the surface extension and the readers-writer lock; the
// pixel access, clearing and copying.
#include "qzgraphicbasestb.h"

#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "kernel/wait.h"
#include "halvora/pixels.h"
#include "halvora/surfacerect.h"
#include "stbcodes.h"

#include <cstring>
#include <utility>

namespace {

using qz::surface::ClipSpan;
using qz::surface::RaiseRect;

// Requested only when back buffers are asked for; InternalCreate takes the count flag and
// kChainCaps out again when no chain could be made.
constexpr DWORD kBackBufferFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT | 0x800;
constexpr DWORD kChainCaps = DDSCAPS_COMPLEX | DDSCAPS_FLIP;

// Throws, so a caller needs no return after it. The default argument for loc is evaluated at the
// call, so the error carries the place of the failing kit call, not this function's.
[[noreturn]] void RaiseKit(const CQZMethodContext& ctx, HRESULT hr, std::u16string_view step,
                           std::source_location loc = std::source_location::current()) {
  qz::ErrorItem(ctx, qz::stb::kMsgKitCall, hr, step, qz::stb::kCategoryKit, loc).Throw();
}

// Runs a release step after a failure without replacing the failure: its own failure is logged with the step.
template <class Release>
void ReleaseKeepingError(const CQZMethodContext& ctx, std::u16string_view step, Release&& release) {
  // Must stand before release() runs: the release step is itself a call that can set error info,
  // and the failure already under way is the one the caller has to see.
  CQZErrorInfoKeeper keep;
  const HRESULT hr = release();
  if (FAILED(hr)) qz::LogIfFailed(hr, ctx, step);
}

}  // namespace

// Members go in reverse order of declaration, so the surface extension is released before the
// surface it is bound to, the order in which ResetSurface starts too.
QZGraphicBaseSTB::~QZGraphicBaseSTB() = default;

// Converts in place, reading both origin parts under one lock so that x and y belong to the same
// origin. With the origin at (100, 50), stage point (130, 60) becomes surface point (30, 10).
// m_csOrigin is not recursive, so a caller must not hold it already.
void QZGraphicBaseSTB::StageToSurface(LONG& x, LONG& y) {
  std::lock_guard lock(m_csOrigin);
  x = qz::surface::WrapSub(x, m_nOriginX);
  y = qz::surface::WrapSub(y, m_nOriginY);
}

// ---- creation ---------------------------------------------------------------------------------------------------

HRESULT QZGraphicBaseSTB::Create(LONG nWidth, LONG nHeight, DWORD*) {
  // The caller's bit buffer is left unnamed and ignored, since the pixels live in the kit's
  // surface. Zero back buffers gives a single-buffer surface.
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(InternalCreate(nWidth, nHeight, 0), ctx, u"InternalCreate");
  });
}

// lBufCount counts the back buffers besides the front one. Success does not promise that many:
// GetBufCount tells what the kit granted.
HRESULT QZGraphicBaseSTB::CreateBuffered(LONG nWidth, LONG nHeight, LONG lBufCount, DWORD*) {
  return Method(u"CreateBuffered", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(InternalCreate(nWidth, nHeight, lBufCount), ctx, u"InternalCreate");
  });
}

// Builds the description, gets DirectDraw from the card, tries for a chain, falls back to a single
// buffer, clears what it got and last binds the extension. Any failing step but the fetch of the
// back buffer leaves through an exception that the frame turns into the HRESULT.
HRESULT QZGraphicBaseSTB::InternalCreate(LONG width, LONG height, LONG n) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCreate");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, width >= 1, u"nWidth");
    qz::CheckParameter(ctx, height >= 1, u"nHeight");
    qz::CheckParameter(ctx, n >= 0, u"nBuffers");

    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(DDSURFACEDESC);
    // A null card means that this object is the card, so it asks itself for the interface. Success
    // leaves m_pSTBCard set, so ResetSurface has to come before the card is created again;
    // otherwise the second call would take the overlay branch.
    if (!m_pSTBCard) {
      m_bPrimary = true;
      const HRESULT hr = QueryInterface(&m_pSTBCard);
      if (FAILED(hr))
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface").Param(u"IID", IID_IQZSTBCard).Throw();
      // The primary is described by its caps alone. Its width and height are not passed to
      // DirectDraw, so the values the caller gives must fit the frame buffer: they become m_nWidth
      // and m_nHeight, against which later accesses are checked.
      desc.dwFlags = DDSD_CAPS;
      desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    } else {
      m_bPrimary = false;
      desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
      desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY;
      desc.dwWidth = static_cast<DWORD>(width);
      desc.dwHeight = static_cast<DWORD>(height);
      desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
      desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
      desc.ddpfPixelFormat.dwRGBBitCount = 32;
    }
    if (n > 0) {
      desc.dwFlags |= kBackBufferFlags;
      desc.ddsCaps.dwCaps |= kChainCaps;
      desc.dwBackBufferCount = static_cast<DWORD>(n);
    }

    qz::ComPtr<IDirectDraw2> directDraw;  // let go on every path
    HRESULT hr = m_pSTBCard->GetDirectDrawObject(IID_IDirectDraw2, 1, directDraw.ReleaseAndGetVoidAddress());
    qz::ChainIfFailed(hr, m_pSTBCard, ctx, u"GetDirectDrawObject");

    // Asks for one back buffer fewer after each refusal. If 3 is asked for and the kit refuses 3
    // but grants 2, the loop ends with n at 2; if it refuses every count, n reaches 0 and the
    // single-buffer path below takes over.
    while (n > 0) {
      // CreateSurface takes a pointer to a writable description, so each try gets its own copy and
      // desc stays as built.
      DDSURFACEDESC attempt = desc;
      hr = directDraw->CreateSurface(&attempt, m_pSurface.ReleaseAndGetAddressOf(), nullptr);
      if (SUCCEEDED(hr) && m_pSurface) {
        DDSCAPS caps{};
        caps.dwCaps = DDSCAPS_BACKBUFFER;
        // Fetches the first back buffer of the chain, the one that drawing with backBuffer 1 goes
        // to. A failure is logged here and does not start another try with fewer buffers.
        const HRESULT attached = m_pSurface->GetAttachedSurface(&caps, m_pBackBuffer.ReleaseAndGetAddressOf());
        if (FAILED(attached))
          qz::ErrorItem(ctx, qz::stb::kMsgKitCall, attached, u"IDirectDrawSurface::GetAttachedSurface",
                        qz::stb::kCategoryKit)
              .Log();
        break;
      }
      m_pSurface = nullptr;
      --n;
      desc.dwBackBufferCount = static_cast<DWORD>(n);
    }
    m_lBufCount = n;

    if (!m_pSurface) {
      desc.dwFlags &= ~DDSD_BACKBUFFERCOUNT;
      desc.ddsCaps.dwCaps &= ~kChainCaps;
      desc.dwBackBufferCount = 0;
      // Only E_OUTOFMEMORY is worth another try, up to three in all with 100 ms between them;
      // another error ends the loop at once. The test is for S_OK itself, so a different success
      // code counts as a failure here as well.
      for (int attempt = 0; attempt < 3; ++attempt) {
        DDSURFACEDESC fresh = desc;
        hr = directDraw->CreateSurface(&fresh, m_pSurface.ReleaseAndGetAddressOf(), nullptr);
        if (hr == S_OK) break;
        m_pSurface = nullptr;
        Sleep(100);
        if (hr != E_OUTOFMEMORY) break;
      }
      if (hr != S_OK) RaiseKit(ctx, hr, u"DirectDraw could not create the surface");
    }
    // Only the card's own surface is recorded here as the primary; for an overlay this method
    // leaves m_pPrimarySurface alone.
    if (m_bPrimary) m_pPrimarySurface = m_pSurface;
    // The size has to be set before the clears below, because InternalClear clips against it and
    // would find an empty surface.
    m_nWidth = width;
    m_nHeight = height;

    // Clear takes stage coordinates and subtracts the origin, so passing the origin itself lands
    // on surface point (0, 0). The values are copied out first because Clear takes m_csOrigin
    // again.
    LONG x = 0, y = 0;
    {
      std::lock_guard lock(m_csOrigin);
      x = m_nOriginX;
      y = m_nOriginY;
    }
    qz::ChainIfFailed(Clear(x, y, width, height, 0), ctx, u"Clear Surface");
    // Each round clears the first back buffer and flips it to the front, which brings the next one
    // into reach. With 2 back buffers, the clear above and two rounds here cover all three
    // buffers. InternalClear is used rather than BufClear, so the dirty flag stays unset.
    for (LONG i = 0; i < m_lBufCount; ++i) {
      qz::ChainIfFailed(InternalClear(0, 0, width, height, 0, 1), ctx, u"Clear Backbuffer");
      qz::ChainIfFailed(Flip(), ctx, u"Flip Backbuffer");
    }

    // The extension must exist and have its surface assigned before SetSurfaceDescExt below, which
    // fails without it.
    qz::CreateInstanceOrRaise(ctx, CLSID_STBTDDExtension, &m_pRurerSurfaceExt,
                              u"CoCreate CLSID_STBTDDExtension Object", CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER);
    {
      std::lock_guard lock(m_csSurfaceExt);
      hr = m_pRurerSurfaceExt->AssignSurface(m_pSurface.Get());
    }
    if (FAILED(hr)) RaiseKit(ctx, hr, u"ISTBTDDSurfaceExt::AssignSurface");

    // Zeroed but for its size; SetSurfaceDescExt fills in bPrimary from m_bPrimary, which was
    // settled at the top.
    SurfaceExtDesc record{};
    record.dwSize = sizeof(SurfaceExtDesc);
    qz::ChainIfFailed(SetSurfaceDescExt(&record), ctx, u"SetSurfaceDescExt");
  });
}

// Returns the object to the state before creation, so that InternalCreate can run again. With
// m_pSTBCard null the next creation makes a primary, unless a card is set first.
void QZGraphicBaseSTB::ResetSurface() {
  m_pRurerSurfaceExt = nullptr;
  m_pSurface = nullptr;
  m_pBackBuffer = nullptr;
  m_pSTBCard = nullptr;
  m_pPrimarySurface = nullptr;
  {
    // This lock ends with its block, before m_csSurface is taken below. The buffered drawing
    // methods take m_csOrigin inside m_csSurface; holding them here in the opposite order could
    // deadlock.
    std::lock_guard lock(m_csOrigin);
    m_nOriginX = 0;
    m_nOriginY = 0;
  }
  m_nWidth = 0;
  m_nHeight = 0;
  m_bPrimary = false;
  m_lBufCount = 0;
  std::lock_guard lock(m_csSurface);
  m_bBufDirty = false;
}

// ---- size, origin, buffers --------------------------------------------------------------------------------------

HRESULT QZGraphicBaseSTB::GetSize(LONG* pnWidth, LONG* pnHeight) {
  return Method(u"GetSize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnWidth, u"pnWidth");
    qz::CheckPointer(ctx, pnHeight, u"pnHeight");
    *pnWidth = m_nWidth;
    *pnHeight = m_nHeight;
  });
}

// Moves no pixels: the origin only changes how later stage coordinates map onto the surface.
HRESULT QZGraphicBaseSTB::SetOrigin(LONG nX, LONG nY) {
  std::lock_guard lock(m_csOrigin);
  m_nOriginX = nX;
  m_nOriginY = nY;
  return S_OK;
}

HRESULT QZGraphicBaseSTB::GetOrigin(LONG* pnX, LONG* pnY) {
  return Method(u"GetOrigin", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnX, u"pnX");
    qz::CheckPointer(ctx, pnY, u"pnY");
    std::lock_guard lock(m_csOrigin);
    *pnX = m_nOriginX;
    *pnY = m_nOriginY;
  });
}

HRESULT QZGraphicBaseSTB::GetBitsPtr(DWORD** ppBits) {
  return Method(u"GetBitsPtr", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppBits, u"ppBits");
    *ppBits = nullptr;
    return E_NOTIMPL;
  });
}

HRESULT QZGraphicBaseSTB::GetBufCount(LONG* plBufCount) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetBufCount");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, plBufCount, u"plBufCount");
    *plBufCount = m_lBufCount;
  });
}

// Reports whether BufClear or BufCopyBits has succeeded since the last successful Flip. A surface
// without a back buffer gives an error rather than 0.
HRESULT QZGraphicBaseSTB::BufIsDirty(LONG* pbDirty) {
  return MethodOf<IQZGraphic3>(u"BufIsDirty", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbDirty, u"pbDirty");
    std::lock_guard lock(m_csSurface);
    if (!m_pBackBuffer) qz::ErrorItem(ctx, qz::stb::kMsgNoBackBuffer, E_FAIL, u"m_pBackBuffer == NULL").Throw();
    *pbDirty = m_bBufDirty ? 1 : 0;
  });
}

HRESULT QZGraphicBaseSTB::Flip() {
  return MethodOf<IQZGraphic3>(u"Flip", [&](const CQZMethodContext& ctx) {
    // Waits for a BufClear or BufCopyBits in progress, so a half-drawn buffer is not brought to
    // the front.
    std::lock_guard lock(m_csSurface);
    if (!m_pBackBuffer) qz::ErrorItem(ctx, qz::stb::kMsgNoBackBuffer, E_FAIL, u"m_pBackBuffer == NULL").Throw();
    // A null target takes the next buffer in the chain, and DDFLIP_WAIT makes the call wait until
    // the flip can be done. If it fails, the dirty flag stays set.
    const HRESULT hr = m_pSurface->Flip(nullptr, DDFLIP_WAIT);
    if (FAILED(hr)) RaiseKit(ctx, hr, u"IDirectDrawSurface::Flip");
    m_bBufDirty = false;
  });
}

// ---- the surface extension ------------------------------------------------------------------------------------

HRESULT QZGraphicBaseSTB::SetSurfaceDescExt(SurfaceExtDesc* pDesc) {
  CQZMethodContext ctx(GetObjectCLSID(), u"SetSurfaceDescExt");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pRurerSurfaceExt.Get(), u"m_pRurerSurfaceExt");
    qz::CheckPointer(ctx, pDesc, u"pDesc");
    // Both fields are written into the caller's record, overriding what it held: the surface, not
    // the caller, decides whether it is the primary.
    pDesc->bPrimary = m_bPrimary ? 1 : 0;
    pDesc->dwReserved8 = 0;
    HRESULT hr = m_pRurerSurfaceExt->SetSurfaceDescExt(pDesc);
    if (FAILED(hr)) RaiseKit(ctx, hr, u"ISTBTDDSurfaceExt::SetSurfaceDescExt");
    if (m_bPrimary) {
      hr = m_pRurerSurfaceExt->SuspendUpdates(0);
      if (FAILED(hr)) RaiseKit(ctx, hr, u"ISTBTDDSurfaceExt::SuspendUpdates");
    }
  });
}

HRESULT QZGraphicBaseSTB::GetSurfaceDescExt(SurfaceExtDesc* pDesc) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetSurfaceDescExt");
  return qz::FunctionFrame(ctx, [&] {
    // Tested before the lock; the extension is set and dropped by InternalCreate and ResetSurface,
    // which run while the surface is not shared.
    qz::CheckPointer(ctx, m_pRurerSurfaceExt.Get(), u"m_pRurerSurfaceExt");
    qz::CheckPointer(ctx, pDesc, u"pDesc");
    std::lock_guard lock(m_csSurfaceExt);
    const HRESULT hr = m_pRurerSurfaceExt->GetSurfaceDescEx(pDesc);
    if (FAILED(hr)) RaiseKit(ctx, hr, u"ISTBTDDSurfaceExt::GetSurfaceDescEx");
  });
}

// Starts the filter and polls until it reports done, so the call blocks its thread. m_csSurfaceExt
// is held throughout, which makes a second filter run or a GetSurfaceDescExt wait for this one to
// end.
HRESULT QZGraphicBaseSTB::FlickerFilter(LONG left, LONG top, LONG width, LONG height, DWORD options) {
  CQZMethodContext ctx(GetObjectCLSID(), u"FlickerFilter");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckPointer(ctx, m_pRurerSurfaceExt.Get(), u"m_pRurerSurfaceExt");
    std::lock_guard lock(m_csSurfaceExt);
    ISTBTDDSurfaceExt* ext = m_pRurerSurfaceExt.Get();
    // Throws when the stop itself fails, so that failure is then reported in place of the poll
    // error or timeout that led to it.
    auto stop = [&] {
      const HRESULT stopped = ext->StopFlickerFilter();
      if (FAILED(stopped))
        qz::ErrorItem(ctx, qz::kMsgSystemCall, stopped, u"StopFlickerFilter").Throw();
    };
    POINT point{left, top};
    SIZE size{width, height};
    const HRESULT started = ext->StartFlickerFilter(&point, &size, options);
    if (started != S_OK) {
      (void)ext->StopFlickerFilter();
      qz::ErrorItem(ctx, qz::kMsgSystemCall, started, u"StartFlickerFilter").Throw();
    }
    // A filter that fails or never reports done is stopped and reported: the caller's restart accounting
    // has to see it.
    DWORD done = 0;
    int polls = 0;
    // At most 25 polls with 10 ms of sleep after each unfinished one: the timeout comes after
    // roughly 250 ms, plus the time of the calls.
    while (done == 0 && polls < 25) {
      DWORD unused = 0;
      const HRESULT polled = ext->QueryFlickerFilterDone(&done, &unused);
      if (polled != S_OK) {
        stop();
        // Any answer but S_OK ends the run. A success code such as S_FALSE is turned into E_FAIL,
        // so the error does not carry a code that callers would read as success.
        qz::ErrorItem(ctx, qz::kMsgSystemCall, FAILED(polled) ? polled : E_FAIL, u"QueryFlickerFilterDone").Throw();
      }
      ++polls;
      if (done == 0) Sleep(10);
    }
    if (done == 0) {
      stop();
      qz::ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"FlickerFilter Timeout").Throw();
    }
    return S_OK;
  });
}

// ---- the readers-writer lock ------------------------------------------------------------------------------------

HRESULT QZGraphicBaseSTB::ReadLock() {
  std::lock_guard lock(m_hMutex);
  if (m_lReaders++ == 0) m_hSemaphore.acquire();
  return S_OK;
}

HRESULT QZGraphicBaseSTB::ReadUnlock() {
  // Each call must match a ReadLock: the step from 1 to 0 frees the semaphore. An extra call would
  // leave the count at -1, and the next ReadLock, not finding 0, would go in without the
  // semaphore.
  std::lock_guard lock(m_hMutex);
  if (m_lReaders-- == 1) m_hSemaphore.release();
  return S_OK;
}

HRESULT QZGraphicBaseSTB::WriteLock() {
  // A semaphore has no owning thread, so the last reader may release what another thread's first
  // reader took. For the same reason it does not nest: a thread that already holds the read or
  // write side blocks itself here. Writers wait until the reader count drops to zero.
  m_hSemaphore.acquire();
  return S_OK;
}

HRESULT QZGraphicBaseSTB::WriteUnlock() {
  // Must pair with a WriteLock; the binary semaphore may not be released beyond its single count.
  m_hSemaphore.release();
  return S_OK;
}

// ---- pixel access -----------------------------------------------------------------------------------------------

HRESULT QZGraphicBaseSTB::InternalGetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc, LONG backBuffer) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalGetBitsPtrLock");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, ppBits, u"ppBits");
    *ppBits = nullptr;
    qz::CheckPointer(ctx, pdwPitch, u"pdwPitch");
    *pdwPitch = 0;
    // Nothing is clipped here: on a surface 720 wide, a right edge of 721 is an error. Callers
    // that accept overhanging rectangles clip them first.
    if (rc.left < 0 || rc.top < 0 || rc.right > m_nWidth || rc.bottom > m_nHeight)
      RaiseRect(ctx, u"CheckRect", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, m_nWidth, m_nHeight);
    if (backBuffer == 1 && !m_pBackBuffer)
      qz::ErrorItem(ctx, qz::stb::kMsgNoBackBuffer, E_FAIL, u"m_pBackBuffer == NULL").Throw();
    IDirectDrawSurface* surface = BufferOf(backBuffer);
    qz::CheckPointer(ctx, surface, u"m_pSurface");
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(DDSURFACEDESC);
    const HRESULT hr = surface->Lock(&rc, &desc, DDLOCK_WAIT, nullptr);
    if (FAILED(hr)) RaiseKit(ctx, hr, u"IDirectDrawSurface::Lock");
    // The kit gives the pitch in bytes; callers step DWORD pointers. A pitch of 2880 bytes becomes
    // 720 pixels.
    const DWORD pitch = static_cast<DWORD>(desc.lPitch) / 4;
    *pdwPitch = pitch;
    *ppBits = static_cast<DWORD*>(desc.lpSurface) + static_cast<size_t>(rc.top) * pitch + rc.left;
  });
}

// pBits must be the pointer that the lock handed out; it is passed on to the kit's Unlock.
HRESULT QZGraphicBaseSTB::InternalGetBitsPtrUnlock(DWORD* pBits, LONG backBuffer) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetBitsPtrUnlock");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pBits != nullptr, u"pBits");
    if (backBuffer == 1 && !m_pBackBuffer)
      qz::ErrorItem(ctx, qz::stb::kMsgNoBackBuffer, E_FAIL, u"m_pBackBuffer == NULL").Throw();
    IDirectDrawSurface* surface = BufferOf(backBuffer);
    qz::CheckPointer(ctx, surface, u"m_pSurface");
    const HRESULT hr = surface->Unlock(pBits);
    if (FAILED(hr)) RaiseKit(ctx, hr, u"IDirectDrawSurface::Unlock");
  });
}

HRESULT QZGraphicBaseSTB::GetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) {
  return MethodOf<IQZGraphic2>(u"GetBitsPtrLock", [&](const CQZMethodContext& ctx) {
    {
      // All four edges are shifted under one hold of the lock, so a SetOrigin on another thread
      // cannot change the rectangle's size. The lock is let go before the kit's Lock, which may
      // wait.
      std::lock_guard lock(m_csOrigin);
      rc.left = qz::surface::WrapSub(rc.left, m_nOriginX);
      rc.right = qz::surface::WrapSub(rc.right, m_nOriginX);
      rc.top = qz::surface::WrapSub(rc.top, m_nOriginY);
      rc.bottom = qz::surface::WrapSub(rc.bottom, m_nOriginY);
    }
    qz::ChainIfFailed(InternalGetBitsPtrLock(ppBits, pdwPitch, rc, 0), ctx, u"InternalGetBitsPointerLock");
  });
}

HRESULT QZGraphicBaseSTB::GetBitsPtrUnlock(DWORD* pBits) {
  return MethodOf<IQZGraphic2>(u"GetBitsPtrUnlock", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(InternalGetBitsPtrUnlock(pBits, 0), ctx, u"InternalGetBitsPointerUnlock");
  });
}

// Reads one row, clipped to the surface, and reports how many pixels it wrote. With 720 columns, a
// read of 100 from column 700 yields 20; the rest of pBits is left untouched, so the caller must
// go by *pnCount.
HRESULT QZGraphicBaseSTB::GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) {
  return Method(u"GetBits", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pBits, u"pOutBits");
    qz::CheckParameter(ctx, pnCount != nullptr, u"pnCount");
    StageToSurface(nLeft, nTop);
    LONG left = nLeft, right = 0, width = nWidth;
    LONG top = nTop, bottom = 0, height = 1;
    if (!ClipSpan(left, right, width, m_nWidth, nullptr) || !ClipSpan(top, bottom, height, m_nHeight, nullptr))
      RaiseRect(ctx, u"Check Extents", nLeft, nTop, nWidth, 1, m_nWidth, m_nHeight);
    DWORD* bits = nullptr;
    DWORD pitch = 0;
    // Taken after StageToSurface has let m_csOrigin go, and held until the kit's Unlock is done.
    std::lock_guard pixels(m_csPixels);
    qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, RECT{left, top, right, bottom}, 0), ctx,
                      u"InternalGetBitsPtrLock");
    std::memcpy(pBits, bits, static_cast<size_t>(width) * sizeof(DWORD));
    *pnCount = width;
    qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits, 0), ctx, u"InternalGetBitsPtrUnlock");
  });
}

HRESULT QZGraphicBaseSTB::InternalClear(LONG left, LONG top, LONG width, LONG height, DWORD color, LONG backBuffer) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalClear");
  return qz::FunctionFrame(ctx, [&] {
    // Clipping works on copies, so the error can still name the rectangle as it was asked for.
    LONG x = left, right = 0, w = width;
    LONG y = top, bottom = 0, h = height;
    if (!ClipSpan(x, right, w, m_nWidth, nullptr) || !ClipSpan(y, bottom, h, m_nHeight, nullptr))
      RaiseRect(ctx, u"CheckRect", left, top, width, height, m_nWidth, m_nHeight);
    DWORD* bits = nullptr;
    DWORD pitch = 0;
    qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, RECT{x, y, right, bottom}, backBuffer), ctx,
                      u"InternalGetBitsPtrLock");
    // The colour is converted once and stored premultiplied by its alpha.
    const DWORD stored = qz::pixels::PremultiplyColorAlpha(color);
    DWORD* row = bits;
    // Rows advance by the pitch, not by w, because the clipped rectangle can be narrower than a
    // line of the surface.
    for (LONG j = 0; j < h; ++j, row += pitch)
      for (LONG i = 0; i < w; ++i) row[i] = stored;
    qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits, backBuffer), ctx, u"GetBitsPtrUnlock");
  });
}

HRESULT QZGraphicBaseSTB::Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) {
  return Method(u"Clear", [&](const CQZMethodContext& ctx) {
    StageToSurface(nLeft, nTop);
    qz::ChainIfFailed(InternalClear(nLeft, nTop, nWidth, nHeight, nColor, 0), ctx, u"InternalClear");
  });
}

HRESULT QZGraphicBaseSTB::BufClear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) {
  CQZMethodContext ctx(GetObjectCLSID(), u"BufClear");
  return qz::MethodFrame(ctx, [&] {
    // Held across both drawing and flag, so Flip and BufIsDirty see them together. A failed clear
    // throws before the flag is set.
    std::lock_guard lock(m_csSurface);
    StageToSurface(nLeft, nTop);
    qz::ChainIfFailed(InternalClear(nLeft, nTop, nWidth, nHeight, nColor, 1), ctx, u"InternalClear");
    m_bBufDirty = true;
  });
}

HRESULT QZGraphicBaseSTB::CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource,
                                   LONG nSrcLeft, LONG nSrcTop) {
  return Method(u"CopyBits", [&](const CQZMethodContext& ctx) {
    // Only the destination is converted here. nSrcLeft and nSrcTop are the source's own stage
    // coordinates and depend on the source's origin.
    StageToSurface(nLeft, nTop);
    qz::ChainIfFailed(InternalCopyBits(nLeft, nTop, nWidth, nHeight, pSource, nSrcLeft, nSrcTop, 0), ctx,
                      u"InternalCopyBits");
  });
}

HRESULT QZGraphicBaseSTB::BufCopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource,
                                      LONG nSrcLeft, LONG nSrcTop) {
  return MethodOf<IQZGraphic3>(u"BufCopyBits", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(m_csSurface);
    StageToSurface(nLeft, nTop);
    qz::ChainIfFailed(InternalCopyBits(nLeft, nTop, nWidth, nHeight, pSource, nSrcLeft, nSrcTop, 1), ctx,
                      u"InternalCopyBits");
    m_bBufDirty = true;
  });
}

HRESULT QZGraphicBaseSTB::InternalCopyBits(LONG left, LONG top, LONG width, LONG height, IQZGraphic* pSource,
                                           LONG srcLeft, LONG srcTop, LONG backBuffer) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCopyBits");
  return qz::FunctionFrame(ctx, [&] {
    // A source that answers IQZGraphic2 is copied through locked pixel pointers; one that does not
    // is read row by row through GetBits. A failing QueryInterface is therefore a choice of path
    // and not an error.
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    const RECT rc{left, top, qz::surface::WrapAdd(left, width), qz::surface::WrapAdd(top, height)};
    qz::ComPtr<IQZGraphic2> fast;
    if (SUCCEEDED(pSource->QueryInterface(&fast)) && fast) {
      qz::ChainIfFailed(InternalCopyBitsFast(rc, fast.Get(), srcLeft, srcTop, backBuffer), ctx,
                        u"InternalCopyBitsFast");
    } else {
      qz::ChainIfFailed(InternalCopyBitsByRows(rc, pSource, srcLeft, srcTop, backBuffer), ctx,
                        u"InternalCopyBits");
    }
  });
}

HRESULT QZGraphicBaseSTB::InternalCopyBitsByRows(RECT rc, IQZGraphic* pSource, LONG srcLeft, LONG srcTop,
                                                 LONG backBuffer) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCopyBits");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    LONG w = rc.right - rc.left, h = rc.bottom - rc.top;
    // Passing the source start lets it move along with a cut left or top edge: a copy to column
    // -10 starts 10 columns further into the source, so the visible pixels keep their place.
    if (!ClipSpan(rc.left, rc.right, w, m_nWidth, &srcLeft) || !ClipSpan(rc.top, rc.bottom, h, m_nHeight, &srcTop))
      RaiseRect(ctx, u"Check Extents", rc.left, rc.top, w, h, m_nWidth, m_nHeight);
    pSource->ReadLock();
    // Gives the source's read lock back on every way out, after the destination has been unlocked.
    struct ReadGuard {
      IQZGraphic* g;
      ~ReadGuard() { g->ReadUnlock(); }
    } guard{pSource};
    DWORD* bits = nullptr;
    DWORD pitch = 0;
    qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, rc, backBuffer), ctx, u"InternalGetBitsPtrLock");
    try {
      DWORD* row = bits;
      for (LONG j = 0; j < h; ++j, row += pitch) {
        LONG count = 0;
        const HRESULT hr = pSource->GetBits(srcLeft, qz::surface::WrapAdd(srcTop, j), w, row, &count);
        qz::ChainIfFailed(hr, pSource, ctx, u"Get Bits");
        // A source that delivers fewer pixels leaves the rest of the row zeroed rather than
        // showing old content: with w at 100 and 80 delivered, columns 80 to 99 become 0. A
        // negative count clears the whole row.
        for (LONG i = count < 0 ? 0 : count; i < w; ++i) row[i] = 0;
      }
    } catch (...) {
      // The surface must not stay locked after a failed row. Rows already copied remain; the
      // original error goes on to the caller.
      ReleaseKeepingError(ctx, u"InternalGetBitsPtrUnlock", [&] { return InternalGetBitsPtrUnlock(bits, backBuffer); });
      throw;
    }
    qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits, backBuffer), ctx, u"InternalGetBitsPtrUnlock");
  });
}

HRESULT QZGraphicBaseSTB::InternalCopyBitsFast(RECT rc, IQZGraphic2* pSource, LONG srcLeft, LONG srcTop,
                                               LONG backBuffer) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCopyBitsFast");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    LONG w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (!ClipSpan(rc.left, rc.right, w, m_nWidth, &srcLeft) || !ClipSpan(rc.top, rc.bottom, h, m_nHeight, &srcTop))
      RaiseRect(ctx, u"Check Destination Extents", rc.left, rc.top, w, h, m_nWidth, m_nHeight);
    LONG sw = 0, sh = 0, sx = 0, sy = 0;
    qz::ChainIfFailed(pSource->GetSize(&sw, &sh), pSource, ctx, u"Get source graphic's size");
    qz::ChainIfFailed(pSource->GetOrigin(&sx, &sy), pSource, ctx, u"Get source graphic's size");
    // Source position in its surface coordinates, for clipping against its size. With a source
    // origin of 100, srcLeft 90 and w 40, the span is -10 to 30; clipping leaves 0 to 30, spanW
    // 30.
    RECT src{qz::surface::WrapSub(srcLeft, sx), qz::surface::WrapSub(srcTop, sy), 0, 0};
    src.right = qz::surface::WrapAdd(src.left, w);
    src.bottom = qz::surface::WrapAdd(src.top, h);
    LONG spanW = w, spanH = h;
    if (!ClipSpan(src.left, src.right, spanW, sw, nullptr) || !ClipSpan(src.top, src.bottom, spanH, sh, nullptr))
      RaiseRect(ctx, u"Check Source Extents", src.left, src.top, spanW, spanH, sw, sh);
    // The origin is added back because GetBitsPtrLock takes stage coordinates: the span 0 to 30
    // becomes 100 to 130.
    const RECT stage{qz::surface::WrapAdd(src.left, sx), qz::surface::WrapAdd(src.top, sy),
                     qz::surface::WrapAdd(src.right, sx), qz::surface::WrapAdd(src.bottom, sy)};
    // The copied block starts at the destination's clipped corner.
    const RECT dst{rc.left, rc.top, rc.left + spanW, rc.top + spanH};
    DWORD* from = nullptr;
    DWORD fromPitch = 0;
    qz::ChainIfFailed(pSource->GetBitsPtrLock(&from, &fromPitch, stage), pSource, ctx, u"Source GetBitsPtrLock");
    DWORD* to = nullptr;
    DWORD toPitch = 0;
    const HRESULT locked = InternalGetBitsPtrLock(&to, &toPitch, dst, backBuffer);
    if (FAILED(locked)) {
      // The error is raised inside the try so that it is recorded before the source is unlocked;
      // that unlock must happen here, as nothing else would release the source.
      try {
        qz::ChainIfFailed(locked, ctx, u"Dest GetBitsPtrLock");
      } catch (...) {
        ReleaseKeepingError(ctx, u"Source GetBitsPtrUnlock", [&] { return pSource->GetBitsPtrUnlock(from); });
        throw;
      }
    }
    const DWORD* s = from;
    DWORD* d = to;
    // Each side steps by its own pitch, since the two surfaces can have different line lengths.
    for (LONG j = 0; j < spanH; ++j, s += fromPitch, d += toPitch)
      std::memcpy(d, s, static_cast<size_t>(spanW) * sizeof(DWORD));
    // Both unlocks run before either result is checked; a failing source unlock would otherwise
    // leave the destination locked. If both fail, the source's error is the one reported.
    const HRESULT sourceUnlocked = pSource->GetBitsPtrUnlock(from);
    const HRESULT destUnlocked = InternalGetBitsPtrUnlock(to, backBuffer);
    qz::ChainIfFailed(sourceUnlocked, pSource, ctx, u"Source GetBitsPtrUnlock");
    qz::ChainIfFailed(destUnlocked, ctx, u"InternalGetBitsPtrUnlock");
  });
}
