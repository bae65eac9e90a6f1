// The event log of the site: components write records under a source name with RegisterEventSourceW,
// ReportEventW and DeregisterEventSource, as they would to the machine's event log. A record holds the
// source, the event type, a category, a 32-bit event identifier, the time it was written (UTC, from the
// process's time source), its insertion strings and its binary data.
//
// Records go to one store shared by every process of the site: the SQLite file store/eventlog.db in the state
// directory ($QZ_STATE_DIR, by default /var/lib/ventry), which every site account writes directly (0660 of the
// site-account group). Writers in several processes wait for each other; each record is written whole or not at all.
// Every record reported is also mirrored to syslog (facility daemon, the process id in the line) with a
// priority from its type, so the system log shows it even when the store cannot take it. While no log daemon
// listens on /dev/log the copies are left out (the store still has the records), and the process looks for
// one again once a second.
//
// The log is bounded, as the classic event log is by default: MaxSize (REG_DWORD, bytes; default 20 MiB, at
// least 64 KiB) under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Application. Past it
// the oldest records are overwritten: the write of a record deletes the oldest ones in the same transaction,
// so readers always see an unbroken run ending with the newest, and numbers are never reused. A writer reads
// the value again every minute; a file left larger than its bound is compacted once its records fit.
//
// There is no message file: a record carries its whole text in its insertion strings. Only the local
// machine's log exists; a server name other than none (null or empty) is refused. Records are read back
// through eventlog/reader.h and the qzeventlog tool.
#pragma once

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/types.h"
#include "kernel/handle.h"

// A security identifier; records carry no user, so only null is accepted.
using PSID = void*;

// Event types, one per record.
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Opens the log for writing under lpSourceName (any non-empty name; names compare without regard to ASCII
// case when records are read). lpUNCServerName must be null or empty (this machine). Returns a handle for
// ReportEventW, or null with the last error set: ERROR_INVALID_PARAMETER for a missing source name,
// RPC_S_SERVER_UNAVAILABLE for another machine, or the store's error when the log file cannot be opened
// (ERROR_ACCESS_DENIED, ERROR_CANTOPEN, ERROR_BADDB for a file that is not an event log).
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);

// Closes a handle of RegisterEventSourceW. FALSE with ERROR_INVALID_HANDLE for anything else (a handle
// closed already included).
BOOL DeregisterEventSource(HANDLE hEventLog);

// Writes one record: the type (one of the EVENTLOG_ values), the category, the event identifier, no user
// (lpUserSid must be null), wNumStrings insertion strings from lpStrings (none may be null) and dwDataSize
// bytes of binary data from lpRawData. TRUE when the record is in the store. FALSE with the last error:
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (bad type, a user given, missing strings or data), or the
// store's error (ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_BUSY when other writers held the log past the
// busy time-out, ...). A valid record is mirrored to syslog whether or not the store took it.
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);

// One record of ReportEventsW: what ReportEventW takes for it (records carry no user), and the operator it is
// written for, if any.
struct EVENTREPORT {
  WORD wType;
  WORD wCategory;
  DWORD dwEventID;
  WORD wNumStrings;
  LPCWSTR* lpStrings;
  DWORD dwDataSize;
  LPVOID lpRawData;
  // Null or empty: a record of the site's own. Otherwise the account of the operator (a caller outside the site's
  // accounts) that a service writes this record for, as the record names it: the record is the operator's, read
  // back with that account (EventRecord::account), and it takes its place in the operators' share of the log.
  LPCWSTR lpOperatorAccount = nullptr;
};

// Writes nReports records, in order, as ReportEventW writes one, in one transaction of the store: a writer
// that stores many records pays for one commit. Every record is checked before any is written. TRUE when all
// of them are in the store; FALSE with the last error as ReportEventW sets it, and then none is. Every valid
// record is mirrored to syslog whether or not the store took it.
//
// Operators' records (lpOperatorAccount) together hold at most a share of the bound: an eighth of MaxSize,
// counted as their texts and data take (qz::eventlog::OperatorShare). An operator's record that does not fit
// in what is left of it is not stored (its syslog copy is still made), and the call still answers TRUE: it is
// counted instead, and the process writes one record of its own for each spell of such refusals, under the
// refused records' source: event id qz::eventlog::kOperatorRecordsDropped (a warning), whose strings say
// "DROPPED=<n>", "SHARE=<bytes>" and "ACCOUNTS=<the accounts, separated by commas>". That record is written
// once an operator's record fits again, by the first append a minute or more after the spell's first refusal,
// or when one of the process's sources is closed, whichever comes first. So an operator can neither stand as
// the site nor push the site's records out of the log.
BOOL ReportEventsW(HANDLE hEventLog, DWORD nReports, const EVENTREPORT* lpReports);

namespace qz::eventlog {
// The event id of a record that counts the operators' records refused past their share (see ReportEventsW).
inline constexpr DWORD kOperatorRecordsDropped = 0x8000102D;
}  // namespace qz::eventlog
