// The filter-expression engine's exceptions. Compiling throws the FeCompilerException family, evaluating the
// FeProcessorException family; all are thrown by value and caught by reference (as const FeException&).
//
// Each carries a fixed message (GetMessage) and a description (GetDescription) made of labelled lines, each
// ending in a newline, that the expression filter writes to its trace stream:
//
//   Syntax Exception: The input expression contains a syntax error.
//   Details: The input expression must end with an operator.
#pragma once

#include "base/types.h"

#include <string>

class FeException {
 public:
  virtual ~FeException() = default;
  const std::u16string& GetMessage() const { return message_; }
  // The full description; for the three base classes the message alone, without a newline.
  virtual std::u16string GetDescription() const { return message_; }

 protected:
  explicit FeException(std::u16string message) : message_(std::move(message)) {}

 private:
  std::u16string message_;
};

class FeCompilerException : public FeException {
 protected:
  using FeException::FeException;
};

class FeProcessorException : public FeException {
 protected:
  using FeException::FeException;
};

// The text breaks one of the language's rules; the details say which.
class FeSyntaxException : public FeCompilerException {
 public:
  explicit FeSyntaxException(std::u16string details);
  const std::u16string& GetDetails() const { return details_; }
  std::u16string GetDescription() const override;

  // The three rules, as the details texts name them.
  static constexpr const char16_t* kMustBegin = u"The input expression must begin with a data type identifier.";
  static constexpr const char16_t* kOperatorSuccessor =
      u"An operator must be succeeded by another operator or a data type identifier.";
  static constexpr const char16_t* kMustEnd = u"The input expression must end with an operator.";

 private:
  std::u16string details_;
};

// A Number operand holds something other than decimal digits, or a value that does not fit 32 bits.
class FeInvalidNumberException : public FeCompilerException {
 public:
  explicit FeInvalidNumberException(std::u16string number);
  const std::u16string& GetNumber() const { return number_; }
  std::u16string GetDescription() const override;

 private:
  std::u16string number_;
};

// Two characters that are none of the four operators (or one, at the end of the text).
class FeInvalidOperatorException : public FeCompilerException {
 public:
  explicit FeInvalidOperatorException(std::u16string op);
  const std::u16string& GetOperator() const { return operator_; }
  std::u16string GetDescription() const override;

 private:
  std::u16string operator_;
};

// A register name that is not type, category, code or a parameter register.
class FeInvalidRegisterException : public FeCompilerException {
 public:
  explicit FeInvalidRegisterException(std::u16string reg);
  const std::u16string& GetRegister() const { return register_; }
  std::u16string GetDescription() const override;

 private:
  std::u16string register_;
};

// An operator found fewer values on the stack than it takes.
class FeStackSizeException : public FeProcessorException {
 public:
  FeStackSizeException(std::u16string operation, LONG requiredSize, LONG currentSize);
  const std::u16string& GetOperation() const { return operation_; }
  LONG GetRequiredSize() const { return required_; }
  LONG GetCurrentSize() const { return current_; }
  std::u16string GetDescription() const override;

 private:
  std::u16string operation_;
  LONG required_;
  LONG current_;
};

// The operand types do not fit the operator. The left type is that of the value popped first (the operand
// written last). The required type is empty when the operator only needs two values of one type.
class FeTypeMismatchException : public FeProcessorException {
 public:
  FeTypeMismatchException(std::u16string operation, std::u16string leftType, std::u16string rightType,
                          std::u16string requiredType);
  const std::u16string& GetOperation() const { return operation_; }
  const std::u16string& GetLeftType() const { return left_; }
  const std::u16string& GetRightType() const { return right_; }
  const std::u16string& GetRequiredType() const { return required_; }
  std::u16string GetDescription() const override;

 private:
  std::u16string operation_;
  std::u16string left_;
  std::u16string right_;
  std::u16string required_;
};
