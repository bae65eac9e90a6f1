#include "transvyn/qzpathsymbols.h"

#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <vector>

namespace qz::beam {

int ExpandSymbolsWith(std::u16string_view input, const SymbolLookup& lookup, const std::u16string* file_value,
                      std::u16string* out) {
  std::u16string current(input);
  for (int pass = 0;; ++pass) {
    size_t at = current.find(u'%');
    if (at == std::u16string::npos) {
      *out = current;
      return kSymbolsExpanded;
    }
    // A value that names itself, directly or through others, never settles.
    if (pass >= kMaxSymbolPasses) return kSymbolUnresolved;
    std::u16string next;
    size_t from = 0;
    while (at != std::u16string::npos) {
      next.append(current, from, at - from);
      const size_t close = current.find(u'%', at + 1);
      if (close == std::u16string::npos) {
        *out = next;
        return kSymbolSyntax;
      }
      const std::u16string_view symbol(current.data() + at + 1, close - at - 1);
      if (file_value && symbol == u"file") {
        next += *file_value;
      } else {
        std::optional<std::u16string> value = lookup(symbol);
        if (!value) {
          *out = next;
          return kSymbolUnresolved;
        }
        next += *value;
      }
      if (next.size() > kMaxSymbolText) return kSymbolUnresolved;
      from = close + 1;
      at = current.find(u'%', from);
    }
    next.append(current, from, std::u16string::npos);
    if (next.size() > kMaxSymbolText) return kSymbolUnresolved;
    current = std::move(next);
  }
}

int ExpandSymbols(std::u16string_view input, const std::u16string& component_key, const std::u16string* file_value,
                  std::u16string* out) {
  if (input.find(u'%') == std::u16string_view::npos) {
    *out = std::u16string(input);
    return kSymbolsExpanded;
  }
  qz::ScopedRegKey key;
  const std::u16string path = component_key + u"\\Paths";
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return kSymbolUnresolved;
  SymbolLookup lookup = [&](std::u16string_view symbol) -> std::optional<std::u16string> {
    DWORD type = 0;
    std::vector<BYTE> data;
    const std::u16string name(symbol);
    if (qz::RegReadRaw(key.Get(), name.c_str(), &type, &data) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    if (data.size() < 2 || data.size() > 260 || data.size() % 2 != 0) return std::nullopt;
    if (data[data.size() - 1] != 0 || data[data.size() - 2] != 0) return std::nullopt;
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0) break;  // the first string of a multi-string
      text.push_back(c);
    }
    return text;
  };
  return ExpandSymbolsWith(input, lookup, file_value, out);
}

}  // namespace qz::beam
