// UTF-8 <-> UTF-16 conversion at the edges (file paths, POSIX calls, the console, SQLite text). Ill-formed
// input (a lone surrogate, a bad UTF-8 sequence) becomes U+FFFD, so conversion never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// Null-safe forms for C-style wide strings (null converts to an empty string).
std::string ToUtf8(const char16_t* text);

// The decimal text of a number, as records and messages write it: a minus sign for a negative value, no
// leading zeros or plus sign ("-42", "0", "9223372036854775807").
std::u16string DecimalText(int64_t value);

}  // namespace qz
