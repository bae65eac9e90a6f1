// The filter-expression engine: what texts compile to (by their listings) and which are refused with which
// exception and field, what programs yield for items, and the evaluation errors with their descriptions.
#include "base/utf.h"
#include "fecompiler.h"
#include "feexception.h"
#include "feprocessor.h"
#include "framework/qzexceptions.h"
#include "logitems.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using qz::testing::MakeItem;

std::u16string ListingOf(const std::u16string& expression) {
  return FeCompiler().Compile(expression)->Listing();
}

bool Evaluate(const std::u16string& expression, IQZLogItem* item) {
  FeProcessor processor;
  processor.SetProgram(FeCompiler().Compile(expression));
  return processor.Evaluate(item);
}

TEST(FilterExpressionCompile, ListsTheInstructionsOfValidTexts) {
  struct Case {
    std::u16string expression;
    std::u16string listing;
  } cases[] = {
      {u"", u""},
      {u"@type#1==", u"push register @type\npush immediate #1\neval operator ==\n"},
      {u"@TYPE#1==", u"push register @type\npush immediate #1\neval operator ==\n"},
      {u"@Category#5!=@code#0==||",
       u"push register @category\npush immediate #5\neval operator !=\npush register @code\npush immediate "
       u"#0\neval operator ==\neval operator ||\n"},
      {u"@param[0]$disk full==", u"push register @param[0]\npush immediate $disk full\neval operator ==\n"},
      // escapes: control characters, and escaped terminators and backslash standing for themselves
      {u"$a\\|b@param[0]==", u"push immediate $a|b\npush register @param[0]\neval operator ==\n"},
      {u"$\\t\\n\\q\\$\\#\\@\\!\\=\\&\\\\$==", u"push immediate $\t\nq$#@!=&\\\npush immediate $\neval operator ==\n"},
      // an empty operand: # pushes 0, $ the empty text
      {u"#$==", u"push immediate #0\npush immediate $\neval operator ==\n"},
      // a lone data type identifier at the very end pushes nothing
      {u"$x$x==#", u"push immediate $x\npush immediate $x\neval operator ==\n"},
      // parameter registers: blanks before the digits, closing bracket optional
      {u"@param[ 12]@PARAM[3&&", u"push register @param[12]\npush register @param[3]\neval operator &&\n"},
      // numbers past 2147483647 are the 32-bit pattern, so message codes can be written in decimal
      {u"@code#3221229581==", u"push register @code\npush immediate #-1073737715\neval operator ==\n"},
      {u"#4294967295#0000000007==", u"push immediate #-1\npush immediate #7\neval operator ==\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.expression));
    EXPECT_EQ(c.listing, ListingOf(c.expression));
  }
}

TEST(FilterExpressionCompile, RefusesTextsWithTheExceptionAndItsField) {
  enum Kind { kSyntax, kNumber, kOperator, kRegister };
  struct Case {
    std::u16string expression;
    Kind kind;
    std::u16string field;  // details, number, operator or register text
  } cases[] = {
      {u"#1#1", kSyntax, FeSyntaxException::kMustEnd},
      {u"$x$x==#1", kSyntax, FeSyntaxException::kMustEnd},
      {u"@type#1", kSyntax, FeSyntaxException::kMustEnd},
      {u"$abc\\", kSyntax, FeSyntaxException::kMustEnd},  // a backslash with nothing to escape
      {u"$\\", kSyntax, FeSyntaxException::kMustEnd},
      {u"#1#1==x", kSyntax, FeSyntaxException::kOperatorSuccessor},
      {u" @type#1==", kSyntax, FeSyntaxException::kMustBegin},
      {u"==", kSyntax, FeSyntaxException::kMustBegin},
      {u"#12a#1==", kNumber, u"12a"},
      {u"# 1#1==", kNumber, u" "},
      {u"#4294967296#1==", kNumber, u"4294967296"},
      {u"#1#1=>", kOperator, u"=>"},
      {u"#1#1=", kOperator, u"="},
      {u"#1#1==&", kOperator, u"&"},
      {u"@level#1==", kRegister, u"level"},
      {u"@#1==", kRegister, u""},
      {u"@param#1==", kRegister, u"param"},
      {u"@param[-1]$==", kRegister, u"param[-1]"},
      {u"@param[2147483645]$==", kRegister, u"param[2147483645]"},
      {u"@type $==", kRegister, u"type "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.expression));
    try {
      FeCompiler().Compile(c.expression);
      ADD_FAILURE() << "compiled";
    } catch (const FeSyntaxException& e) {
      EXPECT_EQ(kSyntax, c.kind);
      EXPECT_EQ(c.field, e.GetDetails());
    } catch (const FeInvalidNumberException& e) {
      EXPECT_EQ(kNumber, c.kind);
      EXPECT_EQ(c.field, e.GetNumber());
    } catch (const FeInvalidOperatorException& e) {
      EXPECT_EQ(kOperator, c.kind);
      EXPECT_EQ(c.field, e.GetOperator());
    } catch (const FeInvalidRegisterException& e) {
      EXPECT_EQ(kRegister, c.kind);
      EXPECT_EQ(c.field, e.GetRegister());
    }
  }
}

TEST(FilterExpressionCompile, DescriptionsNameTheRuleAndTheOffendingText) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"#1#1",
       u"Syntax Exception: The input expression contains a syntax error.\n"
       u"Details: The input expression must end with an operator.\n"},
      {u"#12a", u"Invalid Number Exception: The input expression contains an invalid number.\nNumber: 12a\n"},
      {u"#1#1=>", u"Invalid Operator Exception: The input expression contains an invalid operator.\nOperator: =>\n"},
      {u"@level#1==", u"Invalid Register Exception: The input expression contains an invalid register.\nRegister: level\n"},
  };
  for (const auto& [expression, description] : cases) {
    try {
      FeCompiler().Compile(expression);
      ADD_FAILURE() << qz::ToUtf8(expression) << " compiled";
    } catch (const FeException& e) {
      EXPECT_EQ(description, e.GetDescription());
    }
  }
}

TEST(FilterExpressionEvaluate, YieldsTheConditionForEachItem) {
  struct Case {
    std::u16string expression;
    qz::ComPtr<IQZLogItem> item;
    bool expected;
  } cases[] = {
      {u"", MakeItem(0xC000100D), false},
      {u"@type#1==", MakeItem(0xC000100D), true},
      {u"@type#1==", MakeItem(5), false},
      {u"@type#2==", MakeItem(0x8000104A), true},
      {u"@type#4==", MakeItem(0x40001061), true},
      {u"@type#4==", MakeItem(0xC0001000), false},
      {u"@category#5==@type#1==&&", MakeItem(0xC0001000, 5), true},
      {u"@category#5==@type#1==&&", MakeItem(0xC0001000, 4), false},
      {u"@category#5==@type#1==&&", MakeItem(0x80001000, 5), false},
      {u"@code#3221229581==", MakeItem(0xC000100D), true},
      {u"@code#3221229581!=", MakeItem(0xC000100E), true},
      {u"@param[0]$disk full==", MakeItem(1, 1, {{u"A", u"disk full"}}), true},
      {u"@param[0]$disk full==", MakeItem(1, 1, {{u"A", u"Disk full"}}), false},  // case-sensitive
      {u"@param[0]$disk full==", MakeItem(1, 1, {{u"A", u"disk full "}}), false},
      {u"@param[1]$b==", MakeItem(1, 1, {{u"A", u"a"}, {u"B", u"b"}}), true},
      {u"@param[3]$==", MakeItem(1, 1, {{u"A", u"a"}}), true},  // missing parameter reads as empty text
      {u"$a\\|b@param[0]==", MakeItem(1, 1, {{u"A", u"a|b"}}), true},
      {u"#3#3==", MakeItem(1), true},
      {u"$x$x==#", MakeItem(1), true},
      {u"#1#1==#1#2==||", MakeItem(1), true},
      {u"#1#1==#1#2==&&", MakeItem(1), false},
      {u"#1#2==#1#2==!=", MakeItem(1), false},  // Booleans compare by truth
      {u"#1#1==#1#2==", MakeItem(1), false},    // only the top value counts
      {u"#1#1==#1#1!=#2#2==", MakeItem(1), true},
      {u"$a$a!=", MakeItem(1), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.expression));
    EXPECT_EQ(c.expected, Evaluate(c.expression, c.item));
  }
}

TEST(FilterExpressionEvaluate, OperandErrorsThrowWithTheirFields) {
  auto item = MakeItem(0xC000100D);
  try {
    Evaluate(u"#5$5==", item);
    ADD_FAILURE() << "no exception";
  } catch (const FeTypeMismatchException& e) {
    EXPECT_EQ(u"==", e.GetOperation());
    EXPECT_EQ(u"String", e.GetLeftType());
    EXPECT_EQ(u"Number", e.GetRightType());
    EXPECT_EQ(u"", e.GetRequiredType());
    EXPECT_EQ(u"Type Mismatch Exception: The parameter types for the current operation are mismatched.\n"
              u"Operation: ==\nLeft Type: String\nRight Type: Number\n",
              e.GetDescription());
  }
  try {
    Evaluate(u"#1#1==#0||", item);
    ADD_FAILURE() << "no exception";
  } catch (const FeTypeMismatchException& e) {
    EXPECT_EQ(u"Number", e.GetLeftType());
    EXPECT_EQ(u"Boolean", e.GetRightType());
    EXPECT_EQ(u"Type Mismatch Exception: The parameter types for the current operation are mismatched.\n"
              u"Operation: ||\nLeft Type: Number\nRight Type: Boolean\nRequired Type = Boolean\n",
              e.GetDescription());
  }
  try {
    Evaluate(u"#1==", item);
    ADD_FAILURE() << "no exception";
  } catch (const FeStackSizeException& e) {
    EXPECT_EQ(2, e.GetRequiredSize());
    EXPECT_EQ(1, e.GetCurrentSize());
    EXPECT_EQ(u"Stack Size Exception: There are not enough parameters on the stack for the current operation.\n"
              u"Operation: ==\nRequired Size: 2\nCurrent Size: 1\n",
              e.GetDescription());
  }
}

TEST(FilterExpressionEvaluate, ProcessorStaysUsableAndReportsUnreadableItems) {
  FeProcessor processor;
  EXPECT_FALSE(processor.Evaluate(MakeItem(0xC000100D)));  // no program yet: false

  // The failing evaluation leaves a true on the stack; the next one starts from an empty stack.
  processor.SetProgram(FeCompiler().Compile(u"#1#1==#1$1=="));
  EXPECT_THROW(processor.Evaluate(MakeItem(0xC000100D)), FeTypeMismatchException);
  processor.SetProgram(FeCompiler().Compile(u""));
  EXPECT_FALSE(processor.Evaluate(MakeItem(0xC000100D)));
  processor.SetProgram(FeCompiler().Compile(u"@type#1=="));
  EXPECT_TRUE(processor.Evaluate(MakeItem(0xC000100D)));
  EXPECT_FALSE(processor.Evaluate(MakeItem(0x40001061)));

  try {
    processor.Evaluate(qz::testing::MakeFailingItem(E_OUTOFMEMORY));
    ADD_FAILURE() << "no exception";
  } catch (const qz::ComError& e) {
    EXPECT_EQ(E_OUTOFMEMORY, e.Error());
  }
}

}  // namespace
