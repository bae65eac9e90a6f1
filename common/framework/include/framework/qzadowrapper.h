// QZADOWrapper: runs stored procedures and short SQL texts through ADO on a connection borrowed from the
// process's connection pool, for one unit of work at a time:
//
//   QZADOWrapper db;
//   db.Connect(dsn, uid, pwd);                       // borrows a pooled connection
//   db.BeginTransaction();                           // optional
//   db.CreateCommand(u"usp_logitem_add", adCmdStoredProc);
//   db.AddReturnValueParameter();                    // first, then the procedure's parameters in order
//   db.AddParameter(u"@code", lCode, false);
//   db.AddParameter(u"@id", 0, true);                // output
//   db.RunCommand();
//   db.GetParameterValue(u"@id", &lId);
//   db.CloseCommand();
//   db.CommitTransaction();
//   db.Close();                                      // the connection goes back to the pool (also on destruction)
//
// Values always travel as parameters, never inside the command text. Results come back only through output
// parameters and the return value; a recordset a command returns is dropped.
//
// Every operation returns an HRESULT and reports a failure the framework's way: an error-info item left on
// the thread (contexts name the class by GetObjectCLSID and the operation), nothing thrown. Failures of the
// pool are chained through its interface, failures of ADO objects carry the connection's ADO errors (database
// items, category 4). Error info an ADO object leaves behind a call that succeeds is discarded.
//
// A wrapper has no lock: one thread uses it at a time. Wrappers on different threads share the pool.
#pragma once

#include "ado/ado.h"
#include "framework/qzmethodcontext.h"
#include "idl/qzcommon.h"

#include <map>
#include <string>
#include <string_view>

class QZADOWrapper {
 public:
  // The identifier this class's error contexts carry (no COM class is registered under it).
  static constexpr CLSID kObjectCLSID = QZ_GUID("DABCC00A-1998-11D1-B9E5-00805FCD9693");
  static constexpr DWORD kDefaultTimeout = 60;        // seconds, both time-outs
  static constexpr DWORD kMinConnectionTimeout = 30;  // seconds
  static constexpr DWORD kMinCommandTimeout = 60;     // seconds

  QZADOWrapper();
  // Closes the wrapper (the connection goes back to the pool); the caller's error info is the same before
  // and after.
  virtual ~QZADOWrapper();
  QZADOWrapper(const QZADOWrapper&) = delete;
  QZADOWrapper& operator=(const QZADOWrapper&) = delete;

  // The class identifier in this wrapper's error contexts; a derived wrapper may name its own.
  virtual const CLSID& GetObjectCLSID() const;

  // ---- connection and transactions --------------------------------------------------------------------
  // Borrows a connection for the data source, user name and password (none may be null) from the pool.
  // Fails with 0xC000101D "ADOConnection already exists" while connected (the held connection stays).
  HRESULT Connect(LPCWSTR pwszDSN, LPCWSTR pwszUID, LPCWSTR pwszPWD);
  // ADO BeginTrans, CommitTrans, RollbackTrans on the connection; "Precondition Not Met" (HRESULT
  // 0xC0040400) without one. The transaction belongs to the connection and may span several commands.
  HRESULT BeginTransaction();
  HRESULT CommitTransaction();
  HRESULT RollbackTransaction();
  // Records the time-outs, raised to at least 30 s and 60 s. The command time-out applies to commands
  // created afterwards; the connection time-out is only recorded (the pool opens its connections).
  HRESULT SetConnectionTimeout(DWORD seconds);
  HRESULT SetCommandTimeout(DWORD seconds);
  DWORD GetConnectionTimeout() const { return connection_timeout_; }
  DWORD GetCommandTimeout() const { return command_timeout_; }

  // ---- commands ------------------------------------------------------------------------------------------
  // Opens a command on the connection: a procedure name with adCmdStoredProc, or a SQL text with adCmdText.
  // One command at a time ("ADOCommand already exists"); "No ADOConnection" before Connect.
  HRESULT CreateCommand(LPCWSTR pwszCommandText, LONG lOptions);
  // Adds a parameter of any ADO type (adVarBinary values are also appended as a chunk). Output parameters
  // other than integers get a size of 128; output parameters can be read back after RunCommand.
  HRESULT AddParameter(BSTR bstrName, const VARIANT& value, DataTypeEnum type, bool bOutput);
  // Typed forms: adInteger; adVarChar (a null text is passed as a null string); adGUID as its braced text.
  HRESULT AddParameter(LPCWSTR pwszName, LONG lValue, bool bOutput);
  HRESULT AddParameter(LPCWSTR pwszName, LPCWSTR pwszValue, bool bOutput);
  HRESULT AddParameter(LPCWSTR pwszName, const GUID& guidValue, bool bOutput);
  // Adds "RETURN_VALUE", the procedure's integer result; add it before the procedure's own parameters.
  HRESULT AddReturnValueParameter();
  // Executes the open command (it may run more than once).
  HRESULT RunCommand();

  // ---- results (output parameters and "RETURN_VALUE", by their exact names) ------------------------------
  // A name that is not an output parameter of the open command fails with 0xC0001055 "Output Param"
  // (category 4) and NAME = the name.
  HRESULT GetParameterValue(LPCWSTR pwszName, VARIANT* pValue);
  // The value as text; a database NULL leaves *pValue unchanged.
  HRESULT GetParameterValue(LPCWSTR pwszName, std::u16string* pValue);
  // The value parsed as a braced GUID; a database NULL gives the all-zero GUID. Unparsable text fails with
  // 0xC000100B "Result".
  HRESULT GetParameterValue(LPCWSTR pwszName, GUID* pValue);
  // The value as a 32-bit integer. A NULL or a value that is not a number fails with 0xC0001057
  // "VariantChangeType" and leaves *pValue unchanged.
  HRESULT GetParameterValue(LPCWSTR pwszName, LONG* pValue);

  // Drops the command, its parameters and the output parameters. Always S_OK.
  HRESULT CloseCommand();
  // CloseCommand, then gives the connection back to the pool. A failure to give it back keeps it (and the
  // pool) for another Close. S_OK when not connected.
  HRESULT Close();

 private:
  // The out-parameter of the typed readers: reads the value, then converts it to `vt` in place.
  HRESULT ReadConverted(const CQZMethodContext& ctx, LPCWSTR pwszName, VARTYPE vt, qz::Variant* value);
  void CheckCommand(const CQZMethodContext& ctx) const;
  // A transaction call on the connection, in the frame of `method`.
  template <class Call>
  HRESULT OnConnection(LPCWSTR method, std::u16string_view step, Call&& call);
  // The typed AddParameter forms: checks, then the common step with the value `make_value` builds.
  template <class MakeValue>
  HRESULT AddTyped(LPCWSTR pwszName, DataTypeEnum type, bool bOutput, MakeValue&& make_value);

  qz::ComPtr<_Connection> connection_;        // the borrowed connection; null while not connected
  qz::ComPtr<_Command> command_;              // the open command; null while none is open
  qz::ComPtr<Parameters> parameters_;         // the open command's Parameters collection
  qz::ComPtr<IQZDBConnectionPool> pool_;      // taken by Connect, dropped by Close
  bool borrowed_ = false;                     // the pool lent a connection that it has not got back yet
  LONG connection_id_ = 0;                    // the pool's identifier of the borrowed connection
  LONG options_ = adOptionUnspecified;        // the execution options of the open command
  DWORD connection_timeout_ = kDefaultTimeout;
  DWORD command_timeout_ = kDefaultTimeout;
  std::map<std::u16string, qz::ComPtr<_Parameter>> outputs_;  // output parameters and RETURN_VALUE by name
};
