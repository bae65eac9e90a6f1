// The `exec` command text that components send: `exec usp_name 'text', 12, NULL` runs a stored procedure
// with those values. The text is parsed here into the procedure's name and a list of values, which the
// providers bind as parameters: no value ever becomes SQL text, so a value that looks like SQL stays a value.
//
// Accepted form (keywords case-insensitive, white space and -- or /* */ comments between tokens):
//   EXEC[UTE] name [arg {, arg}] [;]
//   name  : identifier or [bracketed] / "quoted" identifier, optionally qualified (dbo.usp_name); a database
//           before two dots (now_showing..usp_name) is dropped: the connection's database is meant
//   arg   : [@param =] value
//   value : 'text' with '' for a quote | N'text' | integer | decimal (1.5, -2, 3e4) | NULL | 0x hex bytes
// Positional values come first; once one value is named, the rest must be named too.
//
// As in the first statement of a T-SQL batch, the EXEC keyword may be left out: "usp_nodes_to_memory 4711, 2"
// is the same call. Such a bare text is a call only when it reads as one as a whole and its first word starts
// no SQL statement (SELECT, CHECKPOINT, COMMIT, ...); any other text stays SQL for the database.
#pragma once

#include "ado/dbvalue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::ado {

struct ExecArg {
  std::u16string name;  // "@param" for a named value, empty for a positional one
  DbValue value;
};

struct ExecCall {
  std::u16string procedure;  // the name as written, without brackets or quotes, parts joined by '.'
  std::u16string baseName;   // the last part of the name (the procedure itself, without its schema)
  std::vector<ExecArg> args;
};

// Whether the text starts with the EXEC or EXECUTE keyword.
bool IsExecText(std::u16string_view text);

// Parses a call text. Returns nullopt for SQL: a text that neither starts with EXEC/EXECUTE nor reads as a
// bare call. Throws DbError (DB_E_ERRORSINCOMMAND, SQL state 42000) when a text starting with EXEC/EXECUTE is
// not of the accepted form.
std::optional<ExecCall> ParseExecCall(std::u16string_view text);

}  // namespace qz::ado
