// A small reader of T-SQL tokens, shared by the exec-text parser and the procedure-declaration parser:
// white space and comments, identifiers (plain, [bracketed], "quoted", @variables), keywords and literal
// values. It reads; it never rewrites or joins text into SQL.
#pragma once

#include "ado/dberror.h"
#include "ado/dbvalue.h"

#include <optional>
#include <string>
#include <string_view>

namespace qz::ado {

class TsqlLexer {
 public:
  explicit TsqlLexer(std::u16string_view text) : t_(text) {}

  // Skips white space and comments; true when text remains.
  bool SkipSpace();
  bool AtEnd() { return !SkipSpace(); }
  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }
  std::u16string_view rest() const { return t_.substr(pos_); }

  // Consumes the keyword (case-insensitive) when it is the next word; a keyword must end at a non-word char.
  bool TakeKeyword(std::u16string_view keyword);
  // Consumes one punctuation character when it is next.
  bool TakeChar(char16_t c);

  // An identifier: plain, [bracketed] or "quoted"; nullopt when none is next.
  std::optional<std::u16string> TakeIdentifier();
  // A variable name "@name", returned with its '@'; nullopt when none is next.
  std::optional<std::u16string> TakeVariable();
  // A literal value; nullopt when the next token is not a literal. Throws on a malformed literal
  // (an unterminated quote, bad hex digits).
  std::optional<DbValue> TakeLiteral();

  // The DbError for a syntax error at the current position.
  DbError SyntaxError() const;

 private:
  std::u16string_view t_;
  size_t pos_ = 0;
};

bool IsWordChar(char16_t c);

// SQL Server statements that components send and that other databases spell differently or lack:
// "CHECKPOINT" (write the log to the database files) and the connection pool's availability probe
// "select count(*) from <database>..sysfilegroups".
bool IsCheckpointStatement(std::u16string_view text);
bool IsAvailabilityProbe(std::u16string_view text);

// A procedure name that can be written into a call without quoting: parts of letters, digits, _ @ # $,
// joined by dots.
bool IsPlainProcedureName(std::u16string_view name);
std::u16string ToLowerAscii(std::u16string_view s);

}  // namespace qz::ado
