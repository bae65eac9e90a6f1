// The exec command text parser.
#include "ado/execcall.h"

#include "tsqllexer.h"

#include "base/utf.h"

#include <string>

namespace qz::ado {

bool IsExecText(std::u16string_view text) {
  TsqlLexer lex(text);
  return lex.TakeKeyword(u"EXECUTE") || lex.TakeKeyword(u"EXEC");
}

std::optional<ExecCall> ParseExecCall(std::u16string_view text) {
  TsqlLexer lex(text);
  if (!lex.TakeKeyword(u"EXECUTE") && !lex.TakeKeyword(u"EXEC")) return std::nullopt;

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

}  // namespace qz::ado
