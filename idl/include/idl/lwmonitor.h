// The live-monitor family: the log record that the live-monitor sink sends to live monitors (QZLWMonitor.LogItem
// with its parameter list), and the sink itself. The three record interfaces are automation interfaces; their
// vtable order below is what binds, so a monitor built against it reads the same slots.
//
// Every operation returns an HRESULT. String out-parameters receive a new BSTR that the caller frees.
#pragma once

#include "com/dispatch.h"
#include "com/unknown.h"
#include "com/variant.h"

// The record classes and their library identifier (named by the registration; no type library is installed).
inline constexpr CLSID CLSID_QZLWMonParameter = QZ_GUID("DABD6000-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZLWMonParameters = QZ_GUID("DABD6001-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZLWMonLogItem = QZ_GUID("DABD6002-1998-11D1-B9E5-00805FCD9693");
inline constexpr GUID LIBID_QZLWMonitorLibrary = QZ_GUID("DABDC000-1998-11D1-B9E5-00805FCD9693");

// The live-monitor log sink (QZCommon.QZLWMonSink).
inline constexpr CLSID CLSID_QZLWMonSink = QZ_GUID("DABAC081-1998-11D1-B9E5-00805FCD9693");

// One named value of a record.
QZ_INTERFACE(IQZLWMonParameter, IDispatch, "DABD0000-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT get_Name(BSTR * pVal) = 0;
  // A null name leaves the name as it is.
  virtual HRESULT put_Name(BSTR newVal) = 0;
  // Copies the value into *pVal, which the caller has initialised.
  virtual HRESULT get_Value(VARIANT * pVal) = 0;
  // Copies the value; a copy that fails stores an error value (VT_ERROR) carrying the failure.
  virtual HRESULT put_Value(VARIANT newVal) = 0;
};

// The ordered parameters of a record; indexes from 0. Parameters are only ever appended.
QZ_INTERFACE(IQZLWMonParameters, IDispatch, "DABD0001-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT get__NewEnum(IUnknown * *ppUnk) = 0;  // E_NOTIMPL
  virtual HRESULT get_Item(LONG index, IQZLWMonParameter * *pVal) = 0;
  virtual HRESULT get_Count(LONG * pVal) = 0;
  virtual HRESULT AddParameter(BSTR bstrName, VARIANT varValue) = 0;
};

// The record. Severity is bits 31-30 of Code and ShortCode its low 16 bits; IID and CLSID are braced text.
QZ_INTERFACE(IQZLWMonLogItem, IDispatch, "DABD0002-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT get_MachineName(BSTR * pVal) = 0;
  virtual HRESULT put_MachineName(BSTR newVal) = 0;
  virtual HRESULT get_Application(BSTR * pVal) = 0;
  virtual HRESULT put_Application(BSTR newVal) = 0;
  virtual HRESULT get_Category(short* pVal) = 0;
  virtual HRESULT put_Category(short newVal) = 0;
  virtual HRESULT get_Severity(short* pVal) = 0;
  virtual HRESULT put_Severity(short newVal) = 0;
  virtual HRESULT get_ShortCode(short* pVal) = 0;
  virtual HRESULT put_ShortCode(short newVal) = 0;
  virtual HRESULT get_Code(LONG * pVal) = 0;
  virtual HRESULT put_Code(LONG newVal) = 0;
  virtual HRESULT get_HResult(LONG * pVal) = 0;
  virtual HRESULT put_HResult(LONG newVal) = 0;
  virtual HRESULT get_Time(DATE * pVal) = 0;
  virtual HRESULT put_Time(DATE newVal) = 0;
  virtual HRESULT get_File(BSTR * pVal) = 0;
  virtual HRESULT put_File(BSTR newVal) = 0;
  virtual HRESULT get_Line(LONG * pVal) = 0;
  virtual HRESULT put_Line(LONG newVal) = 0;
  virtual HRESULT get_Function(BSTR * pVal) = 0;
  virtual HRESULT put_Function(BSTR newVal) = 0;
  virtual HRESULT get_Description(BSTR * pVal) = 0;
  virtual HRESULT put_Description(BSTR newVal) = 0;
  virtual HRESULT get_Parameters(IQZLWMonParameters * *pVal) = 0;
  virtual HRESULT get_IID(BSTR * pVal) = 0;
  virtual HRESULT put_IID(BSTR newVal) = 0;
  virtual HRESULT get_CLSID(BSTR * pVal) = 0;
  virtual HRESULT put_CLSID(BSTR newVal) = 0;
};
