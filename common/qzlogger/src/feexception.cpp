// The filter-expression engine's exceptions and their descriptions; see feexception.h.
#include "feexception.h"

#include "framework/qzparamtext.h"

#include <string>

namespace {

std::u16string Line(std::u16string_view label, std::u16string_view field) {
  std::u16string line(label);
  line += field;
  line += u'\n';
  return line;
}

}  // namespace

FeSyntaxException::FeSyntaxException(std::u16string details)
    : FeCompilerException(u"The input expression contains a syntax error."), details_(std::move(details)) {}

std::u16string FeSyntaxException::GetDescription() const {
  return Line(u"Syntax Exception: ", GetMessage()) + Line(u"Details: ", details_);
}

FeInvalidNumberException::FeInvalidNumberException(std::u16string number)
    : FeCompilerException(u"The input expression contains an invalid number."), number_(std::move(number)) {}

std::u16string FeInvalidNumberException::GetDescription() const {
  return Line(u"Invalid Number Exception: ", GetMessage()) + Line(u"Number: ", number_);
}

FeInvalidOperatorException::FeInvalidOperatorException(std::u16string op)
    : FeCompilerException(u"The input expression contains an invalid operator."), operator_(std::move(op)) {}

std::u16string FeInvalidOperatorException::GetDescription() const {
  return Line(u"Invalid Operator Exception: ", GetMessage()) + Line(u"Operator: ", operator_);
}

FeInvalidRegisterException::FeInvalidRegisterException(std::u16string reg)
    : FeCompilerException(u"The input expression contains an invalid register."), register_(std::move(reg)) {}

std::u16string FeInvalidRegisterException::GetDescription() const {
  return Line(u"Invalid Register Exception: ", GetMessage()) + Line(u"Register: ", register_);
}

FeStackSizeException::FeStackSizeException(std::u16string operation, LONG requiredSize, LONG currentSize)
    : FeProcessorException(u"There are not enough parameters on the stack for the current operation."),
      operation_(std::move(operation)),
      required_(requiredSize),
      current_(currentSize) {}

std::u16string FeStackSizeException::GetDescription() const {
  return Line(u"Stack Size Exception: ", GetMessage()) + Line(u"Operation: ", operation_) +
         Line(u"Required Size: ", qz::ParamTextInt32(required_)) +
         Line(u"Current Size: ", qz::ParamTextInt32(current_));
}

FeTypeMismatchException::FeTypeMismatchException(std::u16string operation, std::u16string leftType,
                                                 std::u16string rightType, std::u16string requiredType)
    : FeProcessorException(u"The parameter types for the current operation are mismatched."),
      operation_(std::move(operation)),
      left_(std::move(leftType)),
      right_(std::move(rightType)),
      required_(std::move(requiredType)) {}

std::u16string FeTypeMismatchException::GetDescription() const {
  std::u16string text = Line(u"Type Mismatch Exception: ", GetMessage()) + Line(u"Operation: ", operation_);
  if (!left_.empty()) text += Line(u"Left Type: ", left_);
  if (!right_.empty()) text += Line(u"Right Type: ", right_);
  if (!required_.empty()) text += Line(u"Required Type = ", required_);
  return text;
}
