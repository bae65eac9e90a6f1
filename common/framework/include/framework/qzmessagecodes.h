// Message codes and item categories of the whole system. A message code is laid out like an HRESULT: bits
// 31-30 give the severity (3 error, 2 warning, 1 information). The numbers are what crosses components and
// reaches the logs; each raise site gives its own step text.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

namespace qz {

// ---- item categories set by the framework --------------------------------------------------------------
inline constexpr LONG kCategoryUnexpected = 0;  // an exception of no known kind
inline constexpr LONG kCategoryError = 1;       // an ordinary error
inline constexpr LONG kCategoryStatus = 3;      // state checks and information items
inline constexpr LONG kCategoryDatabase = 4;    // a database error

// ---- severity of a message code --------------------------------------------------------------------------
constexpr DWORD MessageSeverity(DWORD code) { return code >> 30; }

// ---- error chaining ----------------------------------------------------------------------------------------
inline constexpr DWORD kMsgForeignErrorInfo = 0xC0000E00;      // the callee left error info that is not an item
inline constexpr DWORD kMsgNoErrorInfo = 0xC0000E01;           // the callee left no error info
inline constexpr DWORD kMsgNoInterfaceErrorInfo = 0xC0000E02;  // the callee's interface gives no error info
inline constexpr DWORD kMsgNoSupportErrorInfo = 0xC0000E03;    // the callee has no ISupportErrorInfo
inline constexpr DWORD kMsgNoCallee = 0xC0000E04;              // no callee object

// ---- common codes --------------------------------------------------------------------------------------------
inline constexpr DWORD kMsgCheckStatus = 0xC0001000;
inline constexpr DWORD kMsgCreateObject = 0xC0001004;
inline constexpr DWORD kMsgQueryInterface = 0xC0001005;
inline constexpr DWORD kMsgLoadFromFile = 0xC0001006;
inline constexpr DWORD kMsgInternalQueryInterface = 0xC0001007;
inline constexpr DWORD kMsgOpenRegistryKey = 0xC0001008;
inline constexpr DWORD kMsgEnumRegistryKey = 0xC0001009;
inline constexpr DWORD kMsgQueryRegistryValue = 0xC000100A;
// A component's read refused a value a registry command from the head end set or deleted (it read as absent):
// parameters Key, Value and Reader.
inline constexpr DWORD kMsgRegistryCommandValueRefused = 0xC00030B8;
// A program the process started and does not wait for ended with a status other than 0 or by a signal; one the
// end of the service cut (still running when the service ended); the journal of running programs unusable.
inline constexpr DWORD kMsgProgramFailed = 0xC00030B3;
inline constexpr DWORD kMsgProgramCut = 0xC00030B4;
inline constexpr DWORD kMsgProgramJournal = 0xC00030B5;
// A program the journal of a service that ended lists still runs when the service starts again (information).
inline constexpr DWORD kMsgProgramRanOn = 0x400030B9;
inline constexpr DWORD kMsgConvertToClsid = 0xC000100B;
inline constexpr DWORD kMsgCreateEnumerator = 0xC000100C;
inline constexpr DWORD kMsgCheckingParameter = 0xC000100D;
inline constexpr DWORD kMsgCheckingPointer = 0xC000100E;
inline constexpr DWORD kMsgCreateSemaphore = 0xC000100F;
inline constexpr DWORD kMsgReleaseSemaphore = 0xC0001011;
inline constexpr DWORD kMsgFindSemaphore = 0xC0001012;
inline constexpr DWORD kMsgCreateEvent = 0xC0001013;
inline constexpr DWORD kMsgSetEvent = 0xC0001014;
inline constexpr DWORD kMsgResetEvent = 0xC0001015;
inline constexpr DWORD kMsgCloseHandle = 0xC0001016;
inline constexpr DWORD kMsgWait = 0xC0001017;
inline constexpr DWORD kMsgSetThreadPriority = 0xC0001019;
inline constexpr DWORD kMsgGetConnectionPoint = 0xC000101A;
inline constexpr DWORD kMsgAdvise = 0xC000101B;
inline constexpr DWORD kMsgUnadvise = 0xC000101C;
inline constexpr DWORD kMsgPreconditionNotMet = 0xC000101D;
inline constexpr DWORD kMsgAllocateString = 0xC000101E;
inline constexpr DWORD kMsgStopThread = 0xC0001020;
inline constexpr DWORD kMsgStartThread = 0xC0001021;
inline constexpr DWORD kMsgInsertPair = 0xC0001022;
inline constexpr DWORD kMsgInsert = 0xC0001023;
inline constexpr DWORD kMsgFindObject = 0xC0001024;
inline constexpr DWORD kMsgFindObject2 = 0xC0001025;
inline constexpr DWORD kMsgSafeArrayGetLBound = 0xC0001028;
inline constexpr DWORD kMsgSafeArrayGetUBound = 0xC0001029;
inline constexpr DWORD kMsgSafeArrayRedim = 0xC000102A;
inline constexpr DWORD kMsgSafeArrayGetElement = 0xC000102B;
inline constexpr DWORD kMsgSafeArrayPutElement = 0xC000102C;
inline constexpr DWORD kMsgQueue = 0xC000102D;
inline constexpr DWORD kMsgNotImplemented = 0xC000102E;
inline constexpr DWORD kMsgPrivilege = 0xC000102F;
inline constexpr DWORD kMsgGetModuleName = 0xC0001031;
inline constexpr DWORD kMsgRegistryWrite = 0xC0001032;
inline constexpr DWORD kMsgSystemCall = 0xC0001033;
inline constexpr DWORD kMsgImageFormat = 0xC0001036;
inline constexpr DWORD kMsgRegister = 0xC0001038;
inline constexpr DWORD kMsgReportLogItem = 0xC0001039;
inline constexpr DWORD kMsgHeapCompaction = 0xC000103A;
inline constexpr DWORD kMsgGetTaskAllocator = 0xC000103B;
inline constexpr DWORD kMsgInvalidConfiguration = 0xC000103C;
inline constexpr DWORD kMsgServiceStartFailure = 0xC000103F;
inline constexpr DWORD kMsgNoServicesConfigured = 0xC0001040;
inline constexpr DWORD kMsgCreateInternalObject = 0xC0001042;
inline constexpr DWORD kMsgDateConversion = 0xC0001043;
inline constexpr DWORD kMsgAdoErrors = 0xC0001044;
inline constexpr DWORD kMsgAdoErrorsUnreadable = 0xC0001045;
inline constexpr DWORD kMsgAdoNoConnection = 0xC0001046;
inline constexpr DWORD kMsgCreateWaitableTimer = 0xC0001047;
inline constexpr DWORD kMsgSetWaitableTimer = 0xC0001048;
inline constexpr DWORD kMsgDataNotLoaded = 0xC000104B;
inline constexpr DWORD kMsgRecordsetEmpty = 0xC000104C;
inline constexpr DWORD kMsgColumnNotFound = 0xC000104D;
inline constexpr DWORD kMsgRowNotFound = 0xC000104E;
inline constexpr DWORD kMsgCompareRecordsets = 0xC0001050;
inline constexpr DWORD kMsgCompareRecordsets2 = 0xC0001051;
inline constexpr DWORD kMsgCompareSafeArrays = 0xC0001052;
inline constexpr DWORD kMsgTimeout = 0xC0001053;
inline constexpr DWORD kMsgOutputParam = 0xC0001055;
inline constexpr DWORD kMsgVariantChangeType = 0xC0001057;
inline constexpr DWORD kMsgOpenNamedEvent = 0xC0001059;
inline constexpr DWORD kMsgCopyVariant = 0xC000105A;
inline constexpr DWORD kMsgResetObject = 0xC000105B;
inline constexpr DWORD kMsgReset = 0xC000105C;
inline constexpr DWORD kMsgCloseRegistryKey = 0xC000105D;
inline constexpr DWORD kMsgSaveToStream = 0xC0001067;
inline constexpr DWORD kMsgCreateNamedPipe = 0xC0001080;
inline constexpr DWORD kMsgNoConnection = 0xC0001060;  // no database connection; also a foreign (ADO) error object
inline constexpr DWORD kMsgRegistryNotification = 0xC0001089;  // watching a registry key for changes failed
inline constexpr DWORD kMsgAllocateMemory = 0xC0004017;  // a memory allocation failed (with E_OUTOFMEMORY)

// ---- codes of the common deliverables --------------------------------------------------------------------
inline constexpr DWORD kMsgQueueFull = 0x8000102D;                // a queue refused an entry (warning)
inline constexpr DWORD kMsgCreateThread = 0x80001035;             // a worker thread could not be started (warning)
inline constexpr DWORD kMsgServiceStarted = 0x0000103D;           // a service of the process started (success)
inline constexpr DWORD kMsgInitializedOnce = 0x80001037;          // a second initialization (warning)
inline constexpr DWORD kMsgThreadPriority = 0x8000104A;           // a thread priority could not be set (warning)
inline constexpr DWORD kMsgDormantConnectionClosed = 0x4000105E;  // a dormant pooled connection was closed
inline constexpr DWORD kMsgSinkCreated = 0x40001061;
inline constexpr DWORD kMsgSinkRecovered = 0x40001065;  // a log sink stores items again after it failed
inline constexpr DWORD kMsgNoSinks = 0xC0001062;
inline constexpr DWORD kMsgNotAllSinks = 0xC0001063;
inline constexpr DWORD kMsgPropertyNotFound = 0x80001068;
inline constexpr DWORD kMsgNotAllServices = 0xC000106A;
inline constexpr DWORD kMsgServiceCreated = 0x4000106B;
inline constexpr DWORD kMsgReloadRequested = 0x4000106C;
inline constexpr DWORD kMsgReloaded = 0x4000106D;
inline constexpr DWORD kMsgRowCount = 0x40001075;
inline constexpr DWORD kMsgNoRows = 0x80001076;
inline constexpr DWORD kMsgSqlNotExecuted = 0xC0001077;
inline constexpr DWORD kMsgConnectionDropped = 0x80001078;
inline constexpr DWORD kMsgWatchDogTimeout = 0xC0001082;
inline constexpr DWORD kMsgNotAGroupMember = 0xC000108A;
inline constexpr DWORD kMsgAlreadyAGroupMember = 0xC000108B;
inline constexpr DWORD kMsgInvalidGroupIndex = 0xC000108C;        // also the HRESULT
inline constexpr DWORD kMsgCallerRefused = 0xC000108D;            // a caller outside the site's accounts
inline constexpr DWORD kMsgUnexpectedVariant = 0xC000205D;
inline constexpr DWORD kMsgNoProgramData = 0xC0002070;
inline constexpr DWORD kMsgMissingEvent = 0xC0004008;             // a monitor's status event is missing

// ---- HRESULTs of the system -----------------------------------------------------------------------------
// An object was asked for something its state does not allow (not created, not connected, not initialized).
inline constexpr HRESULT kHrPreconditionNotMet = QZ_HR(0xC0040400);

// A structured-exception item carries the exception code plus this offset as its message code.
inline constexpr DWORD kStructuredExceptionCodeOffset = 0x4000;

}  // namespace qz
