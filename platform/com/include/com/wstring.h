// The C string functions of the component code on UTF-16 text (char16_t): length, comparison,
// case-insensitive comparison, copies, number parsing with 32-bit results and number formatting. Each exists
// as a qz:: function and under the run-time's name as an overload for char16_t, so component code reads as
// written (wcslen, _wcsicmp, wcstol, _wtoi, _itow...).
//
// Case-insensitive comparison folds both sides to lower case, one UTF-16 unit at a time, and compares the
// folded units as unsigned numbers. Folding covers ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic,
// letter by letter where a letter has a one-unit partner of the other case (sharp s, the dotted and dotless
// i and final sigma stay as they are); other units compare as they are. So "_" sorts before letters, as the
// run-time's lower-case comparison orders it.
//
// Number parsing: leading white space (space, \t \n \v \f \r), an optional sign, then digits of the base.
// Base 0 reads "0x"/"0X" as hexadecimal, a leading 0 as octal, else decimal; base 16 also accepts the "0x"
// prefix. Results are 32-bit: a signed value beyond the range clamps to INT32_MAX / INT32_MIN, an unsigned
// one to UINT32_MAX, and errno becomes ERANGE. A negative text for the unsigned parse is negated modulo 2^32.
// The end pointer receives the first unread character, or the text itself when no digit was read.
#pragma once

#include "base/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

size_t WcsLen(const char16_t* s);
// Length up to max units (a text that is not terminated within max gives max).
size_t WcsNLen(const char16_t* s, size_t max);
int WcsCmp(const char16_t* a, const char16_t* b);
int WcsNCmp(const char16_t* a, const char16_t* b, size_t n);
int WcsICmp(const char16_t* a, const char16_t* b);
int WcsNICmp(const char16_t* a, const char16_t* b, size_t n);
// Case-insensitive comparison of two views (lengths count, embedded zeros compare as characters).
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// One unit folded to lower / upper case (see above for the characters covered).
char16_t ToLowerChar(char16_t c);
char16_t ToUpperChar(char16_t c);

char16_t* WcsCpy(char16_t* dst, const char16_t* src);
// Copies up to n units and zero-fills the rest of the n; like the run-time, leaves dst unterminated when src
// has n or more units.
char16_t* WcsNCpy(char16_t* dst, const char16_t* src, size_t n);
char16_t* WcsCat(char16_t* dst, const char16_t* src);
// Copies src into a buffer of dst_units units, always terminating; returns false when src had to be cut.
bool WcsCopyTruncate(char16_t* dst, size_t dst_units, std::u16string_view src);
const char16_t* WcsChr(const char16_t* s, char16_t c);
const char16_t* WcsRChr(const char16_t* s, char16_t c);
const char16_t* WcsStr(const char16_t* haystack, const char16_t* needle);

int32_t WcsToL(const char16_t* s, char16_t** end, int base);
uint32_t WcsToUL(const char16_t* s, char16_t** end, int base);
// Real number text as the run-time's wcstod reads it ('.' decimal point whatever the locale; "inf", "nan"
// and hexadecimal reals accepted); out-of-range results give +-HUGE_VAL or 0 with errno ERANGE.
double WcsToD(const char16_t* s, char16_t** end);
// Decimal text to a 32-bit integer, clamped as WcsToL; null text gives 0.
int32_t WToI(const char16_t* s);
// The same of a view: the number at its start (a zero unit ends it like any other non-digit).
int32_t WToI(std::u16string_view s);

// value in the given radix (2..36, lower-case digits). Signed forms write a '-' only in radix 10; other
// radixes show the two's-complement bits.
std::u16string IToW(int32_t value, int radix = 10);
std::u16string UIToW(uint32_t value, int radix = 10);
std::u16string I64ToW(int64_t value, int radix = 10);
std::u16string UI64ToW(uint64_t value, int radix = 10);

}  // namespace qz

// ---- the run-time's names ---------------------------------------------------------------------------------
inline size_t wcslen(const char16_t* s) { return qz::WcsLen(s); }
inline size_t wcsnlen(const char16_t* s, size_t max) { return qz::WcsNLen(s, max); }
inline int wcscmp(const char16_t* a, const char16_t* b) { return qz::WcsCmp(a, b); }
inline int wcsncmp(const char16_t* a, const char16_t* b, size_t n) { return qz::WcsNCmp(a, b, n); }
inline int _wcsicmp(const char16_t* a, const char16_t* b) { return qz::WcsICmp(a, b); }
inline int _wcsnicmp(const char16_t* a, const char16_t* b, size_t n) { return qz::WcsNICmp(a, b, n); }
inline char16_t* wcscpy(char16_t* dst, const char16_t* src) { return qz::WcsCpy(dst, src); }
inline char16_t* wcsncpy(char16_t* dst, const char16_t* src, size_t n) { return qz::WcsNCpy(dst, src, n); }
inline char16_t* wcscat(char16_t* dst, const char16_t* src) { return qz::WcsCat(dst, src); }
inline const char16_t* wcschr(const char16_t* s, char16_t c) { return qz::WcsChr(s, c); }
inline char16_t* wcschr(char16_t* s, char16_t c) { return const_cast<char16_t*>(qz::WcsChr(s, c)); }
inline const char16_t* wcsrchr(const char16_t* s, char16_t c) { return qz::WcsRChr(s, c); }
inline char16_t* wcsrchr(char16_t* s, char16_t c) { return const_cast<char16_t*>(qz::WcsRChr(s, c)); }
inline const char16_t* wcsstr(const char16_t* h, const char16_t* n) { return qz::WcsStr(h, n); }
inline char16_t* wcsstr(char16_t* h, const char16_t* n) { return const_cast<char16_t*>(qz::WcsStr(h, n)); }
inline int32_t wcstol(const char16_t* s, char16_t** end, int base) { return qz::WcsToL(s, end, base); }
inline uint32_t wcstoul(const char16_t* s, char16_t** end, int base) { return qz::WcsToUL(s, end, base); }
inline double wcstod(const char16_t* s, char16_t** end) { return qz::WcsToD(s, end); }
inline int32_t _wtoi(const char16_t* s) { return qz::WToI(s); }
inline int32_t _wtol(const char16_t* s) { return qz::WToI(s); }
// Write value into buf (which must hold the digits, a sign and the terminator: 33 units for radix 2) and
// return buf.
char16_t* _itow(int32_t value, char16_t* buf, int radix);
char16_t* _ltow(int32_t value, char16_t* buf, int radix);
char16_t* _ultow(uint32_t value, char16_t* buf, int radix);
char16_t* _i64tow(int64_t value, char16_t* buf, int radix);
char16_t* _ui64tow(uint64_t value, char16_t* buf, int radix);
