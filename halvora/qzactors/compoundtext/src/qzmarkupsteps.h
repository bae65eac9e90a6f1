// Small steps the layout engine's sources share: a query or a creation that raises the system's report when
// it fails, and text helpers.
#pragma once

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "halvora/qzmessagecodes.h"
#include "idl/halvora.h"

#include <string>
#include <string_view>

namespace qz::markupsteps {

// obj queried for I; a failure raises 0xC0001005 with the step and the IID.
template <class I>
qz::ComPtr<I> Query(const CQZMethodContext& ctx, IUnknown* obj, std::u16string_view step) {
  qz::ComPtr<I> out;
  HRESULT hr = obj ? obj->QueryInterface(&out) : E_NOINTERFACE;
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", qz::IidOf<I>()).Throw();
  return out;
}

// A new in-process object of clsid as I; a failure raises 0xC0001004 with the step, the CLSID and the IID.
template <class I>
qz::ComPtr<I> Create(const CQZMethodContext& ctx, REFCLSID clsid, std::u16string_view step) {
  qz::ComPtr<I> out;
  qz::CreateInstanceOrRaise(ctx, clsid, &out, step);
  return out;
}

inline bool IsBlankChar(char16_t c) { return c == u' ' || c == u'\t'; }

// Spaces and tabs off both ends.
inline std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankChar(s[b])) ++b;
  while (e > b && IsBlankChar(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

inline bool OnlyBlanks(std::u16string_view s) {
  for (char16_t c : s) {
    if (!IsBlankChar(c)) return false;
  }
  return true;
}

// ASCII letters only: a wide character outside a-z/A-Z is left as it is.
inline char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }
inline char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }
inline std::u16string AsciiLower(std::u16string s) {
  for (char16_t& c : s) c = AsciiLower(c);
  return s;
}
inline std::u16string AsciiUpper(std::u16string s) {
  for (char16_t& c : s) c = AsciiUpper(c);
  return s;
}
// A format's codes expanded: %% one percent sign, %q or %Q a double quote, %s or %S the value; any other "%"
// sequence stays. Replacement text is not scanned again.
inline std::u16string ReplaceText(std::u16string_view format, std::u16string_view value) {
  std::u16string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char16_t c = format[i + 1];
    if (c == u'%') {
      out += u'%';
    } else if (c == u'q' || c == u'Q') {
      out += u'"';
    } else if (c == u's' || c == u'S') {
      out += value;
    } else {
      out += u'%';
      out += c;
    }
    ++i;
  }
  return out;
}

}  // namespace qz::markupsteps
