// The provider value type and the date text forms of the database.
#include "ado/dbvalue.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qz::ado {

// Makes, compares and prints tagged database values, and converts between DATE numbers, calendar
// fields and date text. Each factory sets the kind and the one member it uses; Date shares real_
// with Real, so kind_ alone tells them apart. ParseDateText and DateFromParts check their fields
// and then meet in ToDate, while DateToIsoText goes back through DateToParts. A DATE counts days
// from 1899-12-30, and its fraction is the time of day, added away from zero for negative days.
DbValue DbValue::Integer(int64_t v) {
  DbValue d;
  d.kind_ = Kind::Integer;
  d.int_ = v;
  return d;
}

DbValue DbValue::Real(double v) {
  DbValue d;
  d.kind_ = Kind::Real;
  d.real_ = v;
  return d;
}

DbValue DbValue::Text(std::u16string v) {
  DbValue d;
  d.kind_ = Kind::Text;
  d.text_ = std::move(v);
  return d;
}

DbValue DbValue::Blob(std::vector<uint8_t> v) {
  DbValue d;
  d.kind_ = Kind::Blob;
  d.blob_ = std::move(v);
  return d;
}

DbValue DbValue::Date(DATE v) {
  DbValue d;
  d.kind_ = Kind::Date;
  d.real_ = v;
  return d;
}

// Kinds are not converted, so Integer 1 differs from Real 1.0. Two Nulls are equal, unlike in SQL,
// and a Real NaN is unequal even to itself.
bool operator==(const DbValue& a, const DbValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case DbValue::Kind::Null: return true;
    case DbValue::Kind::Integer: return a.int_ == b.int_;
    case DbValue::Kind::Real:
    case DbValue::Kind::Date: return a.real_ == b.real_;
    case DbValue::Kind::Text: return a.text_ == b.text_;
    case DbValue::Kind::Blob: return a.blob_ == b.blob_;
  }
  return false;
}

namespace {

// Widens byte by byte, which is right for ASCII input only.
std::u16string Ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// Dates are proleptic Gregorian, counted in std::chrono's calendar (years -32767 to 32767).
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// The day number (from 1970-01-01) of a date given in its fields.
int64_t DayNumber(int64_t y, unsigned m, unsigned d) {
  return sys_days{year{static_cast<int>(y)} / std::chrono::month{m} / std::chrono::day{d}}.time_since_epoch().count();
}

constexpr int64_t kDateEpochDays = -25569;  // DATE 0, 1899-12-30
// Stops the build if the constant and the calendar ever disagree.
static_assert(sys_days{year{1899} / 12 / 30}.time_since_epoch().count() == kDateEpochDays);
constexpr int64_t kMsPerDay = 86400000;

// A valid month and day of that month.
bool ValidDate(int64_t y, int m, int d) {
  // Runs before the casts, so a negative field is not turned into a large unsigned one.
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  const year_month_day date{year{static_cast<int>(y)}, std::chrono::month{static_cast<unsigned>(m)},
                            std::chrono::day{static_cast<unsigned>(d)}};
  // Knows month lengths and leap years: 2000-02-29 passes, 1900-02-29 does not.
  return date.ok();
}

// Reads exactly `count` decimal digits at pos.
bool Digits(std::u16string_view t, size_t& pos, int count, int& out) {
  if (pos + count > t.size()) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    char16_t c = t[pos + i];
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  // Position and result change only after all the digits were read; a failure leaves both as they
  // were.
  pos += count;
  out = v;
  return true;
}

bool Expect(std::u16string_view t, size_t& pos, char16_t c) {
  if (pos >= t.size() || t[pos] != c) return false;
  ++pos;
  return true;
}

// Reads "HH:MM[:SS[.f...]]" into milliseconds of the day.
bool ParseTime(std::u16string_view t, size_t& pos, int64_t& ms) {
  int h = 0, mi = 0, s = 0, frac = 0;
  if (!Digits(t, pos, 2, h) || !Expect(t, pos, u':') || !Digits(t, pos, 2, mi)) return false;
  if (pos < t.size() && t[pos] == u':') {
    ++pos;
    if (!Digits(t, pos, 2, s)) return false;
    if (pos < t.size() && t[pos] == u'.') {
      ++pos;
      int scale = 100, digits = 0;
      while (pos < t.size() && t[pos] >= u'0' && t[pos] <= u'9') {
        // The scale runs 100, 10, 1, 0, so .5 gives 500 ms and .1239 gives 123; further digits are
        // read but cut off, not rounded.
        if (digits < 3) frac += (t[pos] - u'0') * scale;
        scale /= 10;
        ++digits;
        ++pos;
      }
    }
  }
  // 24:00 and a leap second's :60 are refused.
  if (h > 23 || mi > 59 || s > 59) return false;
  ms = ((h * 60 + mi) * 60 + s) * 1000LL + frac;
  return true;
}

// Needs fields that passed ValidDate and ms below one day.
DATE ToDate(int64_t y, unsigned m, unsigned d, int64_t ms) {
  const int64_t days = DayNumber(y, m, d) - kDateEpochDays;
  const double frac = static_cast<double>(ms) / kMsPerDay;
  // Before day 0 the time is subtracted: 1899-12-29 06:00 is day -1 with the fraction 0.25, hence
  // -1.25 and not -0.75.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

}  // namespace

DateParts DateToParts(DATE date) {
  DateParts p{1899, 12, 30, 0, 0, 0, 0};
  // Infinity and NaN have no date; they give the fields of DATE 0.
  if (!std::isfinite(date)) return p;
  const double whole = std::trunc(date);
  int64_t day = kDateEpochDays + static_cast<int64_t>(whole);
  // The absolute value undoes the sign rule of ToDate: -1.25 splits into day -1 and 0.25, 06:00.
  // Rounding to whole milliseconds absorbs the error of the binary fraction.
  int64_t ms = std::llround(std::fabs(date - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {  // rounded up to the next midnight
    ms -= kMsPerDay;
    // Forward is right for negative dates too: -1.9999999999 lies just before the midnight that
    // ends 1899-12-29 and becomes 1899-12-30.
    ++day;
  }
  const year_month_day ymd{sys_days{std::chrono::days{static_cast<int>(day)}}};
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  // For example, 45296789 ms gives 12:34:56.789.
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

std::optional<DATE> DateFromParts(const DateParts& p) {
  if (!ValidDate(p.year, p.month, p.day) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
    return std::nullopt;
  // 60LL makes the sum 64-bit before it is scaled to milliseconds.
  return ToDate(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day),
                ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond);
}

std::u16string DateToIsoText(DATE date) {
  // Checked here because DateToParts would turn such a value into 1899-12-30. A finite 2.5 gives
  // "1900-01-01 12:00:00.000".
  if (!std::isfinite(date)) return u"";
  const DateParts p = DateToParts(date);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                p.second, p.millisecond);
  return Ascii(buf);
}

std::optional<DATE> ParseDateText(std::u16string_view t) {
  size_t pos = 0;
  int y = 0, m = 0, d = 0;
  int64_t ms = 0;
  // The length test comes first so that t[4] exists. Shorter texts fall to the other form,
  // MM/DD/YYYY, and fail there, as it needs ten characters too.
  if (t.size() >= 10 && t[4] == u'-') {
    if (!Digits(t, pos, 4, y) || !Expect(t, pos, u'-') || !Digits(t, pos, 2, m) || !Expect(t, pos, u'-') ||
        !Digits(t, pos, 2, d))
      return std::nullopt;
    if (pos < t.size()) {
      // T is allowed as separator in this form only; the slash form takes just a space.
      if (t[pos] != u' ' && t[pos] != u'T') return std::nullopt;
      ++pos;
      if (!ParseTime(t, pos, ms)) return std::nullopt;
    }
  } else {
    if (!Digits(t, pos, 2, m) || !Expect(t, pos, u'/') || !Digits(t, pos, 2, d) || !Expect(t, pos, u'/') ||
        !Digits(t, pos, 4, y))
      return std::nullopt;
    if (pos < t.size()) {
      if (!Expect(t, pos, u' ') || !ParseTime(t, pos, ms)) return std::nullopt;
    }
  }
  // Anything left over, such as a time zone's Z, makes the whole text invalid.
  if (pos != t.size()) return std::nullopt;
  if (!ValidDate(y, m, d)) return std::nullopt;
  return ToDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d), ms);
}

std::u16string DbValue::ToDisplayText() const {
  switch (kind_) {
    case Kind::Null: return u"NULL";
    case Kind::Integer: return Ascii(std::to_string(int_).c_str());
    case Kind::Real: {
      char buf[64];
      // to_chars writes no terminator, so one byte is kept back for the zero that Ascii needs.
      auto r = std::to_chars(buf, buf + sizeof buf - 1, real_);  // shortest text that reads back the same
      *r.ptr = 0;
      return Ascii(buf);
    }
    case Kind::Text: return text_;
    case Kind::Date: return DateToIsoText(real_);
    case Kind::Blob: {
      static const char hex[] = "0123456789ABCDEF";
      // Two digits a byte, high half first: the bytes 10 and 255 give 0x0AFF, and an empty blob
      // gives just 0x.
      std::u16string out = u"0x";
      for (uint8_t b : blob_) {
        out += static_cast<char16_t>(hex[b >> 4]);
        out += static_cast<char16_t>(hex[b & 15]);
      }
      return out;
    }
  }
  return u"";
}

}  // namespace qz::ado
