// The green room: the act queue per track, cueing, conflicts between tracks and the stage clean-up (part of
// idl/halvora.h, after the act's section). It lives only aggregated by the stage manager, through which its
// interfaces are reached.
#pragma once

#include "idl/halvora/actors.h"

inline constexpr CLSID CLSID_QZGreenRoom = QZ_GUID("DABAC01D-1998-11D1-B9E5-00805FCD9693");

QZ_INTERFACE(IQZGreenRoom, IUnknown, "DABA802F-1998-11D1-B9E5-00805FCD9693") {
  // Reads the settings under <wszRegKey>\Stage Manager\GreenRoom and starts the green-room thread.
  virtual HRESULT Create(LPCWSTR wszRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  // Hands over a finished act; it is sorted into its track's queue on the green-room thread.
  virtual HRESULT Queue(IQZAct * pAct) = 0;
  // Always a null string: the intake semaphore has no name.
  virtual HRESULT GetActInSemaphoreName(BSTR * pbstrName) = 0;
};

// Act status values of NotifyActStatus.
inline constexpr LONG QZAS_OnStage = 1;
inline constexpr LONG QZAS_Failed = 2;
inline constexpr LONG QZAS_OffStage = 3;
inline constexpr LONG QZAS_CleanVideoWindows = 4;

QZ_INTERFACE(IQZGreenRoomActNotify, IUnknown, "DABA808F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT NotifyActStatus(IQZAct * pAct, LONG lStatus) = 0;
};
