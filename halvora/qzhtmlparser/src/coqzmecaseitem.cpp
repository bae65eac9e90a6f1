// CoQZMECaseItem: the case-item element; see coqzmecaseitem.h.
#include "coqzmecaseitem.h"

HRESULT CoQZMECaseItem::SetCaseValue(BSTR bstrValue) {
  // Kept in the letter case it came in, and "default" gets no special treatment here: matching is
  // left to the readers.
  return Method(u"SetCaseValue", [&](const CQZMethodContext&) { case_value_ = qz::markup::TextArg(bstrValue); });
}

HRESULT CoQZMECaseItem::GetCaseValue(BSTR* pbstrValue) {
  return Method(u"GetCaseValue", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrValue, u"pbstrValue");
    // An empty case value comes out as a null BSTR, so callers must accept null.
    qz::markup::CopyTextOut(ctx, case_value_, pbstrValue);
  });
}
