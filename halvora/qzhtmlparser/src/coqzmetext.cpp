// CoQZMEText: the text element; see coqzmetext.h.
#include "coqzmetext.h"

#include "qzmefailmode.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace {

constexpr UChar32 kSpace = 0x20;
constexpr UChar32 kAmpersand = 0x26;
constexpr UChar32 kNoBreakSpace = 0xA0;

// The code point at the start / end of a non-empty UTF-16 text (an unpaired surrogate stands for itself).
UChar32 FirstCodePoint(std::u16string_view text) {
  UChar32 c;
  int32_t i = 0;
  U16_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  return c;
}

UChar32 LastCodePoint(std::u16string_view text) {
  UChar32 c;
  int32_t i = static_cast<int32_t>(text.size());
  U16_PREV(text.data(), 0, i, c);
  return c;
}

bool NeedsBlank(UChar32 last, UChar32 first) {
  if (first == kSpace || first == kAmpersand || first == kNoBreakSpace) return false;
  if (last == kSpace || last == kNoBreakSpace) return false;
  return u_isalnum(first) && u_isalnum(last);
}

// Joins a non-empty piece to the end of text: a blank goes between them when the text ends in a letter or
// digit and the piece starts with one, Unicode properties deciding what a letter or digit is. A piece that
// starts with a blank, "&" or a no-break space is joined as it is. Leaves text as it was when memory runs out.
void Join(std::u16string& text, std::u16string_view piece) {
  text.reserve(text.size() + 1 + piece.size());  // may throw; the appends below then cannot
  if (!text.empty() && NeedsBlank(LastCodePoint(text), FirstCodePoint(piece))) text += u' ';
  text += piece;
}

}  // namespace

HRESULT CoQZMEText::GetText(BSTR* pbstrText) {
  return Method(u"GetText", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrText, u"pbstrText");
    qz::markup::ReplaceTextOut(ctx, text_, pbstrText);
  });
}

HRESULT CoQZMEText::AppendText(LPWSTR pwszText) {
  return Method(u"AppendText", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszText != nullptr, u"pwszText");
    std::u16string_view piece = qz::markup::TextArg(pwszText);
    if (!piece.empty()) Join(text_, piece);
  });
}

template <class Body>
HRESULT CoQZMEText::ClassMethod(LPCWSTR name, Body&& body, std::source_location loc) {
  CQZMethodContext ctx(kClassInfo.clsid, name);
  return qz::FunctionFrame(ctx, [&] { return body(static_cast<const CQZMethodContext&>(ctx)); }, loc);
}

HRESULT CoQZMEText::SetFailMode(BSTR bstrFailMode) {
  return ClassMethod(u"SetFailMode", [&](const CQZMethodContext&) {
    fail_mode_ = qz::markup::FailModeFromKeyword(qz::markup::TextArg(bstrFailMode), fail_mode_);
  });
}

HRESULT CoQZMEText::GetFailMode(tagQZFailMode* peFailMode) {
  return ClassMethod(u"GetFailMode", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peFailMode, u"peFailMode");
    *peFailMode = fail_mode_;
  });
}
