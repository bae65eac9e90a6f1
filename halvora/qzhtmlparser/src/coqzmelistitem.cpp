// CoQZMEListItem: the list-item element; see coqzmelistitem.h.
#include "coqzmelistitem.h"

namespace {

// In enumeration order.
constexpr std::u16string_view kItemRequiredKeywords[] = {u"ALL",       u"ANY",      u"FIRST",
                                                         u"ALLFIELDS", u"ANYFIELD", u"FIRSTFIELD"};

}  // namespace

HRESULT CoQZMEListItem::SetRequiredStatus(BSTR bstrRequired) {
  return Method(u"SetRequiredStatus", [&](const CQZMethodContext&) {
    // The fallback for an empty text differs from the initial value: an item whose status was not
    // set has QZLIRS_AnyField_e, but setting "" moves it to QZLIRS_All_e. "FIRST", at index 2,
    // selects the third status, and an unknown word after it leaves that in place.
    required_ = qz::markup::StatusFromKeyword(qz::markup::TextArg(bstrRequired), kItemRequiredKeywords, QZLIRS_All_e,
                                              required_);
  });
}

HRESULT CoQZMEListItem::GetRequiredStatus(tagQZListItemRequiredStatus* peRequired) {
  return Method(u"GetRequiredStatus", [&](const CQZMethodContext& ctx) {
    // The write below relies on this check to stop the call for a null pointer.
    qz::CheckPointer(ctx, peRequired, u"peRequired");
    *peRequired = required_;
  });
}
