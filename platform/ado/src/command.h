// The ADO Command: a command text or stored procedure name, its parameters, a time-out and the connection it
// runs on. Execute binds the input parameters, runs the command through the connection, writes the output
// parameters and the return value back and returns the results as a recordset.
#pragma once

#include "adoframe.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "parameters.h"

#include <memory>
#include <mutex>

namespace qz::ado {

class CoConnection;

class CoCommand final : public ComClass<CoCommand, _Command, ISupportErrorInfo> {
 public:
  static constexpr ClassInfo kClassInfo{
      .clsid = CLSID_Command,
      .progid = u"ADODB.Command",
      .description = u"ADODB.Command",
      .threading_model = ThreadingModel::kBoth,
  };

  HRESULT FinalConstruct();

  HRESULT get_ActiveConnection(_Connection** ppvObject) override;
  HRESULT putref_ActiveConnection(_Connection* pCon) override;
  HRESULT put_ActiveConnection(VARIANT vConn) override;
  HRESULT get_CommandText(BSTR* pbstr) override;
  HRESULT put_CommandText(BSTR bstr) override;
  HRESULT get_CommandTimeout(LONG* pl) override;
  HRESULT put_CommandTimeout(LONG Timeout) override;
  HRESULT get_CommandType(CommandTypeEnum* plCmdType) override;
  HRESULT put_CommandType(CommandTypeEnum lCmdType) override;
  HRESULT get_Parameters(Parameters** ppvObject) override;
  HRESULT CreateParameter(BSTR Name, DataTypeEnum Type, ParameterDirectionEnum Direction, LONG Size, VARIANT Value,
                          _Parameter** ppiprm) override;
  HRESULT Execute(VARIANT* RecordsAffected, VARIANT* Parameters, LONG Options, _Recordset** ppiRs) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID__Command ? S_OK : S_FALSE; }

 private:
  template <class Body>
  HRESULT Call(CoErrors* errors, Body&& body) {
    return AdoCall(IID__Command, u"ADODB.Command", errors, std::forward<Body>(body));
  }
  void SetConnection(IUnknown* connection);

  std::mutex lock_;
  ComPtr<_Connection> connection_;           // guarded by lock_
  CoConnection* connectionImpl_ = nullptr;   // guarded by lock_; the object connection_ holds
  // guarded by lock_; never null. Shared with the runs that use it, so that a run need not copy it.
  std::shared_ptr<const std::u16string> text_ = std::make_shared<const std::u16string>();
  LONG timeout_ = 30;                        // guarded by lock_
  CommandTypeEnum type_ = adCmdUnknown;      // guarded by lock_
  ComPtr<CoParameters> parameters_;          // made by FinalConstruct, then constant
};

}  // namespace qz::ado
