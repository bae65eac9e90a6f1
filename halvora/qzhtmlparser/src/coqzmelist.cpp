// CoQZMEList: the list element; see coqzmelist.h.
#include "coqzmelist.h"

namespace {

// "ANY" is at index 2 here but at index 1 in the alternate list's table, so the two tables cannot
// be shared.
constexpr std::u16string_view kRequiredKeywords[] = {u"NONE", u"ALL", u"ANY"};  // in enumeration order

}  // namespace

using qz::markup::CopyTextOut;
using qz::markup::TextArg;

HRESULT CoQZMEList::SetSeparator(BSTR bstrSeparator) {
  // The separator is kept exactly as given up to its first NUL, spaces included, so ", " keeps its
  // blank.
  return Method(u"SetSeparator", [&](const CQZMethodContext&) { separator_ = TextArg(bstrSeparator); });
}

HRESULT CoQZMEList::GetSeparator(BSTR* pbstrSeparator) {
  return Method(u"GetSeparator", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrSeparator, u"pbstrSeparator");
    // A list without a separator gives a null BSTR here, the same as one whose separator was set
    // to an empty text.
    CopyTextOut(ctx, separator_, pbstrSeparator);
  });
}

HRESULT CoQZMEList::SetTerminator(BSTR bstrTerminator) {
  // Independent of the separator: setting one leaves the other, and the order of the calls does
  // not matter.
  return Method(u"SetTerminator", [&](const CQZMethodContext&) { terminator_ = TextArg(bstrTerminator); });
}

HRESULT CoQZMEList::GetTerminator(BSTR* pbstrTerminator) {
  return Method(u"GetTerminator", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrTerminator, u"pbstrTerminator");
    CopyTextOut(ctx, terminator_, pbstrTerminator);
  });
}

HRESULT CoQZMEList::SetRequiredStatus(BSTR bstrRequired) {
  return Method(u"SetRequiredStatus", [&](const CQZMethodContext&) {
    // For example "ALL" is found at index 1 and gives the second status; a following "SOME"
    // matches nothing and hands back that same status through the last argument.
    required_ = qz::markup::StatusFromKeyword(TextArg(bstrRequired), kRequiredKeywords, QZLRS_Any_e, required_);
  });
}

HRESULT CoQZMEList::GetRequiredStatus(tagQZListRequiredStatus* peRequired) {
  return Method(u"GetRequiredStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peRequired, u"peRequired");
    *peRequired = required_;
  });
}
