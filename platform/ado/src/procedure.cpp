// Parsing of procedure definitions and parameter lists.
#include "ado/procedure.h"

#include "base/asciicase.h"
#include "tsqllexer.h"

#include <algorithm>
#include <cctype>

namespace qz::ado {
namespace {

std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t' || s[b] == u'\r' || s[b] == u'\n')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t' || s[e - 1] == u'\r' || s[e - 1] == u'\n')) --e;
  return std::u16string(s.substr(b, e - b));
}

// Reads parameters from the lexer until something that is not a parameter follows.
std::vector<ProcParamDecl> ReadParams(TsqlLexer& lex) {
  std::vector<ProcParamDecl> params;
  for (;;) {
    size_t before = lex.pos();
    auto var = lex.TakeVariable();
    if (!var) {
      lex.set_pos(before);
      break;
    }
    ProcParamDecl p;
    p.name = *var;
    for (const auto& other : params)
      if (qz::EqualsIgnoringAsciiCase(other.name, p.name))
        throw DbError(DB_E_ERRORSINCOMMAND, u"The variable name '" + p.name + u"' has already been declared.",
                      u"42000");
    auto type = lex.TakeIdentifier();
    if (!type) throw lex.SyntaxError();
    p.typeText = *type;
    if (lex.TakeChar(u'(')) {  // varchar(64), decimal(10, 2), varbinary(max)
      p.typeText += u'(';
      for (;;) {
        if (lex.TakeChar(u')')) break;
        if (lex.TakeChar(u',')) {
          p.typeText += u',';
          continue;
        }
        if (auto word = lex.TakeIdentifier()) {
          p.typeText += *word;
          continue;
        }
        auto n = lex.TakeLiteral();
        if (!n || n->kind() != DbValue::Kind::Integer) throw lex.SyntaxError();
        p.typeText += n->ToDisplayText();
      }
      p.typeText += u')';
    }
    if (lex.TakeChar(u'=')) {
      auto v = lex.TakeLiteral();
      if (!v) throw lex.SyntaxError();
      p.defaultValue = std::move(*v);
    }
    if (lex.TakeKeyword(u"OUTPUT") || lex.TakeKeyword(u"OUT")) p.output = true;
    params.push_back(std::move(p));
    if (!lex.TakeChar(u',')) break;
  }
  return params;
}

}  // namespace

std::vector<ProcParamDecl> ParseParamList(std::u16string_view text) {
  TsqlLexer lex(text);
  auto params = ReadParams(lex);
  if (!lex.AtEnd()) throw lex.SyntaxError();
  return params;
}

ProcedureDef ParseCreateProcedure(std::u16string_view text) {
  TsqlLexer lex(text);
  if (!lex.TakeKeyword(u"CREATE")) throw lex.SyntaxError();
  if (!lex.TakeKeyword(u"PROCEDURE") && !lex.TakeKeyword(u"PROC")) throw lex.SyntaxError();
  ProcedureDef def;
  for (;;) {
    auto part = lex.TakeIdentifier();
    if (!part) throw lex.SyntaxError();
    def.name = *part;  // the schema of a qualified name (dbo.usp_x) is not kept
    if (!lex.TakeChar(u'.')) break;
  }
  bool paren = lex.TakeChar(u'(');
  lex.SkipSpace();
  size_t paramsStart = lex.pos();
  def.params = ReadParams(lex);
  size_t paramsEnd = lex.pos();
  if (paren && !lex.TakeChar(u')')) throw lex.SyntaxError();
  if (!lex.TakeKeyword(u"AS")) throw lex.SyntaxError();
  def.paramsText = Trim(text.substr(paramsStart, paramsEnd - paramsStart));
  def.body = Trim(lex.rest());
  if (def.body.empty())
    throw DbError(DB_E_ERRORSINCOMMAND, u"The procedure " + def.name + u" has no body.", u"42000");
  return def;
}

namespace {

const char* SkipSqlSpace(const char* p, const char* end) {
  for (;;) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      static constexpr char kCommentEnd[] = "*/";
      const char* close = std::search(p + 2, end, kCommentEnd, kCommentEnd + 2);
      p = close == end ? end : close + 2;
    } else {
      return p;
    }
  }
}

}  // namespace

std::optional<StatementGuard> ReadStatementGuard(const char* p, const char* end) {
  p = SkipSqlSpace(p, end);
  if (end - p < 3 || (p[0] != 'I' && p[0] != 'i') || (p[1] != 'F' && p[1] != 'f') ||
      !(std::isspace(static_cast<unsigned char>(p[2])) || p[2] == '('))
    return std::nullopt;
  p = SkipSqlSpace(p + 2, end);
  auto bad = [] {
    return DbError(DB_E_ERRORSINCOMMAND, u"IF needs its condition in parentheses, followed by one statement.", u"42000");
  };
  if (p == end || *p != '(') throw bad();
  const char* open = p;
  int depth = 0;
  for (; p < end; ++p) {
    if (*p == '\'' || *p == '"') {
      const char quote = *p;
      for (++p; p < end && *p != quote; ++p) {
      }
      if (p == end) break;
    } else if (*p == '(') {
      ++depth;
    } else if (*p == ')' && --depth == 0) {
      return StatementGuard{std::string(open + 1, p), p + 1};
    }
  }
  throw bad();
}

}  // namespace qz::ado
