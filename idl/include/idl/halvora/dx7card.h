// The DirectX 7 stage device (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

#include "idl/halvora/surfaces.h"

// The full-screen stage device (deliverable QZDX7GraphicsCard): every surface it hands out is a rectangle of
// one system-memory target surface, drawing only into the parts that no surface in front of it covers, and every
// drawing shows the whole target on the display.

inline constexpr CLSID CLSID_QZDX7GraphicsCard = QZ_GUID("DABAC474-1998-11D1-B9E5-00805FCD9693");
// The device's surface class; made only by the device, never registered.
inline constexpr CLSID CLSID_QZDX7Graphic = QZ_GUID("DABAC475-1998-11D1-B9E5-00805FCD9693");
inline constexpr GUID APPID_QZDX7GraphicsCard = QZ_GUID("A92908B9-6459-40CD-870D-454856BDF41B");

// What a device surface tells its device.
QZ_INTERFACE(IQZDX7GraphicNotify, IUnknown, "DABA8467-1998-11D1-B9E5-00805FCD9693") {
  // The surface drew: show the target.
  virtual HRESULT ContentChanged(IQZGraphic * pGraphic) = 0;
  // The surface's size or origin changed: recompute what every surface may paint.
  virtual HRESULT PropertyChanged(IQZGraphic * pGraphic) = 0;
  // The surface was shown (fShown TRUE) or hidden: a hidden surface paints nothing and covers nothing, and what
  // it showed is taken off the target.
  virtual HRESULT VisibilityChanged(IQZGraphic * pGraphic, BOOL fShown) = 0;
};

// The visible parts of a device surface, set by its device.
QZ_INTERFACE(IQZGraphicClip, IUnknown, "DABA8468-1998-11D1-B9E5-00805FCD9693") {
  // Replaces the clip list with a copy of nCount rectangles (stage coordinates, right and bottom exclusive).
  virtual HRESULT SetClipList(DWORD nCount, RECT * pRects) = 0;
};

// A surface built from a registry key.
QZ_INTERFACE(IQZGraphicRegistry, IUnknown, "DABA8469-1998-11D1-B9E5-00805FCD9693") {
  // Sizes, places and fills the surface from the values Top, Left, Width, Height and Color of the key (a full
  // path under HKEY_LOCAL_MACHINE).
  virtual HRESULT CreateFromRegistry(LPWSTR strRegistryKey) = 0;
};
