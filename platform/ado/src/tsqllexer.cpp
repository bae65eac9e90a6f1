// The T-SQL token reader.
#include "tsqllexer.h"

#include "base/asciicase.h"
#include "base/utf.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qz::ado {

// Reads T-SQL tokens from a UTF-16 view through one cursor, pos_. Each Take method first skips
// white space and comments, then either consumes its token and moves the cursor past it, or
// reports no match and leaves the cursor at the token so that another Take can be tried there.
// Malformed tokens throw: mostly the DbError that SyntaxError builds from the cursor, which is why
// the cursor moves only once a token is complete. The statement recognisers run a lexer of their
// own over a text and accept it only when nothing is left over.
bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'#' || c == u'$' || c == u'@' || c >= 0x80;
}

static char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

std::u16string ToLowerAscii(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = LowerAscii(c);
  return out;
}

// A true result guarantees pos_ < t_.size(), so callers index t_[pos_] without a check of their
// own.
bool TsqlLexer::SkipSpace() {
  while (pos_ < t_.size()) {
    char16_t c = t_[pos_];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v') {
      ++pos_;
    } else if (c == u'-' && pos_ + 1 < t_.size() && t_[pos_ + 1] == u'-') {
      while (pos_ < t_.size() && t_[pos_] != u'\n') ++pos_;
    } else if (c == u'/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == u'*') {
      // An unclosed comment swallows the rest of the text: the caller sees the end, not an error.
      size_t end = t_.find(u"*/", pos_ + 2);
      pos_ = end == std::u16string_view::npos ? t_.size() : end + 2;
    } else {
      return true;
    }
  }
  return false;
}

bool TsqlLexer::TakeKeyword(std::u16string_view keyword) {
  if (!SkipSpace()) return false;
  if (t_.size() - pos_ < keyword.size()) return false;
  if (!qz::EqualsIgnoringAsciiCase(t_.substr(pos_, keyword.size()), keyword)) return false;
  size_t end = pos_ + keyword.size();
  // The match must be a whole word: "select" is refused in "selected" and "select_1" but taken in
  // "select(", since '(' is no word character.
  if (end < t_.size() && IsWordChar(t_[end])) return false;
  pos_ = end;
  return true;
}

bool TsqlLexer::TakeChar(char16_t c) {
  if (!SkipSpace() || t_[pos_] != c) return false;
  ++pos_;
  return true;
}

// The name comes back without its delimiters and with doubled closers undone: [a]]b] gives a]b. A
// qualified name is read one part at a time, because '.' is no word character.
std::optional<std::u16string> TsqlLexer::TakeIdentifier() {
  if (!SkipSpace()) return std::nullopt;
  char16_t c = t_[pos_];
  if (c == u'[' || c == u'"') {
    const char16_t close = c == u'[' ? u']' : u'"';
    std::u16string out;
    size_t p = pos_ + 1;
    for (;;) {
      if (p >= t_.size()) throw SyntaxError();
      if (t_[p] == close) {
        if (p + 1 < t_.size() && t_[p + 1] == close) {  // doubled closer stands for itself
          out += close;
          p += 2;
          continue;
        }
        break;
      }
      out += t_[p++];
    }
    // [] and "" name nothing, so they are errors rather than a missing identifier.
    if (out.empty()) throw SyntaxError();
    pos_ = p + 1;
    return out;
  }
  // A leading '@' is left for TakeVariable and a digit for TakeLiteral; '#' and '$' may start a
  // name, so #temp is taken whole.
  if (c == u'@' || (c >= u'0' && c <= u'9') || !IsWordChar(c)) return std::nullopt;
  size_t p = pos_;
  while (p < t_.size() && IsWordChar(t_[p])) ++p;
  std::u16string out(t_.substr(pos_, p - pos_));
  pos_ = p;
  return out;
}

std::optional<std::u16string> TsqlLexer::TakeVariable() {
  if (!SkipSpace() || t_[pos_] != u'@') return std::nullopt;
  size_t p = pos_ + 1;
  while (p < t_.size() && IsWordChar(t_[p])) ++p;
  // A lone '@' is no variable, and the cursor stays on it.
  if (p == pos_ + 1) return std::nullopt;
  std::u16string out(t_.substr(pos_, p - pos_));
  pos_ = p;
  return out;
}

// Tries text, NULL, bytes and numbers in that order. Bytes must come before numbers, or the 0 of
// 0x1F would be read as the start of a number and the x rejected. The scan works on p and q; pos_
// moves only when a literal is accepted, except for an unclosed string.
std::optional<DbValue> TsqlLexer::TakeLiteral() {
  if (!SkipSpace()) return std::nullopt;
  size_t p = pos_;
  char16_t c = t_[p];
  // Text: '...' or N'...', a doubled quote standing for one.
  if ((c == u'N' || c == u'n') && p + 1 < t_.size() && t_[p + 1] == u'\'') c = t_[++p];
  if (c == u'\'') {
    std::u16string out;
    ++p;
    for (;;) {
      if (p >= t_.size()) {
        // The string ran to the end, so the cursor goes there too before the throw.
        pos_ = t_.size();
        throw DbError(DB_E_ERRORSINCOMMAND, u"Unclosed quotation mark after the character string '" + out + u"'.",
                      u"42000");
      }
      if (t_[p] == u'\'') {
        if (p + 1 < t_.size() && t_[p + 1] == u'\'') {
          out += u'\'';
          p += 2;
          continue;
        }
        break;
      }
      out += t_[p++];
    }
    pos_ = p + 1;
    return DbValue::Text(std::move(out));
  }
  if (TakeKeyword(u"NULL")) return DbValue::Null();
  // Bytes: 0x followed by hex digit pairs (0x alone is an empty value).
  if (c == u'0' && p + 1 < t_.size() && (t_[p + 1] == u'x' || t_[p + 1] == u'X')) {
    p += 2;
    std::vector<uint8_t> bytes;
    size_t start = p;
    while (p < t_.size() && IsWordChar(t_[p])) ++p;
    // The whole run of word characters is taken as the digits, so that 0x12G5 fails below instead
    // of giving one byte and leaving G5 behind. 0x1F gives the single byte 31.
    std::u16string_view hex = t_.substr(start, p - start);
    auto nibble = [](char16_t h) -> int {
      if (h >= u'0' && h <= u'9') return h - u'0';
      if (h >= u'a' && h <= u'f') return h - u'a' + 10;
      if (h >= u'A' && h <= u'F') return h - u'A' + 10;
      return -1;
    };
    if (hex.size() % 2 != 0) throw SyntaxError();
    for (size_t i = 0; i < hex.size(); i += 2) {
      int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
      if (hi < 0 || lo < 0) throw SyntaxError();
      bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    pos_ = p;
    return DbValue::Blob(std::move(bytes));
  }
  // Numbers: [+|-] digits [. digits] [e [+|-] digits], or [+|-] . digits ...
  size_t q = p;
  if (q < t_.size() && (t_[q] == u'-' || t_[q] == u'+')) ++q;
  size_t digitsStart = q;
  while (q < t_.size() && t_[q] >= u'0' && t_[q] <= u'9') ++q;
  bool sawDigits = q > digitsStart;
  bool real = false;
  if (q < t_.size() && t_[q] == u'.') {
    ++q;
    size_t fracStart = q;
    while (q < t_.size() && t_[q] >= u'0' && t_[q] <= u'9') ++q;
    sawDigits = sawDigits || q > fracStart;
    // A point alone makes the value real: "5." is 5.0 and ".5" is 0.5.
    real = true;
  }
  // A bare sign or point is no literal; pos_ has not moved, so the caller can still take it as
  // punctuation.
  if (!sawDigits) return std::nullopt;
  if (q < t_.size() && (t_[q] == u'e' || t_[q] == u'E')) {
    size_t e = q + 1;
    if (e < t_.size() && (t_[e] == u'-' || t_[e] == u'+')) ++e;
    size_t expStart = e;
    while (e < t_.size() && t_[e] >= u'0' && t_[e] <= u'9') ++e;
    if (e == expStart) throw SyntaxError();
    q = e;
    real = true;
  }
  if (q < t_.size() && IsWordChar(t_[q])) throw SyntaxError();  // 12abc
  std::string ascii = ToUtf8(t_.substr(p, q - p));
  // std::from_chars accepts a leading '-' but not a '+'.
  if (ascii[0] == '+') ascii.erase(0, 1);
  pos_ = q;
  if (!real) {
    int64_t v = 0;
    auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    // 9223372036854775807 still comes back as an integer; 9223372036854775808 is out of range and
    // falls through to the conversion below.
    if (r.ec == std::errc() && r.ptr == ascii.data() + ascii.size()) return DbValue::Integer(v);
    // Too large for 64 bits: it stays a number, as a decimal.
  }
  double d = std::strtod(ascii.c_str(), nullptr);
  // An exponent too large for a double, as in 1e999, gives infinity, which is refused.
  if (!std::isfinite(d)) throw SyntaxError();
  return DbValue::Real(d);
}

// One trailing semicolon is optional; anything else after the keyword, apart from space and
// comments, makes it another statement.
bool IsCheckpointStatement(std::u16string_view text) {
  TsqlLexer lex(text);
  if (!lex.TakeKeyword(u"CHECKPOINT")) return false;
  lex.TakeChar(u';');
  return lex.AtEnd();
}

bool IsAvailabilityProbe(std::u16string_view text) {
  TsqlLexer lex(text);
  if (!lex.TakeKeyword(u"select") || !lex.TakeKeyword(u"count") || !lex.TakeChar(u'(') || !lex.TakeChar(u'*') ||
      !lex.TakeChar(u')') || !lex.TakeKeyword(u"from"))
    return false;
  lex.SkipSpace();
  if (lex.rest().empty()) return false;
  // The database name may be left out, so "from ..sysfilegroups" matches as well as "from
  // master..sysfilegroups". TakeIdentifier stops at the first dot, which leaves both dots for the
  // next test.
  if (lex.rest()[0] != u'.' && !lex.TakeIdentifier()) return false;
  if (!lex.TakeChar(u'.') || !lex.TakeChar(u'.')) return false;
  auto table = lex.TakeIdentifier();
  if (!table || !qz::EqualsIgnoringAsciiCase(*table, u"sysfilegroups")) return false;
  lex.TakeChar(u';');
  return lex.AtEnd();
}

// Stricter than IsWordChar: characters from 0x80 up are refused. Each dot must stand between two
// non-empty parts, so dbo.usp_x passes while .usp_x, dbo. and dbo..usp_x do not.
bool IsPlainProcedureName(std::u16string_view name) {
  if (name.empty() || name.front() == u'.' || name.back() == u'.') return false;
  char16_t prev = 0;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                    c == u'@' || c == u'#' || c == u'$' || c == u'.';
    if (!ok || (c == u'.' && prev == u'.')) return false;
    prev = c;
  }
  return true;
}

// Quotes the word at the cursor, cut to 32 characters, or a single character when no word starts
// there: "12abc" is reported whole, an unclosed [name as '['.
DbError TsqlLexer::SyntaxError() const {
  size_t p = pos_;
  while (p < t_.size() && (t_[p] == u' ' || t_[p] == u'\t' || t_[p] == u'\r' || t_[p] == u'\n')) ++p;
  std::u16string near;
  if (p >= t_.size()) {
    near = u"the end of the command";
  } else {
    size_t e = p;
    while (e < t_.size() && e - p < 32 && IsWordChar(t_[e])) ++e;
    if (e == p) e = p + 1;
    near = u"'" + std::u16string(t_.substr(p, e - p)) + u"'";
  }
  return DbError(DB_E_ERRORSINCOMMAND, u"Incorrect syntax near " + near + u".", u"42000");
}

}  // namespace qz::ado
