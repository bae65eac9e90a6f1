// CQZDateTime: the system's value type for a point in time. It holds one FILETIME (UTC) as an unsigned
// 64-bit count of 100-ns ticks since 1601-01-01 and converts it to and from SYSTEMTIME, automation dates
// (VARIANT DATE), time_t, the fixed text form and pattern-formatted local or UTC text. All time values are
// 64-bit: nothing stops at 2038, and millisecond differences cover the whole range.
//
// Fixed text form (Format, and the text constructor): "MM/DD/YYYY hh:mm:ss.fff" in UTC, every field
// zero-padded, 23 characters; 2026-12-15 09:05:03.007 is "12/15/2026 09:05:03.007". Parsing reads the fields
// by position (month 0-1, day 3-4, year 6-9, hour 11-12, minute 14-15, second 17-18, milliseconds 20-22),
// each as a decimal number up to its first non-digit; separators are not checked and the milliseconds may
// be missing (a text of 20 characters or more parses). A shorter text, or fields that make no valid date,
// throw std::out_of_range.
//
// Pattern formatting (FormatLocal, FormatUTC) takes a pattern of the system's C run-time, formatted by our own
// code (no strftime): %a %A %b %B (names of the process locale, framework/qzprocesslocale.h), %d %H %I %j %m
// %M %S %U %w %W %y %Y, %p (the locale's AM/PM), %x ("12/15/26"), %X ("09:05:03"), %c ("12/15/26 09:05:03"),
// %z ("+0000") and %Z ("GMT") (the fields are already in the zone shown), %% and these conventions: %P gives A or P, %#P a or p, %#p am or
// pm; %# before a numeric field drops its leading zeros (%#d, %#H, %#I, %#j, %#m, %#M, %#S, %#U, %#w, %#W, %#y,
// %#Y); %#c and %#x give the long forms ("Tuesday, December 15, 2026 09:05:03", "Tuesday, December 15, 2026");
// %# before another code is that code. Any other "%" sequence, and a "%" or "%#" at the end, is copied as text.
// Seconds are the smallest unit. A result of 2048 characters or more, or an empty one, gives "".
//
// Local time follows the process's time zone (TZ) with the offset in effect at the value's moment. The
// current time comes from the platform's time source (a virtual clock in tests).
#pragma once

#include "base/types.h"

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

class CQZDateTime {
 public:
  static constexpr uint64_t kTicksPerMillisecond = 10000;
  static constexpr uint64_t kTicksPerSecond = 10000000;
  static constexpr uint64_t kTicksPerDay = 864000000000;
  static constexpr uint64_t kTicksTo1970 = 116444736000000000;  // 1601-01-01 to the time_t epoch

  // The current UTC time.
  CQZDateTime();
  CQZDateTime(const FILETIME& ft) : ticks_(FileTimeTicks(ft)) {}
  // Calendar fields in UTC (day of week ignored); invalid fields give the value 0.
  explicit CQZDateTime(const SYSTEMTIME& st);
  // An automation date (days since 1899-12-30, the fraction the time of day), kept to the millisecond; no
  // time-zone conversion. Dates outside 1601-9999 give the value 0.
  explicit CQZDateTime(DATE date);
  // The fixed text form (see above); throws std::out_of_range.
  explicit CQZDateTime(std::u16string_view text);
  explicit CQZDateTime(std::string_view text);

  static CQZDateTime Now() { return CQZDateTime(); }
  // Seconds since 1970-01-01 UTC (negative before), 64-bit.
  static CQZDateTime FromTimeT(int64_t seconds);
  // Milliseconds since 1601-01-01 UTC.
  static CQZDateTime FromMilliseconds(uint64_t milliseconds);
  static CQZDateTime FromTicks(uint64_t ticks);

  CQZDateTime& operator=(const FILETIME& ft) {
    ticks_ = FileTimeTicks(ft);
    return *this;
  }
  CQZDateTime& operator=(const SYSTEMTIME& st) { return *this = CQZDateTime(st); }
  // Sets the value from an automation date; false, value unchanged, outside 1601-9999.
  bool SetVariantTime(DATE date);

  // ---- arithmetic on 64-bit ticks, wrapping like unsigned numbers ---------------------------------------
  CQZDateTime& operator+=(const CQZDateTime& other) {
    ticks_ += other.ticks_;
    return *this;
  }
  CQZDateTime& operator-=(const CQZDateTime& other) {
    ticks_ -= other.ticks_;
    return *this;
  }
  friend CQZDateTime operator+(CQZDateTime a, const CQZDateTime& b) { return a += b; }
  friend CQZDateTime operator-(CQZDateTime a, const CQZDateTime& b) { return a -= b; }
  CQZDateTime& AddMilliseconds(int64_t ms) {
    ticks_ += static_cast<uint64_t>(ms) * kTicksPerMillisecond;
    return *this;
  }
  CQZDateTime& SubtractMilliseconds(int64_t ms) {
    ticks_ -= static_cast<uint64_t>(ms) * kTicksPerMillisecond;
    return *this;
  }
  CQZDateTime& AddTicks(int64_t ticks) {
    ticks_ += static_cast<uint64_t>(ticks);
    return *this;
  }
  CQZDateTime& SubtractTicks(int64_t ticks) {
    ticks_ -= static_cast<uint64_t>(ticks);
    return *this;
  }

  // (this - other) in whole milliseconds, truncated toward zero; negative when other is later.
  int64_t DiffMilliseconds(const CQZDateTime& other) const;
  // Drops the ticks below one millisecond.
  void TruncateToMilliseconds() { ticks_ -= ticks_ % kTicksPerMillisecond; }
  // The number of UTC midnights from first to second (second's day number minus first's).
  static int64_t DayDifference(const FILETIME& first, const FILETIME& second);
  // As above, but 0 when first, first - offset and second - offset all fall on first's UTC day.
  static int64_t DayDifference(const FILETIME& first, const FILETIME& second, uint64_t offsetTicks);

  // ---- access and conversion -----------------------------------------------------------------------------
  FILETIME GetValue() const { return FILETIME{static_cast<DWORD>(ticks_), static_cast<DWORD>(ticks_ >> 32)}; }
  uint64_t GetTicks() const { return ticks_; }
  // UTC calendar fields; all zero when the value has none.
  SYSTEMTIME GetSystemTime() const;
  // Local calendar fields; all zero when the value has none.
  SYSTEMTIME GetLocalSystemTime() const;
  // A value holding the local wall-clock time (unchanged when it cannot be converted).
  CQZDateTime ToLocal() const;
  // Automation date of the UTC / local time, without the milliseconds; 0 outside years 100-9999.
  DATE GetVariantTime() const;
  DATE GetLocalVariantTime() const;

  std::u16string Format() const;
  std::string FormatNarrow() const;
  std::u16string FormatLocal(std::u16string_view pattern) const;
  std::u16string FormatUTC(std::u16string_view pattern) const;
  // Narrow (UTF-8) patterns and results.
  std::string FormatLocal(std::string_view pattern) const;
  std::string FormatUTC(std::string_view pattern) const;

  // UTC -> local wall-clock FILETIME with the zone's offset at that moment; false when it cannot convert.
  static bool UTCToLocalFileTime(const FILETIME& utc, FILETIME* local);

  friend bool operator==(const CQZDateTime& a, const CQZDateTime& b) { return a.ticks_ == b.ticks_; }
  friend std::strong_ordering operator<=>(const CQZDateTime& a, const CQZDateTime& b) { return a.ticks_ <=> b.ticks_; }
  // Writes the Format text.
  friend std::ostream& operator<<(std::ostream& out, const CQZDateTime& dt) { return out << dt.FormatNarrow(); }

 private:
  static constexpr uint64_t FileTimeTicks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  }
  std::u16string FormatPattern(std::u16string_view pattern, uint64_t ticks) const;

  uint64_t ticks_;
};
