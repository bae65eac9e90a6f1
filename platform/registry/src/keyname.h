// Key and value names: the folded form in which names compare without regard to case, and the splitting of
// a key path into its names.
#pragma once

#include "base/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qz::reg {

// The name as stored for comparison and sorting: every character upper-cased by the C library's Unicode
// case mapping, then UTF-8. Two names are the same name exactly when their folded forms are equal.
std::string Fold(std::u16string_view name);

// Splits a key path into its names. A single trailing backslash is allowed; an empty name (a leading
// backslash or two backslashes in a row) gives ERROR_BAD_PATHNAME and a name longer than QZ_REG_MAX_KEY_NAME
// gives ERROR_INVALID_PARAMETER. Null or empty paths give no names.
DWORD SplitKeyPath(const char16_t* path, std::vector<std::u16string>* names);

// Length of a null-terminated UTF-16 text (0 for null).
size_t WideLength(const char16_t* text);

}  // namespace qz::reg
