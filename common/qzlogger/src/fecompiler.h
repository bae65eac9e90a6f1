// FeCompiler: turns the text of a filter expression into a program (feprogram.h).
//
// The language is postfix over four kinds of token, written without separators (white space belongs to the
// token it stands in):
//   #digits    a Number (0 to 4294967295; values past 2147483647 are read as the 32-bit pattern, so
//              #3221229581 equals the message code 0xC000100D as the register @code reads it)
//   $text      a String; a backslash escapes the next character (\a \b \f \n \r \t \v give the control
//              characters, any other escaped character stands for itself, so \$ \# \@ \! \= \& \| \\)
//   @register  type, category, code (any case) or param[n], the value of the item's parameter n
//   operator   == != || &&, combining the two values before it
// An operand ends just before the next of ! & = | # $ @ (unescaped). The text begins with #, $ or @ (or is
// empty), an operator is followed by an operator or #, $, @, and no operand text is pending at the end; a
// lone #, $ or @ at the very end pushes nothing.
//
// One compiler serves one compile. Compile throws FeSyntaxException, FeInvalidNumberException,
// FeInvalidOperatorException or FeInvalidRegisterException; nothing of the partial program survives.
#pragma once

#include "feprogram.h"

#include <memory>
#include <string>

class FeCompiler {
 public:
  std::unique_ptr<FeProgram> Compile(std::u16string expression);

 private:
  enum State { kStart = 0, kRegister = 1, kOperator = 2, kNumber = 3, kString = 4 };

  // The state a data type identifier (#, $, @) selects.
  static State OperandState(char16_t c);
  // Appends the pending operand (state kRegister, kNumber or kString) and empties the buffer.
  void EmitOperand();
  void EmitOperator();

  State state_ = kStart;
  std::u16string buffer_;  // the characters of the token being read
  std::unique_ptr<FeProgram> program_;
};
