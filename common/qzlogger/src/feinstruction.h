// The instructions of a compiled filter expression: a push of an immediate value or of a register, and the
// evaluation of an operator on the two values on top of the stack. A program (feprogram.h) holds them in
// execution order; the processor (feprocessor.h) runs them.
#pragma once

#include "com/variant.h"

#include <string>

class FeProcessor;

// The operators, by operator code.
enum FeOperator : LONG { kFeEqual = 0, kFeNotEqual = 1, kFeOr = 2, kFeAnd = 3 };
// The fixed register codes; the parameter register of index n has code kFeRegisterParam + n.
enum FeRegister : LONG { kFeRegisterType = 0, kFeRegisterCategory = 1, kFeRegisterCode = 2, kFeRegisterParam = 3 };

// The two-character text of an operator code ("==", "!=", "||", "&&").
std::u16string FeOperatorText(LONG op);
// The type name of a stack value: "Number" (VT_I4), "String" (VT_BSTR), "Boolean" (VT_BOOL), else empty.
std::u16string FeTypeName(const VARIANT& value);

class FeInstruction {
 public:
  virtual ~FeInstruction() = default;
  // The instruction's line in a program listing.
  virtual std::u16string ToString() const = 0;
  // Runs the instruction on the processor's stack; throws the processor exceptions.
  virtual void Execute(FeProcessor& processor) const = 0;
};

class FePushInstruction : public FeInstruction {
 public:
  enum Kind : LONG { kImmediate = 0, kRegister = 1 };

  // An immediate Number (VT_I4) or String (VT_BSTR), or a register given by its code as a Number.
  FePushInstruction(Kind kind, qz::Variant value) : kind_(kind), value_(std::move(value)) {}

  Kind GetKind() const { return kind_; }
  const qz::Variant& GetValue() const { return value_; }

  // "push immediate #5", "push immediate $text", "push register @type", "push register @param[2]".
  std::u16string ToString() const override;
  void Execute(FeProcessor& processor) const override;

 private:
  Kind kind_;
  qz::Variant value_;
};

class FeEvalInstruction : public FeInstruction {
 public:
  explicit FeEvalInstruction(LONG op) : operator_(op) {}

  LONG GetOperator() const { return operator_; }

  // "eval operator ==".
  std::u16string ToString() const override;
  // Pops two values (the first popped is the left operand in messages) and pushes the Boolean result.
  void Execute(FeProcessor& processor) const override;

 private:
  LONG operator_;
};
