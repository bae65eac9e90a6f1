// FeCompiler: the filter-expression language's scanner and code generator; see fecompiler.h.
#include "fecompiler.h"

#include "base/asciicase.h"
#include "feexception.h"

#include <cstdint>
#include <limits>

namespace {

bool IsTypeIdentifier(char16_t c) { return c == u'#' || c == u'$' || c == u'@'; }
bool IsOperatorChar(char16_t c) { return c == u'!' || c == u'&' || c == u'=' || c == u'|'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The character an escape stands for.
char16_t Unescape(char16_t c) {
  switch (c) {
    case u'a':
      return 7;
    case u'b':
      return 8;
    case u'f':
      return 12;
    case u'n':
      return 10;
    case u'r':
      return 13;
    case u't':
      return 9;
    case u'v':
      return 11;
  }
  return c;
}

// A Number operand: decimal digits (none means 0) up to 4294967295, kept as the 32-bit pattern.
LONG NumberValue(const std::u16string& digits) {
  uint64_t value = 0;
  for (char16_t c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    if (value > std::numeric_limits<uint32_t>::max()) throw FeInvalidNumberException(digits);
  }
  return static_cast<LONG>(static_cast<uint32_t>(value));
}

// The register code of a name: type, category, code (any case), or "param" with a sixth character (written
// "[") and a decimal index, blanks before the digits allowed and the closing "]" optional. "param" alone, a
// signed index and an index past the register range are refused.
LONG RegisterCode(const std::u16string& name) {
  if (qz::EqualsIgnoringAsciiCase(name, u"type")) return kFeRegisterType;
  if (qz::EqualsIgnoringAsciiCase(name, u"category")) return kFeRegisterCategory;
  if (qz::EqualsIgnoringAsciiCase(name, u"code")) return kFeRegisterCode;
  if (name.size() > 5 && qz::EqualsIgnoringAsciiCase(std::u16string_view(name).substr(0, 5), u"param")) {
    size_t i = 6;
    while (i < name.size() && IsBlank(name[i])) ++i;
    if (i < name.size() && (name[i] == u'-' || name[i] == u'+')) throw FeInvalidRegisterException(name);
    int64_t index = 0;
    for (; i < name.size() && IsDigit(name[i]); ++i) {
      index = index * 10 + (name[i] - u'0');
      if (index > std::numeric_limits<LONG>::max() - kFeRegisterParam) throw FeInvalidRegisterException(name);
    }
    return static_cast<LONG>(kFeRegisterParam + index);
  }
  throw FeInvalidRegisterException(name);
}

LONG OperatorCode(const std::u16string& text) {
  for (LONG op : {kFeEqual, kFeNotEqual, kFeOr, kFeAnd}) {
    if (text == FeOperatorText(op)) return op;
  }
  throw FeInvalidOperatorException(text);
}

}  // namespace

FeCompiler::State FeCompiler::OperandState(char16_t c) {
  return c == u'#' ? kNumber : c == u'$' ? kString : kRegister;
}

void FeCompiler::EmitOperand() {
  switch (state_) {
    case kNumber:
      program_->Append(std::make_unique<FePushInstruction>(FePushInstruction::kImmediate, qz::Variant(NumberValue(buffer_))));
      break;
    case kString:
      program_->Append(std::make_unique<FePushInstruction>(FePushInstruction::kImmediate, qz::Variant(buffer_)));
      break;
    case kRegister:
      program_->Append(std::make_unique<FePushInstruction>(FePushInstruction::kRegister, qz::Variant(RegisterCode(buffer_))));
      break;
    default:
      break;
  }
  buffer_.clear();
}

void FeCompiler::EmitOperator() {
  program_->Append(std::make_unique<FeEvalInstruction>(OperatorCode(buffer_)));
  buffer_.clear();
}

std::unique_ptr<FeProgram> FeCompiler::Compile(std::u16string expression) {
  program_ = std::make_unique<FeProgram>();
  state_ = kStart;
  buffer_.clear();
  bool escape_pending = false;  // a backslash ended the text: its escape is operand text left pending

  const size_t end = expression.size();
  size_t i = 0;
  while (i < end) {
    const char16_t c = expression[i];
    switch (state_) {
      case kStart:
        if (!IsTypeIdentifier(c)) throw FeSyntaxException(FeSyntaxException::kMustBegin);
        state_ = OperandState(c);
        ++i;
        break;
      case kOperator:
        if (IsOperatorChar(c)) {
          buffer_ += c;
          if (++i < end) buffer_ += expression[i++];
          EmitOperator();
        } else if (IsTypeIdentifier(c)) {
          state_ = OperandState(c);
          ++i;
        } else {
          throw FeSyntaxException(FeSyntaxException::kOperatorSuccessor);
        }
        break;
      default:  // reading an operand
        if (IsOperatorChar(c)) {
          EmitOperand();
          state_ = kOperator;  // the operator character is read in that state
        } else if (IsTypeIdentifier(c)) {
          EmitOperand();
          state_ = OperandState(c);
          ++i;
        } else if (state_ == kString && c == u'\\') {
          if (++i < end) {
            buffer_ += Unescape(expression[i++]);
          } else {
            escape_pending = true;
          }
        } else {
          buffer_ += c;
          ++i;
          if (state_ == kNumber && !IsDigit(c)) throw FeInvalidNumberException(buffer_);
        }
        break;
    }
  }
  if (!buffer_.empty() || escape_pending) throw FeSyntaxException(FeSyntaxException::kMustEnd);
  return std::move(program_);
}
