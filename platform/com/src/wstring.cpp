// UTF-16 C string functions: comparison with case folding, copies, number parsing and formatting.
#include "com/wstring.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace qz {

namespace {

// Upper-case unit -> lower-case unit over the covered scripts; other units map to themselves.
char16_t Lower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c < 0x100) return c;
  if (c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;  // no one-unit partner
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;  // 0x100-0x137 and 0x14A-0x177 pair even upper with odd lower
  }
  if (c >= 0x386 && c <= 0x3AB) {
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    return c;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF)) return (c & 1) ? c : c + 1;
  return c;
}

char16_t Upper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE) return c == 0xF7 ? c : c - 32;
  if (c == 0xFF) return 0x178;
  if (c < 0x100) return c;
  if (c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c == 0x178) return c;
    return (c & 1) ? c - 1 : c;
  }
  if (c >= 0x3AC && c <= 0x3CE) {
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 63;
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
    return c;
  }
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF)) return (c & 1) ? c - 1 : c;
  return c;
}

int Sign(int v) { return (v > 0) - (v < 0); }

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// The common part of wcstol/wcstoul: sign, base prefix and digits. *overflow is set when the magnitude
// exceeds 2^32 - 1 (the magnitude is then saturated).
const char16_t* ParseInteger(const char16_t* s, int base, bool* neg, uint64_t* mag, bool* overflow, bool* any) {
  *neg = false;
  *mag = 0;
  *overflow = false;
  *any = false;
  const char16_t* p = s;
  while (IsSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') *neg = *p++ == u'-';
  const char16_t* after_zero = nullptr;  // where a lone "0" of a "0x" prefix ends
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    after_zero = p + 1;
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == u'0' ? 8 : 10;
  }
  const char16_t* digits = p;
  for (; DigitValue(*p) < base; ++p) {
    *mag = *mag * base + DigitValue(*p);
    if (*mag > 0xFFFFFFFFull) {
      *overflow = true;
      *mag = 0x100000000ull;
    }
  }
  if (p != digits) {
    *any = true;
    return p;
  }
  if (after_zero) {  // "0x" without hex digits reads as the number 0
    *any = true;
    return after_zero;
  }
  return s;
}

std::u16string FormatUnsigned(uint64_t v, int radix, bool minus) {
  if (radix < 2 || radix > 36) return {};
  char16_t buf[66];
  size_t i = sizeof buf / sizeof buf[0];
  do {
    int d = static_cast<int>(v % radix);
    buf[--i] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
    v /= radix;
  } while (v);
  if (minus) buf[--i] = u'-';
  return std::u16string(buf + i, sizeof buf / sizeof buf[0] - i);
}

char16_t* WriteTo(char16_t* buf, const std::u16string& text) {
  if (!buf) return nullptr;
  std::memcpy(buf, text.data(), text.size() * sizeof(char16_t));
  buf[text.size()] = 0;
  return buf;
}

}  // namespace

char16_t ToLowerChar(char16_t c) { return Lower(c); }
char16_t ToUpperChar(char16_t c) { return Upper(c); }

size_t WcsLen(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t WcsNLen(const char16_t* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

int WcsCmp(const char16_t* a, const char16_t* b) { return WcsNCmp(a, b, SIZE_MAX); }

int WcsNCmp(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) return 0;
  }
  return 0;
}

int WcsICmp(const char16_t* a, const char16_t* b) { return WcsNICmp(a, b, SIZE_MAX); }

int WcsNICmp(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char16_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return Sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

char16_t* WcsCpy(char16_t* dst, const char16_t* src) {
  size_t i = 0;
  while ((dst[i] = src[i])) ++i;
  return dst;
}

char16_t* WcsNCpy(char16_t* dst, const char16_t* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char16_t* WcsCat(char16_t* dst, const char16_t* src) {
  WcsCpy(dst + WcsLen(dst), src);
  return dst;
}

bool WcsCopyTruncate(char16_t* dst, size_t dst_units, std::u16string_view src) {
  if (!dst || dst_units == 0) return src.empty() && dst_units != 0;
  const size_t n = src.size() < dst_units - 1 ? src.size() : dst_units - 1;
  std::memcpy(dst, src.data(), n * sizeof(char16_t));
  dst[n] = 0;
  return n == src.size();
}

const char16_t* WcsChr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}

const char16_t* WcsRChr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (!*s) return found;
  }
}

const char16_t* WcsStr(const char16_t* haystack, const char16_t* needle) {
  std::u16string_view h(haystack), n(needle);
  size_t pos = h.find(n);
  return pos == std::u16string_view::npos ? nullptr : haystack + pos;
}

int32_t WcsToL(const char16_t* s, char16_t** end, int base) {
  if (!s || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    if (end) *end = const_cast<char16_t*>(s);
    return 0;
  }
  bool neg, overflow, any;
  uint64_t mag;
  const char16_t* stop = ParseInteger(s, base, &neg, &mag, &overflow, &any);
  if (end) *end = const_cast<char16_t*>(stop);
  if (!any) return 0;
  if (neg) {
    if (overflow || mag > 0x80000000ull) {
      errno = ERANGE;
      return INT32_MIN;
    }
    return static_cast<int32_t>(-static_cast<int64_t>(mag));
  }
  if (overflow || mag > 0x7FFFFFFFull) {
    errno = ERANGE;
    return INT32_MAX;
  }
  return static_cast<int32_t>(mag);
}

uint32_t WcsToUL(const char16_t* s, char16_t** end, int base) {
  if (!s || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    if (end) *end = const_cast<char16_t*>(s);
    return 0;
  }
  bool neg, overflow, any;
  uint64_t mag;
  const char16_t* stop = ParseInteger(s, base, &neg, &mag, &overflow, &any);
  if (end) *end = const_cast<char16_t*>(stop);
  if (!any) return 0;
  if (overflow) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  const uint32_t v = static_cast<uint32_t>(mag);
  return neg ? 0u - v : v;
}

double WcsToD(const char16_t* s, char16_t** end) {
  if (!s) {
    errno = EINVAL;
    if (end) *end = nullptr;
    return 0;
  }
  // strtod reads only ASCII; the ASCII prefix of the text carries every character it could consume.
  std::string ascii;
  for (const char16_t* p = s; *p && *p < 0x80; ++p) ascii += static_cast<char>(*p);
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* stop = nullptr;
  double v = strtod_l(ascii.c_str(), &stop, c_locale);
  if (end) *end = const_cast<char16_t*>(s + (stop - ascii.c_str()));
  return v;
}

int32_t WToI(const char16_t* s) {
  if (!s) {
    errno = EINVAL;
    return 0;
  }
  return WcsToL(s, nullptr, 10);
}

int32_t WToI(std::u16string_view s) { return WToI(std::u16string(s).c_str()); }

std::u16string IToW(int32_t value, int radix) {
  if (radix == 10 && value < 0) return FormatUnsigned(0u - static_cast<uint32_t>(value), 10, true);
  return FormatUnsigned(static_cast<uint32_t>(value), radix, false);
}

std::u16string UIToW(uint32_t value, int radix) { return FormatUnsigned(value, radix, false); }

std::u16string I64ToW(int64_t value, int radix) {
  if (radix == 10 && value < 0) return FormatUnsigned(uint64_t(0) - static_cast<uint64_t>(value), 10, true);
  return FormatUnsigned(static_cast<uint64_t>(value), radix, false);
}

std::u16string UI64ToW(uint64_t value, int radix) { return FormatUnsigned(value, radix, false); }

}  // namespace qz

char16_t* _itow(int32_t value, char16_t* buf, int radix) { return qz::WriteTo(buf, qz::IToW(value, radix)); }
char16_t* _ltow(int32_t value, char16_t* buf, int radix) { return qz::WriteTo(buf, qz::IToW(value, radix)); }
char16_t* _ultow(uint32_t value, char16_t* buf, int radix) { return qz::WriteTo(buf, qz::UIToW(value, radix)); }
char16_t* _i64tow(int64_t value, char16_t* buf, int radix) { return qz::WriteTo(buf, qz::I64ToW(value, radix)); }
char16_t* _ui64tow(uint64_t value, char16_t* buf, int radix) { return qz::WriteTo(buf, qz::UI64ToW(value, radix)); }
