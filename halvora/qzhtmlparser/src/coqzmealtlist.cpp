// CoQZMEAltList: the alternate-list element; see coqzmealtlist.h.
#include "coqzmealtlist.h"

namespace {

// StatusFromKeyword gets no enum values besides the fallbacks, so a word's position here is its
// status. Moving or inserting a word changes what markup means.
constexpr std::u16string_view kRequiredKeywords[] = {u"NONE", u"ANY"};  // in enumeration order

}  // namespace

HRESULT CoQZMEAltList::SetRequiredStatus(BSTR bstrRequired) {
  return Method(u"SetRequiredStatus", [&](const CQZMethodContext&) {
    // The current status goes in as the last argument so that an unknown word gives it back: after
    // "NONE", the text "maybe" still leaves NONE, while an empty text gives QZALRS_Any_e.
    required_ = qz::markup::StatusFromKeyword(qz::markup::TextArg(bstrRequired), kRequiredKeywords, QZALRS_Any_e,
                                              required_);
  });
}

HRESULT CoQZMEAltList::GetRequiredStatus(tagQZAltListRequiredStatus* peRequired) {
  return Method(u"GetRequiredStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peRequired, u"peRequired");
    *peRequired = required_;
  });
}
