// The ADO object model the components use: Connection, Command with its Parameters, Recordset with its
// Fields, and the connection's Errors. Interfaces carry ADO's IIDs, the classes ADO's CLSIDs and ProgIDs, so
// component code that names them (QueryInterface for _Connection, CoCreateInstance of the Recordset class)
// reads as it always has. Only the members the components call are declared; properties are get_/put_
// methods. Every interface derives from IDispatch, so an object travels in a VT_DISPATCH VARIANT (a
// recordset's or command's ActiveConnection).
//
// Values: field and output-parameter values come as VARIANTs — NULL as VT_NULL, integers as VT_I4 (VT_I8 when
// the column is BIGINT or the value does not fit), text as VT_BSTR, dates as VT_DATE, binary as
// VT_ARRAY|VT_UI1, reals as VT_R8, bits as VT_BOOL, GUIDs as their braced registry text.
//
// Failures: misuse of an object returns ADO's HRESULT for it (0x800A0000 | ErrorValueEnum, adoerrors.h);
// what the database reports returns the provider's HRESULT (DB_E_..., E_FAIL) and also fills the connection's
// Errors collection with one Error (description, SQL state, native error, source). Every failure sets the
// thread's error info (description and source) as well.
#pragma once

#include "ado/adoenums.h"
#include "ado/adoerrors.h"
#include "com/dispatch.h"
#include "com/unknown.h"
#include "com/variant.h"

QZ_INTERFACE(Error, IDispatch, "00000500-0000-0010-8000-00AA006D2EA4") {
  virtual HRESULT get_Number(LONG * pl) = 0;  // the HRESULT
  virtual HRESULT get_Source(BSTR * pbstr) = 0;
  virtual HRESULT get_Description(BSTR * pbstr) = 0;
  virtual HRESULT get_SQLState(BSTR * pbstr) = 0;
  virtual HRESULT get_NativeError(LONG * pl) = 0;
};

QZ_INTERFACE(Errors, IDispatch, "00000501-0000-0010-8000-00AA006D2EA4") {
  virtual HRESULT get_Count(LONG * c) = 0;
  virtual HRESULT get_Item(VARIANT Index, Error * *ppvObject) = 0;  // by position from 0
  virtual HRESULT Clear() = 0;
};

QZ_INTERFACE(Field, IDispatch, "00000569-0000-0010-8000-00AA006D2EA4") {
  virtual HRESULT get_Name(BSTR * pbstr) = 0;
  virtual HRESULT get_Value(VARIANT * pvar) = 0;  // of the current record
  virtual HRESULT get_Type(DataTypeEnum * pDataType) = 0;
  virtual HRESULT get_ActualSize(LONG * pl) = 0;  // bytes of the current value: 2 per character for text
  virtual HRESULT get_DefinedSize(LONG * pl) = 0;
};

QZ_INTERFACE(Fields, IDispatch, "00000564-0000-0010-8000-00AA006D2EA4") {
  virtual HRESULT get_Count(LONG * c) = 0;
  // By position from 0 (any integer VARIANT) or by name (VT_BSTR, case-insensitive).
  virtual HRESULT get_Item(VARIANT Index, Field * *ppvObject) = 0;
};

QZ_INTERFACE(_Parameter, IDispatch, "0000050C-0000-0010-8000-00AA006D2EA4") {
  virtual HRESULT get_Name(BSTR * pbstr) = 0;
  virtual HRESULT put_Name(BSTR bstr) = 0;
  virtual HRESULT get_Value(VARIANT * pvar) = 0;
  virtual HRESULT put_Value(VARIANT val) = 0;
  virtual HRESULT get_Type(DataTypeEnum * psDataType) = 0;
  virtual HRESULT put_Type(DataTypeEnum sDataType) = 0;
  virtual HRESULT get_Direction(ParameterDirectionEnum * plParmDirection) = 0;
  virtual HRESULT put_Direction(ParameterDirectionEnum lParmDirection) = 0;
  virtual HRESULT get_Size(LONG * pl) = 0;
  virtual HRESULT put_Size(LONG l) = 0;
  // The first call replaces the value with the chunk (text or bytes); later calls append to it.
  virtual HRESULT AppendChunk(VARIANT Val) = 0;
};

QZ_INTERFACE(Parameters, IDispatch, "0000050D-0000-0010-8000-00AA006D2EA4") {
  virtual HRESULT get_Count(LONG * c) = 0;
  // By position from 0 or by name (case-insensitive).
  virtual HRESULT get_Item(VARIANT Index, _Parameter * *ppvObject) = 0;
  virtual HRESULT Append(IDispatch * Object) = 0;
  virtual HRESULT Delete(VARIANT Index) = 0;
};

struct _Recordset;

QZ_INTERFACE(_Connection, IDispatch, "00000550-0000-0010-8000-00AA006D2EA4") {
  virtual HRESULT get_ConnectionString(BSTR * pbstr) = 0;  // without the password
  virtual HRESULT put_ConnectionString(BSTR bstr) = 0;
  virtual HRESULT get_CommandTimeout(LONG * plTimeout) = 0;
  virtual HRESULT put_CommandTimeout(LONG lTimeout) = 0;  // seconds, 0 = no limit; default 30
  virtual HRESULT get_ConnectionTimeout(LONG * plTimeout) = 0;
  virtual HRESULT put_ConnectionTimeout(LONG lTimeout) = 0;  // seconds, 0 = no limit; default 15
  virtual HRESULT get_State(LONG * plObjState) = 0;         // ObjectStateEnum
  virtual HRESULT get_Errors(Errors * *ppvObject) = 0;
  virtual HRESULT Open(BSTR ConnectionString, BSTR UserID, BSTR Password, LONG Options) = 0;
  virtual HRESULT Close() = 0;
  // Options: CommandTypeEnum | ExecuteOptionEnum (adCmdText, adCmdStoredProc, adOptionUnspecified,
  // adExecuteNoRecords). RecordsAffected and ppiRset may be null.
  virtual HRESULT Execute(BSTR CommandText, VARIANT * RecordsAffected, LONG Options, _Recordset * *ppiRset) = 0;
  virtual HRESULT BeginTrans(LONG * TransactionLevel) = 0;
  virtual HRESULT CommitTrans() = 0;
  virtual HRESULT RollbackTrans() = 0;
  // A schema rowset of the provider as a recordset. SchemaID must be missing; the providers that have schema
  // rowsets give them whole, whatever Restrictions says. Providers without any fail with DB_E_NOTSUPPORTED,
  // as does a connection object that does not override it (a test double).
  virtual HRESULT OpenSchema(SchemaEnum Schema, VARIANT Restrictions, VARIANT SchemaID, _Recordset * *pprset) {
    if (pprset) *pprset = nullptr;
    return DB_E_NOTSUPPORTED;
  }
};

QZ_INTERFACE(_Command, IDispatch, "B08400BD-F9D1-4D02-B856-71D5DBA123E9") {
  virtual HRESULT get_ActiveConnection(_Connection * *ppvObject) = 0;
  virtual HRESULT putref_ActiveConnection(_Connection * pCon) = 0;
  // A VARIANT holding the connection (VT_DISPATCH or VT_UNKNOWN); VT_EMPTY/VT_NULL detaches the command.
  virtual HRESULT put_ActiveConnection(VARIANT vConn) = 0;
  virtual HRESULT get_CommandText(BSTR * pbstr) = 0;
  virtual HRESULT put_CommandText(BSTR bstr) = 0;
  virtual HRESULT get_CommandTimeout(LONG * pl) = 0;
  virtual HRESULT put_CommandTimeout(LONG Timeout) = 0;  // default 30
  virtual HRESULT get_CommandType(CommandTypeEnum * plCmdType) = 0;
  virtual HRESULT put_CommandType(CommandTypeEnum lCmdType) = 0;  // default adCmdUnknown
  virtual HRESULT get_Parameters(Parameters * *ppvObject) = 0;
  virtual HRESULT CreateParameter(BSTR Name, DataTypeEnum Type, ParameterDirectionEnum Direction, LONG Size,
                                  VARIANT Value, _Parameter * *ppiprm) = 0;
  // Parameters (an array of input values) is not supported and must be missing; Options as for
  // _Connection::Execute, overriding CommandType when it names a type. ppiRs may be null.
  virtual HRESULT Execute(VARIANT * RecordsAffected, VARIANT * Parameters, LONG Options, _Recordset * *ppiRs) = 0;
};

QZ_INTERFACE(_Recordset, IDispatch, "00000556-0000-0010-8000-00AA006D2EA4") {
  virtual HRESULT get_State(LONG * plObjState) = 0;
  virtual HRESULT get_BOF(VARIANT_BOOL * pb) = 0;
  virtual HRESULT get_EOF(VARIANT_BOOL * pb) = 0;
  virtual HRESULT get_Fields(Fields * *ppvObject) = 0;
  virtual HRESULT get_ActiveConnection(VARIANT * pvar) = 0;
  // Source: VT_BSTR command text, or with adCmdTable the name of a table. ActiveConnection: the connection (VT_DISPATCH or VT_UNKNOWN). Cursor and
  // lock types other than forward-only/read-only are served as forward-only/read-only. Options as for
  // _Connection::Execute. A text that returns no rows leaves the recordset closed.
  virtual HRESULT Open(VARIANT Source, VARIANT ActiveConnection, CursorTypeEnum CursorType, LockTypeEnum LockType,
                       LONG Options) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT MoveNext() = 0;
  // Rows from the current record on as a two-dimensional SAFEARRAY of VARIANT, [field, row], lower bounds 0.
  // Rows: a count or adGetRowsRest. Start and Fields must be missing (VT_ERROR DISP_E_PARAMNOTFOUND) or empty.
  virtual HRESULT GetRows(LONG Rows, VARIANT Start, VARIANT Fields, VARIANT * pvar) = 0;
  // The next result of the command as a new recordset (null after the last); this one is closed.
  virtual HRESULT NextRecordset(VARIANT * RecordsAffected, _Recordset * *ppiRs) = 0;
};

// The classes.
inline constexpr CLSID CLSID_Connection = QZ_GUID("00000514-0000-0010-8000-00AA006D2EA4");
inline constexpr CLSID CLSID_Command = QZ_GUID("00000507-0000-0010-8000-00AA006D2EA4");
inline constexpr CLSID CLSID_Recordset = QZ_GUID("00000535-0000-0010-8000-00AA006D2EA4");
inline constexpr CLSID CLSID_Parameter = QZ_GUID("0000050B-0000-0010-8000-00AA006D2EA4");
