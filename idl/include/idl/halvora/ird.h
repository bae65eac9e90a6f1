// The satellite receiver device (Halvora.QZIRD) and its signal monitor (QZIRD.CoQZZOZAvuitor): the command
// contract IQZIRDControl with its completion callback IQZIRDCommand, the receiver's own calls (IQZIRD) and the
// monitor's (IQZZOZAvuitor). Not part of idl/halvora.h: the receiver's deliverable and its clients include it.
#pragma once

#include "com/unknown.h"
#include "com/variant.h"

inline constexpr CLSID CLSID_QZIRD = QZ_GUID("DABAC038-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_CoQZZOZAvuitor = QZ_GUID("DABAC05C-1998-11D1-B9E5-00805FCD9693");

// Command identifiers of IQZIRDControl and IQZIRDCommand.
enum QZIRDCommandId : int {
  QZ_FREQUENCY = 1,
  QZ_VIDEO_CHANNEL = 2,
  QZ_AUDIO_CONNECTION = 3,
  QZ_AUDIO_CHANNEL = 4,
  QZ_MUTE = 5,
  QZ_SIGNAL_QUALITY_WORST = 6,
  QZ_SIGNAL_QUALITY_NOISE = 7,
  QZ_SIGNAL_QUALITY_LONG_TERM = 8,
  QZ_SIGNAL_QUALITY = 9,
  QZ_INIT = 10,
  QZ_SIGNAL_QUALITY_THRESHOLD = 11,
  QZ_HOMING_CONTROL = 12,
  QZ_CARRIER_LOCKED = 13,
  QZ_AUDIO_MODE = 14,
  QZ_GET_STATUS = 15,
  QZ_FIRM_WARE_VERSION = 16,
  QZ_UNIT_ADDRESS = 17,
  QZ_AUTHORIZATION_INFO = 18,
  QZ_CHANNEL_MAP_ID = 19,
  QZ_CHANNEL_LOCKOUT = 20,
  QZ_VIDEO_MUTE = 21,
  QZ_FACTORY_DEFAULTS = 22,
  QZ_REMOTE_LOCKOUT = 23,
  QZ_FRONT_PANEL_LOCKOUT = 24,
  QZ_SIGNAL_PRESENT = 25,
  QZ_REBOOT_IRD = 26,
  QZ_IRD_RAM_CLEAR = 27,
  QZ_IRD_DATA_PORT = 28,
  QZ_CREATE_AUDIO_OBJECT = 29,
  QZ_AUDIO_CHANNEL_FROM_OBJECT = 30,
  QZ_AUDIO_LEVEL = 31,
  QZ_RESET_AUTHORIZATION = 32,
};

// The completion of one Get or Set: the command's identifier, S_OK, the cookie Get/Set handed out and the
// answer's value (VT_I4), or null for answers without one. Called on the receiver's worker thread.
QZ_INTERFACE(IQZIRDCommand, IUnknown, "DABA80E0-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Status(int iCommand, HRESULT hrReturn, LONG lCookie, VARIANT * pvarValue) = 0;
};

// Queues one receiver command; the answer comes later through the caller's IQZIRDCommand::Status with the
// cookie returned here. pIQZIRDCommand may be null (nobody is told).
QZ_INTERFACE(IQZIRDControl, IUnknown, "DABA80E1-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Get(int iCommand, IQZIRDCommand * pIQZIRDCommand, LONG * plCookie) = 0;
  virtual HRESULT Set(int iCommand, IQZIRDCommand * pIQZIRDCommand, LONG * plCookie, VARIANT * pvarValue) = 0;
};

QZ_INTERFACE(IQZIRD, IUnknown, "DABA80E2-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT IRDSwitchChannel(LONG channel) = 0;
  virtual HRESULT IRDSwitchAudio(LONG track) = 0;
  virtual HRESULT IRDMute() = 0;
  virtual HRESULT IRDUnMute() = 0;
  virtual HRESULT IRDAutoMode(LONG mode) = 0;
  virtual HRESULT IRDSubTitles() = 0;
  virtual HRESULT IRDGetStatus() = 0;
  virtual HRESULT IRDDefaultSettings() = 0;
  virtual HRESULT GetProperty(ULONG ulCommand, int iAction, VARIANT * pvarValue) = 0;
  virtual HRESULT SetProperty(ULONG ulCommand, int iAction, VARIANT * pvarValue) = 0;
};

QZ_INTERFACE(IQZAudioDevice, IUnknown, "DABA80E3-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Load(LPWSTR lpwsSource) = 0;
  virtual HRESULT Play() = 0;
};

// The receiver's signal monitor: Initialize(key, receiver offering IQZIRDControl), Connect, GetStatus, DisConnect.
QZ_INTERFACE(IQZZOZAvuitor, IUnknown, "DABA80E4-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Connect() = 0;
  virtual HRESULT DisConnect() = 0;
  virtual HRESULT Initialize(LPWSTR RegistrySource, IUnknown * pHalvora) = 0;
  virtual HRESULT GetStatus(LONG * pStatus) = 0;
};
