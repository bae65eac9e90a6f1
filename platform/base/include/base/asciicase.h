// Names compared without regard to case, folding ASCII letters only (A-Z as a-z; every other unit as it is):
// the comparison of method, attribute, filter and statement words, option and command names, and of the
// 8-bit protocol and command-line words.
#pragma once

#include <cstddef>
#include <string_view>

namespace qz {

namespace asciicase_detail {

template <typename Char>
constexpr Char Lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
constexpr bool Equal(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace asciicase_detail

constexpr bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return asciicase_detail::Equal(a, b);
}
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) { return asciicase_detail::Equal(a, b); }

// True when text begins with prefix, compared as above.
constexpr bool StartsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}
constexpr bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace qz
