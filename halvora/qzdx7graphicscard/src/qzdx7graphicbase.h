// QZDX7GraphicBase: the surface contract (IQZGraphic, IQZGraphic2) over a rectangle of the stage device's
// target surface, a system-memory display surface that every surface of one device shares. The device object
// and its surface graphics (CoQZDX7Graphic) are built on it; the concrete class supplies its identity and
// answers IQZGraphicClip with SetClipList.
//
// A surface owns no pixels: it is the rectangle of the target that starts at its origin (stage coordinates,
// which are the target's) and has its size. Create clamps the size to the target. Drawing (Clear, CopyBits)
// paints only inside the surface's clip list, the parts that no surface in front of it covers, and inside the
// target; afterwards the surface tells its device ContentChanged, and after a change of size or origin
// PropertyChanged. Pixels are reached only through the pointer lock (GetBitsPtrLock / GetBitsPtrUnlock), a
// lock of a rectangle of the target; GetBits, GetBitsPtr and the readers-writer operations are not offered.
//
// Clip list: until the device first sends one, a surface is unclipped (it paints its whole rectangle). Once
// a list has been set, it is what the surface may paint, and a list of no rectangles means nothing is
// visible.
//
// Locks, in the order they may be taken:
//   - the graphic lock (re-entrant) guards the clip list and serialises drawing: Clear and CopyBits hold it
//     while they paint, SetOrigin while it moves the surface, SetClipList while it replaces the list. It is
//     never held while the device is called, so a surface never waits for the device while the device waits
//     for it;
//   - the state lock, a leaf, guards the binding (target surface, device), the size, the origin and the
//     pointer locks held; it is only held to read or write them.
// A thread holding a pointer lock must release it before it calls anything that reaches the device (Create,
// SetOrigin, Clear, CopyBits of any surface): the device's presentation waits while the target is locked.
#pragma once

#include "com/unknown.h"
#include "ddraw/ddraw.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <mutex>
#include <vector>

class QZDX7GraphicBase;

// Lets qz::ComClass answer IQZGraphic2, and through it IQZGraphic, with the base.
template <>
struct qz_interface_traits<QZDX7GraphicBase> {
  static constexpr const IID& iid = IID_IQZGraphic2;
  using base = IQZGraphic;
};

class QZDX7GraphicBase : public IQZGraphic2, public qz::ObjectMethods<QZDX7GraphicBase, IQZGraphic> {
 public:
  QZDX7GraphicBase() = default;
  virtual ~QZDX7GraphicBase() = default;
  QZDX7GraphicBase(const QZDX7GraphicBase&) = delete;
  QZDX7GraphicBase& operator=(const QZDX7GraphicBase&) = delete;

  // ---- IQZGraphic ------------------------------------------------------------------------------------------
  // Sizes the surface (pUserBits must be null), clamped to the target with a logged warning.
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) override;
  HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override;
  // Copies from a source that answers IQZGraphic2, pixels unchanged.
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
  // Locks rc (stage coordinates), which must lie inside the surface and the target: the address of its
  // top-left pixel and the target's pitch in pixels.
  HRESULT GetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) override;
  // Releases the pointer lock whose address GetBitsPtrLock handed out.
  HRESULT GetBitsPtrUnlock(DWORD* pBits) override;

  // ---- the IQZGraphicClip operation (the concrete class answers the interface with it) --------------------
  // Replaces the clip list with a copy of nCount rectangles (stage coordinates); sends nothing.
  HRESULT SetClipList(DWORD nCount, RECT* pRects);

  // ---- binding ------------------------------------------------------------------------------------------------
  // Binds the surface to its device's notification sink and to the target surface, replacing any earlier
  // binding. The device calls it before anything else.
  HRESULT PreCreate(IQZDX7GraphicNotify* pDevice, IDirectDrawSurface7* pSurface);

  // The class identifier named in every method context.
  virtual const CLSID& GetObjectCLSID() const = 0;

 protected:
  // The surface's IQZGraphic, the pointer its device knows it by.
  IQZGraphic* Self() { return static_cast<IQZGraphic*>(this); }
  // The target surface bound by PreCreate (null before).
  qz::ComPtr<IDirectDrawSurface7> BoundSurface() const;
  // The device bound by PreCreate (null before).
  qz::ComPtr<IQZDX7GraphicNotify> Device() const;

 private:
  struct Binding {
    qz::ComPtr<IDirectDrawSurface7> surface;
    qz::ComPtr<IQZDX7GraphicNotify> device;
  };
  // A pointer lock in force: the address handed out and the rectangle of the target it locks.
  struct PointerLock {
    DWORD* bits;
    RECT rect;
  };

  // Fills rc (surface coordinates), clipped to the surface and the target, with the premultiplied colour.
  HRESULT InternalClear(RECT rc, DWORD color);
  // Copies into rc (surface coordinates) from pSource at (srcX, srcY), the source's stage coordinates.
  HRESULT InternalCopyBits(RECT rc, IQZGraphic2* pSource, LONG srcX, LONG srcY);
  // The pointer lock on a rectangle in surface coordinates.
  HRESULT InternalGetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc);
  HRESULT InternalGetBitsPtrUnlock(DWORD* pBits);

  // Paints each visible piece of r (stage coordinates) with paint(piece), under the graphic lock.
  template <class Paint>
  void ForEachVisiblePiece(const RECT& r, Paint&& paint);

  Binding Bound() const;
  POINT Origin() const;
  SIZE Size() const;
  SIZE TargetSize() const;
  void StageToSurfaceRect(RECT& rc) const;
  // Cuts rc (with its extent in size) down to width x height, moving the source position by what is cut at
  // the left and top; false when nothing is left.
  static bool ClipRect(RECT& rc, SIZE& size, LONG width, LONG height, LONG* sourceX, LONG* sourceY);

  mutable std::recursive_mutex m_csGraphic;  // the graphic lock
  std::vector<RECT> m_clipList;               // guarded by m_csGraphic
  bool m_bClipListSet = false;                // guarded by m_csGraphic

  mutable std::mutex m_csState;               // the state lock (a leaf)
  Binding m_binding;                          // guarded by m_csState
  LONG m_nOriginX = 0;                        // guarded by m_csState; written under m_csGraphic too
  LONG m_nOriginY = 0;                        // guarded by m_csState; written under m_csGraphic too
  LONG m_nWidth = 0;                          // guarded by m_csState
  LONG m_nHeight = 0;                         // guarded by m_csState
  LONG m_nTargetWidth = 0;                    // guarded by m_csState; the target's size, read by Create
  LONG m_nTargetHeight = 0;                   // guarded by m_csState
  std::vector<PointerLock> m_pointerLocks;    // guarded by m_csState
};
