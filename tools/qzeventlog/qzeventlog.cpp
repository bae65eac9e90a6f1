// qzeventlog, the operator's view of the site's event log: lists the records that match the options, oldest
// first.
//
//   qzeventlog [--source NAME] [--type TYPE[,TYPE...]] [--since TIME] [--until TIME]
//
// Each record prints as a head line, then one line per insertion string and a line for its binary data:
//
//   #12 2026-03-01 12:00:00.000 error source=QZLogger category=1 event=0xC0001000
//     [1] 03/01/2026 13:00:00.000
//     [2] \r\n  QZCommon.QZLogger : Start : coqzlogger.cpp(120) : Check Status ...
//     data 05 40 00 80
//
// Times are UTC. In strings a line break, tab or backslash prints as \r, \n, \t or \\ and any other control
// character as \xNN, so each string stays on its line.
//
// Exit status: 0 on success (also when nothing matches), 1 when the log cannot be read, 2 for bad usage.
#include "base/hresult.h"
#include "base/types.h"
#include "base/utf.h"
#include "eventlog/reader.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerDay = 864000000000ull;
constexpr int64_t kDaysFrom1601To1970 = 134774;

constexpr const char* kHelp =
    "usage: qzeventlog [--source NAME] [--type TYPE[,TYPE...]] [--since TIME] [--until TIME]\n"
    "\n"
    "Lists the records of the site's event log ($QZ_STATE_DIR/eventlog.db), oldest first.\n"
    "\n"
    "  --source NAME   only records of this source (ASCII case does not matter)\n"
    "  --type TYPES    only records of these types, separated by commas: error, warning, information,\n"
    "                  success, audit-success, audit-failure\n"
    "  --since TIME    only records written at or after TIME\n"
    "  --until TIME    only records written before TIME\n"
    "  --help          shows this text\n"
    "\n"
    "TIME is UTC: YYYY-MM-DD, YYYY-MM-DD HH:MM, YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM:SS.mmm (a T may\n"
    "stand for the space). Each record prints as '#number time type source=... category=... event=0x...',\n"
    "then its insertion strings ('[n] text', line breaks shown as \\r and \\n) and its data in hex.\n"
    "\n"
    "Exit status: 0 on success, 1 when the log cannot be read, 2 for bad usage.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "qzeventlog: %s\n", problem.c_str());
  std::fputs("usage: qzeventlog [--source NAME] [--type TYPE[,TYPE...]] [--since TIME] [--until TIME] (--help)\n",
             stderr);
  return 2;
}

// A valid date of the proleptic Gregorian calendar.
bool ValidDate(unsigned y, unsigned m, unsigned d) {
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(y)}, std::chrono::month{m},
                                         std::chrono::day{d}};
  return date.ok();
}

// Reads exactly `width` digits at text[pos].
bool Digits(std::string_view text, size_t pos, size_t width, unsigned* value) {
  if (pos + width > text.size()) return false;
  *value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// A UTC time text (see the help) as FILETIME ticks.
std::optional<uint64_t> ParseTime(std::string_view text) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (!Digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
      text[7] != '-' || !Digits(text, 8, 2, &day))
    return std::nullopt;
  if (year < 1601 || month > 12 || day > 31 || !ValidDate(year, month, day)) return std::nullopt;
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
        !Digits(text, 14, 2, &minute))
      return std::nullopt;
    if (text.size() > 16 && (text[16] != ':' || !Digits(text, 17, 2, &second))) return std::nullopt;
    if (text.size() > 19 && (text[19] != '.' || text.size() != 23 || !Digits(text, 20, 3, &ms))) return std::nullopt;
    if (text.size() != 16 && text.size() != 19 && text.size() != 23) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  const std::chrono::sys_days date{std::chrono::year{static_cast<int>(year)} / std::chrono::month{month} /
                                   std::chrono::day{day}};
  const int64_t days = date.time_since_epoch().count() + kDaysFrom1601To1970;
  return static_cast<uint64_t>(days) * kTicksPerDay +
         ((hour * 60ull + minute) * 60ull + second) * 1000ull * kTicksPerMillisecond + ms * kTicksPerMillisecond;
}

std::string FormatTime(uint64_t ticks) {
  const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay) - kDaysFrom1601To1970;
  const uint64_t ms_of_day = (ticks % kTicksPerDay) / kTicksPerMillisecond;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<unsigned>(ms_of_day / 3600000), static_cast<unsigned>(ms_of_day / 60000 % 60),
                static_cast<unsigned>(ms_of_day / 1000 % 60), static_cast<unsigned>(ms_of_day % 1000));
  return text;
}

std::string Escape(const std::u16string& text) {
  std::string out;
  for (char c : qz::ToUtf8(text)) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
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

void Print(const qz::eventlog::EventRecord& r) {
  const char* type = qz::eventlog::EventTypeName(r.type);
  std::string line = "#" + std::to_string(r.record_number) + " " + FormatTime(r.time) + " " +
                     (type ? type : "type-" + std::to_string(r.type)) + " source=" + Escape(r.source) +
                     " category=" + std::to_string(r.category);
  char id[24];
  std::snprintf(id, sizeof id, " event=0x%08X\n", static_cast<unsigned>(r.event_id));
  line += id;
  for (size_t i = 0; i < r.strings.size(); ++i) line += "  [" + std::to_string(i + 1) + "] " + Escape(r.strings[i]) + "\n";
  if (!r.data.empty()) {
    line += "  data";
    for (BYTE b : r.data) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", b);
      line += hex;
    }
    line += "\n";
  }
  std::fputs(line.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qz::eventlog::EventQuery query;
  for (int i = 1; i < argc; ++i) {
    const std::string_view opt = argv[i];
    if (opt == "--help" || opt == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (opt != "--source" && opt != "--type" && opt != "--since" && opt != "--until")
      return Usage("unknown option '" + std::string(opt) + "'");
    if (i + 1 >= argc) return Usage(std::string(opt) + " needs a value");
    const std::string value = argv[++i];
    if (opt == "--source") {
      if (value.empty()) return Usage("--source needs a name");
      query.source = qz::ToUtf16(value);
    } else if (opt == "--type") {
      size_t start = 0;
      while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        const std::string name = value.substr(start, comma - start);
        auto type = qz::eventlog::EventTypeFromName(name);
        if (!type) return Usage("unknown event type '" + name + "'");
        query.types.push_back(*type);
        start = comma + 1;
      }
    } else {
      auto t = ParseTime(value);
      if (!t) return Usage("'" + value + "' is not a time (YYYY-MM-DD[ HH:MM[:SS[.mmm]]], UTC)");
      (opt == "--since" ? query.since : query.until) = *t;
    }
  }

  std::vector<qz::eventlog::EventRecord> records;
  std::string detail;
  DWORD rc = qz::eventlog::ReadEventRecords(query, &records, &detail);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "qzeventlog: cannot read %s: %s (error %u)\n", qz::eventlog::EventLogPath().c_str(),
                 detail.empty() ? "the log failed" : detail.c_str(), static_cast<unsigned>(rc));
    return 1;
  }
  for (const auto& r : records) Print(r);
  return 0;
}
