// Calendar arithmetic shared by the time conversions and the VARIANT date conversions (internal to qzcom), over
// std::chrono's proleptic Gregorian calendar; day numbers count from 1970-01-01.
#pragma once

#include "base/types.h"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace qz::datemath {

// The calendar work is std::chrono's; years lie within its range (-32767 to 32767).
constexpr bool IsLeapYear(int64_t y) { return std::chrono::year{static_cast<int>(y)}.is_leap(); }

constexpr int DaysInMonth(int64_t y, int m) {
  using namespace std::chrono;
  const year_month_day_last end = year{static_cast<int>(y)} / month{static_cast<unsigned>(m)} / last;
  return static_cast<int>(static_cast<unsigned>(end.day()));
}

// Days from 1970-01-01 to y-m-d (m from 1 to 12). A day past the month's end counts on into the next months,
// day 0 is the last day of the month before.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  using namespace std::chrono;
  const year_month first = year{static_cast<int>(y)} / month{static_cast<unsigned>(m)};
  return (sys_days{first / 1} + days{d - 1}).time_since_epoch().count();
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

constexpr Civil CivilFromDays(int64_t z) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{static_cast<int>(z)}}};
  return Civil{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day()))};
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
