// CoQZMELineBreak: the line-break element; see coqzmelinebreak.h.
#include "coqzmelinebreak.h"

namespace {

// The texts that make a break soft, besides a null or empty one.
constexpr std::u16string_view kSoftKeywords[] = {u"false", u"no", u"0"};

}  // namespace

HRESULT CoQZMELineBreak::SetForceBreak(BSTR bstrForceBreak) {
  return Method(u"SetForceBreak", [&](const CQZMethodContext&) {
    std::u16string_view text = qz::markup::TextArg(bstrForceBreak);
    if (text.empty() || qz::markup::FindKeyword(text, kSoftKeywords) >= 0) force_break_ = false;
  });
}

HRESULT CoQZMELineBreak::GetForceBreak(LONG* pfForceBreak) {
  return Method(u"GetForceBreak", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pfForceBreak, u"pfForceBreak");
    *pfForceBreak = force_break_ ? 1 : 0;
  });
}
