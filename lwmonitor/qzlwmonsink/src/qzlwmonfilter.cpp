// The live-monitor sink's pipe filter. See qzlwmonfilter.h.
#include "qzlwmonfilter.h"

#include "base/asciicase.h"
#include "com/wstring.h"

#include <algorithm>

namespace qz::lwmon {

int32_t ParseListItem(std::u16string_view item) { return qz::WToI(item); }

// The item is stored before the end is tested, so a text adds one entry more than it has commas:
// "3,,2" adds 3, 0 and 2, and an empty text adds a single 0, which leaves the list non-empty.
void AppendList(std::u16string_view text, std::vector<int32_t>* list) {
  size_t pos = 0;
  for (;;) {
    const size_t comma = text.find(u',', pos);
    list->push_back(ParseListItem(text.substr(pos, comma == std::u16string_view::npos ? comma : comma - pos)));
    if (comma == std::u16string_view::npos) return;
    pos = comma + 1;
  }
}

namespace {

bool Holds(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void AppendItems(const char16_t* key, const std::vector<int32_t>& list, std::u16string* out) {
  // Writes no key for an empty list, because "Sev=;" would read back through AppendList as a list
  // holding 0.
  if (list.empty()) return;
  *out += key;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) *out += u',';
    for (char c : std::to_string(list[i])) *out += static_cast<char16_t>(c);
  }
  *out += u';';
}

}  // namespace

bool IsBlock(std::u16string_view value) { return qz::EqualsIgnoringAsciiCase(value, u"Block"); }

FilterKey KeyOf(std::u16string_view key) {
  if (qz::EqualsIgnoringAsciiCase(key, u"Sev")) return FilterKey::kSeverity;
  if (qz::EqualsIgnoringAsciiCase(key, u"Cat")) return FilterKey::kCategory;
  if (qz::EqualsIgnoringAsciiCase(key, u"Code")) return FilterKey::kCode;
  if (qz::EqualsIgnoringAsciiCase(key, u"Mode")) return FilterKey::kMode;
  return FilterKey::kNone;
}

void ApplyFilterText(std::u16string_view text, PipeFilter* filter) {
  filter->severities.clear();
  filter->categories.clear();
  filter->codes.clear();
  WalkFilterText(text, [&](FilterKey key, std::u16string_view value) {
    switch (key) {
      case FilterKey::kSeverity: AppendList(value, &filter->severities); break;
      case FilterKey::kCategory: AppendList(value, &filter->categories); break;
      case FilterKey::kCode: AppendList(value, &filter->codes); break;
      // Any value other than Block selects pass mode, and the last Mode setting wins.
      case FilterKey::kMode: filter->block = IsBlock(value); break;
      // An unknown key is skipped and the walk goes on; "Sev =3" lands here too, as the space
      // before "=" stays in the key.
      case FilterKey::kNone: break;
    }
  });
}

int Decide(const PipeFilter& filter, int32_t category, uint32_t code) {
  const int forward = 0, drop = 1;
  // Must come before the match: empty lists restrict nothing, so every item would match and both
  // modes would give the opposite result.
  if (filter.severities.empty() && filter.categories.empty() && filter.codes.empty()) {
    return filter.block ? forward : drop;
  }
  // For code 0xC0001004 the severity is 3 and the code value 0x1004, listed as 4100. The unsigned
  // shift keeps severities within 0 to 3.
  const bool matches = (filter.severities.empty() || Holds(filter.severities, static_cast<int32_t>(code >> 30))) &&
                       (filter.categories.empty() || Holds(filter.categories, category)) &&
                       (filter.codes.empty() || Holds(filter.codes, static_cast<int32_t>(code & 0xFFFFu)));
  if (filter.block) return matches ? drop : forward;
  return matches ? forward : drop;
}

std::u16string Describe(const PipeFilter& filter) {
  std::u16string out;
  // Pass mode is left out, so applying this text to a filter in Block mode leaves it in Block
  // mode.
  if (filter.block) out += u"Mode=Block;";
  AppendItems(u"Sev=", filter.severities, &out);
  AppendItems(u"Cat=", filter.categories, &out);
  AppendItems(u"Code=", filter.codes, &out);
  return out;
}

}  // namespace qz::lwmon
