// Reading of the filters' attribute values; see filterpixels.h.
#include "filterpixels.h"

#include "com/wstring.h"

namespace qz::filter {

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed; wider
// Unicode spaces do not separate numbers.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

std::optional<std::vector<int32_t>> ReadNumbers(std::u16string_view value, size_t count) {
  std::vector<int32_t> numbers;
  size_t start = 0;
  while (numbers.size() < count) {
    // Stops before substr could be handed a start past the end, which would throw. A start exactly
    // at the end passes only for the first number, so an empty value still yields one 0, while "1
    // 2 " with count 3 gives nothing.
    if (start > value.size() || (start == value.size() && !numbers.empty())) return std::nullopt;
    numbers.push_back(qz::WToI(value.substr(start)));
    size_t i = start;
    while (i < value.size() && !IsSpace(value[i])) ++i;
    start = i + 1;  // past the end when no white space follows
  }
  return numbers;
}

std::optional<DWORD> ReadColor(const std::vector<int32_t>& numbers, size_t first) {
  if (numbers.size() < first + 4) return std::nullopt;
  DWORD c[4];
  for (size_t i = 0; i < 4; ++i) {
    const int32_t v = numbers[first + i];
    if (v < 0 || v > 255) return std::nullopt;
    c[i] = static_cast<DWORD>(v);
  }
  // The list order is R G B A but alpha goes to the top byte: 255 128 0 64 becomes 0x40FF8000.
  return (c[3] << 24) | (c[0] << 16) | (c[1] << 8) | c[2];
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace qz::filter
