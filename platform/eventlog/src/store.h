// The event log's SQLite store: the file, its schema, appending a record and reading records back.
//
// Schema (application_id 'QZEL', user_version 1):
//   records(record_number INTEGER PRIMARY KEY AUTOINCREMENT, time_generated INTEGER -- UTC FILETIME ticks,
//           source TEXT, event_type INTEGER, category INTEGER, event_id INTEGER -- 0..4294967295,
//           data BLOB)
//   strings(record_number, position -- from 0, text TEXT), one row per insertion string
//   operator_records(record_number INTEGER PRIMARY KEY, account TEXT, bytes INTEGER), one row per record written
//           for an operator: its account and what its texts and data take (the operators' share counts them);
//           made with the first of them (a release without it reads and writes the file as before)
//   operator_total(id INTEGER PRIMARY KEY -- 1, bytes INTEGER, first INTEGER, last INTEGER), one row: what the
//           operators' rows hold and the first and last record numbers it counted (0: none), kept by the writers
//           with the rows; made with them, or by the first operator's record of a log that has the rows without
//           it, which counts the rows once (as for a total that no longer matches their first and last numbers)
// Texts are stored as UTF-8 (an unpaired surrogate in a wide string becomes U+FFFD).
#pragma once

#include "base/types.h"
#include "eventlog/reader.h"

#include <string>

namespace qz::eventlog {

// Opens the process's connection to the log file when it is not open yet (creating the file, 0660 of the
// site-account group, and its store directory when missing; see sqlitestore/sqlitestore.h). Root and the site's
// accounts write the log: a process of any other account opens nothing, and its records go to the system log
// only (every record is copied there). ERROR_SUCCESS or a Win32 error; *detail says why.
DWORD OpenStore(std::string* detail = nullptr);

// Appends one record (its record_number is ignored) in one transaction, waiting for writers of other
// processes up to the busy time-out, and deletes the oldest records in the same transaction while the log is
// over its bound. ERROR_SUCCESS with *number set, or a Win32 error.
DWORD AppendRecord(const EventRecord& record, uint64_t* number);
// Appends the records in order in one transaction, as AppendRecord appends one: all of them or none.
// ERROR_SUCCESS with *last set to the last one's number (nothing written for none), or a Win32 error.
DWORD AppendRecords(const EventRecord* records, size_t count, uint64_t* last);

// The bound of the log: MaxSize (REG_DWORD, bytes) under HKEY_LOCAL_MACHINE\<kLogSettingsKey>; the default
// when it is missing, not a DWORD or 0; never below kMinMaxLogBytes. A writer reads it again every minute.
inline constexpr char16_t kLogSettingsKey[] = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr uint64_t kDefaultMaxLogBytes = 20u << 20;
inline constexpr uint64_t kMinMaxLogBytes = 64u << 10;
uint64_t MaxLogBytes();

// What operators' records take of the log together at most (bytes of their texts and data): an eighth of the
// bound. The rest is the site's: however many records operators log, the site's stay.
inline uint64_t OperatorShare(uint64_t bound) { return bound / 8; }

// Writes the record that counts the operators' records this process refused since its last such record, when
// there are any (see ReportEventsW). ERROR_SUCCESS or a Win32 error.
DWORD ReportDroppedOperatorRecords();

// Reads records from the file at `path` without creating it (see ReadEventRecords).
DWORD ReadRecords(const std::string& path, const EventQuery& query, std::vector<EventRecord>* records,
                  std::string* detail);

}  // namespace qz::eventlog
