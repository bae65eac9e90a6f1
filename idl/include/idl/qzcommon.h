// The interfaces of the shared infrastructure (family QZCommon): the error-info item and its log-item view,
// the object description of persistable commands, the process logger with its sinks and filters, and the
// service lifecycle and monitor probe. These interfaces have IIDs in the system's family but no type library.
//
// Every operation returns an HRESULT. String out-parameters receive a new BSTR that the caller frees.
// Sections of this header are kept separate per group of interfaces.
#pragma once

#include "com/errorinfo.h"
#include "com/unknown.h"

// ---- classes and categories of the shared infrastructure ---------------------------------------------------

// The error-info item class (one per module that compiles the framework; see framework/coqzerrorinfo.h).
inline constexpr CLSID CLSID_QZErrorInfo = QZ_GUID("DABAC065-1998-11D1-B9E5-00805FCD9693");
// The process logger (a singleton per process; LogErrorItem creates it in-process).
inline constexpr CLSID CLSID_QZLogger = QZ_GUID("DABAC04A-1998-11D1-B9E5-00805FCD9693");

// Component category "QZCommon Objects".
inline constexpr CATID CATID_QZCommonObjects = QZ_GUID("DABA1005-1998-11D1-B9E5-00805FCD9693");
// Component category "QZCommon Log Objects".
inline constexpr CATID CATID_QZCommonLogObjects = QZ_GUID("DABA100B-1998-11D1-B9E5-00805FCD9693");

// ---- error-info item and log item --------------------------------------------------------------------------

// The error-info item as its makers and callers see it: the five IErrorInfo operations (answered from the
// item's first context), then the operations that fill and read the whole item.
QZ_INTERFACE(IQZErrorInfo, IErrorInfo, "DABA8054-1998-11D1-B9E5-00805FCD9693") {
  // Appends a context record; the file name is kept without its path. Null texts are stored empty.
  virtual HRESULT AddContext(const CLSID* clsid, const IID* iid, LPCWSTR function, LPCWSTR file, LONG line,
                             LPCWSTR description) = 0;
  // The four scalar fields; E_INVALIDARG when any pointer is null.
  virtual HRESULT GetInfo(FILETIME * time, LONG * category, LONG * code, HRESULT * hr) = 0;
  // The index-th parameter in insertion order with its current value; S_FALSE past the end, E_INVALIDARG
  // for a negative index or a null pointer. A non-null string already in *name or *value is freed first.
  virtual HRESULT GetParam(LONG index, BSTR * name, BSTR * value) = 0;
  // The index-th context, 0 being the origin; S_FALSE past the end, E_INVALIDARG for a negative index or a
  // null pointer. Non-null strings already in the BSTR out-parameters are freed first.
  virtual HRESULT GetContext(LONG index, CLSID * clsid, IID * iid, BSTR * function, BSTR * file, LONG * line,
                             BSTR * description) = 0;
  virtual HRESULT GetHResult(HRESULT * hr) = 0;
  virtual HRESULT SetInfo(LONG category, LONG code, HRESULT hr) = 0;
  // Adds a named parameter; a name added again keeps one value (the latest) and stands once more in the
  // ordered view.
  virtual HRESULT AddParam(LPCWSTR name, LPCWSTR value) = 0;
};

// The same operations under the item's second identifier.
QZ_INTERFACE(IQZErrorInfo2, IQZErrorInfo, "DABA844E-1998-11D1-B9E5-00805FCD9693"){};

// The item as log sinks and filters read it.
QZ_INTERFACE(IQZLogItem, IUnknown, "DABA805D-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetInfo(FILETIME * time, LONG * category, LONG * code, HRESULT * hr) = 0;
  virtual HRESULT GetParam(LONG index, BSTR * name, BSTR * value) = 0;
  virtual HRESULT GetContext(LONG index, CLSID * clsid, IID * iid, BSTR * function, BSTR * file, LONG * line,
                             BSTR * description) = 0;
  // The versions of the module whose code answers the call; E_POINTER when any pointer is null.
  virtual HRESULT GetFileVersion(WORD * major, WORD * minor, WORD * build, WORD * revision) = 0;
  virtual HRESULT GetProductVersion(WORD * major, WORD * minor, WORD * build, WORD * revision) = 0;
};

// ---- object description of persistable commands -------------------------------------------------------------

QZ_INTERFACE(IQZObjectDescription, IUnknown, "DABA8451-1998-11D1-B9E5-00805FCD9693") {
  // The object's description text in a new string the caller owns; E_FAIL for a null out-pointer.
  virtual HRESULT GetDescription(BSTR * pbstrDescription) = 0;
};

// ---- logger, sinks and filters -------------------------------------------------------------------------------

QZ_INTERFACE(IQZLogger, IUnknown, "DABA805C-1998-11D1-B9E5-00805FCD9693") {
  // Queues the item for the sinks and returns at once; S_OK when queued.
  virtual HRESULT LogItem(IQZLogItem * pIQZLogItem) = 0;
};

QZ_INTERFACE(IQZLogItemSink, IUnknown, "DABA805E-1998-11D1-B9E5-00805FCD9693") {
  // Records one item after the sink's own filters; a success code when done, S_FALSE allowed for an item
  // the filters dropped.
  virtual HRESULT LogItem(IQZLogItem * pIQZLogItem) = 0;
};

QZ_INTERFACE(IQZLogItemFilter, IUnknown, "DABA805F-1998-11D1-B9E5-00805FCD9693") {
  // S_OK lets the item pass, S_FALSE drops it, a failure HRESULT reports an error. lReserved is passed as 0.
  virtual HRESULT FilterItem(IQZLogItem * pIQZLogItem, LONG lReserved) = 0;
};

// ---- service lifecycle and monitor probe ---------------------------------------------------------------------

// The status word of a service object. 32-bit; the lifecycle never sets SSC_AsyncNotify_e.
enum tagQZServiceStatusCode : int32_t {
  SSC_Invalid_e = 0,        // never created; the status of a new object
  SSC_AsyncNotify_e = 1,    // declared only
  SSC_Created_e = 2,        // Create succeeded
  SSC_Destroyed_e = 3,      // Destroy succeeded
  SSC_Running_e = 4,        // Start or Resume succeeded
  SSC_Stopped_e = 5,        // Stop succeeded
  SSC_Suspended_e = 6,      // Suspend succeeded
  SSC_Starting_e = 7,       // Start is running its hook
  SSC_Stopping_e = 8,       // Stop is running its hook
  SSC_Suspending_e = 9,     // Suspend is running its hook
  SSC_Resuming_e = 10,      // Resume is running its hook
  SSC_CreateFailed_e = 11,  // Create failed
  SSC_DestroyFailed_e = 12, // Destroy failed
  SSC_StartFailed_e = 13,   // Start failed while starting
  SSC_StopFailed_e = 14,    // Stop failed while stopping
  SSC_SuspendFailed_e = 15, // Suspend failed while suspending
  SSC_ResumeFailed_e = 16,  // Resume failed while resuming
};

struct IQZService;

// The host side of a service: whoever created a service receives its status reports here.
QZ_INTERFACE(IQZServiceManager, IUnknown, "DABA8061-1998-11D1-B9E5-00805FCD9693") {
  // pService: the reporting service. The code is passed on unchecked.
  virtual HRESULT StatusReport(IQZService * pService, tagQZServiceStatusCode nStatusCode) = 0;
};

// A long-lived component: created with a manager and its full registry key, started, possibly suspended and
// resumed, stopped and destroyed; its status may be asked at any time.
QZ_INTERFACE(IQZService, IUnknown, "DABA8060-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZServiceManager * pManager, LPCWSTR pwszRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  // nTimePeriod is the host's; the service never resumes by itself.
  virtual HRESULT Suspend(LONG nTimePeriod) = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT QueryStatus(tagQZServiceStatusCode * pnStatusCode) = 0;
};

// The liveness probe of an object that owns a worker thread.
QZ_INTERFACE(IQZMonitor, IUnknown, "DABA8068-1998-11D1-B9E5-00805FCD9693") {
  // Asks the worker thread to answer and waits up to dwTimeout ms (INFINITE: no limit). nLevel 1 only.
  // *pnStatus: the answer (0 running normally, 1-99 degraded at that level, -1 no answer); *pdwElapsed: the
  // milliseconds the answer took. A time-out fails with 0xC0001053.
  virtual HRESULT QueryStatus(LONG nLevel, DWORD dwTimeout, LONG * pnStatus, DWORD * pdwElapsed) = 0;
};

// ---- connection pool -----------------------------------------------------------------------------------------

// The process's one pool of database connections (a singleton class: every creator in a process gets the
// same object).
inline constexpr CLSID CLSID_QZDBConnectionPool = QZ_GUID("DABAC031-1998-11D1-B9E5-00805FCD9693");

QZ_INTERFACE(IQZDBConnectionPool, IUnknown, "DABA8046-1998-11D1-B9E5-00805FCD9693") {
  // Configures the pool from the "Connection Pool" sub-key of the given key (null: the pool's default key)
  // and starts it; S_FALSE when it already runs.
  virtual HRESULT Create(LPCWSTR lpcwstrRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  // Lends an open ADO connection (its IUnknown, one reference for the caller) for the data source, user name
  // and password, with the identifier to give back; none of the texts may be null.
  virtual HRESULT RequestConnection(LPCWSTR inSZDSN, LPCWSTR inSZUserName, LPCWSTR inSZPassWord,
                                    IUnknown * *ppUnkADOConnection, LONG * plConnectionID) = 0;
  // Takes a lent connection back (it stays open in the pool). S_OK, also for an unknown identifier.
  virtual HRESULT ReleaseConnection(LONG lConnectionID) = 0;
};
