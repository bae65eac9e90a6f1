// The card devices that the device actors drive through their device-source handles, and the device actors'
// own class interfaces (part of idl/halvora.h, after stage.h and scenes.h).
#pragma once

#include "com/unknown.h"

#include "idl/halvora/stage.h"
#include "idl/halvora/surfaces.h"

// ---- the card's MPEG decoder ------------------------------------------------------------------------------------

// Frame positions above 54000 count as none. lPlaybackMode: 0 video and audio, 1 video only, 2 audio only.
// plNotifications points to lNotificationCount frame numbers (at most 63) at which the decoder calls its
// IQZEventMPEGFrameNotification sinks.
QZ_INTERFACE(IQZMpegDecoder, IUnknown, "DABA8072-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Mute(LONG lMute) = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;
  // Loads the file into the decoder's next stream; S_OK when it is ready to play.
  virtual HRESULT Load(LPCWSTR lpwsMpegFile, LONG lPlaybackMode, LONG lStartMode, LONG lStartFrame, LONG lStopFrame,
                       LONG * plNotifications, LONG lNotificationCount) = 0;
  // Starts the loaded stream.
  virtual HRESULT Play() = 0;
  // 1 sets the loop flag, 0 clears it.
  virtual HRESULT LoopMode(LONG lLoop) = 0;
};

QZ_INTERFACE(IQZMpegDecoder2, IQZMpegDecoder, "DABA80B1-1998-11D1-B9E5-00805FCD9693") {
  // Accepted and ignored.
  virtual HRESULT NotifyStop(FILETIME ftStopTime) = 0;
};

// The decoder's outgoing interface (its connection point): the stream reached a frame of the notification list.
QZ_INTERFACE(IQZEventMPEGFrameNotification, IUnknown, "DABA8075-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT NotifyFrame(LONG * plFrame) = 0;
};

// A clip object's play status (2: played to its end).
QZ_INTERFACE(IQZEventClipNotification, IUnknown, "DABA80AB-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT NotifyStatus(DWORD dwStatus) = 0;
};

// ---- the video window -------------------------------------------------------------------------------------------

// Effects on the window: a bit set (IQZBitMask), an effect code and the window's rectangle.
QZ_INTERFACE(IQZVideoEffects, IUnknown, "DABA8042-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetEffects(IUnknown * *ppEffects, LONG lParameter, LONG lLeft, LONG lTop, LONG lRight,
                             LONG lBottom) = 0;
  virtual HRESULT GetSupportedEffects(IUnknown * *ppEffects) = 0;
};

// The audio switch at a given time; a name the device does not serve goes up its chain of sources.
QZ_INTERFACE(IQZAudioSelector2, IQZAudioSelector, "DABA80AC-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT DelayedSelectAudioSource(LPCWSTR pwszSource, FILETIME ftSwitchTime) = 0;
};

// ---- the local-insertion device ----------------------------------------------------------------------------------

QZ_INTERFACE(IQZLocalInsertionDevice2, IUnknown, "DABA8085-1998-11D1-B9E5-00805FCD9693") {
  // Sets and resets the inserter's start output.
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  // The external-enable and on-air inputs: non-zero means active.
  virtual HRESULT get_ExternalEnable(LONG * plEnable) = 0;
  virtual HRESULT get_OnAir(LONG * plOnAir) = 0;
};

// ---- the interactive trigger device -------------------------------------------------------------------------------

inline constexpr CLSID CLSID_QZInteractiveTrigger = QZ_GUID("DABAC46D-1998-11D1-B9E5-00805FCD9693");

QZ_INTERFACE(IQZInteractiveTrigger, IUnknown, "DABA845C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Initialize(LPWSTR RegistrySource, IUnknown * pHalvora) = 0;
  virtual HRESULT Start(LPWSTR wstrText, LONG iInterval, LONG iDuration) = 0;
  virtual HRESULT Connect() = 0;
  virtual HRESULT DisConnect() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Destroy() = 0;
  // Sends the bytes as a periodic trigger with the device's configured interval and duration; E_INVALIDARG for
  // a null pointer or a length outside 1 to 256.
  virtual HRESULT SendTrigger(BYTE * pbyTrigger, LONG iLength) = 0;
  virtual HRESULT SendPeriodicTrigger(BYTE * pbyTrigger, LONG iLength, LONG iInterval, LONG iDuration) = 0;
};

// ---- the device actors' and the muppet master's class interfaces -----------------------------------------------

QZ_INTERFACE(IQZAVideo, IUnknown, "DABA8028-1998-11D1-B9E5-00805FCD9693"){};
QZ_INTERFACE(IQZAInsertion, IUnknown, "DABA807D-1998-11D1-B9E5-00805FCD9693"){};
QZ_INTERFACE(IQZAInteractiveTrigger, IUnknown, "DABA845D-1998-11D1-B9E5-00805FCD9693"){};

enum tagQZMuppetAlign : int32_t {
  MA_HorzAlignLeft_e = 0,
  MA_HorzAlignCenter_e = 1,
  MA_HorzAlignRight_e = 2,
  MA_VertAlignTop_e = 16,
  MA_VertAlignCenter_e = 17,
  MA_VertAlignBottom_e = 18,
};

// dwValidFields: 0x1 lMuppetInstance, 0x2 maVertAlignment, 0x4 maHorzAlignment.
struct tagQZAMuppetMasterStruct {
  DWORD dwValidFields;
  LONG lMuppetInstance;
  tagQZMuppetAlign maVertAlignment;
  tagQZMuppetAlign maHorzAlignment;
};

QZ_INTERFACE(IQZAMuppetMaster, IUnknown, "DABA8084-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetAttributes(tagQZAMuppetMasterStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZAMuppetMasterStruct * psAttrib) = 0;
};
