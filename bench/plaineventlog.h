// What the event-log benchmarks write and their peer: the record the event-log sink makes of the benchmarks'
// item (in UTF-16 for ReportEventW, in UTF-8 for plain SQLite), and the plain SQLite log beside it.
#pragma once

#include "eventlog/eventlog.h"
#include "scratchstore.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

namespace qzbench {

inline LPCWSTR kEventStrings[] = {
    u"03/01/2026 12:00:00.000",
    u"\r\n  QZCommon.QZNTEventLog : LogItem : coqznteventlog.cpp(210) : Checking Parameter"
    u"\r\n  Product: 1.0.0.0\r\n  File: 1.0.0.0",
    u"pBench", u"SOFTWARE\\Ventry Networks"};
inline const char* kEventStringsUtf8[] = {
    "03/01/2026 12:00:00.000",
    "\r\n  QZCommon.QZNTEventLog : LogItem : coqznteventlog.cpp(210) : Checking Parameter"
    "\r\n  Product: 1.0.0.0\r\n  File: 1.0.0.0",
    "pBench", "SOFTWARE\\Ventry Networks"};
inline BYTE kEventData[4] = {0x57, 0x00, 0x07, 0x80};

// Plain SQLite with the same synchronisation as the event log (write-ahead log, full synchronisation), into a file
// of the same tables in the scratch state directory (`name`): each record's row and its four strings' rows,
// `records` of them in one transaction, which also deletes the `trimmed` oldest records when asked to. Writers
// of other processes are waited for inside SQLite, up to its busy time-out.
class PlainLog {
 public:
  explicit PlainLog(const char* name = "plain-eventlog.db") {
    const std::string path = std::string(std::getenv("QZ_STATE_DIR")) + "/" + name;
    Check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "sqlite3_open");
    sqlite3_busy_timeout(db_, 10000);  // writers in other processes are waited for, as the event log waits
    sqlite3_exec(db_,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                 "CREATE TABLE IF NOT EXISTS records(record_number INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " time_generated INTEGER NOT NULL, source TEXT NOT NULL, event_type INTEGER NOT NULL,"
                 " category INTEGER NOT NULL, event_id INTEGER NOT NULL, data BLOB NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS records_by_time ON records(time_generated);"
                 "CREATE INDEX IF NOT EXISTS records_by_source ON records(source COLLATE NOCASE);"
                 "CREATE TABLE IF NOT EXISTS strings(record_number INTEGER NOT NULL, position INTEGER NOT NULL,"
                 " text TEXT NOT NULL, PRIMARY KEY(record_number, position)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO records(time_generated, source, event_type, category, event_id, data)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6)", -1, &add_, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO strings(record_number, position, text) VALUES(?1, ?2, ?3)", -1, &text_,
                       nullptr);
    sqlite3_prepare_v2(db_, "DELETE FROM strings WHERE record_number <= ?1", -1, &trim_strings_, nullptr);
    sqlite3_prepare_v2(db_, "DELETE FROM records WHERE record_number <= ?1", -1, &trim_records_, nullptr);
  }
  ~PlainLog() {
    for (sqlite3_stmt* s : {add_, text_, trim_strings_, trim_records_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  PlainLog(const PlainLog&) = delete;
  PlainLog& operator=(const PlainLog&) = delete;

  void Append(int64_t records, int64_t trimmed = 0) {
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int64_t r = 0; r < records; ++r) {
      sqlite3_bind_int64(add_, 1, ++time_);
      sqlite3_bind_text(add_, 2, "QZEventLogBench", -1, SQLITE_STATIC);
      sqlite3_bind_int(add_, 3, EVENTLOG_ERROR_TYPE);
      sqlite3_bind_int(add_, 4, 1);
      sqlite3_bind_int64(add_, 5, 0xC000100D);
      sqlite3_bind_blob(add_, 6, kEventData, sizeof kEventData, SQLITE_STATIC);
      Check(sqlite3_step(add_) == SQLITE_DONE, "insert");
      sqlite3_reset(add_);
      const int64_t id = sqlite3_last_insert_rowid(db_);
      for (int i = 0; i < 4; ++i) {
        sqlite3_bind_int64(text_, 1, id);
        sqlite3_bind_int(text_, 2, i);
        sqlite3_bind_text(text_, 3, kEventStringsUtf8[i], -1, SQLITE_STATIC);
        Check(sqlite3_step(text_) == SQLITE_DONE, "insert");
        sqlite3_reset(text_);
      }
    }
    if (trimmed > 0) {
      oldest_ += trimmed;
      for (sqlite3_stmt* s : {trim_strings_, trim_records_}) {
        sqlite3_bind_int64(s, 1, oldest_ - 1);
        Check(sqlite3_step(s) == SQLITE_DONE, "delete");
        sqlite3_reset(s);
      }
    }
    Check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  }

  // The bytes of the pages in use.
  int64_t UsedBytes() const {
    return Pragma("PRAGMA page_size") * (Pragma("PRAGMA page_count") - Pragma("PRAGMA freelist_count"));
  }

 private:
  int64_t Pragma(const char* sql) const {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    const int64_t value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    return value;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* add_ = nullptr;
  sqlite3_stmt* text_ = nullptr;
  sqlite3_stmt* trim_strings_ = nullptr;
  sqlite3_stmt* trim_records_ = nullptr;
  int64_t time_ = 0;
  int64_t oldest_ = 1;  // the oldest record the log holds (records are numbered from 1)
};

}  // namespace qzbench
