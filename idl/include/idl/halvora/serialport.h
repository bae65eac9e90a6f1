// The serial port device (Halvora.QZSerialPort): one serial line for the component that aggregates it, with
// its data calls, its event subscriptions and the outgoing event interface. Not part of idl/halvora.h: the
// port's deliverable and its clients include it.
#pragma once

#include "com/unknown.h"

inline constexpr CLSID CLSID_QZSerialPort = QZ_GUID("DABAC037-1998-11D1-B9E5-00805FCD9693");

// Fired on the port's receive thread; usComPort is the port's "Com Port" number.
QZ_INTERFACE(IQZSerialPortEvent, IUnknown, "DABA804C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CharEvent(USHORT usComPort) = 0;
  virtual HRESULT SpecificCharEvent(USHORT usComPort) = 0;
  virtual HRESULT TransmitQueueEmptyEvent(USHORT usComPort) = 0;
  virtual HRESULT CTSStateChangeEvent(USHORT usComPort) = 0;
  virtual HRESULT DSRStateChangeEvent(USHORT usComPort) = 0;
  virtual HRESULT RLSDStateChangeEvent(USHORT usComPort) = 0;
  virtual HRESULT BreakEvent(USHORT usComPort) = 0;
  virtual HRESULT LineStatusErrorEvent(USHORT usComPort) = 0;
  virtual HRESULT RingEvent(USHORT usComPort) = 0;
  virtual HRESULT ErrorEvent(USHORT usComPort, LONG errorNum) = 0;
};

QZ_INTERFACE(IQZSerialPort, IUnknown, "DABA8050-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create() = 0;
  virtual HRESULT Destroy() = 0;
  // Opens the port named by the key "<registry key><PortName>" and starts its threads.
  virtual HRESULT Open(BSTR PortName) = 0;
  virtual HRESULT Close() = 0;
  // Every byte received since the last call, in a CoTaskMemAlloc buffer the caller frees.
  virtual HRESULT GetData(BYTE * *ppbReceiveData, LONG * plDataLength) = 0;
  // Copies *plDataLength bytes for the transmit thread; E_PENDING while earlier bytes wait.
  virtual HRESULT SendData(BYTE * pbSendData, LONG * plDataLength) = 0;
  // boFlag 1 switches the event on, any other value off.
  virtual HRESULT ReceiveCharEvents(LONG boFlag) = 0;
  virtual HRESULT ReceiveSpecificCharEvents(LONG boFlag, BYTE bChar) = 0;
  virtual HRESULT ReceiveTransmitQueueEmptyEvents(LONG boFlag) = 0;
  virtual HRESULT ReceiveCTSStateChangeEvents(LONG boFlag) = 0;
  virtual HRESULT ReceiveDSRStateChangeEvents(LONG boFlag) = 0;
  virtual HRESULT ReceiveRLSDStateChangeEvents(LONG boFlag) = 0;
  virtual HRESULT ReceiveBreakEvents(LONG boFlag) = 0;
  virtual HRESULT ReceiveLineStatusErrorEvents(LONG boFlag) = 0;
  virtual HRESULT ReceiveRingEvents(LONG boFlag) = 0;
  // The modem lines (MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON).
  virtual HRESULT GetPortStatus(DWORD * pdwState) = 0;
};

QZ_INTERFACE(IQZSerialPort2, IQZSerialPort, "DABA80AD-1998-11D1-B9E5-00805FCD9693") {
  // The key under HKEY_LOCAL_MACHINE whose "Serial Port\<PortName>" sub-keys hold the lines' settings.
  virtual HRESULT Initialize(LPWSTR RegistrySource, IUnknown * pHalvora) = 0;
};
