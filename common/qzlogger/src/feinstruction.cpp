// The filter-expression instructions; see feinstruction.h.
#include "feinstruction.h"

#include "feexception.h"
#include "feprocessor.h"
#include "framework/qzparamtext.h"

#include <string>

std::u16string FeOperatorText(LONG op) {
  switch (op) {
    case kFeEqual:
      return u"==";
    case kFeNotEqual:
      return u"!=";
    case kFeOr:
      return u"||";
    case kFeAnd:
      return u"&&";
  }
  return u"";
}

std::u16string FeTypeName(const VARIANT& value) {
  switch (value.vt) {
    case VT_I4:
      return u"Number";
    case VT_BSTR:
      return u"String";
    case VT_BOOL:
      return u"Boolean";
  }
  return u"";
}

namespace {

// Equality of two values of one type: Numbers as integers, Strings by exact text (a null text is the empty
// text), Booleans by their truth.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  switch (a.vt) {
    case VT_I4:
      return a.lVal == b.lVal;
    case VT_BSTR:
      return qz::BstrView(a.bstrVal) == qz::BstrView(b.bstrVal);
    case VT_BOOL:
      return (a.boolVal != VARIANT_FALSE) == (b.boolVal != VARIANT_FALSE);
  }
  return false;
}

bool IsTrue(const VARIANT& v) { return v.boolVal != VARIANT_FALSE; }

}  // namespace

std::u16string FePushInstruction::ToString() const {
  if (kind_ == kRegister) {
    const LONG code = value_.lVal;
    std::u16string text = u"push register @";
    switch (code) {
      case kFeRegisterType:
        return text + u"type";
      case kFeRegisterCategory:
        return text + u"category";
      case kFeRegisterCode:
        return text + u"code";
    }
    return text + u"param[" + qz::ParamTextInt32(code - kFeRegisterParam) + u"]";
  }
  if (value_.vt == VT_BSTR) return u"push immediate $" + std::u16string(qz::BstrView(value_.bstrVal));
  return u"push immediate #" + qz::ParamTextInt32(value_.lVal);
}

void FePushInstruction::Execute(FeProcessor& processor) const {
  if (kind_ == kImmediate) {
    processor.Push(value_);
    return;
  }
  switch (const LONG code = value_.lVal) {
    case kFeRegisterType:
      processor.Push(qz::Variant(processor.TypeRegister()));
      break;
    case kFeRegisterCategory:
      processor.Push(qz::Variant(processor.CategoryRegister()));
      break;
    case kFeRegisterCode:
      processor.Push(qz::Variant(processor.CodeRegister()));
      break;
    default:
      processor.Push(qz::Variant(processor.ParamValue(code - kFeRegisterParam)));
      break;
  }
}

std::u16string FeEvalInstruction::ToString() const { return u"eval operator " + FeOperatorText(operator_); }

void FeEvalInstruction::Execute(FeProcessor& processor) const {
  const std::u16string op = FeOperatorText(operator_);
  if (processor.StackSize() < 2) throw FeStackSizeException(op, 2, processor.StackSize());
  const qz::Variant left = processor.Pop();
  const qz::Variant right = processor.Pop();
  bool result = false;
  if (operator_ == kFeEqual || operator_ == kFeNotEqual) {
    if (left.vt != right.vt) throw FeTypeMismatchException(op, FeTypeName(left), FeTypeName(right), u"");
    result = SameValue(left, right) == (operator_ == kFeEqual);
  } else {
    if (left.vt != VT_BOOL || right.vt != VT_BOOL) {
      throw FeTypeMismatchException(op, FeTypeName(left), FeTypeName(right), u"Boolean");
    }
    result = operator_ == kFeOr ? IsTrue(left) || IsTrue(right) : IsTrue(left) && IsTrue(right);
  }
  processor.Push(qz::Variant(result));
}
