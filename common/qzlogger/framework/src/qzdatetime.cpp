// CQZDateTime: the date-time value; see framework/qzdatetime.h.
#include "framework/qzdatetime.h"

#include "base/clock.h"
#include "base/utf.h"
#include "com/timeconv.h"
#include "com/wstring.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

constexpr size_t kPatternUnits = 2048;  // the formatted result, like the pattern, holds at most 2047 units

// The run-time's C-locale forms that glibc spells differently.
constexpr std::u16string_view kShortDateTime = u"%m/%d/%y %H:%M:%S";
constexpr std::u16string_view kLongDate = u"%A, %B %d, %Y";
constexpr std::u16string_view kLongDateTime = u"%A, %B %d, %Y %H:%M:%S";

// The numeric fields for which the "#" flag means "no leading zeros", which glibc spells "%-".
bool IsNumericField(char16_t c) { return std::u16string_view(u"dHIjmMSUwWyY").find(c) != std::u16string_view::npos; }

// Rewrites a pattern of the system's run-time into one glibc's strftime formats the same way, resolving the
// half-day designators from hour.
std::u16string RewritePattern(std::u16string_view pattern, int hour) {
  // The half-day letters are written into the pattern as plain text instead of being left to
  // strftime, so the caller must pass the hour of the same moment it is going to format.
  const bool pm = hour >= 12;
  std::u16string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    if (i + 1 == pattern.size()) {  // a percent sign at the very end stays a percent sign
      out += u"%%";
      break;
    }
    // From here the character after the percent sign is consumed too, so "%%" is copied as a pair
    // and its second half never starts a new field.
    char16_t next = pattern[++i];
    if (next == u'P') {
      out += pm ? u'P' : u'A';
    } else if (next == u'c') {
      out += kShortDateTime;
    } else if (next != u'#') {
      out += u'%';
      out += next;
    } else if (i + 1 == pattern.size()) {
      // A pattern ending in "%#" has no field to flag; the doubled percent sign makes strftime
      // print the two characters as they stand.
      out += u"%%#";
    } else {
      char16_t flagged = pattern[++i];
      if (flagged == u'P') {
        out += pm ? u'p' : u'a';
      } else if (flagged == u'p') {
        out += pm ? u"pm" : u"am";
      } else if (flagged == u'c') {
        out += kLongDateTime;
      } else if (flagged == u'x') {
        out += kLongDate;
      } else if (IsNumericField(flagged)) {
        // For example, "%#H" becomes "%-H", which prints 9 rather than 09 at nine o'clock.
        out += u"%-";
        out += flagged;
      } else {  // the flag means nothing for the other fields
        out += u'%';
        out += flagged;
      }
    }
  }
  if (out.size() >= kPatternUnits) out.resize(kPatternUnits - 1);
  return out;
}

// Seconds since 1970 (rounded down) of a tick count; false beyond what the calendar conversions cover.
bool TicksToTimeT(uint64_t ticks, int64_t* seconds) {
  // Larger counts would turn negative in the signed arithmetic below.
  if (ticks > static_cast<uint64_t>(INT64_MAX)) return false;
  int64_t since = static_cast<int64_t>(ticks) - static_cast<int64_t>(CQZDateTime::kTicksTo1970);
  int64_t s = since / static_cast<int64_t>(CQZDateTime::kTicksPerSecond);
  // Division truncates toward zero, so a moment before 1970 with a fraction needs one second less:
  // one tick before 1970 divides to 0 with a negative remainder and becomes -1.
  if (since % static_cast<int64_t>(CQZDateTime::kTicksPerSecond) < 0) --s;
  *seconds = s;
  return true;
}

int32_t Field(std::u16string_view text, size_t pos, size_t len) {
  std::u16string part(text.substr(pos, len));
  return qz::WToI(part.c_str());
}

SYSTEMTIME ZeroSystemTime() { return SYSTEMTIME{}; }

}  // namespace

CQZDateTime::CQZDateTime() : ticks_(qz::WallTicks()) {}

// A system time that cannot be converted leaves the value at 0 ticks, the start of 1601, without
// raising anything; the text constructor throws instead.
CQZDateTime::CQZDateTime(const SYSTEMTIME& st) : ticks_(0) {
  FILETIME ft;
  if (SystemTimeToFileTime(&st, &ft)) ticks_ = FileTimeTicks(ft);
}

CQZDateTime::CQZDateTime(DATE date) : ticks_(0) { SetVariantTime(date); }

// Reads the fixed layout that FormatNarrow writes, such as "07/14/2026 09:30:00.250". Fields are
// taken by position alone, and the separators between them are not checked.
CQZDateTime::CQZDateTime(std::u16string_view text) : ticks_(0) {
  // The last field starts at position 20. With exactly 20 characters substr still accepts that
  // position and yields an empty part; with fewer it would throw on its own.
  if (text.size() < 20) throw std::out_of_range("date-time text shorter than 20 characters");
  SYSTEMTIME st{};
  st.wMonth = static_cast<WORD>(Field(text, 0, 2));
  st.wDay = static_cast<WORD>(Field(text, 3, 2));
  st.wYear = static_cast<WORD>(Field(text, 6, 4));
  st.wHour = static_cast<WORD>(Field(text, 11, 2));
  st.wMinute = static_cast<WORD>(Field(text, 14, 2));
  st.wSecond = static_cast<WORD>(Field(text, 17, 2));
  st.wMilliseconds = static_cast<WORD>(Field(text, 20, 3));
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) throw std::out_of_range("date-time text names no valid time");
  ticks_ = FileTimeTicks(ft);
}

// The converted string is a temporary that lives until the delegated constructor has finished, so
// the view into it stays valid.
CQZDateTime::CQZDateTime(std::string_view text) : CQZDateTime(std::u16string_view(qz::ToUtf16(text))) {}

CQZDateTime CQZDateTime::FromTimeT(int64_t seconds) {
  // Negative seconds work as well, because the unsigned arithmetic wraps around: -1 gives the tick
  // count one second before 1970.
  return FromTicks(static_cast<uint64_t>(seconds) * kTicksPerSecond + kTicksTo1970);
}

// The milliseconds count from the same origin as the ticks, not from 1970 as in FromTimeT.
CQZDateTime CQZDateTime::FromMilliseconds(uint64_t milliseconds) { return FromTicks(milliseconds * kTicksPerMillisecond); }

CQZDateTime CQZDateTime::FromTicks(uint64_t ticks) {
  CQZDateTime v;
  v.ticks_ = ticks;
  return v;
}

bool CQZDateTime::SetVariantTime(DATE date) {
  FILETIME ft;
  // On failure the present value is kept, which is why the DATE constructor sets 0 first.
  if (!qz::DateToFileTime(date, &ft)) return false;
  ticks_ = FileTimeTicks(ft);
  return true;
}

int64_t CQZDateTime::DiffMilliseconds(const CQZDateTime& other) const {
  // The ticks are unsigned, so the smaller is always subtracted from the larger and the sign is
  // added afterwards. Fractions of a millisecond are dropped toward zero in both directions.
  if (other.ticks_ >= ticks_) return -static_cast<int64_t>((other.ticks_ - ticks_) / kTicksPerMillisecond);
  return static_cast<int64_t>((ticks_ - other.ticks_) / kTicksPerMillisecond);
}

// Counts the day boundaries between the two moments, not full 24-hour spans: 23:59 to 00:01 the
// next day is 1. The result is negative when second falls on an earlier day.
int64_t CQZDateTime::DayDifference(const FILETIME& first, const FILETIME& second) {
  return static_cast<int64_t>(FileTimeTicks(second) / kTicksPerDay) -
         static_cast<int64_t>(FileTimeTicks(first) / kTicksPerDay);
}

// Lets the day end offsetTicks after midnight. With an offset of two hours, 03:00 on day 10 and
// 01:00 on day 11 shift back to 01:00 and 23:00 of day 10, so the result is 0. When either shifted
// moment leaves first's day, the plain difference counts.
int64_t CQZDateTime::DayDifference(const FILETIME& first, const FILETIME& second, uint64_t offsetTicks) {
  const uint64_t day = FileTimeTicks(first) / kTicksPerDay;
  if ((FileTimeTicks(first) - offsetTicks) / kTicksPerDay == day &&
      (FileTimeTicks(second) - offsetTicks) / kTicksPerDay == day)
    return 0;
  return DayDifference(first, second);
}

SYSTEMTIME CQZDateTime::GetSystemTime() const {
  FILETIME ft = GetValue();
  SYSTEMTIME st;
  return FileTimeToSystemTime(&ft, &st) ? st : ZeroSystemTime();
}

SYSTEMTIME CQZDateTime::GetLocalSystemTime() const {
  FILETIME local;
  // The shifted ticks are wrapped in a new value and split as if they were UTC, so no second zone
  // conversion takes place.
  return UTCToLocalFileTime(GetValue(), &local) ? CQZDateTime(local).GetSystemTime() : ZeroSystemTime();
}

CQZDateTime CQZDateTime::ToLocal() const {
  FILETIME local;
  // When the conversion fails the UTC value is returned unchanged, so a caller cannot tell this
  // from a zone without an offset.
  return UTCToLocalFileTime(GetValue(), &local) ? CQZDateTime(local) : *this;
}

DATE CQZDateTime::GetVariantTime() const {
  SYSTEMTIME st = GetSystemTime();
  DATE date = 0;
  return SystemTimeToVariantTime(&st, &date) ? date : 0;
}

DATE CQZDateTime::GetLocalVariantTime() const {
  SYSTEMTIME st = GetLocalSystemTime();
  DATE date = 0;
  return SystemTimeToVariantTime(&st, &date) ? date : 0;
}

std::u16string CQZDateTime::Format() const { return qz::ToUtf16(FormatNarrow()); }

std::string CQZDateTime::FormatNarrow() const {
  SYSTEMTIME st = GetSystemTime();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04u %02u:%02u:%02u.%03u", st.wMonth, st.wDay, st.wYear, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return buf;
}

std::u16string CQZDateTime::FormatLocal(std::u16string_view pattern) const {
  FILETIME local;
  if (!UTCToLocalFileTime(GetValue(), &local)) return std::u16string();
  return FormatPattern(pattern, FileTimeTicks(local));
}

std::u16string CQZDateTime::FormatUTC(std::u16string_view pattern) const { return FormatPattern(pattern, ticks_); }

std::string CQZDateTime::FormatLocal(std::string_view pattern) const {
  return qz::ToUtf8(FormatLocal(std::u16string_view(qz::ToUtf16(pattern))));
}

std::string CQZDateTime::FormatUTC(std::string_view pattern) const {
  return qz::ToUtf8(FormatUTC(std::u16string_view(qz::ToUtf16(pattern))));
}

bool CQZDateTime::UTCToLocalFileTime(const FILETIME& utc, FILETIME* local) {
  return local && FileTimeToLocalFileTime(&utc, local);
}

// The caller has already moved ticks to the wanted zone, so gmtime_r is used for local times too;
// localtime_r would apply the offset twice.
std::u16string CQZDateTime::FormatPattern(std::u16string_view pattern, uint64_t ticks) const {
  int64_t seconds;
  if (!TicksToTimeT(ticks, &seconds)) return std::u16string();
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  if (!gmtime_r(&t, &fields)) return std::u16string();
  std::string utf8_pattern = qz::ToUtf8(RewritePattern(pattern, fields.tm_hour));
  // Each UTF-16 unit of the result needs at most three UTF-8 bytes.
  std::string out(kPatternUnits * 3, '\0');
  size_t n = strftime(out.data(), out.size(), utf8_pattern.c_str(), &fields);
  // strftime returns 0 both for a result that does not fit and for an empty one, so either case
  // gives an empty string.
  if (n == 0) return std::u16string();
  out.resize(n);
  std::u16string result = qz::ToUtf16(out);
  // The limit is checked again in UTF-16 units, because names and dates can make the result longer
  // than the pattern. A result that is too long is dropped whole, not cut.
  if (result.size() >= kPatternUnits) return std::u16string();
  return result;
}
