// The exec command text parser.
#include "ado/execcall.h"

#include "base/asciicase.h"
#include "tsqllexer.h"

#include "base/utf.h"

#include <string>

namespace qz::ado {
namespace {

// Words that start a statement of SQL Server, SQLite or PostgreSQL: a text beginning with one of them is SQL,
// never a call of a procedure by its bare name.
constexpr std::u16string_view kStatementWords[] = {
    u"ABORT",    u"ALTER",     u"ANALYZE",  u"ATTACH",   u"BACKUP",     u"BEGIN",    u"BREAK",      u"CALL",
    u"CHECKPOINT", u"CLOSE",   u"CLUSTER",  u"COMMENT",  u"COMMIT",     u"CONTINUE", u"COPY",       u"CREATE",
    u"DBCC",     u"DEALLOCATE", u"DECLARE", u"DELETE",   u"DENY",       u"DETACH",   u"DISCARD",    u"DO",
    u"DROP",     u"END",       u"EXEC",     u"EXECUTE",  u"EXPLAIN",    u"FETCH",    u"GO",         u"GOTO",
    u"GRANT",    u"IF",        u"INSERT",   u"KILL",     u"LISTEN",     u"LOAD",     u"LOCK",       u"MERGE",
    u"MOVE",     u"NOTIFY",    u"OPEN",     u"PRAGMA",   u"PREPARE",    u"PRINT",    u"RAISERROR",  u"READTEXT",
    u"RECONFIGURE", u"REFRESH", u"REINDEX", u"RELEASE",  u"REPLACE",    u"RESET",    u"RESTORE",    u"RETURN",
    u"REVOKE",   u"ROLLBACK",  u"SAVE",     u"SAVEPOINT", u"SECURITY",  u"SELECT",   u"SET",        u"SHOW",
    u"SHUTDOWN", u"START",     u"TABLE",    u"TRUNCATE", u"UNLISTEN",   u"UPDATE",   u"USE",        u"VACUUM",
    u"VALUES",   u"WAITFOR",   u"WHILE",    u"WITH",
};

bool IsStatementWord(std::u16string_view word) {
  for (auto w : kStatementWords)
    if (qz::EqualsIgnoringAsciiCase(w, word)) return true;
  return false;
}

}  // namespace

bool IsExecText(std::u16string_view text) {
  TsqlLexer lex(text);
  return lex.TakeKeyword(u"EXECUTE") || lex.TakeKeyword(u"EXEC");
}

namespace {

std::optional<ExecCall> ParseCall(std::u16string_view text, TsqlLexer& lex) {
  ExecCall call;
  for (;;) {
    auto part = lex.TakeIdentifier();
    if (!part) throw lex.SyntaxError();
    if (!call.procedure.empty()) call.procedure += u'.';
    call.procedure += *part;
    call.baseName = *part;
    // Qualifiers are glued to the name: "dbo.usp_x" but not "usp_x .5".
    if (lex.pos() < text.size() && text[lex.pos()] == u'.') {
      lex.TakeChar(u'.');
      // "database..name": the procedure of the default schema in that database, which is the database the
      // connection serves; the database part is dropped.
      if (lex.pos() < text.size() && text[lex.pos()] == u'.') {
        lex.TakeChar(u'.');
        call.procedure.clear();
      }
      continue;
    }
    break;
  }

  bool named = false;
  bool first = true;
  for (;;) {
    if (lex.AtEnd()) break;
    if (lex.TakeChar(u';')) {
      if (!lex.AtEnd()) throw lex.SyntaxError();
      break;
    }
    if (!first && !lex.TakeChar(u',')) throw lex.SyntaxError();
    first = false;

    ExecArg arg;
    size_t before = lex.pos();
    if (auto var = lex.TakeVariable()) {
      if (!lex.TakeChar(u'=')) {
        // A variable as a value (exec p @v OUTPUT) needs a batch with variables, which commands do not have.
        lex.set_pos(before);
        throw DbError(DB_E_ERRORSINCOMMAND, u"Must declare the scalar variable \"" + *var + u"\".", u"42000");
      }
      arg.name = *var;
      named = true;
    } else if (named) {
      throw DbError(DB_E_ERRORSINCOMMAND,
                    u"Must pass parameter number " + ToUtf16(std::to_string(call.args.size() + 1)) +
                        u" and subsequent parameters as '@name = value'. After the form '@name = value' has been "
                        u"used, all subsequent parameters must be passed in the form '@name = value'.",
                    u"42000");
    }
    auto value = lex.TakeLiteral();
    if (!value) throw lex.SyntaxError();
    arg.value = std::move(*value);
    call.args.push_back(std::move(arg));
  }
  return call;
}

}  // namespace

std::optional<ExecCall> ParseExecCall(std::u16string_view text) {
  TsqlLexer lex(text);
  if (lex.TakeKeyword(u"EXECUTE") || lex.TakeKeyword(u"EXEC")) return ParseCall(text, lex);

  // A procedure's name first, without EXEC: a call only when the whole text reads as one; anything else is SQL.
  if (lex.AtEnd()) return std::nullopt;
  const size_t start = lex.pos();
  const bool plain = IsWordChar(text[start]) && text[start] != u'@';
  try {
    auto first = lex.TakeIdentifier();
    if (!first || (plain && IsStatementWord(*first))) return std::nullopt;
    lex.set_pos(start);
    return ParseCall(text, lex);
  } catch (const DbError&) {
    return std::nullopt;
  }
}

}  // namespace qz::ado
