// The ADO Connection.
#include "connection.h"

#include "ado/datasource.h"
#include "ado/oledbprovider.h"
#include "ado/providers.h"
#include "recordset.h"

#include <strings.h>

namespace qz::ado {

// Runs commands, schema queries and transactions on one provider session, which Open creates and
// Close gives up. Property and action methods put their bodies in Call, which passes them to
// AdoCall with the connection's own Errors. Work on the session follows one order under lock_:
// clear the Errors, get the session through OpenSession, set the time-out, make the call. A closed
// connection is thus reported before the database is asked. Results are wrapped in a recordset
// only after the lock is released.
LONG CommandTypeOf(LONG options, LONG defaultType) {
  // adOptionUnspecified is -1, with all bits set, so it must be caught before the mask, which
  // would find every type bit in it.
  if (options == adOptionUnspecified) return defaultType;
  const LONG type = options & (adCmdText | adCmdTable | adCmdStoredProc | adCmdUnknown | adCmdFile | adCmdTableDirect);
  // adCmdText with adExecuteNoRecords (1 + 128 = 129) leaves 1, adCmdText; 128 alone leaves 0 and
  // so gives the default.
  return type == 0 ? defaultType : type;
}

// Tests for the unspecified value first, since -1 has the adExecuteNoRecords bit set as well.
bool WantsNoRecords(LONG options) { return options != adOptionUnspecified && (options & adExecuteNoRecords) != 0; }

HRESULT CoConnection::FinalConstruct() { return CoErrors::CreateObject(&errors_); }

// The caller must hold lock_ for as long as it uses the reference: Close takes session_ away under
// the same lock.
Session& CoConnection::OpenSession() {
  if (!session_) ThrowInvalidConnection();
  return *session_;
}

HRESULT CoConnection::get_ConnectionString(BSTR* pbstr) {
  return Call([&] {
    CheckPointer(pbstr);
    std::lock_guard<std::mutex> g(lock_);
    const std::u16string shown = WithoutPassword(connectionString_);
    *pbstr = SysAllocStringLen(shown.data(), static_cast<UINT>(shown.size()));
    // Even an empty string yields a BSTR that is not null, so null here means that memory ran out.
    if (!*pbstr) throw std::bad_alloc();
  });
}

HRESULT CoConnection::put_ConnectionString(BSTR bstr) {
  return Call([&] {
    std::lock_guard<std::mutex> g(lock_);
    if (session_) ThrowObjectOpen();
    // Must come before the assignment, which may release the old buffer with a password still in
    // it.
    WipeSecret(connectionString_);
    connectionString_ = std::u16string(BstrView(bstr));
  });
}

// Reads the atomic without lock_, so it need not wait for a running command, which holds the lock
// throughout.
HRESULT CoConnection::get_CommandTimeout(LONG* plTimeout) {
  return Call([&] {
    CheckPointer(plTimeout);
    *plTimeout = commandTimeout_;
  });
}

HRESULT CoConnection::put_CommandTimeout(LONG lTimeout) {
  return Call([&] {
    if (lTimeout < 0) ThrowInvalidArgument();
    commandTimeout_ = lTimeout;
  });
}

HRESULT CoConnection::get_ConnectionTimeout(LONG* plTimeout) {
  return Call([&] {
    CheckPointer(plTimeout);
    *plTimeout = connectionTimeout_;
  });
}

HRESULT CoConnection::put_ConnectionTimeout(LONG lTimeout) {
  return Call([&] {
    if (lTimeout < 0) ThrowInvalidArgument();
    std::lock_guard<std::mutex> g(lock_);
    // The value is used while a session is being opened, so a change after that would have no
    // effect on it.
    if (session_) ThrowObjectOpen();
    connectionTimeout_ = lTimeout;
  });
}

HRESULT CoConnection::get_State(LONG* plObjState) {
  return Call([&] {
    CheckPointer(plObjState);
    // Waits for a command in progress, so the state reported is open or closed, never executing.
    std::lock_guard<std::mutex> g(lock_);
    *plObjState = session_ ? adStateOpen : adStateClosed;
  });
}

HRESULT CoConnection::get_Errors(Errors** ppvObject) {
  return Call([&] {
    CheckPointer(ppvObject);
    Errors* errors = errors_.Get();
    errors->AddRef();
    *ppvObject = errors;
  });
}

HRESULT CoConnection::Open(BSTR ConnectionString, BSTR UserID, BSTR Password, LONG Options) {
  return Call([&] {
    // adAsyncConnect is accepted, but the session is still opened before the method returns.
    if (Options != adConnectUnspecified && Options != 0 && Options != adAsyncConnect) ThrowInvalidArgument();
    std::lock_guard<std::mutex> g(lock_);
    if (session_) ThrowObjectOpen();
    errors_->ClearRecords();
    // An empty or null argument keeps the string set earlier through put_ConnectionString.
    if (SysStringLen(ConnectionString) > 0) {
      WipeSecret(connectionString_);
      connectionString_ = std::u16string(BstrView(ConnectionString));
    }
    DataSource ds = ResolveDataSource(connectionString_, UserID, Password);
    if (ds.kind == DataSource::Kind::kSqlite) {
      session_ = OpenSqliteSession(ds.databaseFile, connectionTimeout_);
    } else if (ds.kind == DataSource::Kind::kProvider) {
      session_ = OpenProviderSession(ds.providerProgId, connectionString_);
    } else {
      // The built ODBC string can hold the password, so it is wiped whether the session opens or
      // the attempt throws.
      try {
        session_ = OpenOdbcSession(ds.odbcConnectionString, connectionTimeout_);
      } catch (...) {
        WipeSecret(ds.odbcConnectionString);
        throw;
      }
      WipeSecret(ds.odbcConnectionString);
    }
  });
}

HRESULT CoConnection::Close() {
  return Call([&] {
    // Declared outside the locked block so that the session is destroyed after lock_ is released;
    // by then other callers already find the connection closed.
    std::unique_ptr<Session> closing;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!session_) ThrowObjectClosed();
      closing = std::move(session_);  // a transaction still open is rolled back as the session closes
    }
  });
}

// Holds lock_ for the whole run, so callers must not hold it: std::mutex is not recursive. Null
// args count as an empty list, and a command text is refused only when the list has entries.
ExecResult CoConnection::Run(std::u16string_view text, bool storedProcedure, std::vector<ProcArg>* args,
                             int32_t timeout) {
  std::lock_guard<std::mutex> g(lock_);
  errors_->ClearRecords();
  Session& s = OpenSession();
  s.SetCommandTimeout(timeout);
  if (storedProcedure) {
    std::vector<ProcArg> none;
    return s.CallProcedure(text, args ? *args : none);
  }
  if (args && !args->empty())
    ThrowMisuse(adErrFeatureNotAvailable,
                u"Parameters are passed only to stored procedures (adCmdStoredProc); a command text carries its "
                u"values itself (exec name value, ...).");
  return s.ExecuteText(text);
}

HRESULT CoConnection::Execute(BSTR CommandText, VARIANT* RecordsAffected, LONG Options, _Recordset** ppiRset) {
  return Call([&] {
    // Cleared before anything can fail, so the caller does not find a stale pointer after an
    // error.
    if (ppiRset) *ppiRset = nullptr;
    const LONG type = CommandTypeOf(Options, adCmdUnknown);
    if (type != adCmdText && type != adCmdUnknown && type != adCmdStoredProc)
      ThrowMisuse(adErrFeatureNotAvailable, u"Only command texts and stored procedures can be executed.");
    if (SysStringLen(CommandText) == 0) ThrowInvalidArgument();
    ExecResult result = Run(BstrView(CommandText), type == adCmdStoredProc, nullptr, commandTimeout_);
    // The count is read before result is moved into the recordset below. VariantClear first frees
    // what the caller's VARIANT held.
    if (RecordsAffected) {
      VariantClear(RecordsAffected);
      RecordsAffected->vt = VT_I4;
      RecordsAffected->lVal = static_cast<LONG>(result.recordsAffected);
    }
    // The command has already run at this point; leaving out the recordset only discards its rows.
    if (ppiRset && !WantsNoRecords(Options)) CoRecordset::FromResult(std::move(result), this, ppiRset);
  });
}

// Follows the same steps as Run, but passes a table's name instead of a text to parse.
ExecResult CoConnection::RunTable(std::u16string_view name, int32_t timeout) {
  std::lock_guard<std::mutex> g(lock_);
  errors_->ClearRecords();
  Session& s = OpenSession();
  s.SetCommandTimeout(timeout);
  return s.OpenTable(name);
}

HRESULT CoConnection::OpenSchema(SchemaEnum Schema, VARIANT Restrictions, VARIANT SchemaID, _Recordset** pprset) {
  return Call([&] {
    CheckPointer(pprset);
    *pprset = nullptr;
    // An optional argument left out by the caller arrives as VT_ERROR with DISP_E_PARAMNOTFOUND;
    // VT_EMPTY is taken the same way.
    auto missing = [](const VARIANT& v) {
      return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
    };
    if (!missing(SchemaID)) ThrowMisuse(adErrFeatureNotAvailable, u"Provider-specific schemas are not supported.");
    (void)Restrictions;  // the providers with schema rowsets give them whole, whatever is restricted
    ExecResult result;
    {
      std::lock_guard<std::mutex> g(lock_);
      errors_->ClearRecords();
      Session& s = OpenSession();
      s.SetCommandTimeout(commandTimeout_);
      result = s.OpenSchema(Schema);
    }
    CoRecordset::FromResult(std::move(result), this, pprset);
  });
}

HRESULT CoConnection::ProcedureDefined(std::u16string_view name, bool* defined) {
  return Call([&] {
    CheckPointer(defined);
    std::lock_guard<std::mutex> g(lock_);
    errors_->ClearRecords();
    Session& s = OpenSession();
    s.SetCommandTimeout(commandTimeout_);
    *defined = s.ProcedureExists(name);
  });
}

HRESULT CoConnection::BeginTrans(LONG* TransactionLevel) {
  return Call([&] {
    std::lock_guard<std::mutex> g(lock_);
    errors_->ClearRecords();
    Session& s = OpenSession();
    // Its wait for the database's lock is bounded as a command's is, by the connection's CommandTimeout.
    s.SetCommandTimeout(commandTimeout_);
    s.BeginTransaction();
    // Written only once the transaction has begun. The level is the constant 1, as no nesting
    // depth is counted here.
    if (TransactionLevel) *TransactionLevel = 1;
  });
}

HRESULT CoConnection::CommitTrans() {
  return Call([&] {
    std::lock_guard<std::mutex> g(lock_);
    errors_->ClearRecords();
    Session& s = OpenSession();
    s.SetCommandTimeout(commandTimeout_);
    s.CommitTransaction();
  });
}

HRESULT CoConnection::RollbackTrans() {
  return Call([&] {
    std::lock_guard<std::mutex> g(lock_);
    errors_->ClearRecords();
    Session& s = OpenSession();
    s.SetCommandTimeout(commandTimeout_);
    s.RollbackTransaction();
  });
}

}  // namespace qz::ado
