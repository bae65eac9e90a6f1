// Path symbols: %Name% in a destination path, an arrival command or a command line stands for the value
// Name under the component key's `Paths` subkey (HKEY_LOCAL_MACHINE). A value counts when it is a string
// (or the first string of a multi-string) of at most 129 characters. Expansion repeats until no `%` is left,
// at most kMaxSymbolPasses times and never beyond kMaxSymbolText characters.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz::beam {

inline constexpr int kSymbolsExpanded = 1;
inline constexpr int kSymbolSyntax = 2;
inline constexpr int kSymbolUnresolved = 3;
// The message code of a name whose symbols are malformed or cannot be resolved.
inline constexpr uint32_t kSymbolsRefused = 0xC0003027;
inline constexpr int kMaxSymbolPasses = 8;
inline constexpr size_t kMaxSymbolText = 32767;

// Looks a symbol up; nothing when it has no value that counts.
using SymbolLookup = std::function<std::optional<std::u16string>(std::u16string_view symbol)>;

// The expansion loop over any lookup; file_value, when given, is what the reserved symbol `file` stands for.
int ExpandSymbolsWith(std::u16string_view input, const SymbolLookup& lookup, const std::u16string* file_value,
                      std::u16string* out);

// The registry form: the symbols of component_key\Paths. Without a `%` the input is copied and no key is read;
// a key that cannot be opened resolves nothing.
int ExpandSymbols(std::u16string_view input, const std::u16string& component_key, const std::u16string* file_value,
                  std::u16string* out);

}  // namespace qz::beam
