// The Rurer broadcast card (deliverable QZSTBCard, type library QZSTBCARDLib): the card device's query interface,
// through which its overlays and sub-devices reach the card's kit objects, and the overlays' stacking and
// surface interfaces. Not part of idl/halvora.h: the card's deliverable and its clients include it.
#pragma once

#include "com/unknown.h"

#include "idl/halvora.h"

inline constexpr GUID LIBID_QZSTBCARDLib = QZ_GUID("DABAF025-1998-11D1-B9E5-00805FCD9693");

// The card device, "STBCard" of the rendering service host.
inline constexpr CLSID CLSID_QZSTBCard = QZ_GUID("DABAC05A-1998-11D1-B9E5-00805FCD9693");
// One hardware overlay of the card; made by the card's IQZGraphicRetriever.
inline constexpr CLSID CLSID_QZSTBGraphic = QZ_GUID("DABAC06A-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZSTBGraphicView = QZ_GUID("DABAC470-1998-11D1-B9E5-00805FCD9693");
// The card's sub-devices: the MPEG decoder ("Decoder") and the video windows ("ScalableVideo",
// "NonScalableVideo").
inline constexpr CLSID CLSID_QZSTBMpegDecoder = QZ_GUID("DABAC063-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZSTBVideoWindow = QZ_GUID("DABAC062-1998-11D1-B9E5-00805FCD9693");

// The card's queries. A call that needs a kit object the card does not hold (before bring-up, after Destroy)
// fails with "Checking Pointer".
QZ_INTERFACE(IQZSTBCard, IUnknown, "DABA8073-1998-11D1-B9E5-00805FCD9693") {
  // The RGB (bRGBProcessor non-zero) or YUV DirectDraw-emulation object queried for rIID.
  virtual HRESULT GetDirectDrawObject(REFIID rIID, LONG bRGBProcessor, void** ppInterface) = 0;
  // The board's control object queried for rIID.
  virtual HRESULT GetControlObject(REFIID rIID, void** ppInterface) = 0;
  // The RGB or YUV primary surface queried for rIID. A null ppInterface probes: S_OK when the surface exists,
  // S_FALSE when not, no error either way.
  virtual HRESULT GetPrimarySurface(REFIID rIID, LONG bRGBProcessor, void** ppInterface) = 0;
  // The kit surface of the card's own (RGB primary) surface, through its IQZSurfaceInfo.
  virtual HRESULT GetDisplaySurface(REFIID rIID, void** ppInterface) = 0;
  // The engine root queried for rIID, or the card itself when it runs without one.
  virtual HRESULT GetParentObject(REFIID rIID, void** ppInterface) = 0;
  // Switches the board's audio to external (audioSource non-zero) or MPEG audio; a non-zero volume or delay
  // is applied first, a zero one leaves the board's value.
  virtual HRESULT SetAudioSource(DWORD audioSource, DWORD audioVolume, DWORD audioDelay) = 0;
  virtual HRESULT GetFlickerFilter(LONG * pbFlickerFilter) = 0;
  // 1 when the card runs without an engine root.
  virtual HRESULT GetDiagnosticsMode(LONG * lDiagnosticsMode) = 0;
  // The two video windows' status board: a non-zero argument replaces that window's value (1 shown, -1
  // hidden); both arguments then receive the current values.
  virtual HRESULT VideoWindowStatus(SHORT * psScalable, SHORT * psNonScalable) = 0;
  // The 0-based number of the board.
  virtual HRESULT GetSTBCardNumber(DWORD * dwCardNumber) = 0;
};

// The card's stacking of its overlays: one z value per overlay (the key is the pointer the overlay passes);
// the highest z, compared unsigned, is frontmost. Every change restacks the card's overlays.
QZ_INTERFACE(IQZZOrderCollection, IUnknown, "DABA807F-1998-11D1-B9E5-00805FCD9693") {
  // -1 for a surface not in the collection.
  virtual HRESULT GetZOrder(IUnknown * pSurface, LONG * pdwIndex) = 0;
  virtual HRESULT SetZOrder(IUnknown * pSurface, LONG lZOrder) = 0;
  // S_FALSE for a surface not in the collection.
  virtual HRESULT DelZOrder(IUnknown * pSurface) = 0;
};

// The kit surface under a card surface.
QZ_INTERFACE(IQZSurfaceInfo, IUnknown, "DABA8090-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetSurface(REFIID riid, void** ppInterface) = 0;
};

// Whether a surface is shown.
enum tagQZVisibility : int16_t {
  QZV_Visible_e = 0,
  QZV_Hidden_e = 1,
};

QZ_INTERFACE(IQZShowHide2, IQZShowHide, "DABA80B5-1998-11D1-B9E5-00805FCD9693") {
  // 0 when shown, 1 when hidden.
  virtual HRESULT GetVisibility(tagQZVisibility * pVisibility) = 0;
};
