// The failure codes of the database access layer: ADO's ErrorValueEnum (returned as HRESULTs of facility
// "control", 0x800A0000 | value) for misuse of the objects, and the OLE DB provider codes for what the
// database itself reports. Callers compare against these values, so they are the published ones.
#pragma once

#include "base/hresult.h"

enum ErrorValueEnum : int32_t {
  adErrProviderFailed = 3000,
  adErrInvalidArgument = 3001,
  adErrOpeningFile = 3002,
  adErrReadFile = 3003,
  adErrWriteFile = 3004,
  adErrNoCurrentRecord = 3021,
  adErrIllegalOperation = 3219,
  adErrCantChangeProvider = 3220,
  adErrInTransaction = 3246,
  adErrFeatureNotAvailable = 3251,
  adErrItemNotFound = 3265,
  adErrObjectInCollection = 3367,
  adErrObjectNotSet = 3420,
  adErrDataConversion = 3421,
  adErrObjectClosed = 3704,
  adErrObjectOpen = 3705,
  adErrProviderNotFound = 3706,
  adErrBoundToCommand = 3707,
  adErrInvalidParamInfo = 3708,
  adErrInvalidConnection = 3709,
  adErrNotReentrant = 3710,
  adErrStillExecuting = 3711,
  adErrOperationCancelled = 3712,
  adErrStillConnecting = 3713,
  adErrInvalidTransaction = 3714,
  adErrNotExecuting = 3715,
  adErrUnsafeOperation = 3716,
};

// The HRESULT an ADO object returns for an ErrorValueEnum value (facility 10, "control").
constexpr HRESULT AdoHResult(int32_t adErr) { return MAKE_HRESULT(SEVERITY_ERROR, 10, adErr); }
static_assert(AdoHResult(adErrInvalidConnection) == QZ_HR(0x800A0E7D));

// Codes of the OLE DB providers, for failures the database reports.
constexpr HRESULT DB_E_ERRORSINCOMMAND = QZ_HR(0x80040E14);    // syntax, unknown object, wrong arguments
constexpr HRESULT DB_E_INTEGRITYVIOLATION = QZ_HR(0x80040E2F); // a constraint refused the change
constexpr HRESULT DB_E_ABORTLIMITREACHED = QZ_HR(0x80040E31);  // the time-out expired (locked database)
constexpr HRESULT DB_E_NOTABLE = QZ_HR(0x80040E37);            // a table or procedure does not exist
constexpr HRESULT DB_E_CANTCONVERTVALUE = QZ_HR(0x80040E07);   // a value cannot become the column's type
constexpr HRESULT DB_E_DATAOVERFLOW = QZ_HR(0x80040E57);       // a value does not fit
constexpr HRESULT DB_SEC_E_AUTH_FAILED = QZ_HR(0x80040E4D);    // the login was refused
constexpr HRESULT DB_E_NOTSUPPORTED = QZ_HR(0x80040E53);       // the provider cannot do what was asked
constexpr HRESULT DB_E_NOCOMMAND = QZ_HR(0x80040E0C);          // no command text was given
constexpr HRESULT DB_E_NOTFOUND = QZ_HR(0x80040E19);           // what the command names does not exist
