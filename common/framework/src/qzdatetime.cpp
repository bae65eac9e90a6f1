// CQZDateTime: the date-time value; see framework/qzdatetime.h.
#include "framework/qzdatetime.h"

#include "base/clock.h"
#include "base/utf.h"
#include "com/timeconv.h"
#include "com/wstring.h"
#include "framework/qzprocesslocale.h"

#include <cstdio>
#include <ctime>
#include <langinfo.h>
#include <stdexcept>

namespace {

constexpr size_t kPatternUnits = 2048;  // the formatted result holds at most 2047 units

// The run-time's C-locale forms of the composite codes.
constexpr std::u16string_view kShortDate = u"%m/%d/%y";
constexpr std::u16string_view kTime = u"%H:%M:%S";
constexpr std::u16string_view kShortDateTime = u"%m/%d/%y %H:%M:%S";
constexpr std::u16string_view kLongDate = u"%A, %B %d, %Y";
constexpr std::u16string_view kLongDateTime = u"%A, %B %d, %Y %H:%M:%S";

// A name of the process locale's LC_TIME category (the run-time's "C" names until a locale is set).
std::u16string LocaleName(nl_item item) {
  // The name found below points into the locale's data, so it is converted to a string of its own
  // before this local goes away.
  const auto locale = qz::CurrentProcessLocale();
  const char* name = locale ? nl_langinfo_l(item, locale->Handle()) : nl_langinfo(item);
  return name ? qz::ToUtf16(std::string_view(name)) : std::u16string();
}

// Appends a decimal number padded to width with zeros unless dropZeros is set: 7 at width 2 gives
// 07, or 7 with the flag. The width counts digits only, so -5 would give -05.
void AppendNumber(std::u16string& out, int64_t value, int width, bool dropZeros) {
  std::u16string digits;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
  // counterpart does not fit the signed type.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The body runs at least once, so zero yields the digit 0 and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  if (!dropZeros) {
    while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), u'0');
  }
  if (negative) out += u'-';
  out += digits;
}

// Formats calendar fields with a pattern of the system's run-time (see qzdatetime.h): the run-time's codes,
// with "#" dropping leading zeros of numbers and choosing the long composite forms; names come from LC_TIME;
// any other "%" sequence stays as it is written. Composite codes expand once (their forms hold no composites).
void FormatFields(std::u16string_view pattern, const struct tm& f, std::u16string& out) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = f.tm_hour % 12 == 0 ? 12 : f.tm_hour % 12;
  const bool pm = f.tm_hour >= 12;
  // The length is tested before each piece, so the last one may pass the limit. FormatPattern then
  // discards the whole result.
  for (size_t i = 0; i < pattern.size() && out.size() < kPatternUnits; ++i) {
    const char16_t c = pattern[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    if (i + 1 == pattern.size()) {  // a percent sign at the very end stays a percent sign
      out += u'%';
      break;
    }
    size_t codeAt = i + 1;
    bool flag = false;
    if (pattern[codeAt] == u'#') {
      flag = true;
      if (codeAt + 1 == pattern.size()) {  // "%#" at the end stays as written
        out += u"%#";
        break;
      }
      ++codeAt;
    }
    const char16_t code = pattern[codeAt];
    // Moves the loop onto the code character, so its own increment continues behind the sequence.
    i = codeAt;
    switch (code) {
      case u'%': out += u'%'; break;
      // The langinfo day constants run from Sunday, as tm_wday does, so adding the index selects
      // the name. The month constants below work the same way from January.
      case u'a': out += LocaleName(static_cast<nl_item>(ABDAY_1 + f.tm_wday)); break;
      case u'A': out += LocaleName(static_cast<nl_item>(DAY_1 + f.tm_wday)); break;
      case u'b': out += LocaleName(static_cast<nl_item>(ABMON_1 + f.tm_mon)); break;
      case u'B': out += LocaleName(static_cast<nl_item>(MON_1 + f.tm_mon)); break;
      case u'c': FormatFields(flag ? kLongDateTime : kShortDateTime, f, out); break;
      case u'x': FormatFields(flag ? kLongDate : kShortDate, f, out); break;
      case u'X': FormatFields(kTime, f, out); break;
      case u'd': AppendNumber(out, f.tm_mday, 2, flag); break;
      case u'H': AppendNumber(out, f.tm_hour, 2, flag); break;
      case u'I': AppendNumber(out, hour12, 2, flag); break;
      case u'j': AppendNumber(out, f.tm_yday + 1, 3, flag); break;
      case u'm': AppendNumber(out, f.tm_mon + 1, 2, flag); break;
      case u'M': AppendNumber(out, f.tm_min, 2, flag); break;
      case u'S': AppendNumber(out, f.tm_sec, 2, flag); break;
      // Weeks start on Sunday, and days before the first Sunday are week 0. If 1 January is a
      // Sunday this gives (0 + 7 - 0) / 7 = 1; if it is a Wednesday, (0 + 7 - 3) / 7 = 0.
      case u'U': AppendNumber(out, (f.tm_yday + 7 - f.tm_wday) / 7, 2, flag); break;
      // The same with weeks from Monday: (tm_wday + 6) % 7 turns Monday into 0 and Sunday into 6.
      // A Sunday 1 January gives (0 + 7 - 6) / 7 = 0.
      case u'W': AppendNumber(out, (f.tm_yday + 7 - (f.tm_wday + 6) % 7) / 7, 2, flag); break;
      case u'w': AppendNumber(out, f.tm_wday, 1, flag); break;
      // tm_year counts from 1900 and is negative before it: for 1601 it is -299, which gives 1601
      // % 100 = 1, shown as 01.
      case u'y': AppendNumber(out, (static_cast<int64_t>(f.tm_year) + 1900) % 100, 2, flag); break;
      case u'Y': AppendNumber(out, static_cast<int64_t>(f.tm_year) + 1900, 1, flag); break;
      case u'p':
        if (flag) {
          out += pm ? u"pm" : u"am";
        } else {
          out += LocaleName(pm ? PM_STR : AM_STR);
        }
        break;
      case u'P':
        if (flag) {
          out += pm ? u'p' : u'a';
        } else {
          out += pm ? u'P' : u'A';
        }
        break;
      case u'z': out += u"+0000"; break;  // the fields are already in the zone they are shown in
      case u'Z': out += u"GMT"; break;
      default:  // not a code of the run-time: the sequence is text
        // Copies the sequence from its percent sign: two units for a form like %k, three for %#k.
        out += pattern.substr(codeAt - (flag ? 2 : 1), flag ? 3 : 2);
        break;
    }
  }
}

// Seconds since 1970 (rounded down) of a tick count; false beyond what the calendar conversions cover.
bool TicksToTimeT(uint64_t ticks, int64_t* seconds) {
  // Larger counts would turn negative in the signed arithmetic below.
  if (ticks > static_cast<uint64_t>(INT64_MAX)) return false;
  int64_t since = static_cast<int64_t>(ticks) - static_cast<int64_t>(CQZDateTime::kTicksTo1970);
  int64_t s = since / static_cast<int64_t>(CQZDateTime::kTicksPerSecond);
  // Division rounds toward zero, so times before 1970 need one second less: one tick before 1970
  // gives 0 with a negative remainder, corrected to -1.
  if (since % static_cast<int64_t>(CQZDateTime::kTicksPerSecond) < 0) --s;
  *seconds = s;
  return true;
}

int32_t TextField(std::u16string_view text, size_t pos, size_t len) {
  std::u16string part(text.substr(pos, len));
  return qz::WToI(part.c_str());
}

SYSTEMTIME ZeroSystemTime() { return SYSTEMTIME{}; }

}  // namespace

CQZDateTime::CQZDateTime() : ticks_(qz::WallTicks()) {}

// An invalid SYSTEMTIME does not throw; the value stays at tick 0, the start of 1601.
CQZDateTime::CQZDateTime(const SYSTEMTIME& st) : ticks_(0) {
  FILETIME ft;
  if (SystemTimeToFileTime(&st, &ft)) ticks_ = FileTimeTicks(ft);
}

CQZDateTime::CQZDateTime(DATE date) : ticks_(0) { SetVariantTime(date); }

CQZDateTime::CQZDateTime(std::u16string_view text) : ticks_(0) {
  // Expects the layout of FormatNarrow, MM/DD/YYYY HH:MM:SS.mmm. The milliseconds begin at
  // position 20, and substr accepts that position only if the text has at least 20 characters. The
  // separators are skipped without a check.
  if (text.size() < 20) throw std::out_of_range("date-time text shorter than 20 characters");
  SYSTEMTIME st{};
  st.wMonth = static_cast<WORD>(TextField(text, 0, 2));
  st.wDay = static_cast<WORD>(TextField(text, 3, 2));
  st.wYear = static_cast<WORD>(TextField(text, 6, 4));
  st.wHour = static_cast<WORD>(TextField(text, 11, 2));
  st.wMinute = static_cast<WORD>(TextField(text, 14, 2));
  st.wSecond = static_cast<WORD>(TextField(text, 17, 2));
  st.wMilliseconds = static_cast<WORD>(TextField(text, 20, 3));
  FILETIME ft;
  // Unlike the SYSTEMTIME constructor, this one throws for an impossible date such as month 13.
  if (!SystemTimeToFileTime(&st, &ft)) throw std::out_of_range("date-time text names no valid time");
  ticks_ = FileTimeTicks(ft);
}

CQZDateTime::CQZDateTime(std::string_view text) : CQZDateTime(std::u16string_view(qz::ToUtf16(text))) {}

CQZDateTime CQZDateTime::FromTimeT(int64_t seconds) {
  // Negative seconds wrap around in the unsigned product and the addition wraps them back, so -1
  // gives the second before 1970. The result must not fall before 1601.
  return FromTicks(static_cast<uint64_t>(seconds) * kTicksPerSecond + kTicksTo1970);
}

// Counts from tick 0 in 1601, not from 1970 as FromTimeT does.
CQZDateTime CQZDateTime::FromMilliseconds(uint64_t milliseconds) { return FromTicks(milliseconds * kTicksPerMillisecond); }

CQZDateTime CQZDateTime::FromTicks(uint64_t ticks) {
  CQZDateTime v;
  v.ticks_ = ticks;
  return v;
}

bool CQZDateTime::SetVariantTime(DATE date) {
  FILETIME ft;
  // On failure the old value is kept.
  if (!qz::DateToFileTime(date, &ft)) return false;
  ticks_ = FileTimeTicks(ft);
  return true;
}

int64_t CQZDateTime::DiffMilliseconds(const CQZDateTime& other) const {
  // The smaller count is always subtracted from the larger, since an unsigned difference cannot be
  // negative. Parts of a millisecond are cut off: 1.9 ms gives 1, or -1 when other is later.
  if (other.ticks_ >= ticks_) return -static_cast<int64_t>((other.ticks_ - ticks_) / kTicksPerMillisecond);
  return static_cast<int64_t>((ticks_ - other.ticks_) / kTicksPerMillisecond);
}

// Counts the midnights between the two times, not spans of 24 hours: 23:59 to 00:01 the next day
// is 1. It is negative when second lies on an earlier day.
int64_t CQZDateTime::DayDifference(const FILETIME& first, const FILETIME& second) {
  return static_cast<int64_t>(FileTimeTicks(second) / kTicksPerDay) -
         static_cast<int64_t>(FileTimeTicks(first) / kTicksPerDay);
}

int64_t CQZDateTime::DayDifference(const FILETIME& first, const FILETIME& second, uint64_t offsetTicks) {
  const uint64_t day = FileTimeTicks(first) / kTicksPerDay;
  // Moves the day boundary by the offset. With two hours, 10:00 and 01:00 the next day shift to
  // 08:00 and 23:00 of the first day, so the result is 0 instead of 1. If first itself shifts into
  // the day before, the plain difference applies.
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
  return UTCToLocalFileTime(GetValue(), &local) ? CQZDateTime(local).GetSystemTime() : ZeroSystemTime();
}

CQZDateTime CQZDateTime::ToLocal() const {
  FILETIME local;
  // A failed conversion returns the value unshifted, whereas GetLocalSystemTime returns all zeros.
  return UTCToLocalFileTime(GetValue(), &local) ? CQZDateTime(local) : *this;
}

DATE CQZDateTime::GetVariantTime() const {
  SYSTEMTIME st = GetSystemTime();
  DATE date = 0;
  // The 0 returned on failure is also a valid DATE, 30 December 1899, so callers cannot tell the
  // two apart.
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
  // Writes the layout the text constructor reads. Seven 16-bit fields and six separators take at
  // most 41 characters, so the buffer suffices.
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

std::u16string CQZDateTime::FormatPattern(std::u16string_view pattern, uint64_t ticks) const {
  int64_t seconds;
  if (!TicksToTimeT(ticks, &seconds)) return std::u16string();
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  // The ticks are already in the zone to be shown, so gmtime_r is used because it adds no offset
  // of its own.
  if (!gmtime_r(&t, &fields)) return std::u16string();
  std::u16string result;
  FormatFields(pattern, fields, result);
  // A result of 2047 units passes; a longer one is returned as empty, not cut short.
  if (result.size() >= kPatternUnits) return std::u16string();
  return result;
}
