// The conversion rules of VariantChangeType: numbers, text and dates, locale-invariant.
#include "variantconvert.h"

#include "base/asciicase.h"
#include "base/utf.h"
#include "com/safearray.h"
#include "datemath.h"

#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// ---- numbers ----------------------------------------------------------------------------------------------

// A numeric value on its way between types: an exact integer, a real, or currency (units of 1/10000).
struct Num {
  // Sign and magnitude are kept apart so that kInt can span INT64_MIN to UINT64_MAX, which no
  // single 64-bit type covers. Only the fields of the current kind carry meaning.
  enum Kind { kInt, kReal, kCy } kind = kInt;
  bool neg = false;     // kInt: sign
  uint64_t mag = 0;     // kInt: magnitude
  bool hex = false;     // kInt written as &H/&O text: a bit pattern for signed targets of its width
  double real = 0;      // kReal
  int64_t cy = 0;       // kCy

  static Num Int(int64_t v) {
    Num n;
    n.neg = v < 0;
    // The negation is done unsigned because -INT64_MIN does not fit in int64_t; here it gives the
    // magnitude 2^63.
    n.mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    return n;
  }
  static Num UInt(uint64_t v) {
    Num n;
    n.mag = v;
    return n;
  }
  static Num Real(double v) {
    Num n;
    n.kind = kReal;
    n.real = v;
    return n;
  }
  static Num Cy(int64_t v) {
    Num n;
    n.kind = kCy;
    n.cy = v;
    return n;
  }

  double AsDouble() const {
    switch (kind) {
      // Magnitudes above 2^53 may be rounded to the nearest double.
      case kInt: return neg ? -static_cast<double>(mag) : static_cast<double>(mag);
      case kReal: return real;
      case kCy: return static_cast<double>(cy) / 10000.0;
    }
    return 0;
  }
  bool IsZero() const {
    switch (kind) {
      case kInt: return mag == 0;
      case kReal: return real == 0;
      case kCy: return cy == 0;
    }
    return true;
  }
};

// Rounds a currency value to whole units, half to even.
int64_t RoundCy(int64_t cy) {
  // Division truncates toward zero, so r carries the sign of cy. For 15000, q is 1 and r is 5000;
  // q is odd, so the result is 2. For 25000, q is already even and stays 2. For -15000 the second
  // test gives -2.
  int64_t q = cy / 10000, r = cy % 10000;
  if (r > 5000 || (r == 5000 && (q & 1))) ++q;
  if (r < -5000 || (r == -5000 && (q & 1))) --q;
  return q;
}

// The value as an integer within [lo, hi]; bits is the width of the target for hexadecimal bit patterns.
HRESULT ToInteger(const Num& n, int64_t lo, uint64_t hi, int bits, bool is_signed, Num* out) {
  bool neg = false;
  uint64_t mag = 0;
  switch (n.kind) {
    case Num::kInt:
      // Clears the sign of a zero, so that text such as "-0" is accepted by unsigned targets.
      neg = n.neg && n.mag != 0;
      mag = n.mag;
      // Applies only when the pattern fits the target's width but not its signed range. As VT_I1,
      // &H80 is 128 - 256 = -128. As VT_I2 it stays 128, and a pattern wider than the target goes
      // on to the range check and overflows.
      if (n.hex && is_signed && !neg && bits < 64 && mag < (uint64_t(1) << bits) && mag > hi) {
        // &HFFFF read as a 16-bit value is -1.
        int64_t v = int64_t(mag) - (int64_t(1) << bits);
        *out = Num::Int(v);
        return S_OK;
      }
      // The full width needs its own branch, since shifting a 64-bit value by 64 is undefined. The
      // cast reads the pattern as two's complement, so sixteen F digits give -1.
      if (n.hex && is_signed && bits == 64 && mag > hi) {
        *out = Num::Int(static_cast<int64_t>(mag));
        return S_OK;
      }
      break;
    case Num::kReal: {
      double r = std::nearbyint(n.real);  // the default rounding mode: half to even
      // Converting a double outside the range of uint64_t is undefined, so NaN, infinities and
      // magnitudes from 2^64 up must be turned away before the cast below.
      if (std::isnan(r) || r <= -18446744073709551616.0 || r >= 18446744073709551616.0) return DISP_E_OVERFLOW;
      // Tests the rounded value: -0.4 becomes zero without a sign and can be stored in an unsigned
      // type.
      neg = r < 0;
      mag = static_cast<uint64_t>(std::fabs(r));
      break;
    }
    case Num::kCy: {
      int64_t v = RoundCy(n.cy);
      neg = v < 0;
      mag = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
      break;
    }
  }
  if (neg) {
    // Unsigned targets, where lo is 0, refuse every negative number. For signed ones the unsigned
    // negation gives the largest magnitude allowed: with lo = -128 a magnitude of 128 passes and
    // 129 overflows.
    if (lo >= 0 || mag > uint64_t(0) - uint64_t(lo)) return DISP_E_OVERFLOW;
  } else if (mag > hi) {
    return DISP_E_OVERFLOW;
  }
  Num r;
  r.neg = neg;
  r.mag = mag;
  *out = r;
  return S_OK;
}

// Turns sign and magnitude back into a signed value. It expects a number that ToInteger has
// already checked against a signed range; a negative 2^63 comes out as INT64_MIN.
int64_t SignedOf(const Num& n) { return n.neg ? static_cast<int64_t>(uint64_t(0) - n.mag) : static_cast<int64_t>(n.mag); }

HRESULT ToCurrency(const Num& n, int64_t* out) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  switch (n.kind) {
    case Num::kCy:
      *out = n.cy;
      return S_OK;
    case Num::kInt:
      // Checked before multiplying, so the product cannot overflow. The largest whole amount
      // accepted is 922337203685477.
      if (n.mag > uint64_t(kMax / 10000)) return DISP_E_OVERFLOW;
      *out = (n.neg ? -1 : 1) * int64_t(n.mag) * 10000;
      return S_OK;
    case Num::kReal: {
      // Scales first and then rounds to four decimals: 1.23456 becomes 12345.6 and is stored as
      // 12346.
      double r = std::nearbyint(n.real * 10000.0);
      // The upper bound is exclusive because INT64_MAX has no exact double; the nearest one is
      // 2^63, which no longer fits.
      if (std::isnan(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0) return DISP_E_OVERFLOW;
      *out = static_cast<int64_t>(r);
      return S_OK;
    }
  }
  return DISP_E_OVERFLOW;
}

// ---- text -------------------------------------------------------------------------------------------------

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0xA0; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Parses number text (see the rules in variant.h).
std::optional<Num> ParseNumber(std::u16string_view text) {
  std::u16string_view s = Trim(text);
  // Requires at least one character after the prefix. A bare "&H" falls through to the decimal
  // path and fails there for lack of digits.
  if (s.size() >= 3 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h' || s[1] == u'O' || s[1] == u'o')) {
    const unsigned base = (s[1] == u'H' || s[1] == u'h') ? 16 : 8;
    uint64_t v = 0;
    for (char16_t c : s.substr(2)) {
      // Any other character maps to 99, which fails the test against either base. The same test
      // rejects the 8 in "&O8".
      unsigned d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
      if (d >= base) return std::nullopt;
      // The top 4 bits (3 for octal) must be clear before the next digit is shifted in, otherwise
      // v would wrap.
      if (v > (std::numeric_limits<uint64_t>::max() >> (base == 16 ? 4 : 3))) return std::nullopt;
      v = v * base + d;
    }
    Num n = Num::UInt(v);
    n.hex = true;
    return n;
  }
  std::string clean;  // sign, digits, '.', exponent: what from_chars reads
  size_t i = 0;
  bool neg = false;
  // A leading plus is consumed but not copied to clean, because std::from_chars does not accept
  // one.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  if (neg) clean += '-';
  size_t int_digits = 0, frac_digits = 0;
  bool frac_nonzero = false, exponent = false;
  unsigned __int128 acc = 0;
  bool acc_overflow = false;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'0' && c <= u'9') {
      clean += static_cast<char>(c);
      ++int_digits;
      acc = acc * 10 + (c - u'0');
      // acc is capped at the 64-bit maximum, so the 128-bit product stays in range however many
      // digits follow. The flag then sends the number down the real path, which reads all digits
      // from clean.
      if (acc > std::numeric_limits<uint64_t>::max()) acc_overflow = true, acc = std::numeric_limits<uint64_t>::max();
    } else if (c == u',' && int_digits > 0 && i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9') {
      // A comma counts only between two digits, but group sizes are not checked: "1,2345" reads as
      // 12345. In "1,,2" the first comma stops the loop and the text is rejected below.
      continue;  // group separator
    } else {
      break;
    }
  }
  if (i < s.size() && s[i] == u'.') {
    clean += '.';
    for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
      clean += static_cast<char>(s[i]);
      ++frac_digits;
      frac_nonzero |= s[i] != u'0';
    }
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, while "." and "-" do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    clean += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) clean += static_cast<char>(s[i++]);
    size_t exp_digits = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++exp_digits) clean += static_cast<char>(s[i]);
    if (!exp_digits) return std::nullopt;
    exponent = true;
  }
  // Anything left over makes the whole text invalid; there is no partial result.
  if (i != s.size()) return std::nullopt;
  // Whole numbers stay exact integers, even when written as "1.00", so 64-bit values lose no
  // digits in a double. Any exponent, as in "1e2", takes the real path.
  if (!exponent && !frac_nonzero && !acc_overflow) {
    Num n = Num::UInt(static_cast<uint64_t>(acc));
    n.neg = neg;
    return n;
  }
  double v = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  // std::from_chars leaves v unchanged when the value is out of range, so strtod supplies the
  // limit value instead.
  if (r.ec == std::errc::result_out_of_range) {
    v = std::strtod(clean.c_str(), nullptr);  // +-HUGE_VAL or a denormal: the range checks decide
  } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return Num::Real(v);
}

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string FormatReal(double v, int digits) {
  // Also catches negative zero, which would otherwise print with a minus sign.
  if (v == 0) return u"0";
  char buf[64];
  // Limiting the digits hides binary rounding noise: with 15 digits, the double sum of 0.1 and 0.2
  // prints as 0.3.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return Ascii(s);
}

std::u16string FormatInt(const Num& n) {
  std::string s = n.neg && n.mag ? "-" : "";
  s += std::to_string(n.mag);
  return Ascii(s);
}

std::u16string FormatCy(int64_t cy) {
  const bool neg = cy < 0;
  // Unsigned negation also covers INT64_MIN, as in Num::Int.
  const uint64_t mag = neg ? uint64_t(0) - uint64_t(cy) : uint64_t(cy);
  std::string s = neg ? "-" : "";
  s += std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac) {
    char digits[5];
    // The zero padding keeps the decimal places: a fraction of 500 becomes "0500" and then "05",
    // so the value prints as 0.05. Stripping zeros cannot empty the string, because frac is not
    // zero. A cy of -12500 gives "-1.25".
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(frac));
    std::string f(digits);
    while (f.back() == '0') f.pop_back();
    s += '.';
    s += f;
  }
  return Ascii(s);
}

// ---- dates as text ----------------------------------------------------------------------------------------

std::optional<std::u16string> FormatDate(DATE d) {
  int64_t day = 0, ms = 0;
  if (!qz::datemath::SplitDate(d, 1000, &day, &ms)) return std::nullopt;
  const auto c = qz::datemath::CivilFromDays(day);
  const int64_t secs = ms / 1000;
  const int h = static_cast<int>(secs / 3600), m = static_cast<int>(secs / 60 % 60), s = static_cast<int>(secs % 60);
  char buf[64];
  std::string out;
  // A value on the epoch day counts as a time without a date. The time is left out only at
  // midnight of another day, so the text is never empty and 0.0 prints as "12:00:00 AM".
  const bool date_part = day != qz::datemath::kOleEpochDays;
  const bool time_part = ms != 0 || !date_part;
  if (date_part) {
    std::snprintf(buf, sizeof buf, "%d/%d/%lld", c.month, c.day, static_cast<long long>(c.year));
    out += buf;
  }
  if (time_part) {
    // Hours 0 and 12 both show as 12, and hour 13 shows as 1 PM.
    std::snprintf(buf, sizeof buf, "%s%d:%02d:%02d %s", date_part ? " " : "", h % 12 == 0 ? 12 : h % 12, m, s,
                  h < 12 ? "AM" : "PM");
    out += buf;
  }
  return Ascii(out);
}

// A small cursor over date text.
struct Scanner {
  std::u16string_view s;
  size_t i = 0;

  bool AtEnd() const { return i >= s.size(); }
  void SkipBlanks() {
    while (i < s.size() && IsBlank(s[i])) ++i;
  }
  // Advances only on a match, so callers can try one separator after another at the same position.
  bool Take(char16_t c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  // Reads 1..max_digits decimal digits; *count receives how many were read.
  bool Number(int max_digits, int* value, int* count = nullptr) {
    // Digits beyond max_digits stay unread: with a limit of 2, "123" yields 12 and the 3 makes the
    // caller's next Take fail. When no digit is found, *value is still set to 0.
    int n = 0, v = 0;
    while (i < s.size() && n < max_digits && s[i] >= u'0' && s[i] <= u'9') v = v * 10 + (s[i++] - u'0'), ++n;
    if (count) *count = n;
    *value = v;
    return n > 0;
  }
};

// The defaults mean midnight, which is what a date without a time gets.
struct TimeOfDay {
  int h = 0, m = 0, s = 0, ms = 0;
};

// "H:MM[:SS[.fff]] [AM|PM|A|P]" at the cursor.
bool ParseTime(Scanner& sc, TimeOfDay* t) {
  if (!sc.Number(2, &t->h) || !sc.Take(u':') || !sc.Number(2, &t->m)) return false;
  if (sc.Take(u':')) {
    if (!sc.Number(2, &t->s)) return false;
    if (sc.Take(u'.')) {
      int digits = 0, frac = 0;
      if (!sc.Number(3, &frac, &digits)) return false;
      while (digits++ < 3) frac *= 10;
      t->ms = frac;
      int ignored;
      // Digits after the third are skipped, not rounded.
      while (sc.Number(1, &ignored)) {
      }
    }
  }
  sc.SkipBlanks();
  int meridian = 0;  // 1 = AM, 2 = PM
  if (!sc.AtEnd()) {
    char16_t c = sc.s[sc.i];
    if (c == u'A' || c == u'a') meridian = 1;
    else if (c == u'P' || c == u'p') meridian = 2;
    else return false;
    ++sc.i;
    // The M is optional and may be in either case. Text after it is not examined here; ParseDate
    // checks that the end was reached.
    if (!sc.Take(u'M')) sc.Take(u'm');
  }
  if (t->m > 59 || t->s > 59) return false;
  if (meridian) {
    if (t->h > 12) return false;
    // The modulo turns hour 12 into 0 before the afternoon offset is added: 12 AM is 0, 12 PM is
    // 12 and 1 PM is 13.
    t->h = (t->h % 12) + (meridian == 2 ? 12 : 0);
  } else if (t->h > 23) {
    return false;
  }
  return true;
}

std::optional<DATE> ParseDate(std::u16string_view text) {
  Scanner sc{Trim(text)};
  if (sc.s.empty()) return std::nullopt;
  int a = 0, b = 0, c = 0, a_digits = 0, c_digits = 0;
  int year = 0, month = 0, day = 0;
  bool has_date = false;
  // The first number may turn out to be an hour rather than part of a date, in which case the
  // cursor returns here and ParseTime reads it again.
  const size_t start = sc.i;
  if (sc.Number(4, &a, &a_digits)) {
    if (a_digits == 4 && sc.Take(u'-')) {  // ISO: YYYY-MM-DD
      if (!sc.Number(2, &b) || !sc.Take(u'-') || !sc.Number(2, &c)) return std::nullopt;
      year = a, month = b, day = c, has_date = true;
      if (!sc.Take(u'T')) sc.SkipBlanks();
    } else if (a_digits <= 2 && sc.Take(u'/')) {  // M/D/Y
      if (!sc.Number(2, &b) || !sc.Take(u'/') || !sc.Number(4, &c, &c_digits)) return std::nullopt;
      month = a, day = b, year = c, has_date = true;
      // Two-digit years pivot at 30: 29 means 2029 and 30 means 1930. The digit count decides, so
      // "0029" stays year 29 and is refused by the range check below.
      if (c_digits <= 2) year += c < 30 ? 2000 : 1900;
      sc.SkipBlanks();
    } else {
      sc.i = start;
    }
  }
  TimeOfDay t;
  if (!sc.AtEnd()) {
    if (!ParseTime(sc, &t) || !sc.AtEnd()) return std::nullopt;
  } else if (!has_date) {
    return std::nullopt;
  }
  // A time without a date is placed on the epoch day, the same day that FormatDate prints without
  // a date.
  int64_t days = qz::datemath::kOleEpochDays;
  if (has_date) {
    // The month is checked before DaysInMonth is called, so that function only gets months 1 to
    // 12.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > qz::datemath::DaysInMonth(year, month))
      return std::nullopt;
    days = qz::datemath::DaysFromCivil(year, month, day);
  }
  // The second argument is milliseconds since midnight: 1:02:03.5 gives 3723 * 1000 + 500 =
  // 3723500.
  return qz::datemath::JoinDate(days, ((int64_t(t.h) * 60 + t.m) * 60 + t.s) * 1000 + t.ms);
}

// ---- the conversion table ---------------------------------------------------------------------------------

bool IsNumericType(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// The numeric value of a (non-BYREF) numeric variant.
Num NumOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return Num::Int(v.cVal);
    case VT_UI1: return Num::Int(v.bVal);
    case VT_I2: return Num::Int(v.iVal);
    case VT_UI2: return Num::Int(v.uiVal);
    case VT_I4: return Num::Int(v.lVal);
    case VT_INT: return Num::Int(v.intVal);
    case VT_UI4: return Num::Int(v.ulVal);
    case VT_UINT: return Num::Int(v.uintVal);
    case VT_I8: return Num::Int(v.llVal);
    // Needs UInt, since values above INT64_MAX would turn negative in Int.
    case VT_UI8: return Num::UInt(v.ullVal);
    case VT_R4: return Num::Real(v.fltVal);
    case VT_R8: return Num::Real(v.dblVal);
    case VT_DATE: return Num::Real(v.date);
    case VT_CY: return Num::Cy(v.cyVal.int64);
    // True is -1 as a number, so a true VT_BOOL becomes -1 in a VT_I4.
    case VT_BOOL: return Num::Int(v.boolVal ? -1 : 0);
    default: return Num::Int(0);
  }
}

// Stores a number into out as type vt (a numeric type).
HRESULT StoreNumber(const Num& n, VARTYPE vt, VARIANT* out) {
  Num i;
  HRESULT hr = S_OK;
  // Range-checks n into i and keeps the error in hr, so each case below writes its field only when
  // the value fits.
  auto integer = [&](int64_t lo, uint64_t hi, int bits, bool is_signed) {
    hr = ToInteger(n, lo, hi, bits, is_signed, &i);
    return SUCCEEDED(hr);
  };
  switch (vt) {
    case VT_I1: if (integer(INT8_MIN, INT8_MAX, 8, true)) out->cVal = static_cast<CHAR>(SignedOf(i)); break;
    case VT_UI1: if (integer(0, UINT8_MAX, 8, false)) out->bVal = static_cast<BYTE>(i.mag); break;
    case VT_I2: if (integer(INT16_MIN, INT16_MAX, 16, true)) out->iVal = static_cast<SHORT>(SignedOf(i)); break;
    case VT_UI2: if (integer(0, UINT16_MAX, 16, false)) out->uiVal = static_cast<USHORT>(i.mag); break;
    case VT_I4: if (integer(INT32_MIN, INT32_MAX, 32, true)) out->lVal = static_cast<LONG>(SignedOf(i)); break;
    case VT_INT: if (integer(INT32_MIN, INT32_MAX, 32, true)) out->intVal = static_cast<INT>(SignedOf(i)); break;
    case VT_UI4: if (integer(0, UINT32_MAX, 32, false)) out->ulVal = static_cast<ULONG>(i.mag); break;
    case VT_UINT: if (integer(0, UINT32_MAX, 32, false)) out->uintVal = static_cast<UINT>(i.mag); break;
    case VT_I8: if (integer(INT64_MIN, INT64_MAX, 64, true)) out->llVal = SignedOf(i); break;
    case VT_UI8: if (integer(0, UINT64_MAX, 64, false)) out->ullVal = i.mag; break;
    case VT_R4: {
      double d = n.AsDouble();
      // Infinities and NaN pass through to the float; only a finite value too large for it is an
      // overflow.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: out->dblVal = n.AsDouble(); break;
    case VT_DATE: {
      double d = n.AsDouble();
      if (!qz::datemath::IsValidDate(d)) return DISP_E_OVERFLOW;
      out->date = d;
      break;
    }
    case VT_CY: hr = ToCurrency(n, &out->cyVal.int64); break;
    // Tests the unrounded value, so 0.25 is true although it would round to the integer 0.
    case VT_BOOL: out->boolVal = n.IsZero() ? VARIANT_FALSE : VARIANT_TRUE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  // The type is set only on success. After an error out is still empty, and the caller has nothing
  // to free.
  if (SUCCEEDED(hr)) out->vt = vt;
  return hr;
}

HRESULT StoreText(std::u16string_view text, VARIANT* out) {
  // The length is passed explicitly, and empty text yields an allocated empty string, so null can
  // only mean that memory ran out. out owns the string afterwards.
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// Text of a numeric variant.
HRESULT NumberToText(const VARIANT& v, uint16_t flags, VARIANT* out) {
  switch (v.vt) {
    // A float carries fewer reliable digits than a double: widened, 0.1f would show as
    // 0.100000001490116 with 15 digits, but prints as 0.1 with 7.
    case VT_R4: return StoreText(FormatReal(v.fltVal, 7), out);
    case VT_R8: return StoreText(FormatReal(v.dblVal, 15), out);
    case VT_CY: return StoreText(FormatCy(v.cyVal.int64), out);
    case VT_DATE: {
      auto text = FormatDate(v.date);
      if (!text) return DISP_E_OVERFLOW;
      return StoreText(*text, out);
    }
    case VT_BOOL:
      // Both flags select the same fixed English words; without either, the text is the number.
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) return StoreText(v.boolVal ? u"True" : u"False", out);
      return StoreText(v.boolVal ? u"-1" : u"0", out);
    default: return StoreText(FormatInt(NumOf(v)), out);
  }
}

HRESULT TextToType(std::u16string_view text, VARTYPE vt, VARIANT* out) {
  if (vt == VT_DATE) {
    // Text for a date must look like a date or time. A plain number such as "1.5" is a type
    // mismatch here, although a VT_R8 holding 1.5 does convert.
    auto d = ParseDate(text);
    if (!d) return DISP_E_TYPEMISMATCH;
    out->vt = VT_DATE;
    out->date = *d;
    return S_OK;
  }
  if (vt == VT_BOOL) {
    std::u16string_view t = Trim(text);
    // Text other than these two words goes on to the number rules, so "0" is false and "2" is
    // true.
    if (qz::EqualsIgnoringAsciiCase(t, u"true") || qz::EqualsIgnoringAsciiCase(t, u"false")) {
      out->vt = VT_BOOL;
      out->boolVal = qz::EqualsIgnoringAsciiCase(t, u"true") ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  auto n = ParseNumber(text);
  if (!n) return DISP_E_TYPEMISMATCH;
  // StoreNumber lets infinities into real targets, so text like "1e999" has to be stopped before
  // it gets there.
  if (n->kind == Num::kReal && std::isinf(n->real)) return DISP_E_OVERFLOW;  // beyond every real type
  return StoreNumber(*n, vt, out);
}

}  // namespace

namespace qz::variantconvert {

// Converts a non-BYREF variant to vt (which differs from v.vt) into the empty variant out.
HRESULT Convert(const VARIANT& v, VARTYPE vt, uint16_t flags, VARIANT* out) {
  // Any source converts to VT_EMPTY: out is already empty and stays so.
  if (vt == VT_EMPTY) return S_OK;
  // An empty source acts as zero or as empty text: it gives 0, false, the date 0.0 or "".
  if (v.vt == VT_EMPTY) {
    if (vt == VT_BSTR) return StoreText(u"", out);
    if (IsNumericType(vt)) return StoreNumber(Num::Int(0), vt, out);
    return DISP_E_TYPEMISMATCH;
  }
  if (IsNumericType(v.vt)) {
    if (vt == VT_BSTR) return NumberToText(v, flags, out);
    if (IsNumericType(vt)) return StoreNumber(NumOf(v), vt, out);
    return DISP_E_TYPEMISMATCH;
  }
  if (v.vt == VT_BSTR) {
    if (IsNumericType(vt)) return TextToType(qz::BstrView(v.bstrVal), vt, out);
    return DISP_E_TYPEMISMATCH;
  }
  if ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && (vt == VT_UNKNOWN || vt == VT_DISPATCH)) {
    out->vt = vt;
    out->punkVal = nullptr;
    // A null interface pointer converts to a null pointer of the other type without a call.
    if (!v.punkVal) return S_OK;
    // The reference that QueryInterface returns belongs to out, while v keeps its own for the
    // caller to release. On failure out already has its type set, so VariantChangeType releases
    // out as well.
    return vt == VT_UNKNOWN ? v.punkVal->QueryInterface(&out->punkVal) : v.punkVal->QueryInterface(&out->pdispVal);
  }
  // VT_NULL, VT_ERROR and array sources end up here, as no rule above accepts them.
  return DISP_E_TYPEMISMATCH;
}

}  // namespace qz::variantconvert
