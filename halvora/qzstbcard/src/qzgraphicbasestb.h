// QZGraphicBaseSTB: a surface of the Rurer card as IQZGraphic, IQZGraphic2 and IQZGraphic3. The pixels live in
// the board kit: the base creates a DirectDraw-emulation surface on the card's RGB side (the card's primary
// surface, or an overlay), with an optional chain of back buffers, binds the kit's surface extension to it and
// reaches its pixels only through the kit's Lock and Unlock. The card device (its own surface is the primary,
// the frame buffer) and the overlay surface derive from it.
//
// Coordinates: public operations take stage coordinates and subtract the origin; the Internal operations take
// surface coordinates. Copies clip as the memory surfaces' copies do: a source rectangle reaching left of or
// above its surface loses those pixels and the rest lands at the destination's clipped corner.
//
// Locks (none is held while another of them is taken, except m_csOrigin inside m_csSurface):
//   m_csSurface     back-buffer drawing (BufClear, BufCopyBits), Flip and BufIsDirty;
//   m_csOrigin      the origin and every stage-to-surface conversion;
//   m_csSurfaceExt  the calls into the surface extension (AssignSurface, GetSurfaceDescExt, FlickerFilter).
// Front-buffer pixel access is serialised by the kit's own lock. The readers-writer lock is the callers'; the
// base's own operations never take it. Create and ResetSurface run before and after the surface is shared.
#pragma once

#include "base/types.h"
#include "com/unknown.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora/stbcard.h"
#include "stbkit/stbkit.h"

#include <mutex>
#include <semaphore>

class QZGraphicBaseSTB;

// Lets qz::ComClass answer IQZGraphic3, and through it IQZGraphic2 and IQZGraphic, with the base.
template <>
struct qz_interface_traits<QZGraphicBaseSTB> {
  static constexpr const IID& iid = IID_IQZGraphic3;
  using base = IQZGraphic2;
};

class QZGraphicBaseSTB : public IQZGraphic3, public qz::ObjectMethods<QZGraphicBaseSTB, IQZGraphic> {
 public:
  QZGraphicBaseSTB() = default;
  virtual ~QZGraphicBaseSTB();
  QZGraphicBaseSTB(const QZGraphicBaseSTB&) = delete;
  QZGraphicBaseSTB& operator=(const QZGraphicBaseSTB&) = delete;

  // ---- IQZGraphic ------------------------------------------------------------------------------------------
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) override;
  HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override;
  HRESULT CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource, LONG nSrcLeft,
                   LONG nSrcTop) override;
  HRESULT GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) override;
  HRESULT GetSize(LONG* pnWidth, LONG* pnHeight) override;
  HRESULT SetOrigin(LONG nX, LONG nY) override;
  HRESULT GetOrigin(LONG* pnX, LONG* pnY) override;
  // The pixels are the kit's: always E_NOTIMPL with a null pointer.
  HRESULT GetBitsPtr(DWORD** ppBits) override;
  HRESULT ReadLock() override;
  HRESULT ReadUnlock() override;
  HRESULT WriteLock() override;
  HRESULT WriteUnlock() override;

  // ---- IQZGraphic2 -----------------------------------------------------------------------------------------
  // Locks rc (stage coordinates), which must lie on the surface: its top-left pixel and the pitch in pixels.
  HRESULT GetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) override;
  HRESULT GetBitsPtrUnlock(DWORD* pBits) override;

  // ---- IQZGraphic3 -----------------------------------------------------------------------------------------
  HRESULT CreateBuffered(LONG nWidth, LONG nHeight, LONG lBufCount, DWORD* pUserBits) override;
  HRESULT GetBufCount(LONG* plBufCount) override;
  HRESULT BufClear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override;
  HRESULT BufCopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource, LONG nSrcLeft,
                      LONG nSrcTop) override;
  HRESULT BufIsDirty(LONG* pbDirty) override;
  HRESULT Flip() override;

  // ---- class operations ------------------------------------------------------------------------------------
  // The concrete class's CLSID, named in every method context.
  virtual const CLSID& GetObjectCLSID() const = 0;
  // Releases the kit surfaces, the extension and the card, and zeroes size, origin and flags.
  virtual void ResetSurface();

  // Creates the surface: the card's primary when no card is set yet (the object is then the card), else an
  // overlay of width x height; n back buffers, fewer when the kit refuses them.
  HRESULT InternalCreate(LONG width, LONG height, LONG n);
  // Applies a record through the extension (bPrimary and dwReserved8 set from the surface).
  HRESULT SetSurfaceDescExt(SurfaceExtDesc* pDesc);
  // The extension's current record into a record the caller zeroed and sized.
  HRESULT GetSurfaceDescExt(SurfaceExtDesc* pDesc);
  // Runs the kit's flicker filter once over a rectangle in surface coordinates.
  HRESULT FlickerFilter(LONG left, LONG top, LONG width, LONG height, DWORD options);

  // Pixel access in surface coordinates; backBuffer 1 works on the first back buffer.
  HRESULT InternalGetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc, LONG backBuffer);
  HRESULT InternalGetBitsPtrUnlock(DWORD* pBits, LONG backBuffer);
  HRESULT InternalClear(LONG left, LONG top, LONG width, LONG height, DWORD color, LONG backBuffer);
  HRESULT InternalCopyBits(LONG left, LONG top, LONG width, LONG height, IQZGraphic* pSource, LONG srcLeft,
                           LONG srcTop, LONG backBuffer);

 protected:
  void StageToSurface(LONG& x, LONG& y);

  // Set by InternalCreate and ResetSurface, which run while the surface is not shared; read without a lock.
  LONG m_nWidth = 0;
  LONG m_nHeight = 0;
  bool m_bPrimary = false;
  LONG m_lBufCount = 0;
  qz::ComPtr<IDirectDrawSurface> m_pSurface;         // the front buffer, or the only buffer
  qz::ComPtr<IDirectDrawSurface> m_pBackBuffer;      // the first back buffer; null for a single buffer
  qz::ComPtr<IDirectDrawSurface> m_pPrimarySurface;  // the card's primary, an overlay's destination
  qz::ComPtr<IQZSTBCard> m_pSTBCard;                 // the card the surface lives on
  qz::ComPtr<ISTBTDDSurfaceExt> m_pRurerSurfaceExt;  // the kit's extension bound to m_pSurface
  // Held while GetBits copies a row out and while the fader's thread steps pixels, so a reader never meets a
  // row half stepped. Nothing else is called while it is held but the kit's Lock and Unlock.
  std::mutex m_csPixels;

 private:
  HRESULT InternalCopyBitsByRows(RECT rc, IQZGraphic* pSource, LONG srcLeft, LONG srcTop, LONG backBuffer);
  HRESULT InternalCopyBitsFast(RECT rc, IQZGraphic2* pSource, LONG srcLeft, LONG srcTop, LONG backBuffer);
  IDirectDrawSurface* BufferOf(LONG backBuffer) const {
    return backBuffer == 1 ? m_pBackBuffer.Get() : m_pSurface.Get();
  }

  std::recursive_mutex m_csSurface;
  std::mutex m_csOrigin;
  std::recursive_mutex m_csSurfaceExt;
  LONG m_nOriginX = 0;  // guarded by m_csOrigin
  LONG m_nOriginY = 0;  // guarded by m_csOrigin
  bool m_bBufDirty = false;  // guarded by m_csSurface

  // The callers' readers-writer lock: the first reader takes the semaphore, the last gives it back.
  std::mutex m_hMutex;
  LONG m_lReaders = 0;  // guarded by m_hMutex
  std::binary_semaphore m_hSemaphore{1};
};
