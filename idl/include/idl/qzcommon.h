// The interfaces of the shared infrastructure (family QZCommon): the error-info item and its log-item view,
// the object description of persistable commands, the process logger with its sinks and filters, the
// service lifecycle and monitor probe, the connection pool, the property manager, the recordset table with
// its fields, and the program-listing source. These interfaces have IIDs in the system's family but no type
// library.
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
// Component category "QZCommon Log Filter Objects": the classes a sink's filter chain may create by name.
inline constexpr CATID CATID_QZCommonLogFilterObjects = QZ_GUID("DABA100C-1998-11D1-B9E5-00805FCD9693");
// Component category "QZCommon Log Sink Objects": the classes the logger may create as its sinks.
inline constexpr CATID CATID_QZCommonLogSinkObjects = QZ_GUID("DABA100D-1998-11D1-B9E5-00805FCD9693");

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

// The pool's interface with the request for a data source that carries its own credentials (a connection
// string): the user name and password are empty, and a new connection gets lAttempts tries to open. Both
// identifiers of the pool answer with the same pointer.
QZ_INTERFACE(IQZDBConnectionPool2, IQZDBConnectionPool, "DABA8098-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT RequestConnectionEx(LPCWSTR inSZDSN, LONG lAttempts, IUnknown * *ppUnkADOConnection,
                                      LONG * plConnectionID) = 0;
};

// ---- property manager ----------------------------------------------------------------------------------------

// A host's database-owned settings: rows of keyword and value that the host's configured query returns,
// reloaded when the named event kQZConfigReloadEventName is set.
inline constexpr CLSID CLSID_QZPropertyManager = QZ_GUID("DABAC066-1998-11D1-B9E5-00805FCD9693");

// The named manual-reset event through which any process of the site asks every property manager to reload.
inline constexpr char16_t kQZConfigReloadEventName[] = u"cfg_reload";

QZ_INTERFACE(IQZPropertyManager, IUnknown, "DABA8077-1998-11D1-B9E5-00805FCD9693") {
  // The value of the keyword (exact, case-sensitive) in a new BSTR the caller frees: S_OK when found;
  // S_FALSE when not, with *bstrValue left as it was.
  virtual HRESULT GetStringValue(LPCWSTR lpstrAttributeName, BSTR * bstrValue) = 0;
  // The value read as a decimal integer (leading blanks, a sign, the digits up to the first other
  // character; 0 when there are none): S_OK when found; S_FALSE when not, with *lValue left as it was.
  virtual HRESULT GetLongValue(LPCWSTR lpstrAttributeName, LONG * lValue) = 0;
};

// The property manager's outgoing interface (its one connection point).
QZ_INTERFACE(IQZConfigurationEvents, IUnknown, "DABA807B-1998-11D1-B9E5-00805FCD9693") {
  // The table was reloaded; called on the property manager's thread, which holds no lock of its own, so
  // the sink may read the new values from inside the call.
  virtual HRESULT ConfigurationDataChanged() = 0;
};

// ---- recordset table, field and field map --------------------------------------------------------------------

struct VARIANT;

inline constexpr CLSID CLSID_QZTelePrompter = QZ_GUID("DABAC023-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZField = QZ_GUID("DABAC060-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZFieldMap = QZ_GUID("DABAC061-1998-11D1-B9E5-00805FCD9693");

// HRESULTs a recordset table's readers rely on to tell a missing value from a broken table.
inline constexpr HRESULT QZ_E_TELEPROMPTER_ROW_NOT_FOUND = static_cast<HRESULT>(0xC0040401);
inline constexpr HRESULT QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND = static_cast<HRESULT>(0xC0040402);

// An in-memory table of the rows one SQL text returned: the first non-empty result set, with the rows of each
// later result set of the same shape appended. Values are read by column name (any case) and row number.
QZ_INTERFACE(IQZTelePrompter, IUnknown, "DABA8035-1998-11D1-B9E5-00805FCD9693") {
  // Clears the loaded flag only.
  virtual HRESULT Create() = 0;
  // Frees the rows and the column index and takes the table out of its group.
  virtual HRESULT Destroy() = 0;
  // A copy of the value at (column, row). A missing row fails with QZ_E_TELEPROMPTER_ROW_NOT_FOUND, a
  // missing column with QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND.
  virtual HRESULT GetValue(LPCWSTR szColName, LONG lRow, VARIANT * pvarValue) = 0;
  // The value as a 32-bit integer; S_FALSE with 0 for a NULL value.
  virtual HRESULT GetLongValue(LPCWSTR szColName, LONG lRow, LONG * plValue) = 0;
  // The value as text in a new BSTR the caller frees; S_FALSE with null for a NULL value.
  virtual HRESULT GetBSTRValue(LPCWSTR szColName, LONG lRow, BSTR * pbstrValue) = 0;
  // The value as a FILETIME (no time-zone conversion); S_FALSE with *pftValue untouched for a NULL value.
  virtual HRESULT GetFileTimeValue(LPCWSTR szColName, LONG lRow, FILETIME * pftValue) = 0;
  // -1 while no row data is loaded (S_OK once the text ran, a failure before).
  virtual HRESULT GetColumnCount(LONG * plNumColumns) = 0;
  virtual HRESULT GetRowCount(LONG * plNumRows) = 0;
  // Runs the SQL text once on the open ADO connection and reads its rows; S_OK also when it returned none.
  virtual HRESULT LoadDBWithConn(IUnknown * pADOConnection, LPCWSTR inSZSQLString) = 0;
};

// Numbered groups of tables that live for the process: a table reaches the members that joined after it.
QZ_INTERFACE(IQZTelePrompterGroup, IUnknown, "DABA8461-1998-11D1-B9E5-00805FCD9693") {
  // Joins the end of group lGroup (not negative); fails when the table is already in a group.
  virtual HRESULT AddToGroup(LONG lGroup) = 0;
  // The table lIndex places after this one in its group (0 = this table), queried for riid.
  virtual HRESULT GetTelePrompter(LONG lIndex, REFIID riid, void** ppvObject) = 0;
  // Limits the indexes GetTelePrompter accepts on this table; a negative value removes the limit.
  virtual HRESULT SetMaxElements(LONG lMaxElements) = 0;
};

// One named value of data-driven text: "column", "index.column" (a table of the group) or "@source[key]".
QZ_INTERFACE(IQZField, IUnknown, "DABA8070-1998-11D1-B9E5-00805FCD9693") {
  // lRowNum not negative; a null default keeps the earlier one.
  virtual HRESULT Create(LPCWSTR lpwsName, LONG lRowNum, LPCWSTR lpwsDefault) = 0;
  virtual HRESULT Destroy() = 0;
  // Looks the value up; S_OK when a usable (not empty, not NULL) value was found, S_FALSE when not.
  virtual HRESULT Resolve(IQZTelePrompter * pIQZTelePrompter) = 0;
  // 1 when the last Resolve found a usable value, else 0.
  virtual HRESULT GetStatus(LONG * peStatus) = 0;
  virtual HRESULT GetName(BSTR * pbstrName) = 0;
  virtual HRESULT GetRowNum(LONG * plRowNum) = 0;
  virtual HRESULT GetDefault(BSTR * pbstrDefault) = 0;
  // A copy of the value whatever the status; *pvarValue is overwritten, not freed.
  virtual HRESULT GetValue(VARIANT * pvarValue) = 0;
  // The typed views: S_FALSE with null, 0 or a zero FILETIME when the status is 0.
  virtual HRESULT GetBSTRValue(BSTR * pbstrValue) = 0;
  virtual HRESULT GetLongValue(LONG * plValue) = 0;
  virtual HRESULT GetFileTimeValue(FILETIME * pftValue) = 0;
};

// The fields of one text, keyed by (row number, name), resolved against a table together.
QZ_INTERFACE(IQZFieldMap, IUnknown, "DABA8071-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create() = 0;
  // Destroys and releases every field.
  virtual HRESULT Destroy() = 0;
  // S_OK when the field exists afterwards; an existing field keeps its default text.
  virtual HRESULT CreateField(LPCWSTR lpwsName, LONG lRowNum, LPCWSTR lpwsDefault) = 0;
  // E_FAIL (no error info) when there is no such field.
  virtual HRESULT DestroyField(LPCWSTR lpwsName, LONG lRowNum) = 0;
  // Resolves every field; a failing field is logged and the walk goes on.
  virtual HRESULT ResolveFields(IQZTelePrompter * pIQZTelePrompter) = 0;
  // E_FAIL (no error info) when there is no such field.
  virtual HRESULT Find(LPCWSTR lpwsName, LONG lRowNum, IQZField * *ppIQZField) = 0;
};

// ---- program-listing source -----------------------------------------------------------------------------------

// One channel row of the program-listing grid and its programs, read from a listing recordset table.
inline constexpr CLSID CLSID_QZSource = QZ_GUID("DABAC03E-1998-11D1-B9E5-00805FCD9693");

enum tagQZSourceType : int32_t {
  ST_Unknown_e = -1,
  ST_Normal_e = 0,
  ST_Message_e = 1,  // a message row: a source above 100000 without channel text or call letters
  ST_PPV_e = 2,      // a pay-per-view channel
};

// One program as the listing source hands it out.
struct tagQZSourceProgramData {
  LONG lTelePrompterRow;  // the program's row in the table; -1 when no program is returned
  FILETIME ftProgramBegin;
  FILETIME ftProgramEnd;
  LONG fCanExpand;  // 0 or 1
  tagQZSourceType eSourceType;
  LONG lGenre;  // the program type
};

QZ_INTERFACE(IQZSource, IUnknown, "DABA8056-1998-11D1-B9E5-00805FCD9693") {
  // Reads the source starting at row *pCurrentRow and leaves *pCurrentRow on the first row after it (also
  // when it fails, so a caller's row loop always advances). Rows at or past AMaxRows are not read.
  virtual HRESULT Create(IQZTelePrompter * pIQZTelePrompter, LONG * pCurrentRow, LONG AMaxRows,
                         LONG lAllowablePostTimeslotVar) = 0;
  // Empties the program list.
  virtual HRESULT Destroy() = 0;
  // New strings of the channel column and the call letters; pure outputs (nothing passed in is freed).
  virtual HRESULT GetNumbersAndLetters(BSTR * ppNumbers, BSTR * ppLetters) = 0;
  virtual HRESULT GetChannelNumber(BSTR * ppNumbers) = 0;
  virtual HRESULT GetSourceID(LONG * pSourceID) = 0;
  virtual HRESULT GetSourceType(tagQZSourceType * pSourceType) = 0;
  virtual HRESULT GetFirstTelePrompterRow(LONG * pTelePrompterRow) = 0;
  // The row of the program at the iterator; S_FALSE with -1 at the end of the list.
  virtual HRESULT GetCurrentTelePrompterRow(LONG * pTelePrompterRow) = 0;
  virtual HRESULT GetLastTelePrompterRow(LONG * pTelePrompterRow) = 0;
  virtual HRESULT GetProgramCount(LONG * pCount) = 0;
  virtual HRESULT ResetProgramIterator() = 0;
  // S_FALSE, without moving, on the first program.
  virtual HRESULT DecrementProgramIterator() = 0;
  virtual HRESULT SetAsSharedChannel() = 0;
  virtual HRESULT IsSharedChannel(LONG * pShared) = 0;
  // The program the grid shows in the slot [ftSlotBegin, ftSlotEnd), scanning on from the iterator; S_FALSE
  // when there is none. Ask for the slots of a row in ascending order after ResetProgramIterator.
  virtual HRESULT GetBestProgramData(FILETIME ftSlotBegin, FILETIME ftSlotEnd, FILETIME ftCurrentTime,
                                     tagQZSourceProgramData * pstData) = 0;
  // The program at the iterator; with fUseAddlShowings 1 the following programs of the same title are
  // passed over and counted in *pAddlShowings. S_FALSE at the end of the list.
  virtual HRESULT GetNextProgramData(tagQZSourceProgramData * pstData, LONG fUseAddlShowings,
                                     LONG * pAddlShowings) = 0;
};

// ---- utility objects: bit set, memory stream buffer, watchdog, housekeeper -----------------------------------

// The type library named in the registration of the shared infrastructure's classes.
inline constexpr GUID LIBID_QZCommonTypeLibrary = QZ_GUID("DABA0001-1998-11D1-B9E5-00805FCD9693");

inline constexpr CLSID CLSID_QZBitMask = QZ_GUID("DABAC011-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZStreamBuffer = QZ_GUID("DABAC064-1998-11D1-B9E5-00805FCD9693");
// The process's one watchdog (a singleton class).
inline constexpr CLSID CLSID_QZWatchDog = QZ_GUID("DABAC460-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHousekeeper = QZ_GUID("DABAC45F-1998-11D1-B9E5-00805FCD9693");

// A growable set of bits numbered from 0, with a default (fill) value for every bit beyond its stored words,
// a text form ("0"/"1" for the fill value, then one character per bit) and a stream form (IPersistStream).
// Bit numbers run from 0 to the set's size limit less one; others are refused with E_INVALIDARG.
QZ_INTERFACE(IQZBitMask, IUnknown, "DABA8041-1998-11D1-B9E5-00805FCD9693") {
  // *pdwBitValue: 0 or 1.
  virtual HRESULT GetBit(LONG nBitNumber, DWORD * pdwBitValue) = 0;
  // Any non-zero value sets the bit; the set grows to hold it.
  virtual HRESULT SetBit(LONG nBitNumber, BOOL bValue) = 0;
  // Bit i of *piBitRange is bit nBitNumber + i of the set.
  virtual HRESULT GetBitRange(LONG nBitNumber, DWORD * piBitRange) = 0;
  // Bit nBitNumber + i of the set becomes bit i of dwBits.
  virtual HRESULT SetBitRange(LONG nBitNumber, DWORD dwBits) = 0;
  // Every bit of the set (and beyond it) becomes bit 0 of bValue; the size does not change.
  virtual HRESULT SetAllBits(BOOL bValue) = 0;
  virtual HRESULT GetBSTR(BSTR * pbstrValue) = 0;
  virtual HRESULT SetBSTR(BSTR inbstrValue) = 0;
  // Starts a walk over the bits that differ from the fill value: *dwValue is their value, *dwIndex the
  // first of them (0xFFFFFFFF when there is none).
  virtual HRESULT GetFirstBitSet(DWORD * dwValue, DWORD * dwIndex) = 0;
  // The next bit of the walk, or 0xFFFFFFFF at its end.
  virtual HRESULT GetNextBitSet(DWORD * pdwIndex) = 0;
  virtual HRESULT GetSize(DWORD * pdwSize) = 0;
  // dwSize bits, all bit 0 of bValue, which is also the fill value.
  virtual HRESULT Init(DWORD dwSize, BOOL bValue) = 0;
  // S_OK when a bit of the set is 1, else S_FALSE.
  virtual HRESULT Any() = 0;
  // S_OK when no bit of the set is 1, else S_FALSE.
  virtual HRESULT None() = 0;
};

// An IStream over one block of memory, owned (grown by the object) or lent by the caller (fixed in size).
QZ_INTERFACE(IQZStreamBuffer, IUnknown, "DABA8074-1998-11D1-B9E5-00805FCD9693") {
  // The block and its size (null and 0 when there is none). Valid until the object goes or the block moves.
  virtual HRESULT GetDataPtr(void** ppvData, DWORD* pnSize) = 0;
  // Lends the caller's block of nSize bytes; the stream uses it in place from then on and never frees it.
  virtual HRESULT SetDataPtr(void* pData, DWORD nSize) = 0;
  // The largest position reached by a write or a seek.
  virtual HRESULT GetDataSize(DWORD * pnDataSize) = 0;
  virtual HRESULT GetBufferSize(DWORD * pnBufferSize) = 0;
};

// Implemented by a client of the watchdog: told on the watchdog's thread that an item timed out.
QZ_INTERFACE(IQZWatchDogEvent, IUnknown, "DABA844D-1998-11D1-B9E5-00805FCD9693") {
  // szName: the item's name; szStep: the last step its client reported.
  virtual HRESULT OnTimeout(LPCWSTR szName, LPCWSTR szStep) = 0;
};

struct IQZCommand;

// Watches named activities: an item that goes nInterval milliseconds without a Tickle times out once (a log
// record, and its callback or command) and is removed. Calls only queue the request for the watchdog's thread
// and return S_OK.
QZ_INTERFACE(IQZWatchDog, IUnknown, "DABA844C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Register(LPCWSTR szName, LONG nInterval) = 0;
  virtual HRESULT RegisterCallback(LPCWSTR szName, LONG nInterval, IQZWatchDogEvent * pWDEvent) = 0;
  virtual HRESULT RegisterCommand(LPCWSTR szName, LONG nInterval, IQZCommand * pCmd) = 0;
  // Re-arms the item of that name for another interval and records the step it reached.
  virtual HRESULT Tickle(LPCWSTR szName, LPCWSTR szStep) = 0;
  virtual HRESULT UnRegister(LPCWSTR szName) = 0;
};

// The housekeeper's identity; it is driven through IQZService.
QZ_INTERFACE(IQZHousekeeper, IUnknown, "DABA844B-1998-11D1-B9E5-00805FCD9693"){};

// ---- data relay -----------------------------------------------------------------------------------------------
// Named channels between processes, served by the data relay service (a local server). A client creates
// QZRelayServer, asks it for the relay of a name, and sends on it or subscribes to it through the relay's one
// connection point (IQZRelayEvents). The values sent are passed on unchanged; objects that persist themselves
// travel by value.

inline constexpr CLSID CLSID_QZRelayServer = QZ_GUID("DABAC467-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZRelay = QZ_GUID("DABAC468-1998-11D1-B9E5-00805FCD9693");
// The AppID of the data relay service.
inline constexpr GUID APPID_QZDataRelayService = QZ_GUID("DABA0003-1998-11D1-B9E5-00805FCD9693");
// The type library of the data relay service's classes.
inline constexpr GUID LIBID_QZDataRelayService = QZ_GUID("DABAF408-1998-11D1-B9E5-00805FCD9693");

struct IQZRelay;

QZ_INTERFACE(IQZRelayServer, IUnknown, "DABA8454-1998-11D1-B9E5-00805FCD9693") {
  // The relay of the name (made at the first request, kept for the life of the service). Names compare
  // case-sensitively; a null name and "" name the same relay.
  virtual HRESULT GetRelay(BSTR bstrName, IQZRelay * *ppIQZRelay) = 0;
};

QZ_INTERFACE(IQZRelay, IUnknown, "DABA8455-1998-11D1-B9E5-00805FCD9693") {
  // A copy of the relay's name; a null string for a relay made directly by its CLSID.
  virtual HRESULT get_Name(BSTR * pVal) = 0;
  // Calls OnSendData(varSource, varData) on every subscriber in connection order and returns when all have
  // returned: S_OK, or the last failure of a living subscriber. Subscribers whose process is gone are dropped.
  virtual HRESULT SendData(VARIANT varSource, VARIANT varData) = 0;
};

// Implemented by the subscribers of a relay.
QZ_INTERFACE(IQZRelayEvents, IUnknown, "DABA8456-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT OnSendData(VARIANT varSource, VARIANT varData) = 0;
};
