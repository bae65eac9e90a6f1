// Reading the site's event log (eventlog/eventlog.h): the records that match a query, oldest first, for the
// qzeventlog tool, providers and tests.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::eventlog {

// One record as it was written.
struct EventRecord {
  uint64_t record_number = 0;  // 1 for the log's first record, increasing, never reused
  uint64_t time = 0;           // when it was written: UTC, FILETIME ticks
  std::u16string source;
  WORD type = 0;               // EVENTLOG_ERROR_TYPE, ...
  WORD category = 0;
  DWORD event_id = 0;
  std::vector<std::u16string> strings;  // the insertion strings, in order
  std::vector<BYTE> data;               // the binary data
  // The account of the operator the record was written for (EVENTREPORT::lpOperatorAccount); empty for a record
  // of the site's own.
  std::u16string account;
};

// Which records to read; an unset field matches every record.
struct EventQuery {
  std::optional<std::u16string> source;  // the source name, compared without regard to ASCII case
  std::vector<WORD> types;               // any of these types (empty: every type)
  std::optional<uint64_t> since;         // written at or after this time (UTC, FILETIME ticks)
  std::optional<uint64_t> until;         // written before this time
  std::optional<uint64_t> after;         // numbered after this record (for following the log)
};

// The log file this process writes and reads: $QZ_STATE_DIR/store/eventlog.db, or
// /var/lib/ventry/store/eventlog.db when the variable is unset or empty. The site's accounts read it; every other
// account reads the copy they publish beside it (at most a second old).
std::string EventLogPath();

// Appends the records matching the query to *records, in record order. A log that does not exist yet has
// no records. Returns ERROR_SUCCESS, or a Win32 error (ERROR_BADDB for a file that is not an event log,
// ERROR_ACCESS_DENIED, ...) with *records unchanged; *detail (when given) then says what went wrong.
DWORD ReadEventRecords(const EventQuery& query, std::vector<EventRecord>* records, std::string* detail = nullptr);

// The name of an event type as the tool prints and reads it: "success", "error", "warning", "information",
// "audit-success", "audit-failure"; null for any other value.
const char* EventTypeName(WORD type);
// The type of a name above (exact, lower case); nullopt for anything else.
std::optional<WORD> EventTypeFromName(std::string_view name);

}  // namespace qz::eventlog
