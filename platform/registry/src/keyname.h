// Key and value names: the folded form in which names compare without regard to case, and the splitting of
// a key path into its names.
#pragma once

#include "base/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qz::reg {

// The name as stored for comparison and sorting: every character upper-cased by the C library's Unicode
// case mapping, then UTF-8, a lone surrogate half as the three bytes of its own code (so that names that
// differ in one stay apart). Two names are the same name exactly when their folded forms are equal.
std::string Fold(std::u16string_view name);

// How deep keys may nest below their hive, as in the registry this one stands in for. Creating a key deeper
// than that fails with ERROR_INVALID_PARAMETER.
inline constexpr size_t kMaxKeyDepth = 512;

// The level of a key below its hive (0 for the hive itself), from its stored path.
size_t KeyDepth(std::string_view path);

// Splits a key path into its names. A single trailing backslash is allowed; an empty name (a leading
// backslash or two backslashes in a row) gives ERROR_BAD_PATHNAME and a name longer than QZ_REG_MAX_KEY_NAME
// gives ERROR_INVALID_PARAMETER. Null or empty paths give no names.
DWORD SplitKeyPath(const char16_t* path, std::vector<std::u16string>* names);

// Length of a null-terminated UTF-16 text (0 for null).
size_t WideLength(const char16_t* text);

}  // namespace qz::reg
