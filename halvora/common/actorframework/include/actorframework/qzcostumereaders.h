// The costume readers: every actor and property object reads its settings from its costume through these. An
// attribute is looked up in the actor's own attributes first, then in its style (IQZCostume2). A missing or
// malformed attribute is never an error here: the readers report it through their result or fall back to the
// caller's default. Only a failed allocation raises (qz::ComError E_OUTOFMEMORY).
//
// Tokens are maximal runs of non-blank characters, or the text between a pair of double quotes. Numbers are
// decimal: leading blanks, a sign, the digits up to the first other character (none gives 0), held to the
// 32-bit range.
#pragma once

#include "com/bstr.h"
#include "idl/halvora.h"

#include <string>
#include <string_view>

// Whether two costume words are the same, regardless of the case of ASCII letters (other characters compare as
// they are).
bool CostumeWordIs(std::u16string_view a, std::u16string_view b);

// The decimal number at the start of text (blanks, sign, digits), 0 without digits; held to 32 bits.
LONG CostumeNumber(std::u16string_view text);

// The attribute name with the property object's prefix in front (a null prefix gives the name alone).
std::u16string CostumeAttributeName(LPCWSTR prefix, std::u16string_view name);

// Splits the attribute into at most *count tokens (the holders' previous strings are replaced); *count
// receives the number found. E_FAIL (count unchanged) for a null costume or name, or a missing attribute.
HRESULT GetCostumeTokens(IQZCostume* pCostume, LPCWSTR name, qz::Bstr* tokens, LONG* count);

// The attribute with every blank, tab and double quote removed from both ends. *value is freed and set to null
// first; a missing attribute gives the last look-up's failure.
HRESULT GetCostumeString(IQZCostume* pCostume, LPCWSTR name, BSTR* value);

// The same as text: true with *out set, or false (*out unchanged) when the attribute is missing.
bool ReadCostumeString(IQZCostume* pCostume, LPCWSTR name, std::u16string* out);

// The first token as a length: "n%" is n percent of reference (truncated toward zero, held to 32 bits), else the
// number. The default when the attribute is missing or empty.
LONG GetCostumeLength(IQZCostume* pCostume, LPCWSTR name, LONG reference, LONG lDefault);

// Three or four numbers "R G B [A]" (A 255 when absent) as 0xAARRGGBB, combined without masking; the default
// for fewer than three.
DWORD GetCostumeRGBA(IQZCostume* pCostume, LPCWSTR name, DWORD dwDefault);

// Four numbers "left top right bottom" into *out; otherwise the default when given, else *out stays.
void GetCostumeRect(IQZCostume* pCostume, LPCWSTR name, RECT* out, const RECT* pDefault);
