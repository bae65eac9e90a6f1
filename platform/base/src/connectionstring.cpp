// The attributes of a connection string (see connectionstring.h).
#include "base/connectionstring.h"

namespace qz {
namespace {

// Walks the text once, one part per pass, and returns at least one: empty text gives a single
// empty part, and "a=1;" gives two, the last empty.
bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trimmed(std::u16string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<ConnectionAttribute> SplitConnectionString(std::u16string_view text) {
  std::vector<ConnectionAttribute> parts;
  size_t at = 0;
  for (;;) {
    ConnectionAttribute part;
    size_t end = at;
    while (end < text.size() && text[end] != u'=' && text[end] != u';') ++end;
    if (end < text.size() && text[end] == u'=') {
      part.assigned = true;
      part.name = Trimmed(text.substr(at, end - at));
      ++end;
      while (end < text.size() && Blank(text[end])) ++end;
      if (end < text.size() && (text[end] == u'{' || text[end] == u'"')) {
        part.close = text[end] == u'{' ? u'}' : u'"';
        const size_t begin = ++end;
        for (; end < text.size(); ++end) {
          if (text[end] != part.close) continue;
          if (end + 1 < text.size() && text[end + 1] == part.close) {
            ++end;
            continue;
          }
          break;
        }
        // The value keeps doubled closers, so {x}}y} gives x}}y here and ConnectionAttributeValue
        // folds them later. Whatever follows the closer up to the next semicolon stays out of the
        // value but remains in part.text.
        part.value = text.substr(begin, end - begin);
        while (end < text.size() && text[end] != u';') ++end;
      } else {
        const size_t begin = end;
        while (end < text.size() && text[end] != u';') ++end;
        part.value = Trimmed(text.substr(begin, end - begin));
      }
    }
    // The raw span, blanks and quotes included, so joining the texts with semicolons gives back
    // the input.
    part.text = text.substr(at, end - at);
    parts.push_back(part);
    if (end >= text.size()) break;
    at = end + 1;
  }
  return parts;
}

std::u16string ConnectionAttributeValue(const ConnectionAttribute& attribute) {
  if (!attribute.close) return std::u16string(attribute.value);
  std::u16string value;
  value.reserve(attribute.value.size());
  for (size_t i = 0; i < attribute.value.size(); ++i) {
    value += attribute.value[i];
    // Drops the second of each pair of closers: x}}y becomes x}y. The bound keeps the look-ahead
    // inside the value.
    if (attribute.value[i] == attribute.close && i + 1 < attribute.value.size() &&
        attribute.value[i + 1] == attribute.close)
      ++i;
  }
  return value;
}

}  // namespace qz
