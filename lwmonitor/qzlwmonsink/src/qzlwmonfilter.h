// The live-monitor sink's pipe filter: which log items reach the monitors, the filter text that monitors
// write ("Mode=Block;Sev=3,2;Cat=1;Code=4100"), the list text stored in the registry ("3,2"), and the
// filter's description. Plain values; the sink guards its filter with its own lock.
//
// Matching: an item matches when every non-empty list holds its value: the severity list bits 31-30 of its
// code, the category list its category, the code list the low 16 bits of its code. In pass mode only matching
// items are forwarded; in Block mode all but the matching ones (with every list empty: pass mode forwards
// nothing, Block mode everything).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::lwmon {

struct PipeFilter {
  bool block = false;
  std::vector<int32_t> severities;
  std::vector<int32_t> categories;
  std::vector<int32_t> codes;
};

// One list item as a signed decimal: leading white space skipped, an optional sign, digits up to the first
// other character (none: 0). A number beyond 32 bits stops at the 32-bit limit of its sign.
int32_t ParseListItem(std::u16string_view item);

// Appends the items of a list text ("3,2") to *list.
void AppendList(std::u16string_view text, std::vector<int32_t>* list);

// True when `value` names Block mode ("Block", ignoring case).
bool IsBlock(std::u16string_view value);

// Which key a filter-text setting names.
enum class FilterKey { kNone, kSeverity, kCategory, kCode, kMode };
FilterKey KeyOf(std::u16string_view key);

// Walks a filter text setting by setting: spaces before a key are skipped, a setting ends at ";", its key
// ends at its first "=", and a setting without "=" ends the walk. Calls on_setting(key, value) for each.
template <class OnSetting>
void WalkFilterText(std::u16string_view text, OnSetting&& on_setting) {
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == u' ') ++pos;
    size_t end = text.find(u';', pos);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view setting = text.substr(pos, end - pos);
    const size_t eq = setting.find(u'=');
    if (eq == std::u16string_view::npos) return;
    on_setting(KeyOf(setting.substr(0, eq)), setting.substr(eq + 1));
    pos = end + 1;
  }
}

// Applies a filter text to the in-memory filter: the lists are cleared first, the mode is kept unless the
// text sets it; a key given twice adds both lists.
void ApplyFilterText(std::u16string_view text, PipeFilter* filter);

// 0: forward the item; 1: drop it.
int Decide(const PipeFilter& filter, int32_t category, uint32_t code);

// "Mode=Block;Sev=3;Code=4100,4101;": the mode when Block, then each non-empty list with its items.
std::u16string Describe(const PipeFilter& filter);

}  // namespace qz::lwmon
