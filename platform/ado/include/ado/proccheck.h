// The check a stored-procedure call gets when its text comes as data (a screenplay row's parameters, an
// automation request) rather than from the component's own code. Only a call of a procedure the site
// database defines may run: the layer binds a call's values as parameters, while any other text would run
// as SQL. Refused are a text that is no procedure call (SQL, or nothing), a call that does not parse, and a
// call of a procedure the database does not define (the SQLite provider's procedures table, the server's
// procedure catalogue over ODBC).
//
// The check comes in two halves, so that a caller refuses what the text alone shows before it borrows a
// connection:
//   ProcedureCallCheck check = CheckProcedureCall(text);         // no database needed
//   if (!check.accepted()) ...refuse...
//   ...borrow a connection...
//   HRESULT hr = CheckProcedureCall(connection, check);          // asks the database
//   if (FAILED(hr)) ...the database could not be asked...
//   if (!check.accepted()) ...refuse...
#pragma once

#include "ado/ado.h"
#include "ado/execcall.h"

#include <optional>
#include <string>
#include <string_view>

namespace qz::ado {

enum class ProcedureCallFault {
  kNone,              // accepted so far: a call (and, after the database was asked, of a defined procedure)
  kNotACall,          // SQL or empty text, not a procedure call
  kMalformed,         // starts as a call but is not of the accepted form (execcall.h)
  kUnknownProcedure,  // the database defines no procedure of that name
};

struct ProcedureCallCheck {
  ProcedureCallFault fault = ProcedureCallFault::kNone;
  std::u16string reason;         // why the text was refused, for the caller's error description; empty if not
  std::optional<ExecCall> call;  // the parsed call, whenever the text parsed as one
  bool databaseAsked = false;    // the database has confirmed the procedure

  bool accepted() const { return fault == ProcedureCallFault::kNone; }
};

// The text half: refuses a text that is no procedure call or does not parse.
ProcedureCallCheck CheckProcedureCall(std::u16string_view text);

// The database half, on the result of the text half: refuses (kUnknownProcedure) a call of a procedure the
// connection's database does not define. A check already refused is left as it is. Returns S_OK when the
// check is settled either way (see check.fault); a failure when the database could not be asked (a closed
// connection, a server gone, a connection not of this layer: E_NOINTERFACE), with the thread's error info
// set, as for any ADO call.
HRESULT CheckProcedureCall(_Connection* connection, ProcedureCallCheck& check);

// Both halves in one call.
HRESULT CheckProcedureCall(_Connection* connection, std::u16string_view text, ProcedureCallCheck* check);

}  // namespace qz::ado
