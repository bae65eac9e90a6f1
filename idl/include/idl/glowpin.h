// The interfaces and classes of the data-collection agent family (Glowpin): the connection contract that
// every way of reaching the upload server implements, and the classes of QZConnection. These interfaces have
// IIDs in the system's family but no type library.
//
// Every operation returns an HRESULT. String out-parameters receive a new BSTR that the caller frees.
#pragma once

#include "com/unknown.h"

// ---- connections -------------------------------------------------------------------------------------------

// Status codes of a connection, shared by every connection and the connection manager. Both are success codes:
// callers tell them apart by value, never by the sign.
inline constexpr HRESULT S_CONNECTED = 0x00046A00;
inline constexpr HRESULT S_DISCONNECTED = 0x00046A01;

// One way of reaching the upload server. Calling order: Create once, first; then any number of Connect,
// CheckStatusOfConnection, GetConnectionInfo and Disconnect; Destroy last.
QZ_INTERFACE(IQZConnection, IUnknown, "DABC8002-1998-11D1-B9E5-00805FCD9693") {
  // Keeps the full path of the connection's settings key below HKEY_LOCAL_MACHINE.
  virtual HRESULT Create(LPCWSTR pwszRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  // S_OK when the line is up, else a failure.
  virtual HRESULT Connect() = 0;
  // A success code, or a failure.
  virtual HRESULT Disconnect() = 0;
  // S_CONNECTED, S_DISCONNECTED, 0 while the line is still being brought up, or a failure.
  virtual HRESULT CheckStatusOfConnection() = 0;
  // One line of text describing the connection.
  virtual HRESULT GetConnectionInfo(BSTR * pbstrInfo) = 0;
};

// The dial-up connection (QZConnection.QZRASConnection).
inline constexpr CLSID CLSID_QZRASConnection = QZ_GUID("DABCC002-1998-11D1-B9E5-00805FCD9693");
// The permanent LAN connection (QZConnection.QZDirectConnection).
inline constexpr CLSID CLSID_QZDirectConnection = QZ_GUID("DABCC003-1998-11D1-B9E5-00805FCD9693");
