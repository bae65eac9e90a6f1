// CoQZMESeries: the series element; see coqzmeseries.h.
#include "coqzmeseries.h"

#include "com/wstring.h"

#include <string>

namespace {

// The number rule of the three number setters.
LONG NumberFromText(std::u16string_view text) {
  // Tested first because the conversion below would give 0 for an empty text. The result is 1 for
  // all three callers, so an empty beginning index gives 1, not the 0 of a new series.
  if (text.empty()) return 1;
  // The view need not end in a NUL, which the conversion requires, so it reads from a temporary
  // string that lives until the call returns. The null end pointer means trailing text goes
  // unnoticed: "12px" gives 12, "-3" gives -3 and "abc" gives 0.
  return qz::WcsToL(std::u16string(text).c_str(), nullptr, 10);
}

}  // namespace

using qz::markup::CopyTextOut;
using qz::markup::TextArg;

HRESULT CoQZMESeries::SetInitiator(BSTR bstrInitiator) {
  // The three texts of a series are stored independently, so their setters can be called in any
  // order and each call replaces the earlier text.
  return Method(u"SetInitiator", [&](const CQZMethodContext&) { initiator_ = TextArg(bstrInitiator); });
}

HRESULT CoQZMESeries::GetInitiator(BSTR* pbstrInitiator) {
  return Method(u"GetInitiator", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrInitiator, u"pbstrInitiator");
    CopyTextOut(ctx, initiator_, pbstrInitiator);
  });
}

HRESULT CoQZMESeries::SetSeparator(BSTR bstrSeparator) {
  return Method(u"SetSeparator", [&](const CQZMethodContext&) { separator_ = TextArg(bstrSeparator); });
}

HRESULT CoQZMESeries::GetSeparator(BSTR* pbstrSeparator) {
  return Method(u"GetSeparator", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrSeparator, u"pbstrSeparator");
    CopyTextOut(ctx, separator_, pbstrSeparator);
  });
}

HRESULT CoQZMESeries::SetTerminator(BSTR bstrTerminator) {
  return Method(u"SetTerminator", [&](const CQZMethodContext&) { terminator_ = TextArg(bstrTerminator); });
}

HRESULT CoQZMESeries::GetTerminator(BSTR* pbstrTerminator) {
  return Method(u"GetTerminator", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrTerminator, u"pbstrTerminator");
    CopyTextOut(ctx, terminator_, pbstrTerminator);
  });
}

HRESULT CoQZMESeries::SetMaximumCount(BSTR bstrMaximum) {
  // This is a limit on the row number, not a number of repetitions: with beginning index 1, step 2
  // and maximum "5", the rows are 1 and 3.
  return Method(u"SetMaximumCount", [&](const CQZMethodContext&) { maximum_count_ = NumberFromText(TextArg(bstrMaximum)); });
}

HRESULT CoQZMESeries::GetMaximumCount(LONG* plMaximum) {
  return Method(u"GetMaximumCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plMaximum, u"plCount");
    *plMaximum = maximum_count_;
  });
}

HRESULT CoQZMESeries::SetBeginningIndex(BSTR bstrBeginning) {
  // Not compared with the maximum count, which may be set later; a beginning at or above it is
  // stored as well.
  return Method(u"SetBeginningIndex",
                [&](const CQZMethodContext&) { beginning_index_ = NumberFromText(TextArg(bstrBeginning)); });
}

HRESULT CoQZMESeries::GetBeginningIndex(LONG* plBeginning) {
  return Method(u"GetBeginningIndex", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plBeginning, u"plBegin");
    *plBeginning = beginning_index_;
  });
}

HRESULT CoQZMESeries::SetStep(BSTR bstrStep) {
  // "0" and "-1" are stored as they are, so a loop over the rows must not count on a positive
  // step.
  return Method(u"SetStep", [&](const CQZMethodContext&) { step_ = NumberFromText(TextArg(bstrStep)); });
}

HRESULT CoQZMESeries::GetStep(LONG* plStep) {
  return Method(u"GetStep", [&](const CQZMethodContext& ctx) {
    // Gives the parsed number, not the original text: a step set as "2x" reads back as 2.
    qz::CheckPointer(ctx, plStep, u"plStep");
    *plStep = step_;
  });
}
