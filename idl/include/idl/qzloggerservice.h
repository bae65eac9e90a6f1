// The logger service's scriptable log item: a process without a logger of its own creates QZLogItem in the
// logger service (a local server), fills it in through IQZLogItemDisp and calls Log; the item goes to the
// service's logger. The item also answers IQZLogItem, the logger's read view (idl/qzcommon.h).
#pragma once

#include "com/dispatch.h"
#include "com/unknown.h"
#include "com/variant.h"

inline constexpr CLSID CLSID_QZLogItem = QZ_GUID("DABAC04B-1998-11D1-B9E5-00805FCD9693");
inline constexpr GUID APPID_QZLoggerService = QZ_GUID("DABA0002-1998-11D1-B9E5-00805FCD9693");
inline constexpr GUID LIBID_QZLoggerServiceLib = QZ_GUID("DABAF027-1998-11D1-B9E5-00805FCD9693");

// Log Item Dispatch Interface. The automation names and dispatch ids are those of the members below: ResultCode
// 1, FileName 2, LineNumber 3, FunctionName 4, Parameter 5, Log 6, Description 7, Category 8, Code 9, Source 10.
QZ_INTERFACE(IQZLogItemDisp, IDispatch, "DABA8067-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT get_ResultCode(LONG * pVal) = 0;
  virtual HRESULT put_ResultCode(LONG newVal) = 0;
  virtual HRESULT get_FileName(BSTR * pVal) = 0;
  virtual HRESULT put_FileName(BSTR newVal) = 0;
  virtual HRESULT get_LineNumber(LONG * pVal) = 0;
  virtual HRESULT put_LineNumber(LONG newVal) = 0;
  virtual HRESULT get_FunctionName(BSTR * pVal) = 0;
  virtual HRESULT put_FunctionName(BSTR newVal) = 0;
  // The latest value put under the name (compared exactly), or the empty text; E_INVALIDARG for a null name or
  // result pointer.
  virtual HRESULT get_Parameter(BSTR bstrName, VARIANT * pVal) = 0;
  // Appends (name, value as text); E_INVALIDARG for a null name, the conversion's failure when the value has no
  // text form (nothing stored then).
  virtual HRESULT put_Parameter(BSTR bstrName, VARIANT newVal) = 0;
  virtual HRESULT get_Description(BSTR * pVal) = 0;
  virtual HRESULT put_Description(BSTR newVal) = 0;
  virtual HRESULT get_Category(ULONG * pVal) = 0;
  virtual HRESULT put_Category(ULONG newVal) = 0;
  virtual HRESULT get_Code(ULONG * pVal) = 0;
  virtual HRESULT put_Code(ULONG newVal) = 0;
  virtual HRESULT get_Source(BSTR * pVal) = 0;
  virtual HRESULT put_Source(BSTR newVal) = 0;
  // Hands the item to the service's logger: S_OK when the logger took it, else the failure.
  virtual HRESULT Log() = 0;
};
