// Graphic filters and the filter mask (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

#include "idl/halvora/surfaces.h"

// The pixel filters and the filter mask (deliverable QZGraphicFilter). A filter works on the pixel memory of
// its surfaces directly (IQZGraphic::GetBitsPtr, no surface lock): the caller keeps both surfaces unchanged
// while a filter runs, and one filter object serves one caller at a time.

inline constexpr CATID CATID_HalvoraGraphicFilterObjects = QZ_GUID("DABA100E-1998-11D1-B9E5-00805FCD9693");

// The generic filter class named by the contexts of the filters' shared helpers; it is not registered.
inline constexpr CLSID CLSID_QZGraphicFilter = QZ_GUID("DABAC034-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZFilterMask = QZ_GUID("DABAC035-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltStretch = QZ_GUID("DABAC04E-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltTile = QZ_GUID("DABAC04F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltCopy = QZ_GUID("DABAC050-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltOutline = QZ_GUID("DABAC051-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltShadow = QZ_GUID("DABAC052-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltBlur = QZ_GUID("DABAC054-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltNTSCColor = QZ_GUID("DABAC056-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltFillColor = QZ_GUID("DABAC057-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltGradient = QZ_GUID("DABAC058-1998-11D1-B9E5-00805FCD9693");

// A rectangle of weights, one byte per pixel (0 no effect ... 255 full effect), row after row.
QZ_INTERFACE(IQZFilterMask, IUnknown, "DABA8049-1998-11D1-B9E5-00805FCD9693") {
  // A blank mask: dwFlags bit 0 fills it with 0xFF (else 0x00); bit 1 leaves the bytes as allocated.
  virtual HRESULT Create(LONG nWidth, LONG nHeight, DWORD dwFlags) = 0;
  // An nWidth x nHeight mask of the green channel of the surface's pixels from (nX, nY) in stage coordinates;
  // bytes off the surface take 0xFF when dwFlags bit 0 is set, else 0x00. dwLow and dwHigh are not used.
  virtual HRESULT CreateFromGraphic(IQZGraphic * pGraphic, LONG nX, LONG nY, LONG nWidth, LONG nHeight,
                                    DWORD dwLow, DWORD dwHigh, DWORD dwFlags) = 0;
  // Byte (0, 0), in process only; valid until the next Create or the mask's end.
  virtual HRESULT GetMaskDataPtr(BYTE * *ppbData) = 0;
  virtual HRESULT GetSize(LONG * pnWidth, LONG * pnHeight) = 0;
  // Not offered (E_NOTIMPL).
  virtual HRESULT SetMask(LONG nX, LONG nY, LONG nWidth, BYTE * pbData) = 0;
  virtual HRESULT SetMaskRow(LONG nX, LONG nY, LONG nWidth, BYTE bData) = 0;
  virtual HRESULT SetMaskColumn(LONG nX, LONG nY, LONG nHeight, BYTE bData) = 0;
  virtual HRESULT SetMaskRect(LONG nX, LONG nY, LONG nWidth, LONG nHeight, BYTE bData) = 0;
  virtual HRESULT GetMask(LONG nX, LONG nY, LONG nWidth, BYTE * pbData) = 0;
};

// A pixel filter. Rectangles are in stage coordinates; an empty one means the whole surface (or mask).
QZ_INTERFACE(IQZGraphicFilter, IUnknown, "DABA8048-1998-11D1-B9E5-00805FCD9693") {
  // Runs the filter from pGraphic into pOutput (null: in place on pGraphic).
  virtual HRESULT Filter(IQZGraphic * pGraphic, IQZGraphic * pOutput) = 0;
  // Runs the filter on masks (null output: in place).
  virtual HRESULT FilterMask(IQZFilterMask * pSource, IQZFilterMask * pOutput) = 0;
  // dwFlags bit 0 clear: the source rectangle; set: the output rectangle.
  virtual HRESULT SetFilterRect(RECT * lprc, DWORD dwFlags) = 0;
  virtual HRESULT SetSelection(RECT * lprc) = 0;
  // A named setting of the filter; names are compared without regard to case.
  virtual HRESULT SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) = 0;
  // The weights for the filters that use them; byte (x, y) governs source pixel (x, y). The origin is not used.
  virtual HRESULT SetMask(IQZFilterMask * pMask, LONG nOrgX, LONG nOrgY) = 0;
  virtual HRESULT SetColorMask(DWORD dwColor, DWORD dwFlags) = 0;
  virtual HRESULT SetColorInfo(DWORD dwForeColor, DWORD dwBackColor) = 0;
  virtual HRESULT SetTileInfo(LONG nOrgX, LONG nOrgY, LONG nWidth, LONG nHeight) = 0;
};
