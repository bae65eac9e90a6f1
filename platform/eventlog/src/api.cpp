// RegisterEventSourceW, ReportEventW and DeregisterEventSource over the store, and the reader's calls.
//
// A handle names an entry of this process's source table; entries are numbered and never reused, so a
// closed handle stays invalid.
#include "base/clock.h"
#include "base/utf.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "store.h"
#include "syslogmirror.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qz::eventlog {
namespace {

constexpr uintptr_t kFirstHandle = 0x45564C00;  // any non-null value; keeps handles recognisable in a dump

// A handle is just a key of this map and is never dereferenced, so a stale, null or made-up one
// simply misses the lookup and is answered with ERROR_INVALID_HANDLE.
struct SourceTable {
  std::mutex mutex;
  std::map<uintptr_t, std::u16string> sources;  // guarded by mutex: open handle -> source name
  uintptr_t next = kFirstHandle;                // guarded by mutex
};

SourceTable& Sources() {
  static SourceTable* table = new SourceTable;  // kept for the life of the process
  return *table;
}

// Compares whole values, not bits: error (1) combined with warning (2) gives 3, which is no type
// and is refused, while EVENTLOG_SUCCESS (0) is accepted.
bool IsEventType(WORD type) {
  return type == EVENTLOG_SUCCESS || type == EVENTLOG_ERROR_TYPE || type == EVENTLOG_WARNING_TYPE ||
         type == EVENTLOG_INFORMATION_TYPE || type == EVENTLOG_AUDIT_SUCCESS || type == EVENTLOG_AUDIT_FAILURE;
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

const char* EventTypeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
      return "success";
    case EVENTLOG_ERROR_TYPE:
      return "error";
    case EVENTLOG_WARNING_TYPE:
      return "warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "information";
    case EVENTLOG_AUDIT_SUCCESS:
      return "audit-success";
    case EVENTLOG_AUDIT_FAILURE:
      return "audit-failure";
    default:
      return nullptr;
  }
}

// The match is exact and case-sensitive: "error" gives EVENTLOG_ERROR_TYPE, "Error" gives nullopt.
std::optional<WORD> EventTypeFromName(std::string_view name) {
  // A type listed here needs its case in EventTypeName too: that returns null for others, and a
  // string_view must not be compared with a null pointer.
  for (WORD t : {EVENTLOG_SUCCESS, EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE,
                 EVENTLOG_AUDIT_SUCCESS, EVENTLOG_AUDIT_FAILURE}) {
    if (name == EventTypeName(t)) return t;
  }
  return std::nullopt;
}

// Found records are added after those already in *records, and only when the whole query succeeds;
// a log file that does not exist yet counts as success with none.
DWORD ReadEventRecords(const EventQuery& query, std::vector<EventRecord>* records, std::string* detail) {
  std::string ignored;
  if (!records) return ERROR_INVALID_PARAMETER;
  return ReadRecords(EventLogPath(), query, records, detail ? detail : &ignored);
}

}  // namespace qz::eventlog

using qz::eventlog::Sources;

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  if (!lpSourceName || !*lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only the local log is served, so any non-empty server name fails, even this machine's own.
  if (lpUNCServerName && *lpUNCServerName) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  // Opened before the table is locked, so a slow open holds up no other handle, and a store that
  // cannot be opened fails here instead of at the first report. An account that may not write the
  // log still gets a handle.
  DWORD rc = qz::eventlog::OpenStore();
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return nullptr;
  }
  auto& table = Sources();
  std::lock_guard lock(table.mutex);
  const uintptr_t handle = table.next++;
  table.sources.emplace(handle, lpSourceName);
  return reinterpret_cast<HANDLE>(handle);
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  {
    // This lock ends with the block, before the dropped records are reported: that takes the
    // writer's mutex and may append to the store.
    auto& table = Sources();
    std::lock_guard lock(table.mutex);
    if (table.sources.erase(reinterpret_cast<uintptr_t>(hEventLog)) == 0)
      return qz::eventlog::FailWith(ERROR_INVALID_HANDLE);
  }
  // A source closes when its writer stops: the operators' records it refused are counted now, not left unsaid.
  qz::eventlog::ReportDroppedOperatorRecords();
  return TRUE;
}

namespace {

// The record that ReportEventW's arguments describe, stamped now; ERROR_SUCCESS or the argument's error.
DWORD MakeRecord(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                 DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData, qz::eventlog::EventRecord* record) {
  {
    auto& table = Sources();
    std::lock_guard lock(table.mutex);
    auto it = table.sources.find(reinterpret_cast<uintptr_t>(hEventLog));
    if (it == table.sources.end()) return ERROR_INVALID_HANDLE;
    // Copied under the lock, so another thread may close the handle while the rest of the record
    // is built.
    record->source = it->second;
  }
  // Records carry no SID, so one is refused, not silently lost.
  if (!qz::eventlog::IsEventType(wType) || lpUserSid) return ERROR_INVALID_PARAMETER;
  if (wNumStrings > 0 && !lpStrings) return ERROR_INVALID_PARAMETER;
  if (dwDataSize > 0 && !lpRawData) return ERROR_INVALID_PARAMETER;
  for (WORD i = 0; i < wNumStrings; ++i) {
    if (!lpStrings[i]) return ERROR_INVALID_PARAMETER;
    record->strings.emplace_back(lpStrings[i]);
  }
  const auto* data = static_cast<const BYTE*>(lpRawData);
  if (dwDataSize > 0) record->data.assign(data, data + dwDataSize);
  record->type = wType;
  record->category = wCategory;
  record->event_id = dwEventID;
  record->time = qz::WallTicks();
  return ERROR_SUCCESS;
}

}  // namespace

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
  using qz::eventlog::FailWith;
  qz::eventlog::EventRecord record;
  DWORD rc = MakeRecord(hEventLog, wType, wCategory, dwEventID, lpUserSid, wNumStrings, dwDataSize, lpStrings,
                        lpRawData, &record);
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  // Mirrored before the append, so the system log has the record even when the store fails. For an
  // account that may not write the log this is the only copy, and AppendRecord then succeeds with
  // number 0.
  qz::eventlog::MirrorToSyslog(record);
  uint64_t number = 0;
  rc = qz::eventlog::AppendRecord(record, &number);
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  return TRUE;
}

BOOL ReportEventsW(HANDLE hEventLog, DWORD nReports, const EVENTREPORT* lpReports) {
  using qz::eventlog::FailWith;
  if (nReports > 0 && !lpReports) return FailWith(ERROR_INVALID_PARAMETER);
  // Every report is checked and converted before any is mirrored or appended: if the third of five
  // is bad, the first two leave no trace.
  std::vector<qz::eventlog::EventRecord> records(nReports);
  for (DWORD i = 0; i < nReports; ++i) {
    const EVENTREPORT& r = lpReports[i];
    const DWORD rc = MakeRecord(hEventLog, r.wType, r.wCategory, r.dwEventID, nullptr, r.wNumStrings, r.dwDataSize,
                                r.lpStrings, r.lpRawData, &records[i]);
    if (rc != ERROR_SUCCESS) return FailWith(rc);
    // An account makes this an operator's record, counted against the operators' share. One that
    // does not fit is left out of the store while the call still succeeds.
    if (r.lpOperatorAccount) records[i].account = r.lpOperatorAccount;
  }
  for (const auto& record : records) qz::eventlog::MirrorToSyslog(record);
  uint64_t last = 0;
  // One transaction for the whole batch: an error stores none of it, though the system log already
  // has the copies.
  const DWORD rc = qz::eventlog::AppendRecords(records.data(), records.size(), &last);
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  return TRUE;
}
