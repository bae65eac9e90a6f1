// The ADO Connection: one open session with a provider, chosen from the connection string (datasource.h),
// its time-outs, transactions and Errors. Commands and recordsets run their texts through it, one at a time:
// the connection's lock serialises every use of the session.
#pragma once

#include "adoframe.h"
#include "ado/session.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "errors.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace qz::ado {

class CoConnection final : public ComClass<CoConnection, _Connection, ISupportErrorInfo, IQzAdoConnectionImpl> {
 public:
  static constexpr ClassInfo kClassInfo{
      .clsid = CLSID_Connection,
      .progid = u"ADODB.Connection",
      .description = u"ADODB.Connection",
      .threading_model = ThreadingModel::kBoth,
  };

  HRESULT FinalConstruct();

  // _Connection
  HRESULT get_ConnectionString(BSTR* pbstr) override;
  HRESULT put_ConnectionString(BSTR bstr) override;
  HRESULT get_CommandTimeout(LONG* plTimeout) override;
  HRESULT put_CommandTimeout(LONG lTimeout) override;
  HRESULT get_ConnectionTimeout(LONG* plTimeout) override;
  HRESULT put_ConnectionTimeout(LONG lTimeout) override;
  HRESULT get_State(LONG* plObjState) override;
  HRESULT get_Errors(Errors** ppvObject) override;
  HRESULT Open(BSTR ConnectionString, BSTR UserID, BSTR Password, LONG Options) override;
  HRESULT Close() override;
  HRESULT Execute(BSTR CommandText, VARIANT* RecordsAffected, LONG Options, _Recordset** ppiRset) override;
  HRESULT BeginTrans(LONG* TransactionLevel) override;
  HRESULT CommitTrans() override;
  HRESULT RollbackTrans() override;
  HRESULT OpenSchema(SchemaEnum Schema, VARIANT Restrictions, VARIANT SchemaID, _Recordset** pprset) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID__Connection ? S_OK : S_FALSE; }
  CoConnection* ConnectionImpl() override { return this; }

  // For commands and recordsets: runs a text, or a stored procedure with its arguments, with the given
  // time-out. Clears the Errors first; throws AdoMisuse when the connection is closed, DbError for what the
  // database reports.
  ExecResult Run(std::u16string_view text, bool storedProcedure, std::vector<ProcArg>* args, int32_t timeout);
  // For recordsets opened with adCmdTable: the table's rows (Session::OpenTable).
  ExecResult RunTable(std::u16string_view name, int32_t timeout);
  CoErrors* errors() const { return errors_.Get(); }
  // Whether the database defines the stored procedure (Session::ProcedureExists), with the connection's
  // time-out; a method frame of its own (the connection's Errors and the thread's error info on failure).
  HRESULT ProcedureDefined(std::u16string_view name, bool* defined);

 private:
  template <class Body>
  HRESULT Call(Body&& body) {
    return AdoCall(IID__Connection, u"ADODB.Connection", errors_.Get(), std::forward<Body>(body));
  }
  Session& OpenSession();  // lock_ held; throws when closed

  std::mutex lock_;                      // serialises every use of session_ (and connectionString_)
  std::unique_ptr<Session> session_;     // guarded by lock_; null while closed
  std::u16string connectionString_;      // guarded by lock_; may hold a password, never returned with it
  std::atomic<LONG> commandTimeout_{30};
  std::atomic<LONG> connectionTimeout_{15};
  ComPtr<CoErrors> errors_;              // made by FinalConstruct, then constant
};

// The command type an Execute runs: the type bits of its options, else the given default.
LONG CommandTypeOf(LONG options, LONG defaultType);
// Whether the options ask for no records (adExecuteNoRecords).
bool WantsNoRecords(LONG options);

}  // namespace qz::ado
