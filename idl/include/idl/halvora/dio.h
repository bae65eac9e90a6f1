// Digital I/O cards and the devices built on their pins: the contract IQZDIO, the two card classes
// (Sealevel through its library, a port-I/O card through its driver), the relay audio switch and the
// local-insertion trigger. Not part of idl/halvora.h: these deliverables and their clients include it.
#pragma once

#include "com/unknown.h"

inline constexpr CLSID CLSID_QZSeaIO = QZ_GUID("DABAC461-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZWinRTDIO = QZ_GUID("DABAC464-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZDIOAudioSwitch = QZ_GUID("DABAC463-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZDIOInserter = QZ_GUID("DABAC462-1998-11D1-B9E5-00805FCD9693");

// Bits are the card's lines from 0; pins are the site's numbering, mapped to bits by the device's PinMap.
QZ_INTERFACE(IQZDIO, IUnknown, "DABA844F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetBit(LONG nBit) = 0;
  virtual HRESULT ResetBit(LONG nBit) = 0;
  virtual HRESULT ReadBit(LONG nBit, LONG * pnStatus) = 0;
  virtual HRESULT WriteBit(LONG nBit, LONG nStatus) = 0;
  virtual HRESULT SetPin(LONG nPin) = 0;
  virtual HRESULT ResetPin(LONG nPin) = 0;
  virtual HRESULT ReadPin(LONG nPin, LONG * pnStatus) = 0;
  virtual HRESULT WritePin(LONG nPin, LONG nStatus) = 0;
};
