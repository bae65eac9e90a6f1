// FILETIME / SYSTEMTIME / DATE conversions, local time through the C library's zone database, and the
// zone description.
#include "com/timeconv.h"

#include "base/clock.h"
#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/utf.h"
#include "datemath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <string>

namespace dm = qz::datemath;

namespace {

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = dm::kMsPerDay * kTicksPerMs;
constexpr int64_t kDays1601 = dm::DaysFromCivil(1601, 1, 1);  // day number of the FILETIME epoch
constexpr int64_t kEpochSeconds1970 = -kDays1601 * 86400;      // seconds from 1601 to 1970
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

BOOL Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

bool ValidFields(const SYSTEMTIME& st, int min_year, int max_year) {
  return st.wYear >= min_year && st.wYear <= max_year && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= dm::DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60;
}

// Fields of a day number (from 1970) and time of day in milliseconds.
SYSTEMTIME FieldsOf(int64_t day, int64_t ms) {
  const dm::Civil c = dm::CivilFromDays(day);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDay = static_cast<WORD>(c.day);
  st.wDayOfWeek = static_cast<WORD>(dm::DayOfWeek(day));
  st.wHour = static_cast<WORD>(ms / 3600000);
  st.wMinute = static_cast<WORD>(ms / 60000 % 60);
  st.wSecond = static_cast<WORD>(ms / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(ms % 1000);
  return st;
}

int64_t MsOfDay(const SYSTEMTIME& st) {
  return ((int64_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
}

// Ticks <-> seconds since 1970 (floor) and the ticks below the second.
int64_t UnixSeconds(int64_t ticks) {
  int64_t s = ticks / kTicksPerSecond;
  if (ticks % kTicksPerSecond < 0) --s;
  return s - kEpochSeconds1970;
}

// The zone's UTC offset in seconds (local = UTC + offset) at a moment given in seconds since 1970.
bool OffsetAt(int64_t unix_seconds, long* offset, bool* dst = nullptr) {
  time_t t = static_cast<time_t>(unix_seconds);
  tm parts{};
  if (!localtime_r(&t, &parts)) return false;
  *offset = parts.tm_gmtoff;
  if (dst) *dst = parts.tm_isdst > 0;
  return true;
}

// ---- explicit zone rules -----------------------------------------------------------------------------------

// The moment (ms since 1970, in the zone's local time before the change) a rule takes effect in year y.
bool RuleMoment(const SYSTEMTIME& rule, int64_t year, int64_t* local_ms) {
  if (rule.wMonth < 1 || rule.wMonth > 12) return false;
  int64_t day;
  if (rule.wYear != 0) {
    if (rule.wYear != year || rule.wDay < 1 || rule.wDay > dm::DaysInMonth(year, rule.wMonth)) return false;
    day = dm::DaysFromCivil(year, rule.wMonth, rule.wDay);
  } else {
    if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6) return false;
    const int64_t first = dm::DaysFromCivil(year, rule.wMonth, 1);
    day = first + (rule.wDayOfWeek - dm::DayOfWeek(first) + 7) % 7 + 7 * (rule.wDay - 1);
    while (day >= first + dm::DaysInMonth(year, rule.wMonth)) day -= 7;  // 5 = the last one
  }
  *local_ms = day * dm::kMsPerDay + MsOfDay(rule);
  return true;
}

// Bias in minutes (UTC = local + bias) in effect at utc_ms (ms since 1970) under the rules of tz.
LONG BiasUnder(const TIME_ZONE_INFORMATION& tz, int64_t utc_ms) {
  const int64_t standard = int64_t(tz.Bias) + tz.StandardBias;
  const int64_t daylight = int64_t(tz.Bias) + tz.DaylightBias;
  if (tz.StandardDate.wMonth == 0 || tz.DaylightDate.wMonth == 0) return static_cast<LONG>(standard);
  const int64_t local_std = utc_ms - standard * 60000;
  int64_t day = local_std / dm::kMsPerDay - (local_std % dm::kMsPerDay < 0);
  const int64_t year = dm::CivilFromDays(day).year;
  int64_t start = 0, end = 0;
  if (!RuleMoment(tz.DaylightDate, year, &start) || !RuleMoment(tz.StandardDate, year, &end))
    return static_cast<LONG>(standard);
  start += standard * 60000;  // the change to daylight time is given in standard time
  end += daylight * 60000;    // and back in daylight time
  const bool in_daylight = start < end ? (utc_ms >= start && utc_ms < end) : (utc_ms >= start || utc_ms < end);
  return static_cast<LONG>(in_daylight ? daylight : standard);
}

// ---- the C library's zone as rules ------------------------------------------------------------------------

// The first second in (lo, hi] whose daylight flag differs from lo's, found by bisection.
int64_t FindChange(int64_t lo, int64_t hi) {
  bool dst_lo = false;
  long off;
  OffsetAt(lo, &off, &dst_lo);
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    bool dst_mid = false;
    OffsetAt(mid, &off, &dst_mid);
    (dst_mid == dst_lo ? lo : hi) = mid;
  }
  return hi;
}

// A change at unix second `at` expressed as a yearly rule in local time under offset `before`.
SYSTEMTIME RuleOf(int64_t at, long before) {
  const int64_t local_ms = (at + before) * 1000;
  int64_t day = local_ms / dm::kMsPerDay - (local_ms % dm::kMsPerDay < 0);
  SYSTEMTIME st = FieldsOf(day, local_ms - day * dm::kMsPerDay);
  const int in_month = dm::DaysInMonth(st.wYear, st.wMonth);
  st.wDay = static_cast<WORD>(st.wDay + 7 > in_month ? 5 : (st.wDay - 1) / 7 + 1);
  st.wYear = 0;
  return st;
}

// ---- the zone in force -------------------------------------------------------------------------------------

// The file TZ names: a leading ':' dropped, a relative name under TZDIR (default /usr/share/zoneinfo). Empty
// when TZ is unset or empty (the C library then reads /etc/localtime and checks it itself).
std::string ZoneFileOf(const std::string& tz) {
  std::string name = !tz.empty() && tz[0] == ':' ? tz.substr(1) : tz;
  if (name.empty() || name[0] == '/') return name;
  const char* dir = std::getenv("TZDIR");
  return std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
}

// What a look at the zone file sees. The C library reads a file again only when its device, inode or
// modification second changed; the size and the nanoseconds also catch a rewrite in place within one second.
struct ZoneFileMark {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};

  static ZoneFileMark Of(const std::string& file) {
    ZoneFileMark m;
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return m;
    m = ZoneFileMark{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return m;
  }
  bool SameFileAndSecond(const ZoneFileMark& o) const {
    return present == o.present && dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec;
  }
  bool operator==(const ZoneFileMark& o) const {
    return SameFileAndSecond(o) && size == o.size && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// The C library's zone as of the last look, and the lock that keeps it steady while a conversion reads it.
struct ZoneState {
  std::shared_mutex lock;
  std::atomic<uint64_t> next_look{0};  // monotonic ns; 0 before the first look
  bool had_tz = false;                 // guarded by lock (exclusive to write): TZ at the last look
  std::string last_tz;                 // guarded by lock
  ZoneFileMark mark;                   // guarded by lock: the file TZ names, at the last look
  std::atomic<uint64_t> generation{0};  // written under lock (exclusive): bumped each time the zone changed
};

// How often a conversion looks at the zone file for a replacement: a stat each time, so often enough that a
// clock drawn a second ahead can still show the new zone at its next second.
constexpr uint64_t kZoneLookEveryNs = 250'000'000;

ZoneState& Zone() {
  static ZoneState* state = new ZoneState;  // threads may convert while the process ends
  return *state;
}

bool TzMoved(const ZoneState& z) {
  const char* tz = std::getenv("TZ");
  return (tz != nullptr) != z.had_tz || (tz && z.last_tz != tz);
}

// Has the C library read its zone again, under the exclusive lock. TZ keeps naming the same file, so tzset()
// alone reads nothing: TZ is set for a moment to another text and back. Another spelling of the same file
// does when the file was replaced (the C library then finds another inode or second); a rewrite in place
// within the same second needs a text that names no file. Conversions wait on the lock meanwhile, and the
// environment's TZ names the same zone again when the lock is let go.
void RereadZone(ZoneState& z, const ZoneFileMark& now) {
  const std::string tz = z.last_tz;
  const std::string other = now.SameFileAndSecond(z.mark) ? std::string("UTC0")
                            : tz[tz[0] == ':'] == '/'     ? "/." + tz.substr(tz[0] == ':')
                                                          : "./" + tz.substr(tz[0] == ':');
  setenv("TZ", other.c_str(), 1);
  tzset();
  setenv("TZ", tz.c_str(), 1);
  tzset();
  z.generation.fetch_add(1, std::memory_order_release);
}

// Brings the C library's zone up to date before a conversion, and holds it steady until the conversion ends
// (the returned lock). A change of TZ in this process is taken at once. The zone file's own change (the
// site's zone replaced or rewritten by any process, TZ naming the same file) is looked for at most every
// kZoneLookEveryNs of the monotonic clock, or now when look_now, each look a stat of the file.
std::shared_lock<std::shared_mutex> CurrentZone(bool look_now = false) {
  ZoneState& z = Zone();
  const uint64_t now = qz::MonotonicNanos();
  if (!look_now) {
    std::shared_lock<std::shared_mutex> read(z.lock);
    const uint64_t next = z.next_look.load(std::memory_order_relaxed);
    if (next != 0 && now < next && !TzMoved(z)) return read;
  }
  {
    std::unique_lock<std::shared_mutex> write(z.lock);
    const uint64_t next = z.next_look.load(std::memory_order_relaxed);
    const bool first = next == 0;
    const bool moved = first || TzMoved(z);
    if (moved || look_now || now >= next) {
      const char* tz = std::getenv("TZ");
      const std::string text = tz ? tz : "";
      const ZoneFileMark mark = ZoneFileMark::Of(tz ? ZoneFileOf(text) : std::string());
      if (!moved && tz && *tz && mark.present && !(mark == z.mark)) {
        RereadZone(z, mark);
      } else {
        tzset();  // a new TZ, or with TZ unset the C library's look at /etc/localtime
        if (moved && !first) z.generation.fetch_add(1, std::memory_order_release);
      }
      z.had_tz = tz != nullptr;
      z.last_tz = text;
      z.mark = mark;
      z.next_look.store(std::max<uint64_t>(now + kZoneLookEveryNs, 1), std::memory_order_relaxed);
    }
  }
  return std::shared_lock<std::shared_mutex>(z.lock);
}

void CopyName(WCHAR (&dst)[32], const char* name) {
  std::memset(dst, 0, sizeof dst);
  std::u16string text = qz::ToUtf16(name ? name : "");
  std::memcpy(dst, text.data(), std::min<size_t>(text.size(), 31) * sizeof(WCHAR));
}

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) return Fail();
  const uint64_t ticks = qz::FileTimeToTicks(*ft);
  if (ticks > kMaxFileTime) return Fail();
  const int64_t day = static_cast<int64_t>(ticks / kTicksPerDay);
  const int64_t ms = static_cast<int64_t>(ticks % kTicksPerDay) / kTicksPerMs;
  *st = FieldsOf(kDays1601 + day, ms);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (!st || !ft || !ValidFields(*st, 1601, 30827) || st->wMilliseconds >= 1000) return Fail();
  const int64_t day = dm::DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kDays1601;
  *ft = qz::TicksToFileTime(static_cast<uint64_t>(day * kTicksPerDay + MsOfDay(*st) * kTicksPerMs));
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) return Fail();
  const uint64_t ticks = qz::FileTimeToTicks(*utc);
  if (ticks > kMaxFileTime) return Fail();
  const auto zone = CurrentZone();
  long offset = 0;
  if (!OffsetAt(UnixSeconds(static_cast<int64_t>(ticks)), &offset)) return Fail();
  const int64_t result = static_cast<int64_t>(ticks) + int64_t(offset) * kTicksPerSecond;
  if (result < 0 || uint64_t(result) > kMaxFileTime) return Fail();
  *local = qz::TicksToFileTime(static_cast<uint64_t>(result));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!local || !utc) return Fail();
  const uint64_t ticks = qz::FileTimeToTicks(*local);
  if (ticks > kMaxFileTime) return Fail();
  const int64_t seconds = UnixSeconds(static_cast<int64_t>(ticks));
  const int64_t below = static_cast<int64_t>(ticks) - (seconds + kEpochSeconds1970) * kTicksPerSecond;
  int64_t day = seconds / 86400 - (seconds % 86400 < 0);
  const dm::Civil c = dm::CivilFromDays(day);
  const int64_t sod = seconds - day * 86400;
  tm parts{};
  parts.tm_year = static_cast<int>(c.year - 1900);
  parts.tm_mon = c.month - 1;
  parts.tm_mday = c.day;
  parts.tm_hour = static_cast<int>(sod / 3600);
  parts.tm_min = static_cast<int>(sod / 60 % 60);
  parts.tm_sec = static_cast<int>(sod % 60);
  parts.tm_isdst = -1;
  parts.tm_wday = -1;  // mktime sets it on success; -1 as a result is a valid time, not an error
  const auto zone = CurrentZone();
  const time_t t = mktime(&parts);
  if (parts.tm_wday < 0) return Fail();
  const int64_t result = (int64_t(t) + kEpochSeconds1970) * kTicksPerSecond + below;
  if (result < 0 || uint64_t(result) > kMaxFileTime) return Fail();
  *utc = qz::TicksToFileTime(static_cast<uint64_t>(result));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const uint64_t x = a ? qz::FileTimeToTicks(*a) : 0, y = b ? qz::FileTimeToTicks(*b) : 0;
  return x < y ? -1 : x > y ? 1 : 0;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date) {
  if (!st || !date || !ValidFields(*st, 100, 9999)) return Fail();
  SYSTEMTIME whole = *st;
  whole.wMilliseconds = 0;
  *date = dm::JoinDate(dm::DaysFromCivil(st->wYear, st->wMonth, st->wDay), MsOfDay(whole));
  return TRUE;
}

INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st) {
  int64_t day = 0, ms = 0;
  if (!st || !dm::SplitDate(date, 1, &day, &ms)) return Fail();
  if (dm::CivilFromDays(day).year > 9999) return Fail();  // rounded up past 9999-12-31 23:59:59.999
  *st = FieldsOf(day, ms);
  return TRUE;
}

void GetSystemTime(SYSTEMTIME* st) {
  if (!st) return;
  const FILETIME now = qz::CurrentFileTime();
  FileTimeToSystemTime(&now, st);
}

void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  const FILETIME now = qz::CurrentFileTime();
  FILETIME local;
  if (!FileTimeToLocalFileTime(&now, &local)) local = now;
  FileTimeToSystemTime(&local, st);
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tzi) {
  if (!tzi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  const auto zone = CurrentZone();
  std::memset(tzi, 0, sizeof *tzi);
  const int64_t now = UnixSeconds(static_cast<int64_t>(qz::FileTimeToTicks(qz::CurrentFileTime())));
  long now_offset = 0;
  bool now_dst = false;
  OffsetAt(now, &now_offset, &now_dst);
  // This year's changes: sample every day of the year and bisect where the daylight flag flips.
  const int64_t today = now / 86400 - (now % 86400 < 0);
  const int64_t year = dm::CivilFromDays(today).year;
  const int64_t first = dm::DaysFromCivil(year, 1, 1) * 86400;
  const int64_t last = dm::DaysFromCivil(year + 1, 1, 1) * 86400;
  long std_offset = now_offset, dst_offset = now_offset;
  bool has_dst = false;
  long off = 0;
  bool prev_dst = false;
  OffsetAt(first, &off, &prev_dst);
  (prev_dst ? dst_offset : std_offset) = off;
  for (int64_t t = first + 86400; t <= last; t += 86400) {
    bool dst = false;
    OffsetAt(t, &off, &dst);
    (dst ? dst_offset : std_offset) = off;
    if (dst == prev_dst) continue;
    has_dst = true;
    const int64_t at = FindChange(t - 86400, t);
    long before = 0;
    OffsetAt(at - 1, &before);
    (dst ? tzi->DaylightDate : tzi->StandardDate) = RuleOf(at, before);
    prev_dst = dst;
  }
  tzi->Bias = static_cast<LONG>(-std_offset / 60);
  tzi->DaylightBias = has_dst ? static_cast<LONG>(-(dst_offset - std_offset) / 60) : 0;
  CopyName(tzi->StandardName, tzname[0]);
  CopyName(tzi->DaylightName, has_dst ? tzname[1] : tzname[0]);
  if (!has_dst) return TIME_ZONE_ID_UNKNOWN;
  return now_dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* utc, SYSTEMTIME* local) {
  if (!utc || !local) return Fail();
  FILETIME ft, out;
  if (!SystemTimeToFileTime(utc, &ft)) return FALSE;
  if (!tz) {
    if (!FileTimeToLocalFileTime(&ft, &out)) return FALSE;
  } else {
    const int64_t ticks = static_cast<int64_t>(qz::FileTimeToTicks(ft));
    const int64_t utc_ms = ticks / kTicksPerMs + kDays1601 * dm::kMsPerDay;
    const int64_t result = ticks - int64_t(BiasUnder(*tz, utc_ms)) * 60 * kTicksPerSecond;
    if (result < 0 || uint64_t(result) > kMaxFileTime) return Fail();
    out = qz::TicksToFileTime(static_cast<uint64_t>(result));
  }
  return FileTimeToSystemTime(&out, local);
}

namespace qz {

uint64_t LocalZoneGeneration() {
  const auto zone = CurrentZone(true);
  return Zone().generation.load(std::memory_order_acquire);
}

bool FileTimeToDate(const FILETIME& ft, DATE* date) {
  const uint64_t ticks = FileTimeToTicks(ft);
  if (!date || ticks > kMaxFileTime) return false;
  const int64_t day = kDays1601 + static_cast<int64_t>(ticks / kTicksPerDay);
  if (dm::CivilFromDays(day).year > 9999) return false;
  *date = dm::JoinDate(day, static_cast<int64_t>(ticks % kTicksPerDay) / kTicksPerMs);
  return true;
}

bool DateToFileTime(DATE date, FILETIME* ft) {
  int64_t day = 0, ms = 0;
  if (!ft || !dm::SplitDate(date, 1, &day, &ms) || day < kDays1601) return false;
  *ft = TicksToFileTime(static_cast<uint64_t>((day - kDays1601) * kTicksPerDay + ms * kTicksPerMs));
  return true;
}

}  // namespace qz
