// The rotation's query window and call texts.
#include "gridrotation.h"

#include "com/wstring.h"
#include "framework/qzdatetime.h"
#include "gridtime.h"

namespace qz::grid {

namespace {
constexpr int64_t kTicksPerMinute = 600000000;
constexpr int64_t kTicksPerMs = 10000;
}  // namespace

FILETIME HeaderSlotStart(const FILETIME& time, LONG minutesPerSlot, LONG advanceMinutes, LONG slots) {
  const int64_t t = static_cast<int64_t>(Ticks(time));
  const int64_t minute = (t / kTicksPerMinute) % 60;
  const int64_t m = minutesPerSlot, a = advanceMinutes;
  const int64_t count = 60 / m;
  // Minutes in the last advanceMinutes of the hour match no slot in the loop and keep slot =
  // count, the first slot of the next hour. With 30-minute slots and an advance of 2, minutes 0 to
  // 27 give slot 0, 28 to 57 give slot 1, and minute 58 gives 2, a start 2 minutes ahead.
  int64_t slot = count;
  for (int64_t b = 0; b < count; ++b) {
    if (minute >= b * m - a && minute < (b + 1) * m - a) {
      slot = b;
      break;
    }
  }
  int64_t start = t + (slot * m - minute) * kTicksPerMinute + static_cast<int64_t>(slots) * m * kTicksPerMinute;
  start -= start % (1000 * kTicksPerMs);  // milliseconds and below go; seconds stay for the caller
  return FromTicks(start < 0 ? 0 : static_cast<uint64_t>(start));
}

QueryWindow QueryTimes(const FILETIME& reference, LONG minutesPerSlot, LONG advanceMinutes, LONG timeslots) {
  const FILETIME slot = HeaderSlotStart(reference, minutesPerSlot, advanceMinutes, 0);
  const int64_t t = static_cast<int64_t>(Ticks(slot));
  // HeaderSlotStart leaves the seconds in, so they are cut here: a reference of 10:28:45 with
  // those slots gives a slot start of 10:30:45 and a window from 10:30:00.
  const int64_t begin = t - t % kTicksPerMinute;
  const int64_t end = begin + static_cast<int64_t>(timeslots) * minutesPerSlot * kTicksPerMinute;
  return {FromTicks(static_cast<uint64_t>(begin)), FromTicks(static_cast<uint64_t>(end))};
}

std::u16string WindowText(const FILETIME& time) { return CQZDateTime(time).FormatUTC(u"%m/%d/%Y %H:%M"); }

std::u16string RotationQuery(int attempt, bool backupProcedure, const QueryWindow& window, LONG actId, bool reset) {
  const std::u16string head = std::u16string(attempt == 3 ? u"usp_scroll_backup" : u"usp_scroll_schedule") + u" '" +
                              WindowText(window.begin) + u"', '" + WindowText(window.end) + u"', ";
  const std::u16string flag = reset ? u"1" : u"0";
  // The act id goes out only in attempt 1 with the backup procedure, the reset flag only in
  // attempts 1 and 2 with it; every other text ends in a plain 0.
  if (backupProcedure && attempt == 1) return head + u"'" + IToW(actId) + u"', " + flag;
  if (backupProcedure && attempt == 2) return head + flag;
  return head + u"0";
}

}  // namespace qz::grid
