// QZGraphicBase: the surface contract (IQZGraphic, IQZGraphic2) for surfaces whose pixels lie in memory any
// thread of the process can address. The memory surface, the image-file surfaces and the off-screen buffers
// are built on it; a concrete surface supplies its class identity and the making of its pixel memory, and
// lists the base among its interfaces (qz::ComClass answers IQZGraphic and IQZGraphic2 through it):
//
//   class CoQZThing : public qz::ComClass<CoQZThing, QZGraphicBase, ...> {
//     const CLSID& GetObjectCLSID() const override;
//     HRESULT InternalCreate(LONG nWidth, LONG nHeight) override;   // sets m_pBits
//   };
//
// The base's frames name the concrete class through GetObjectCLSID (qz::ObjectMethods); a surface with frames
// of its own beside them (qz::ClassMethods) says which Method it means with a using-declaration.
//
// Coordinates: every interface operation takes stage coordinates and subtracts the origin (the stage
// position of pixel (0, 0)); the Internal operations work in surface coordinates. Pixel (x, y) is
// m_pBits[y * pitch + x]. Rectangles outside the surface are cut down to the part inside it.
//
// Locks:
//   - the object lock guards the size and the origin (GetSize, SetOrigin, GetOrigin);
//   - the readers-writer lock (reader mutex, reader count, one-slot write semaphore) guards the pixels:
//     GetBits, Clear, CopyBits and the pointer lock take it exclusively. It is not re-entrant: a thread that
//     holds it must not call another locking operation of the same surface. A copy between two surfaces
//     takes both locks in the order of the objects' identities (the lower IUnknown address first), whatever
//     the direction of the copy; a copy of a surface onto itself takes the lock once. A view has a lock of its
//     own.
#pragma once

#include "base/types.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "kernel/handle.h"
#include "kernel/criticalsection.h"
#include "com/unknown.h"

#include <atomic>

class QZGraphicBase;

// Lets qz::ComClass answer IQZGraphic2, and through it IQZGraphic, with the base.
template <>
struct qz_interface_traits<QZGraphicBase> {
  static constexpr const IID& iid = IID_IQZGraphic2;
  using base = IQZGraphic;
};

class QZGraphicBase : public IQZGraphic2, public qz::ObjectMethods<QZGraphicBase, IQZGraphic> {
 public:
  QZGraphicBase();
  virtual ~QZGraphicBase();
  QZGraphicBase(const QZGraphicBase&) = delete;
  QZGraphicBase& operator=(const QZGraphicBase&) = delete;

  // ---- IQZGraphic ------------------------------------------------------------------------------------------
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) override;
  HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override;
  HRESULT CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource, LONG nSrcLeft,
                   LONG nSrcTop) override;
  HRESULT GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) override;
  HRESULT GetSize(LONG* pnWidth, LONG* pnHeight) override;
  HRESULT SetOrigin(LONG nX, LONG nY) override;
  HRESULT GetOrigin(LONG* pnX, LONG* pnY) override;
  HRESULT GetBitsPtr(DWORD** ppBits) override;
  HRESULT ReadLock() override;
  HRESULT ReadUnlock() override;
  HRESULT WriteLock() override;
  HRESULT WriteUnlock() override;

  // ---- IQZGraphic2 -----------------------------------------------------------------------------------------
  HRESULT GetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) override;
  HRESULT GetBitsPtrUnlock(DWORD* pBits) override;

  // ---- hooks of the concrete surface -----------------------------------------------------------------------
  // The class identifier named in every method context.
  virtual const CLSID& GetObjectCLSID() const = 0;
  // Makes the surface's own pixel memory for Create and sets m_pBits (and the pitch, when it differs from the
  // width).
  virtual HRESULT InternalCreate(LONG nWidth, LONG nHeight) = 0;
  // Takes the exclusive lock and hands out the first pixel of the rectangle (surface coordinates) and the
  // pitch in pixels; a rectangle reaching outside the surface fails with "CheckRect" and takes no lock. A
  // surface in device memory replaces both hooks, keeping this contract.
  virtual HRESULT InternalGetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, LONG left, LONG top, LONG right,
                                         LONG bottom);
  // Releases what InternalGetBitsPtrLock took.
  virtual HRESULT InternalGetBitsPtrUnlock(DWORD* pBits);

  // ---- rectangle operations ------------------------------------------------------------------------------
  // Clips one axis to [0, limit): a start below 0 shortens the length (and moves *sourceOffset by as much);
  // a span reaching past limit is cut at limit. end = start + length. True when something is left.
  static bool ClipSpan(LONG& start, LONG& end, LONG& length, LONG limit, LONG* sourceOffset);

 protected:
  // Makes this (empty) surface a view of someone else's pixels; takes a reference on pOwner, which it keeps
  // alive. The origin is left alone.
  HRESULT CreateView(LONG nWidth, LONG nHeight, LONG nPitch, DWORD* pBits, IUnknown* pOwner);

  // Fills the clipped rectangle with the premultiplied colour, under the exclusive lock.
  HRESULT InternalClear(LONG left, LONG top, LONG width, LONG height, DWORD color);
  // Copies into the rectangle (surface coordinates) from pSource at (srcLeft, srcTop) in the source's stage
  // coordinates; direct memory copy for a source answering IQZGraphic2, row by row through GetBits otherwise.
  HRESULT InternalCopyBits(LONG left, LONG top, LONG width, LONG height, IQZGraphic* pSource, LONG srcLeft,
                           LONG srcTop);

  void StageToSurfaceRect(RECT& rc) const;
  void SurfaceToStageRect(RECT& rc) const;
  // Cuts rc (with its lengths in size) down to the surface, moving the source position by what is cut at the
  // left and top; false when nothing is left.
  bool ClipRectToSurface(RECT& rc, SIZE& size, LONG* sourceX, LONG* sourceY) const;
  // The same on a left, top, width and height held in place; right and bottom go to the outputs.
  bool ClipExtentToSurface(LONG& left, LONG& top, LONG& width, LONG& height, LONG* right, LONG* bottom) const;

  // The origin, read under the object lock.
  POINT Origin() const;
  // The surface's own identity (its controlling IUnknown), which orders the locks of a copy.
  IUnknown* Identity();

  // Set by Create, InternalCreate and CreateView before the surface is shared; read without a lock after.
  DWORD* m_pBits = nullptr;
  bool m_bUserBits = false;  // the pixel memory belongs to a caller or to the view's parent
  LONG m_nWidth = 0;         // writes under m_csObject
  LONG m_nHeight = 0;        // writes under m_csObject
  LONG m_nPitch = 0;
  // True while every pixel is still the 0 a fresh zero-filled section came with (set by InternalCreate): no
  // writer has been let at the pixels since. Anything that hands out the pixels or the write lock (WriteLock,
  // GetBitsPtr, a device context, a view) clears it first, so a Clear to 0 has nothing to write while it holds.
  // Atomic: Clear reads it before taking the lock.
  std::atomic<bool> pixels_blank_{false};

 private:
  HRESULT InternalCopyBitsFast(RECT rc, IQZGraphic2* pSource, LONG srcLeft, LONG srcTop);
  HRESULT InternalCopyBitsByRows(RECT rc, IQZGraphic* pSource, LONG srcLeft, LONG srcTop);

  mutable CRITICAL_SECTION m_csObject;
  LONG m_nOriginX = 0;  // guarded by m_csObject
  LONG m_nOriginY = 0;  // guarded by m_csObject
  LONG m_lReaders = 0;  // guarded by m_hReaderMutex
  HANDLE m_hReaderMutex = nullptr;
  HANDLE m_hWriteSemaphore = nullptr;
  qz::ComPtr<IUnknown> m_pOwner;  // a view's parent; set by CreateView before the view is shared
};
