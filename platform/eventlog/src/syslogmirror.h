// The syslog copy of each event-log record: its priority and its one-line text.
#pragma once

#include "base/types.h"
#include "eventlog/reader.h"

#include <string>

namespace qz::eventlog {

// The syslog priority of an event type: error LOG_ERR, warning and audit failure LOG_WARNING, audit
// success LOG_NOTICE, information and success LOG_INFO.
int SyslogPriority(WORD type);

// The line written for a record: "<source> <type> event 0x<id, 8 hex digits> category <n>", then
// ": " and the insertion strings joined by " | ", then " data <hex bytes>" when it has data (at most 64
// bytes, then "..."). Control characters (line breaks included) become spaces, so one record is one line.
std::string SyslogLine(const EventRecord& record);

// Writes the line to syslog (facility daemon, the process id in each line).
void MirrorToSyslog(const EventRecord& record);

}  // namespace qz::eventlog
