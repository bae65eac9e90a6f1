// The check of a stored-procedure call that comes as data.
#include "ado/proccheck.h"

#include "connection.h"

namespace qz::ado {

ProcedureCallCheck CheckProcedureCall(std::u16string_view text) {
  ProcedureCallCheck check;
  try {
    check.call = ParseExecCall(text);
  } catch (const DbError& e) {
    check.fault = ProcedureCallFault::kMalformed;
    check.reason = u"The procedure call is not valid: " + e.description();
    return check;
  }
  if (!check.call) {
    check.fault = ProcedureCallFault::kNotACall;
    check.reason = u"The text is not a stored procedure call (exec name value, ...).";
  } else if (check.call->procedure.empty()) {
    check.fault = ProcedureCallFault::kMalformed;
    check.reason = u"The procedure call names no procedure.";
  }
  return check;
}

HRESULT CheckProcedureCall(_Connection* connection, ProcedureCallCheck& check) {
  if (!check.accepted() || check.databaseAsked) return S_OK;
  if (!check.call) return E_INVALIDARG;  // not the result of the text half
  if (!connection) return SetAdoErrorInfo(E_POINTER, IID__Connection, u"No connection to check the call on.",
                                          u"ADODB.Connection");
  ComPtr<IQzAdoConnectionImpl> impl;
  if (FAILED(connection->QueryInterface(&impl)) || !impl)
    return SetAdoErrorInfo(E_NOINTERFACE, IID__Connection,
                           u"The connection cannot tell which procedures its database defines.", u"ADODB.Connection");
  bool defined = false;
  const HRESULT hr = impl->ConnectionImpl()->ProcedureDefined(check.call->procedure, &defined);
  if (FAILED(hr)) return hr;
  check.databaseAsked = true;
  if (!defined) {
    check.fault = ProcedureCallFault::kUnknownProcedure;
    check.reason = u"The database defines no stored procedure '" + check.call->procedure + u"'.";
  }
  return S_OK;
}

HRESULT CheckProcedureCall(_Connection* connection, std::u16string_view text, ProcedureCallCheck* check) {
  if (!check) return E_POINTER;
  *check = CheckProcedureCall(text);
  return CheckProcedureCall(connection, *check);
}

}  // namespace qz::ado
