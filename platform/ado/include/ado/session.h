// A provider's open database connection, beneath the ADO Connection object. The ADO objects talk to the
// database only through this interface, so a component's code runs unchanged on the embedded SQLite provider
// and on a real server through ODBC.
//
// Results are read completely when a command runs (forward-only reading needs no more, the system's readers
// fetch every row at once, and output parameters are known only at the end of a procedure): a command gives
// its row-returning results in order, each with its columns and rows, and its outputs.
//
// A session is used by one thread at a time; the ADO Connection serialises its callers. Every failure is
// thrown as a DbError.
#pragma once

#include "ado/adoenums.h"
#include "ado/dberror.h"
#include "ado/dbvalue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz::ado {

struct Column {
  std::u16string name;
  DataTypeEnum type = adVarWChar;
  int32_t definedSize = 0;  // characters or bytes for text and binary columns, 0 when unknown
};

struct ResultSet {
  std::vector<Column> columns;
  std::vector<std::vector<DbValue>> rows;  // rows[r][c]
};

struct ExecResult {
  std::vector<ResultSet> sets;  // the row-returning results, in order
  int64_t recordsAffected = -1; // rows changed by the statements that change rows; -1 when none did
};

// One argument of a procedure call. An argument with a name binds to the procedure's parameter of that
// name (case-insensitive, with its '@'); one without binds by position among the unnamed. Output and
// input-output arguments receive the parameter's final value; the return-value argument the procedure's
// return value (an integer, 0 unless the procedure sets one).
struct ProcArg {
  std::u16string name;
  ParameterDirectionEnum direction = adParamInput;
  DataTypeEnum type = adVariant;  // as the caller declared it; values keep their own kind
  int32_t size = 0;               // as the caller declared it (characters or bytes); 0 when not given
  DbValue value;
};

class Session {
 public:
  virtual ~Session() = default;

  // Seconds a command may take, waits for a locked database included; 0 = no limit.
  virtual void SetCommandTimeout(int32_t seconds) = 0;

  // Runs a SQL text. A text of the form `exec name value, ...` runs that procedure with the values bound as
  // parameters (see execcall.h); the values never become SQL text.
  virtual ExecResult ExecuteText(std::u16string_view text) = 0;

  // Runs a stored procedure with its arguments; fills the output and return-value arguments.
  virtual ExecResult CallProcedure(std::u16string_view name, std::vector<ProcArg>& args) = 0;

  // Whether the database defines a stored procedure of that name (as a call text writes it: plain, [bracketed]
  // or qualified with a schema). A name that is no procedure name is not defined.
  virtual bool ProcedureExists(std::u16string_view name) = 0;

  // The rows of a table by name (Recordset.Open with adCmdTable). The SQLite and ODBC providers do not open
  // tables by name and refuse it; a provider of its own table serves it.
  virtual ExecResult OpenTable(std::u16string_view name);

  // A schema rowset (Connection.OpenSchema). Providers without schema rowsets refuse it as not supported.
  virtual ExecResult OpenSchema(SchemaEnum schema);

  virtual void BeginTransaction() = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
  virtual bool InTransaction() const = 0;
};

}  // namespace qz::ado
