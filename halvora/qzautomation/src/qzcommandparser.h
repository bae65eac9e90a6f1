// QZCommandParser: one automation command line into the object name, the method name and the arguments a
// command object's Execute takes. A line reads
//
//   Object.Method [argument {, argument}]
//
// where an argument is a double-quoted string (a backslash makes the next character literal) or a decimal
// 32-bit integer with an optional "-". Object names begin with a letter or "_", method names with a letter,
// digit or "_"; both go on with letters, digits and "_". Letters are Unicode letters judged per UTF-16 unit
// (a surrogate is none), digits are 0-9 only and white space is Unicode white space, whatever the process
// locale. A null character inside the line is an illegal character.
//
// The arguments come packed by their number: none VT_EMPTY, one the value itself (VT_BSTR or VT_I4), two or
// more a zero-based VT_ARRAY | VT_VARIANT in line order. Every syntax error throws QZCommandParserException
// with one of the texts below, and nothing is handed out.
#pragma once

#include "com/variant.h"

#include <string>
#include <string_view>
#include <vector>

class QZCommandParserException {
 public:
  explicit QZCommandParserException(std::u16string message) : message_(std::move(message)) {}
  const std::u16string& GetMessage() const { return message_; }

 private:
  std::u16string message_;
};

inline constexpr char16_t kSyntaxIllegalCharacter[] = u"Syntax Error: Illegal character.";
inline constexpr char16_t kSyntaxMissingMethod[] = u"Syntax Error: Missing method.";
inline constexpr char16_t kSyntaxMissingArgument[] = u"Syntax Error: Missing argument after delimiter.";
inline constexpr char16_t kSyntaxInvalidNumber[] = u"Syntax Error: Invalid number.";
inline constexpr char16_t kSyntaxUnterminatedString[] = u"Syntax Error: Unterminated string.";
inline constexpr char16_t kSyntaxIllegalEscape[] = u"Syntax Error: Illegal escape sequence.";

class QZCommandParser {
 public:
  // Parses line. An empty or white-space line leaves object and method empty and args VT_EMPTY; otherwise
  // both names are set. args is cleared first.
  void Parse(std::u16string_view line, std::u16string* object, std::u16string* method, VARIANT* args);

 private:
  enum State { kStart, kObject, kMethodStart, kMethod, kBeforeArg, kMinus, kNumber, kString, kEscape, kAfterArg,
               kDone };

  void Step(char16_t c, bool end);
  void CompleteString();
  void CompleteNumber();
  [[noreturn]] static void Fail(const char16_t* text) { throw QZCommandParserException(text); }

  State state_ = kStart;
  std::u16string token_;
  std::u16string object_;
  std::u16string method_;
  std::vector<qz::Variant> args_;
};
