// The blob mover (Quillon2): the local server's one class, Imagery, which copies a file out of a database
// image column (ExtractDataToFile) and into one (PutFileIntoDB). The caller names the ODBC driver, the server
// and the login, and gives the query whose first row holds the directory, the file name and the image.
#pragma once

#include "com/dispatch.h"
#include "com/unknown.h"

inline constexpr GUID LIBID_QUILLON2Lib = QZ_GUID("EEEFEB13-03E8-11D3-A02D-00805FCD4E5E");
inline constexpr GUID APPID_quillon = QZ_GUID("EEEFEB14-03E8-11D3-A02D-00805FCD4E5E");
inline constexpr CLSID CLSID_Imagery = QZ_GUID("EEEFEB20-03E8-11D3-A02D-00805FCD4E5E");

// IImagery Interface. Automation names and dispatch ids: ExtractDataToFile 1, PutFileIntoDB 2.
// Both take the driver, server, login, password and query (texts of at most 254 characters) and the log id
// under which the call's messages are filed (0: none). S_OK when the file was moved; otherwise the failure,
// with the reason in the call's log.
QZ_INTERFACE(IImagery, IDispatch, "EEEFEB1F-03E8-11D3-A02D-00805FCD4E5E") {
  virtual HRESULT ExtractDataToFile(BSTR dbWDriver, BSTR dbWServer, BSTR dbWUid, BSTR dbWPwd, BSTR szWSQLString,
                                    LONG iLogId) = 0;
  virtual HRESULT PutFileIntoDB(BSTR dbWDriver, BSTR dbWServer, BSTR dbWUid, BSTR dbWPwd, BSTR szWSQLString,
                                LONG iLogId) = 0;
};
