// CoQZDX7GraphicsCard (Halvora.QZDX7GraphicsCard): the full-screen stage device. All drawing goes into one
// system-memory target surface (TargetSurfaceWidth x TargetSurfaceHeight, 32-bit RGB); the card itself is a
// surface over the whole target (QZDX7GraphicBase), and every local or global surface it hands out
// (CoQZDX7Graphic) is a rectangle of the same target. Every drawing is shown by copying the whole target to
// the back buffer of a full-screen flipping chain (DisplayModeWidth x DisplayModeHeight x 32, exclusive mode,
// owned by the card window) and flipping.
//
// Start-up (Initialize) reads the device key, finds the primary display device, checks its capabilities and
// mode, makes the card window, the display mode, the primary chain and the target, and builds the global
// surfaces under the key's Surfaces sub-key, each registered by name in the diagnostics registry the card
// aggregates (the one named "global", in any letter case, is the frame buffer). Activation of the card
// window repairs exclusive mode and the primary chain and shows the stage again.
//
// Stacking: a surface lies in front of another when its stacking key (target area - its area, 32-bit,
// compared unsigned) is larger, or, for equal keys, when it was handed out earlier: a surface handed out
// while another of its size is on show (the same actor of an act cued ahead of its air time) stays behind it
// until that one is given back, instead of hiding it. Each surface's clip list is its rectangle, cut to the
// target, without the rectangles of the surfaces in front of it; the lists are recomputed after every change
// of size or origin, of visibility, and after a surface is given back. A hidden surface (IQZShowHide of a
// local surface) has an empty list and lies in front of nothing.
//
// Locks, in the order they may be taken:
//   1. the clip delivery lock: PropertyChanged and ReleaseIQZGraphicObject hold it from before they read a
//      surface until the new clip lists are delivered, so deliveries arrive in the order they were computed;
//   2. the card lock (the object lock): the graphic table, the display objects (DirectDraw, the primary
//      chain, the target), the presentation, activation recovery and Destroy. The clip lists are computed
//      under it and delivered (SetClipList, which takes a surface's graphic lock) only after it is let go;
//   3. a surface's graphic lock (qzdx7graphicbase.h), never held while the card is called.
// The presentation keeps the card lock while it waits for a busy target; that is safe because no thread that
// holds a pointer lock on the target waits for the card lock.
#pragma once

#include "cardwindow.h"
#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "ddraw/ddraw.h"
#include "devicelink.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzdx7graphicbase.h"
#include "idl/halvoracategories.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>


// The interfaces whose failures leave error info, the aggregated diagnostics registry's included.
using CoQZDX7GraphicsCardErrorInfo = qz::SupportsErrorInfo<IQZDevice, IQZGraphic, IQZGraphic2, IQZDX7GraphicNotify,
                                                           IQZGraphicRetriever, IQZVideoCard, IQZDiagnostics>;

class CoQZDX7GraphicsCard
    : public qz::ComClass<CoQZDX7GraphicsCard, IQZDX7GraphicNotify, IQZDevice, QZDX7GraphicBase, IQZGraphicRetriever,
                          IQZVideoCard, CoQZDX7GraphicsCardErrorInfo, qz::FreeThreadedMarshaler>,
      public qz::dx7::CardWindow,
      public qz::ClassMethods<CoQZDX7GraphicsCard, IQZVideoCard> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZDX7GraphicsCard, IQZVideoCard>::Method;
  using qz::ClassMethods<CoQZDX7GraphicsCard, IQZVideoCard>::MethodOf;

  using Base = qz::ComClass<CoQZDX7GraphicsCard, IQZDX7GraphicNotify, IQZDevice, QZDX7GraphicBase,
                            IQZGraphicRetriever, IQZVideoCard, CoQZDX7GraphicsCardErrorInfo, qz::FreeThreadedMarshaler>;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDX7GraphicsCard,
      .progid = u"Halvora.QZDX7GraphicsCard",
      .description = u"QZDX7GraphicsCard Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
      .aggregatable = false,
      .app_id = APPID_QZDX7GraphicsCard,
      .app_name = u"QZDX7GraphicsCard",
  };

  HRESULT FinalConstruct();
  void FinalRelease();
  // Every interface the card and its policies do not answer, from the aggregated diagnostics registry
  // (IQZDiagnostics among them).
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  // IQZDestroy is reached through IQZDevice only.
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  using IQZDX7GraphicNotify::QueryInterface;

  // ---- IQZDX7GraphicNotify (from the surfaces) -------------------------------------------------------------
  // Shows the whole target: S_OK, or S_FALSE when there is no primary chain or it is lost.
  HRESULT ContentChanged(IQZGraphic* pGraphic) override;
  // Records the surface's rectangle and stacking key and recomputes every clip list; S_OK for a surface the
  // card did not hand out.
  HRESULT PropertyChanged(IQZGraphic* pGraphic) override;
  // Takes a hidden surface out of the stacking (it paints nothing and covers nothing; what it showed gets the
  // fill colour and is presented) or puts a shown one back; recomputes every clip list. S_OK for a surface the
  // card did not hand out.
  HRESULT VisibilityChanged(IQZGraphic* pGraphic, BOOL fShown) override;

  // ---- IQZDevice ----------------------------------------------------------------------------------------------
  HRESULT Destroy() override;
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override { return S_OK; }
  HRESULT DisConnect() override { return S_OK; }

  // ---- IQZGraphicRetriever --------------------------------------------------------------------------------------
  HRESULT GetIQZGraphicObject(IQZGraphic** pIQZGraphic) override;
  HRESULT ReleaseIQZGraphicObject(IQZGraphic* graphic) override;

  // ---- IQZVideoCard -------------------------------------------------------------------------------------------
  HRESULT GetNumberOfVideoWindows(LONG* pRetVal) override;
  HRESULT PutFrameBuffer(IQZGraphic* pGraphic) override;
  HRESULT GetFrameBuffer(REFIID riid, void** ppv) override;
  HRESULT GetVideoWindow(LONG lIndex, REFIID riid, void** ppv) override;

  // ---- IQZGraphic: the card's own surface covers the whole target and is sized by Initialize ------------------
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZDX7GraphicsCard; }

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  // A surface handed out: the table's reference and its placement.
  struct Placement {
    qz::ComPtr<IQZGraphic> graphic;
    RECT rect{};        // target coordinates; empty until the surface reports its size and origin
    DWORD key = 0;      // stacking key
    uint64_t order = 0; // when it was handed out: for equal keys the earlier one is in front
    bool hidden = false; // hidden: no clip list of its own, and in front of nothing
  };
  // A clip list computed under the card lock, delivered after it.
  struct ClipDelivery {
    qz::ComPtr<IQZGraphicClip> clip;
    std::vector<RECT> rects;
  };

  // ---- start-up steps (Initialize) -------------------------------------------------------------------------
  void ReadConfiguration(const CQZMethodContext& ctx);
  void FindPrimaryDevice(const CQZMethodContext& ctx);
  void CheckCapabilities(const CQZMethodContext& ctx);
  // The 32-bit RGB format of the display mode and the target.
  DDPIXELFORMAT PixelFormat() const;
  void CheckDisplayMode(const CQZMethodContext& ctx);
  void MakeWindow(const CQZMethodContext& ctx);
  void StartFrameFiles();
  void StopFrameFiles();
  // The display objects; the card lock is held by the caller once the card is shared.
  HRESULT InitDisplayMode();
  HRESULT InitPrimarySurface();
  HRESULT InitOffscreenSurface();
  HRESULT ColorFillSurfaces();
  HRESULT CreateGlobalSurfaces();

  // ---- clipping ------------------------------------------------------------------------------------------------
  // Computes every clip list under the card lock that `held` holds, lets the lock go and delivers them.
  HRESULT UpdateClippingRegions(std::unique_lock<std::recursive_mutex>& held);
  void ComputeClipLists(const CQZMethodContext& ctx, std::vector<ClipDelivery>& lists);
  std::vector<RECT> VisibleRects(const CQZMethodContext& ctx, const IQZGraphic* pointer, const Placement& entry) const;
  HRESULT FillUncovered(const std::vector<RECT>& rects);

  // ---- window messages --------------------------------------------------------------------------------------
  LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
  LRESULT OnClose(WPARAM wParam, LPARAM lParam);
  LRESULT OnNothing(WPARAM wParam, LPARAM lParam);
  LRESULT OnParkCursor(WPARAM wParam, LPARAM lParam);
  void ReleaseDisplayObjects();

  // Set by FinalConstruct.
  qz::ComPtr<IUnknown> m_pDiagnostics;       // the aggregated diagnostics registry (inner unknown)
  qz::ComPtr<QZDX7DeviceLink> m_pLink;       // the sink the surfaces hold

  // Written by Initialize before the card is shared; read-only after.
  qz::ComPtr<IUnknown> m_pHalvora;           // the engine root
  std::u16string m_strRegistryKey;
  std::u16string m_strWindowTitle = u"Halvora";
  bool m_bInitializeCalled = false;
  bool m_bPrimaryFound = false;
  bool m_bModeFound = false;
  DWORD m_dwDisplayWidth = 640;
  DWORD m_dwDisplayHeight = 480;
  DWORD m_dwPixelDepth = 32;
  DWORD m_dwRedMask = 0xFF0000;
  DWORD m_dwGreenMask = 0xFF00;
  DWORD m_dwBlueMask = 0xFF;
  DWORD m_dwInitialFillColor = 0x000F0F0F;
  DWORD m_dwTargetWidth = 640;
  DWORD m_dwTargetHeight = 480;
  bool m_bTargetTransferFixed = false;
  bool m_bHideCursorDisabled = false;
  HICON m_hIconBig = nullptr;                 // destroyed with the window
  HICON m_hIconSmall = nullptr;

  // Guarded by the card lock.
  qz::ComPtr<IDirectDraw7> m_pDirectDraw;
  qz::ComPtr<IDirectDrawSurface7> m_pPrimary;   // the flipping primary with one back buffer
  qz::ComPtr<IDirectDrawSurface7> m_pTarget;    // the target surface the surfaces draw into
  std::map<IQZGraphic*, Placement> m_graphics;  // the graphic table
  uint64_t m_nextOrder = 0;

  std::mutex m_csFrameBuffer;
  qz::ComPtr<IQZGraphic> m_pFrameBuffer;  // the global surface "global"; guarded by m_csFrameBuffer

  std::mutex m_csClipDelivery;  // the clip delivery lock
};
