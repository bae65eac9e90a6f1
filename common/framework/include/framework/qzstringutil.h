// QZStringUtil: the string helpers every component uses: conversions between narrow and wide text, trimming
// by character sets, and in-place case mapping.
//
// Narrow text is UTF-8 on this platform (the system's ANSI code page), so every character converts both
// ways. Case mapping follows the C run-time's single-byte mapping: only the ASCII letters change.
#pragma once

#include <string>
#include <string_view>

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

// The text from its first character that is not in set to its end; empty when every character is in set.
std::u16string TrimLeft(std::u16string_view text, std::u16string_view set);
// The text from its start to its last character that is not in set; empty when every character is in set.
std::u16string TrimRight(std::u16string_view text, std::u16string_view set);
// Leading characters of leftSet and trailing characters of rightSet removed; empty when every character is
// in either set.
std::u16string TrimString(std::u16string_view text, std::u16string_view leftSet, std::u16string_view rightSet);

void ToUpper(std::u16string& text);
void ToLower(std::u16string& text);
