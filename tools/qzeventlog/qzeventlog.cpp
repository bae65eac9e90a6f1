// qzeventlog, the operator's view of the site's event log: lists the records that match the options, oldest
// first, one record per line (see kHelp), and with -f follows the log as records are written.
//
// Exit status: 0 on success (also when nothing matches), 1 when the log does not exist or cannot be read,
// 2 for bad usage.
#include "base/clock.h"
#include "base/hresult.h"
#include "base/refusal.h"
#include "base/types.h"
#include "base/utf.h"
#include "com/timeconv.h"
#include "eventlog/reader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The command line fills an EventQuery and a few print flags, then the log is read in one batch,
// cut to the newest N and printed. With -f the same query is repeated, its after field moved on to
// the last record number seen. Print turns a record into text: it tells logger records from others
// by the shape of their strings, picks the text to show and escapes it. Times are FILETIME ticks
// (100 ns units since 1601, UTC) everywhere inside; only ParseTime and FormatTime deal in local
// time.
constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerDay = 864000000000ull;
// 369 years of 365 days plus 89 leap days: 92 years divisible by four, less 1700, 1800 and 1900.
constexpr int64_t kDaysFrom1601To1970 = 134774;

// 11644473600. Signed, because ParseTime negates it and compares it with Unix seconds, which are
// negative before 1970.
constexpr int64_t kSecondsFrom1601To1970 = kDaysFrom1601To1970 * 86400;
// Must stay below 1000: the follow loop puts it into the nanosecond field of a timespec alone.
constexpr int kFollowIntervalMs = 250;

constexpr const char* kUsage =
    "usage: qzeventlog [--source NAME] [--type TYPE[,TYPE...]] [--since TIME] [--until TIME] [-n N] [-f]\n"
    "                  [--data] [-v]\n";

constexpr const char* kHelp =
    "\n"
    "Lists the records of the site's event log ($QZ_STATE_DIR/store/eventlog.db), oldest first, one per line:\n"
    "\n"
    "  2026-03-01 13:00:00.000 Catchbay error event=0xC0001000 category=1: Opening socket (239.1.1.1, 5000)\n"
    "\n"
    "the time it was written (local time), its source, type, event id and category, and its text: for a\n"
    "record of the site's logger the last text of its method chain with the item's parameters in\n"
    "parentheses, for any other record its strings separated by ' | ' (a line break or tab inside one\n"
    "shows as \\r, \\n or \\t, another control character as \\xNN; a backslash shows as it is, as on the\n"
    "live monitor). A record without a text of its own shows the name the system gives its event id\n"
    "instead (\"Thread Ended\"; several names, when components share the id, are separated by ' / ').\n"
    "\n"
    "  --source NAME   only records of this source (ASCII case does not matter)\n"
    "  --type TYPES    only records of these types, separated by commas: error, warning, information,\n"
    "                  success, audit-success, audit-failure\n"
    "  --since TIME    only records written at or after TIME\n"
    "  --until TIME    only records written before TIME\n"
    "  -n N            only the newest N of the records that match\n"
    "  -f              after them, prints every matching record as it is written, until interrupted\n"
    "  --data          adds each record's binary data in hex (data: 05 40 00 80)\n"
    "  -v              after each logger record's line, its whole method chain, one context a line\n"
    "                  (class : method : file(line) : text), its parameters and its versions, indented\n"
    "  --help, -h      shows this text\n"
    "  --version       shows the program's version\n"
    "Options that take a value may also be written --source=NAME.\n"
    "\n"
    "TIME is local time: YYYY-MM-DD, YYYY-MM-DD HH:MM, YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM:SS.mmm\n"
    "(a T may stand for the space); followed by Z or ' UTC' it is UTC.\n"
    "\n"
    "Exit status: 0 on success (also when nothing matches), 1 when the log does not exist or cannot be\n"
    "read, 2 for bad usage.\n";

// Returns the exit status, so main can leave with "return Usage(...)". The text goes to stderr,
// which keeps stdout for records.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "qzeventlog: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// A valid date of the proleptic Gregorian calendar.
bool ValidDate(unsigned y, unsigned m, unsigned d) {
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(y)}, std::chrono::month{m},
                                         std::chrono::day{d}};
  return date.ok();
}

// Reads exactly `width` digits at text[pos].
bool Digits(std::string_view text, size_t pos, size_t width, unsigned* value) {
  // Checked before any character is read, so callers may pass a position past the end. A failure
  // further on leaves *value partly built; callers drop it.
  if (pos + width > text.size()) return false;
  *value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// A time text (see the help) as FILETIME ticks: UTC with a "Z" or " UTC" suffix, else local time.
std::optional<uint64_t> ParseTime(std::string_view text) {
  bool utc = false;
  // The suffix is cut off first, so the length checks below see only the date and time. A blank
  // before the Z stays: "2026-03-01 Z" leaves 11 characters and is refused as an incomplete time.
  if (text.size() > 1 && (text.back() == 'Z' || text.back() == 'z')) {
    utc = true;
    text.remove_suffix(1);
  } else if (text.size() > 4 && strncasecmp(text.data() + text.size() - 4, " UTC", 4) == 0) {
    utc = true;
    text.remove_suffix(4);
  }
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // The order matters: text[4] and text[7] are read only once the length is known to be at least
  // 10.
  if (!Digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
      text[7] != '-' || !Digits(text, 8, 2, &day))
    return std::nullopt;
  // FILETIME starts in 1601, so an earlier year has no tick value.
  if (year < 1601 || month > 12 || day > 31 || !ValidDate(year, month, day)) return std::nullopt;
  if (text.size() > 10) {
    // Ten characters are a bare date and mean 00:00:00. Anything longer needs at least hours and
    // minutes, so "2026-03-01 13" is refused; 19 characters add seconds and 23 add milliseconds.
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
        !Digits(text, 14, 2, &minute))
      return std::nullopt;
    if (text.size() > 16 && (text[16] != ':' || !Digits(text, 17, 2, &second))) return std::nullopt;
    if (text.size() > 19 && (text[19] != '.' || text.size() != 23 || !Digits(text, 20, 3, &ms))) return std::nullopt;
    if (text.size() != 16 && text.size() != 19 && text.size() != 23) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  int64_t seconds = 0;
  if (utc) {
    // Days since 1970, negative before it. 1970-01-02 01:00 UTC gives 1 * 86400 + 3600 = 90000
    // seconds.
    const std::chrono::sys_days date{std::chrono::year{static_cast<int>(year)} / std::chrono::month{month} /
                                     std::chrono::day{day}};
    seconds = date.time_since_epoch().count() * 86400ll + (hour * 60ll + minute) * 60ll + second;
  } else {
    // mktime counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2. It
    // reads the fields in the process's time zone.
    std::tm local{};
    local.tm_year = static_cast<int>(year) - 1900;
    local.tm_mon = static_cast<int>(month) - 1;
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = static_cast<int>(hour);
    local.tm_min = static_cast<int>(minute);
    local.tm_sec = static_cast<int>(second);
    local.tm_isdst = -1;  // whatever the zone's rules say for that date
    seconds = static_cast<int64_t>(std::mktime(&local));
  }
  // Local midnight of 1601-01-01 in a zone east of Greenwich falls in 1600 UTC. Without this check
  // the sum below would be negative and wrap to a huge unsigned value.
  if (seconds < -kSecondsFrom1601To1970) return std::nullopt;
  // Both parts are brought to ticks: 1970-01-01 00:00:00.500 UTC is 116444736000000000 + 5000000.
  return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * 1000ull * kTicksPerMillisecond +
         ms * kTicksPerMillisecond;
}

// FILETIME ticks as local time, in the zone the site's services show: the one TZ names, followed as a time-zone
// request replaces or rewrites its file (com/timeconv.h), so a long -f shows the new zone from its next record.
std::string FormatTime(uint64_t ticks) {
  const FILETIME utc = qz::TicksToFileTime(ticks);
  FILETIME local_time{};
  SYSTEMTIME local{};
  // A time that cannot be converted is shown as its raw ticks in hex, so the record still gets its
  // line.
  if (!FileTimeToLocalFileTime(&utc, &local_time) || !FileTimeToSystemTime(&local_time, &local)) {
    char text[32];
    std::snprintf(text, sizeof text, "(time 0x%016llX)", static_cast<unsigned long long>(ticks));
    return text;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", local.wYear, local.wMonth, local.wDay,
                local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
  return text;
}

// The names of the system's message codes (the components' declarations), sorted by code.
struct MessageName {
  uint32_t code;
  const char* text;
};
constexpr MessageName kMessageNames[] = {
#include "messagenames.inc"
};

// The name of a record's message code, or null when the system gives it none.
const char* MessageText(uint32_t code) {
  const auto* end = std::end(kMessageNames);
  // The binary search needs the table in ascending order of code; an entry out of place could be
  // missed. It lands on the first code not below the one sought, hence the equality test after it.
  const auto* it = std::lower_bound(std::begin(kMessageNames), end, code,
                                    [](const MessageName& n, uint32_t c) { return n.code < c; });
  return it != end && it->code == code ? it->text : nullptr;
}

// A text on one line: line breaks, tabs and other control characters as escapes; everything else, a
// backslash too (paths and registry keys read as the live monitor shows them), as it is.
std::string Escape(const std::u16string& text) {
  std::string out;
  // Working on UTF-8 bytes is enough: each byte of a multi-byte character is 0x80 or above, so
  // none matches a case here.
  for (char c : qz::ToUtf8(text)) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, a byte such as 0xC3 is negative and would pass for a control
        // character without the cast.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// A record the site's logger wrote: its strings are the item's time as text, its method chain (one line per
// context, each line led by a line break and two blanks, the product and file versions last) and then the
// values of its parameters.
struct LoggerRecord {
  std::vector<std::u16string> chain;     // "class : method : file(line) : text", the failing method first
  std::vector<std::u16string> versions;  // "Product: 1.0.0.0", "File: 1.0.0.0"
  std::vector<std::u16string> params;
};

std::optional<LoggerRecord> AsLoggerRecord(const qz::eventlog::EventRecord& r) {
  static constexpr std::u16string_view kLineStart = u"\r\n  ";
  // The size is tested first because strings[1] need not exist. strings[0], the time as text, is
  // not kept; Print shows the record's own time.
  if (r.strings.size() < 2 || !std::u16string_view(r.strings[1]).starts_with(kLineStart)) return std::nullopt;
  LoggerRecord record;
  std::u16string_view rest(r.strings[1]);
  while (rest.starts_with(kLineStart)) {
    rest.remove_prefix(kLineStart.size());
    const size_t next = rest.find(kLineStart);
    const std::u16string_view line = rest.substr(0, next);
    const bool version = line.starts_with(u"Product: ") || line.starts_with(u"File: ");
    (version ? record.versions : record.chain).emplace_back(line);
    // The remainder begins with the next line start again, as the loop condition needs; after the
    // last line it is empty and the loop ends.
    rest = next == std::u16string_view::npos ? std::u16string_view() : rest.substr(next);
  }
  // Two strings are certain here; with exactly two the range is empty and there are no parameters.
  record.params.assign(r.strings.begin() + 2, r.strings.end());
  return record;
}

// The text of a chain line: what follows its class, method and place.
std::u16string_view ChainText(std::u16string_view line) {
  // Only the first three separators are cut, so a text may hold its own: "A : f : a.cpp(3) : port
  // : 5000" yields "port : 5000". A line with fewer yields what follows its last one. The result
  // points into the caller's string.
  for (int field = 0; field < 3; ++field) {
    const size_t cut = line.find(u" : ");
    if (cut == std::u16string_view::npos) return line;
    line.remove_prefix(cut + 3);
  }
  return line;
}

void Print(const qz::eventlog::EventRecord& r, bool with_data, bool verbose) {
  const char* type = qz::eventlog::EventTypeName(r.type);
  std::string line = FormatTime(r.time) + " " + Escape(r.source) + " " +
                     (type ? type : "type-" + std::to_string(r.type));
  char id[64];
  std::snprintf(id, sizeof id, " event=0x%08X category=%u", static_cast<unsigned>(r.event_id),
                static_cast<unsigned>(r.category));
  line += id;
  const std::optional<LoggerRecord> logged = AsLoggerRecord(r);
  // Kept apart from line because the binary data, added later, still belongs on the record's first
  // line, ahead of these indented ones.
  std::string detail;
  // A record with no text of its own reads by its message's name.
  const char* name = MessageText(static_cast<uint32_t>(r.event_id));
  if (logged) {
    line += ": ";
    // The chain starts with the failing method, so its last entry is the outermost context. The
    // chain is empty when the string held only version lines.
    const std::u16string text =
        logged->chain.empty() ? std::u16string() : std::u16string(ChainText(logged->chain.back()));
    line += text.empty() && name ? std::string(name) : Escape(text);
    for (size_t i = 0; i < logged->params.size(); ++i) line += (i ? ", " : " (") + Escape(logged->params[i]);
    if (!logged->params.empty()) line += ")";
    if (verbose) {
      for (const auto& context : logged->chain) detail += "    " + Escape(context) + "\n";
      for (const auto& param : logged->params) detail += "    parameter: " + Escape(param) + "\n";
      for (const auto& version : logged->versions) detail += "    " + Escape(version) + "\n";
    }
  } else {
    // True also for a record with no strings at all. The name then replaces the strings; without a
    // name, even empty strings are printed with their separators.
    const bool blank =
        std::all_of(r.strings.begin(), r.strings.end(), [](const std::u16string& t) { return t.empty(); });
    if (blank && name) line += std::string(": ") + name;
    for (size_t i = 0; i < r.strings.size() && !(blank && name); ++i) line += (i ? " | " : ": ") + Escape(r.strings[i]);
  }
  if (with_data && !r.data.empty()) {
    line += " data:";
    for (BYTE b : r.data) {
      // Exactly a blank, two digits and the terminator.
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", b);
      line += hex;
    }
  }
  line += "\n";
  line += detail;
  std::fputs(line.c_str(), stdout);
}

bool ParseCount(const std::string& text, size_t* count) {
  // Nine digits at most keep the value within 32 bits, so stoul cannot throw; signs and blanks are
  // refused. 0 is valid.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *count = static_cast<size_t>(std::stoul(text));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qz::eventlog::EventQuery query;
  std::optional<size_t> newest;
  bool follow = false, with_data = false, verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--version") {
      std::printf("qzeventlog %s\n", QZ_VERSION_TEXT);
      return 0;
    }
    if (opt == "--help" || opt == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (opt == "-f") {
      follow = true;
      continue;
    }
    if (opt == "--data") {
      with_data = true;
      continue;
    }
    if (opt == "-v") {
      verbose = true;
      continue;
    }
    std::optional<std::string> value;
    // Only the first "=" splits, so --source=a=b asks for "a=b". The flags were compared before
    // this, so --data=x ends up as an unknown option.
    if (opt.rfind("--", 0) == 0 && opt.find('=') != std::string::npos) {
      value = opt.substr(opt.find('=') + 1);
      opt = opt.substr(0, opt.find('='));
    } else if (opt.size() > 2 && opt.rfind("-n", 0) == 0) {
      value = opt.substr(2);
      opt = "-n";
    }
    if (opt != "--source" && opt != "--type" && opt != "--since" && opt != "--until" && opt != "-n")
      return Usage("unknown option '" + std::string(argv[i]) + "'");
    if (!value) {
      if (i + 1 >= argc) return Usage(opt + " needs a value");
      // The next argument is taken whatever it looks like: "--source -f" asks for a source named
      // "-f".
      value = argv[++i];
    }
    if (opt == "--source") {
      if (value->empty()) return Usage("--source needs a name");
      query.source = qz::ToUtf16(*value);
    } else if (opt == "--type") {
      size_t start = 0;
      // With <=, an empty value or a trailing comma still yields an empty name to look up, instead
      // of being skipped. Repeated --type options add up, while for the other options the last
      // value counts.
      while (start <= value->size()) {
        size_t comma = value->find(',', start);
        if (comma == std::string::npos) comma = value->size();
        const std::string name = value->substr(start, comma - start);
        auto type = qz::eventlog::EventTypeFromName(name);
        if (!type) return Usage("unknown event type '" + name + "'");
        query.types.push_back(*type);
        start = comma + 1;
      }
    } else if (opt == "-n") {
      size_t n = 0;
      if (!ParseCount(*value, &n)) return Usage("-n needs a number of records, not '" + *value + "'");
      newest = n;
    } else {
      auto t = ParseTime(*value);
      if (!t) return Usage("'" + *value + "' is not a time (YYYY-MM-DD[ HH:MM[:SS[.mmm]]], local, or UTC with Z)");
      (opt == "--since" ? query.since : query.until) = *t;
    }
  }

  const std::string path = qz::eventlog::EventLogPath();
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    // Saved at once, since the calls below may change errno.
    const int error = errno;
    const auto barrier = error == EACCES ? qz::FindBarrier(path, R_OK) : std::nullopt;
    if (barrier) {
      std::fprintf(stderr, "qzeventlog: cannot reach the event log %s: %s\n", path.c_str(),
                   qz::BarrierText(*barrier).c_str());
    } else {
      std::fprintf(stderr, "qzeventlog: no event log at %s (%s; QZ_STATE_DIR names its directory)\n", path.c_str(),
                   std::strerror(error));
    }
    return 1;
  }
  std::vector<qz::eventlog::EventRecord> records;
  std::string detail;
  DWORD rc = qz::eventlog::ReadEventRecords(query, &records, &detail);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "qzeventlog: cannot read %s: %s (error %u)\n", path.c_str(),
                 detail.empty() ? "the log failed" : detail.c_str(), static_cast<unsigned>(rc));
    return 1;
  }
  // An N at or above the number of records skips none, which also keeps the unsigned subtraction
  // from wrapping. With 10 records, -n 3 starts at index 7; -n 0 with -f shows only what comes
  // later.
  const size_t skip = newest && *newest < records.size() ? records.size() - *newest : 0;
  for (size_t i = skip; i < records.size(); ++i) Print(records[i], with_data, verbose);
  // Into a pipe or file stdout is normally block-buffered, so without this the first listing could
  // stay unseen while following.
  std::fflush(stdout);
  if (!follow) return 0;

  // Following: what was written after the last record seen, until the operator interrupts.
  uint64_t last = records.empty() ? 0 : records.back().record_number;
  for (;;) {
    timespec interval{0, kFollowIntervalMs * 1000000L};
    nanosleep(&interval, nullptr);
    // Source, types and time bounds stay as given; only the starting point moves.
    query.after = last;
    records.clear();
    rc = qz::eventlog::ReadEventRecords(query, &records, &detail);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "qzeventlog: cannot read %s: %s (error %u)\n", path.c_str(),
                   detail.empty() ? "the log failed" : detail.c_str(), static_cast<unsigned>(rc));
      return 1;
    }
    for (const auto& r : records) Print(r, with_data, verbose);
    // An empty batch leaves last as it was, and back() needs a record. Taking the final record's
    // number relies on the batch being oldest first.
    if (!records.empty()) {
      last = records.back().record_number;
      std::fflush(stdout);
    }
  }
}
