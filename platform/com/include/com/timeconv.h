// Conversions between the time representations of the component model: FILETIME (100-ns ticks since 1601-01-01),
// SYSTEMTIME (calendar fields), automation DATE (days since 1899-12-30, the fraction the time of day) and local time.
// Local time comes from the C library's zone database and follows TZ: a new TZ at the next call, a replaced or
// rewritten zone file that TZ names within a quarter of a second. The current time comes from the process-wide time
// source (base/clock.h), so a virtual clock drives GetSystemTime and GetLocalTime too.
//
// Failures return FALSE and set the thread's last error to ERROR_INVALID_PARAMETER.
#pragma once

#include "base/types.h"

// Calendar fields of a FILETIME (wDayOfWeek filled, 0 = Sunday). Fails for values above 0x7FFFFFFFFFFFFFFF.
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
// FILETIME of calendar fields (wDayOfWeek ignored). Fails unless year 1601-30827, month 1-12, the day exists
// in that month (leap years counted), hour < 24, minute < 60, second < 60 and milliseconds < 1000.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// UTC -> local and back, with the zone's offset in effect at that moment (daylight saving time counted by
// date, not by today's rule). A local time that a clock change skips or repeats resolves as mktime does.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
// <0, 0 or >0 as a is earlier than, equal to or later than b.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// DATE of calendar fields; milliseconds are ignored. Fails unless year 100-9999 with a valid month, day,
// hour, minute and second. Days before 1899-12-30 are negative with the time counted forward:
// 1899-12-29 06:00 is -1.25.
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date);
// Calendar fields of a DATE, rounded to the nearest millisecond (-1.25 is 1899-12-29 06:00, and so is
// -1.2500000001 to the millisecond). Fails outside years 100-9999.
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st);

// The current UTC / local time.
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);

// ---- time zones ------------------------------------------------------------------------------------------
// Bias values are minutes with UTC = local time + bias. StandardDate/DaylightDate give the moments the zone
// changes (wMonth 0: no change) in local time before the change: with wYear 0, the wDay-th (5 = last)
// wDayOfWeek of wMonth at wHour:wMinute every year; with a wYear, that date of that year only.
struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The current zone as the C library describes it: the standard offset, the daylight offset and this year's
// changes (when the zone has them), and the zone abbreviations as names. Returns TIME_ZONE_ID_DAYLIGHT
// when daylight time is in effect now, TIME_ZONE_ID_STANDARD for a zone with daylight time that is now on
// standard time, TIME_ZONE_ID_UNKNOWN for a zone without daylight time.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tzi);
// UTC calendar fields to local ones: with a null tz the current zone of the C library, else the given rules.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* utc, SYSTEMTIME* local);

namespace qz {

// Looks at the zone now (a stat of the file TZ names, however recent the last look) and answers a number that
// moves each time local time changed zone since: a new TZ, or a replaced or rewritten zone file. Something
// drawn in local time ahead of when it is shown keeps the number it was drawn under, and is drawn again when
// the number moved by then.
uint64_t LocalZoneGeneration();

// FILETIME <-> DATE keeping milliseconds (ticks below the millisecond are dropped one way, the DATE is
// rounded to the millisecond the other). False, with the output untouched, outside the range both can hold
// (years 1601-9999).
bool FileTimeToDate(const FILETIME& ft, DATE* date);
bool DateToFileTime(DATE date, FILETIME* ft);

}  // namespace qz
