// Stage devices (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

#include "idl/halvora/surfaces.h"

// A device of the rendering service host is made from the CLSID configured under Devices\<name>, started with
// Initialize (its registry key, relative to HKEY_LOCAL_MACHINE, and the host) and later Connect, DisConnect and
// Destroy, each at most once.

inline constexpr CATID CATID_HalvoraDeviceObjects = QZ_GUID("DABA1009-1998-11D1-B9E5-00805FCD9693");

QZ_INTERFACE(IQZDestroy, IUnknown, "DABA8089-1998-11D1-B9E5-00805FCD9693") {
  // Releases the device's resources and threads.
  virtual HRESULT Destroy() = 0;
};

QZ_INTERFACE(IQZDevice, IQZDestroy, "DABA801F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Initialize(LPWSTR strRegistrySource, IUnknown * pHalvora) = 0;
  virtual HRESULT Connect() = 0;
  virtual HRESULT DisConnect() = 0;
};

// The stage device's surfaces: the stage's global surface (the frame buffer) and the video windows.
QZ_INTERFACE(IQZVideoCard, IUnknown, "DABA8022-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetNumberOfVideoWindows(LONG * pRetVal) = 0;
  // Copies the whole graphic into the frame buffer at (0, 0) and shows it.
  virtual HRESULT PutFrameBuffer(IQZGraphic * pGraphic) = 0;
  // The frame buffer's interface riid.
  virtual HRESULT GetFrameBuffer(REFIID riid, void** ppv) = 0;
  // Video window lIndex (0 the scalable window, 1 the non-scalable one) as interface riid.
  virtual HRESULT GetVideoWindow(LONG lIndex, REFIID riid, void** ppv) = 0;
};

// Local surfaces: each call makes a new surface on the device, not yet sized or placed; the user gives it back
// when done.
QZ_INTERFACE(IQZGraphicRetriever, IUnknown, "DABA8080-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetIQZGraphicObject(IQZGraphic * *pIQZGraphic) = 0;
  // Forgets a surface handed out before; a pointer never handed out is ignored.
  virtual HRESULT ReleaseIQZGraphicObject(IQZGraphic * graphic) = 0;
};

// A link to one device that acts may drive: a request for an interface is answered by the object itself when
// it has it, else passed up its chain of upstream devices. A chain that ends without the interface answers
// S_FALSE with a null pointer.
QZ_INTERFACE(IQZDeviceSource, IUnknown, "DABA8021-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetSource(REFIID riid, void** ppInterface) = 0;
  // The same, without asking the object itself.
  virtual HRESULT GetSourceExcludeSelf(REFIID riid, void** ppInterface) = 0;
};

// A video window's crop rectangle and its video and audio source, switched by name ("satvideo"; "left",
// "right", "background"); a name the window does not serve itself goes up its chain of sources.
QZ_INTERFACE(IQZCrop, IUnknown, "DABA8026-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetCrop(SHORT x1, SHORT y1, SHORT x2, SHORT y2) = 0;
};

QZ_INTERFACE(IQZVideoSelector, IUnknown, "DABA8097-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SelectVideoSource(LPCWSTR pwszSource) = 0;
};

QZ_INTERFACE(IQZAudioSelector, IUnknown, "DABA8099-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SelectAudioSource(LPCWSTR pwszSource) = 0;
};
