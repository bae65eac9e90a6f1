// Calendar arithmetic shared by the time conversions and the VARIANT date conversions (internal to qzcom).
// Proleptic Gregorian calendar; day numbers count from 1970-01-01.
#pragma once

#include "base/types.h"

#include <cmath>
#include <cstdint>

namespace qz::datemath {

constexpr bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int64_t y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

constexpr Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2), m, d};
}

// 0 = Sunday.
constexpr int DayOfWeek(int64_t days_since_1970) {
  int64_t w = (days_since_1970 + 4) % 7;  // 1970-01-01 was a Thursday
  return static_cast<int>(w < 0 ? w + 7 : w);
}

constexpr int64_t kMsPerDay = 86400000;
// Day number (from 1970) of the automation date epoch 1899-12-30.
constexpr int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);
// Automation dates cover the years 100 to 9999.
constexpr double kMinDate = -657435.0;  // exclusive: -657434.x is still 0100-01-01
constexpr double kMaxDate = 2958466.0;  // exclusive

inline bool IsValidDate(double d) { return d > kMinDate && d < kMaxDate; }

// An automation date split into its day (from 1970) and time of day in milliseconds, rounded to a multiple of
// `unit_ms` (1 for milliseconds, 1000 for whole seconds). The whole part is the day counted from 1899-12-30,
// the fraction the time of day counted forward from that day's midnight, also for negative dates
// (-1.25 is 1899-12-29 06:00). False outside the valid range.
inline bool SplitDate(double date, int64_t unit_ms, int64_t* day, int64_t* ms) {
  if (!IsValidDate(date)) return false;
  double whole = 0;
  double frac = std::fabs(std::modf(date, &whole));
  int64_t d = static_cast<int64_t>(whole);
  int64_t t = std::llround(frac * kMsPerDay / unit_ms) * unit_ms;
  if (t >= kMsPerDay) {
    t -= kMsPerDay;
    ++d;
  }
  *day = d + kOleEpochDays;
  *ms = t;
  return true;
}

// The automation date of a day (from 1970) and a time of day in milliseconds.
inline double JoinDate(int64_t day, int64_t ms) {
  const double d = static_cast<double>(day - kOleEpochDays);
  const double t = static_cast<double>(ms) / kMsPerDay;
  return d >= 0 ? d + t : d - t;
}

}  // namespace qz::datemath
