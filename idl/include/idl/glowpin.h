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

// ---- connection manager --------------------------------------------------------------------------------------

// The connection manager's own states besides S_CONNECTED and S_DISCONNECTED: the connected flag is set but no
// connection object is held, or an object is held while the flag is clear.
inline constexpr HRESULT E_CONN_OBJ_GONE = static_cast<HRESULT>(0xC0046A02);
inline constexpr HRESULT E_CONN_NOT_SHUT_DOWN = static_cast<HRESULT>(0xC0046A03);

// The agent's single way to its upload server. Calling order: Create once, first; then Connect, the queries,
// CheckStatusOfConnection and Disconnect as needed; Destroy last.
QZ_INTERFACE(IQZConnectionManager, IUnknown, "DABC8003-1998-11D1-B9E5-00805FCD9693") {
  // Keeps the full path of the agent's key below HKEY_LOCAL_MACHINE.
  virtual HRESULT Create(LPCWSTR pwszRegKey) = 0;
  // Takes down a connection still held; S_OK.
  virtual HRESULT Destroy() = 0;
  // S_OK once a configured connection is up and an FTP login over it has passed; E_FAIL otherwise.
  virtual HRESULT Connect() = 0;
  // S_OK when the connection was taken down; E_FAIL otherwise.
  virtual HRESULT Disconnect() = 0;
  // S_CONNECTED, S_DISCONNECTED, E_CONN_OBJ_GONE, E_CONN_NOT_SHUT_DOWN, or the connection's failure code.
  virtual HRESULT CheckStatusOfConnection() = 0;
  virtual HRESULT GetConnectionInfo(BSTR * pConnInfo) = 0;
  // While connected: the cost of one billing interval as decimal text, the interval in seconds and the upload
  // destination. E_FAIL otherwise.
  virtual HRESULT GetCost(BSTR * pbstrCost) = 0;
  virtual HRESULT GetInterval(DWORD * pdwInterval) = 0;
  virtual HRESULT GetDestinationPath(BSTR * pbstrPath) = 0;
};

// The connection manager (QZConnectionManager.QZConnectionManager).
inline constexpr CLSID CLSID_QZConnectionManager = QZ_GUID("DABCC004-1998-11D1-B9E5-00805FCD9693");
