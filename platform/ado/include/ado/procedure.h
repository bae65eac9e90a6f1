// Stored procedures of the embedded SQLite provider. A procedure is kept in the database's table
//   qz_procedures(name TEXT PRIMARY KEY COLLATE NOCASE, params TEXT, body TEXT)
// and written in the familiar T-SQL shape:
//
//   CREATE PROCEDURE usp_name
//     @count int, @label varchar(64) = 'none', @new_id uniqueidentifier OUTPUT
//   AS
//   INSERT INTO t (label) VALUES (@label);
//   SELECT qz_newid() AS "@new_id", 0 AS RETURN_VALUE;
//   SELECT * FROM t WHERE n < @count;
//
// The parameter list holds names, a type (free text, for the reader), an optional default literal and the
// OUTPUT mark. The body is SQLite SQL. Its statements run in order with every @name bound to the current
// value of that parameter or variable; a statement that returns rows gives one result set, except a SELECT
// whose columns are all named "@name" or RETURN_VALUE: that one sets those variables (an output parameter,
// a new local variable, or the procedure's return value) from its first row and gives no result set. A
// procedure runs as one unit: when a statement fails, none of its changes stay.
#pragma once

#include "ado/dbvalue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::ado {

struct ProcParamDecl {
  std::u16string name;      // with its '@'
  std::u16string typeText;  // as written, e.g. "varchar(64)"
  bool output = false;
  std::optional<DbValue> defaultValue;
};

struct ProcedureDef {
  std::u16string name;
  std::u16string paramsText;  // the parameter list as written
  std::vector<ProcParamDecl> params;
  std::u16string body;
};

// Parses a parameter list "@a int, @b varchar(64) = 'x' OUTPUT" (empty text: no parameters). Throws DbError
// (DB_E_ERRORSINCOMMAND) on bad syntax or a repeated name.
std::vector<ProcParamDecl> ParseParamList(std::u16string_view text);

// Parses "CREATE PROC[EDURE] name [(] params [)] AS body". Throws DbError on bad syntax or an empty body.
ProcedureDef ParseCreateProcedure(std::u16string_view text);

// A statement of a body may be preceded by "IF (condition)": it runs only when the condition, an SQLite
// expression over the procedure's @variables, is true (non-zero, not NULL). Reads such a prefix at the start
// of [p, end) (white space and comments before it skipped): nullopt when the text does not start with IF;
// throws DbError (DB_E_ERRORSINCOMMAND) for an IF without a parenthesised condition.
struct StatementGuard {
  std::string condition;  // the text between the parentheses
  const char* statement;  // where the guarded statement starts
};
std::optional<StatementGuard> ReadStatementGuard(const char* p, const char* end);

// The name of the procedures table and the statement that creates it.
inline constexpr char kProceduresTable[] = "qz_procedures";
inline constexpr char kCreateProceduresTable[] =
    "CREATE TABLE IF NOT EXISTS qz_procedures (name TEXT PRIMARY KEY COLLATE NOCASE, params TEXT NOT NULL "
    "DEFAULT '', body TEXT NOT NULL)";

}  // namespace qz::ado
