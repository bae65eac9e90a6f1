// The clip interfaces of the card's deliverable: the clip queue (the projectionist) and its MPEG clips, and
// the decoder event source. No other deliverable uses them.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

inline constexpr CLSID CLSID_QZProjectionistSTB = QZ_GUID("DABAC07F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMPEGClipSTB = QZ_GUID("DABAC080-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMPEGDecoder2 = QZ_GUID("DABAC465-1998-11D1-B9E5-00805FCD9693");

struct IQZMPEGClipSTB;

// One clip: its modes, frames and notifications, then Load with its start time and priority.
QZ_INTERFACE(IQZMPEGClip, IUnknown, "DABA80A8-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetStartMode(DWORD mode) = 0;
  virtual HRESULT GetStartMode(DWORD * pMode) = 0;
  // 0 audio only, 1 video only, 2 video and audio (the kit's record: 2, 1, 0).
  virtual HRESULT SetPlayMode(DWORD mode) = 0;
  virtual HRESULT GetPlayMode(DWORD * pMode) = 0;
  virtual HRESULT SetLoopMode(BOOL bLoopMode) = 0;
  virtual HRESULT GetLoopMode(BOOL * pbLoopMode) = 0;
  virtual HRESULT SetPlayFrames(DWORD dwStartFrame, DWORD dwStopFrame) = 0;
  virtual HRESULT GetPlayFrames(DWORD * pdwStartFrame, DWORD * pdwStopFrame) = 0;
  virtual HRESULT SetNotifications(DWORD * pdwNotifications, DWORD count, IUnknown * pCallback) = 0;
  virtual HRESULT GetNotifications(DWORD * pdwNotifications, DWORD * pdwNotificationCount, DWORD room,
                                   IUnknown * *pCallback) = 0;
  virtual HRESULT Load(LPCWSTR lpwsFileName, FILETIME ftStartTime, DWORD dwPriority, IUnknown * pCallback) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT Play() = 0;
};

QZ_INTERFACE(IQZProjectionistSTB, IUnknown, "DABA80A9-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT QueueClip(FILETIME ftStartTime, DWORD dwPriority, IQZMPEGClipSTB * pClip) = 0;
  virtual HRESULT DiscardClip(IQZMPEGClipSTB * pClip) = 0;
};

QZ_INTERFACE(IQZMPEGClipSTB, IUnknown, "DABA80AA-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetProjectionist(IQZProjectionistSTB * pProjectionist) = 0;
  virtual HRESULT BeginPreload(IUnknown * pISTBTMPEGDecoderControl, FILETIME ftStartTime, DWORD * phStream) = 0;
};

QZ_INTERFACE(IQZProjectionist, IUnknown, "DABA80A7-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateClip(REFIID riid, void** ppClip) = 0;
};

// The decoder event source's interface: nothing beyond IUnknown.
QZ_INTERFACE(IQZMPEGDecoder4, IUnknown, "DABA8452-1998-11D1-B9E5-00805FCD9693"){};
