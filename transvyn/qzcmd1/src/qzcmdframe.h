// What the command classes of QZCmd1 share: their categories, the description text with the class's instance
// number, the option rows (the first row that names an option wins), and the number conversions of option
// texts. Only this library's classes use it, so it lives beside them.
#pragma once

#include "base/asciicase.h"
#include "base/utf.h"
#include "com/bstr.h"
#include "com/classinfo.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodcontext.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"
#include "transvyn/qzcommandsupport.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qz::cmd1 {

using beam::kMissingParamsError;
using beam::kMissingParamsInfo;
using beam::kMissingParamsWarning;
inline constexpr DWORD kSetTimeZoneFailed = 0xC0003021;
inline constexpr DWORD kCreateProcessFailed = 0xC0003028;
inline constexpr DWORD kCommandExecuted = 0x00003080;
inline constexpr DWORD kPhoneHomeLater = 0x000030B2;  // the phone-home command is accepted and does nothing yet

// The instance number of a new object of class T (1 for the first in the process; never reused).
template <class T>
LONG NextInstance() {
  static std::atomic<LONG> counter{0};
  return ++counter;
}

// "<class name>[<instance>]:<text>" into *out; E_FAIL without error info for a null out-pointer.
inline HRESULT Describe(BSTR* out, std::u16string_view class_name, LONG instance, const std::u16string& text) {
  if (!out) return E_FAIL;
  const std::u16string description = std::u16string(class_name) + u"[" + qz::DecimalText(instance) + u"]:" + text;
  *out = qz::Bstr(description).Detach();
  return S_OK;
}

// As wcstod: leading white space, then the longest prefix that is a decimal number; 0 without one.
inline double ParseDouble(std::u16string_view text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return std::strtod(narrow.c_str(), nullptr);
}

// One option row's value text.
inline std::u16string ReadValue(const CQZMethodContext& ctx, IQZTelePrompter* table, LONG row,
                                std::u16string_view description) {
  qz::Bstr value;
  qz::ChainIfFailed(table->GetBSTRValue(u"tro_value", row, value.GetAddress()), table, ctx, description);
  return value.ToU16();
}

// Walks the option rows in order and calls apply(option index, row) for the first row that names each option
// (compared ignoring case); stops early once every option was seen. Returns which options were seen.
inline std::vector<bool> FirstRows(const CQZMethodContext& ctx, IQZTelePrompter* table,
                                   std::span<const char16_t* const> options,
                                   const std::function<void(size_t, LONG)>& apply) {
  qz::CheckPointer(ctx, table, u"pTelePrompter");
  LONG rows = 0;
  qz::ChainIfFailed(table->GetRowCount(&rows), table, ctx, u"Transfer option count");
  std::vector<bool> seen(options.size(), false);
  size_t left = options.size();
  for (LONG row = 0; row < rows && left > 0; ++row) {
    qz::Bstr name;
    qz::ChainIfFailed(table->GetBSTRValue(u"tro_name", row, name.GetAddress()), table, ctx, u"GetBSTRValue - Name");
    for (size_t i = 0; i < options.size(); ++i) {
      if (!seen[i] && qz::EqualsIgnoringAsciiCase(name.View(), options[i])) {
        seen[i] = true;
        --left;
        apply(i, row);
        break;
      }
    }
  }
  return seen;
}

}  // namespace qz::cmd1
