// The syslog copy of each event-log record.
#include "syslogmirror.h"

#include "base/utf.h"
#include "eventlog/eventlog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace qz::eventlog {
namespace {

constexpr size_t kDataBytesShown = 64;

// Replaces control characters with spaces, so a record never spans lines of the system log.
std::string OneLine(const std::u16string& text) {
  std::string s = ToUtf8(text);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return s;
}

}  // namespace

int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_WARNING;
    case EVENTLOG_AUDIT_SUCCESS:
      return LOG_NOTICE;
    default:
      return LOG_INFO;
  }
}

std::string SyslogLine(const EventRecord& record) {
  const char* type = EventTypeName(record.type);
  char head[96];
  std::snprintf(head, sizeof head, " %s event 0x%08X category %u", type ? type : "unknown",
                static_cast<unsigned>(record.event_id), static_cast<unsigned>(record.category));
  std::string line = OneLine(record.source) + head;
  for (size_t i = 0; i < record.strings.size(); ++i) {
    line += i == 0 ? ": " : " | ";
    line += OneLine(record.strings[i]);
  }
  if (!record.data.empty()) {
    line += " data";
    for (size_t i = 0; i < record.data.size() && i < kDataBytesShown; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", record.data[i]);
      line += hex;
    }
    if (record.data.size() > kDataBytesShown) line += " ...";
  }
  return line;
}

void MirrorToSyslog(const EventRecord& record) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog(nullptr, LOG_PID, LOG_DAEMON); });
  const std::string line = SyslogLine(record);
  ::syslog(SyslogPriority(record.type), "%s", line.c_str());  // the text is data, never a format
}

}  // namespace qz::eventlog
