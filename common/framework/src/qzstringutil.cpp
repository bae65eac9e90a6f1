// QZStringUtil: conversions, trimming and case mapping; see framework/qzstringutil.h.
#include "framework/qzstringutil.h"

#include "base/utf.h"

// Converts between UTF-8 and UTF-16 and trims into new strings, while the two case mappings
// rewrite their argument in place.
std::u16string AnsiToWide(std::string_view text) { return qz::ToUtf16(text); }

std::string WideToAnsi(std::u16string_view text) { return qz::ToUtf8(text); }

std::u16string TrimLeft(std::u16string_view text, std::u16string_view set) {
  size_t first = text.find_first_not_of(set);
  return first == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(first));
}

std::u16string TrimRight(std::u16string_view text, std::u16string_view set) {
  size_t last = text.find_last_not_of(set);
  return last == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(0, last + 1));
}

std::u16string TrimString(std::u16string_view text, std::u16string_view leftSet, std::u16string_view rightSet) {
  size_t first = text.find_first_not_of(leftSet);
  size_t last = text.find_last_not_of(rightSet);
  // The two sets may overlap: "abc" with leftSet "ab" and rightSet "bc" gives first = 2, last = 0.
  // Without the last test the count would wrap and return "c".
  if (first == std::u16string_view::npos || last == std::u16string_view::npos || last < first) return std::u16string();
  return std::u16string(text.substr(first, last - first + 1));
}

void ToUpper(std::u16string& text) {
  // Only ASCII letters change, so an accented letter stays as it is and the length is kept.
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
}

void ToLower(std::u16string& text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
}
