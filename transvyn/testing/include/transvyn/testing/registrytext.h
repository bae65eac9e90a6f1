// The whole registry store as text, for tests that show a command left it as it was.
#pragma once

#include "registry/regfile.h"

#include <string>

namespace qz::testing {

// The whole store, hive by hive, as the registry-editor text.
inline std::string WholeRegistry() {
  std::string all;
  for (const char16_t* hive : {u"HKEY_LOCAL_MACHINE", u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_USERS",
                               u"HKEY_CURRENT_CONFIG"}) {
    std::string text;
    all += std::to_string(qz::ExportRegText(hive, &text)) + "\n" + text;
  }
  return all;
}

// The first line where the registry read back differs from before ("" when it is the same).
inline std::string FirstDifference(const std::string& before, const std::string& after) {
  size_t at = 0;
  while (at < before.size() && at < after.size() && before[at] == after[at]) ++at;
  if (at == before.size() && at == after.size()) return "";
  const size_t start = before.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  auto line = [&](const std::string& text) { return text.substr(from, text.find('\n', from) - from); };
  return "before: " + line(before) + " / after: " + line(after);
}

}  // namespace qz::testing
