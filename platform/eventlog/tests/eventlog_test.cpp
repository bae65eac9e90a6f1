// The event log: records written through the Win32 calls and read back whole, refused arguments, queries by
// source, type and time, the store file shared by several processes, the bound past which the oldest records
// are overwritten, and the syslog copy of a record.
#include "base/clock.h"
#include "base/utf.h"
#include "base/statefiles.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "sqlitestore/sqlitestore.h"
#include "store.h"
#include "syslogmirror.h"
#include "testing/heldlocks.h"
#include "testing/runas.h"
#include "testing/siteaccounts.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <syslog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using qz::eventlog::EventQuery;
using qz::eventlog::EventRecord;

// 2026-03-01 12:00:00 UTC.
constexpr uint64_t kStart = 134168400000000000ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

std::vector<EventRecord> Read(const EventQuery& query = {}) {
  std::vector<EventRecord> records;
  std::string detail;
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::eventlog::ReadEventRecords(query, &records, &detail)) << detail;
  return records;
}

// Writes one record with the given strings and no data; fails the test when the call fails.
void Report(HANDLE log, WORD type, DWORD id, std::vector<std::u16string> strings = {}) {
  std::vector<LPCWSTR> p;
  for (auto& s : strings) p.push_back(s.c_str());
  ASSERT_TRUE(ReportEventW(log, type, 0, id, nullptr, static_cast<WORD>(p.size()), 0, p.data(), nullptr))
      << GetLastError();
}

class EventLog : public ::testing::Test {
 protected:
  qz::VirtualClock clock_{qz::TicksToFileTime(kStart)};
  qz::ScopedTimeSource time_{clock_};
};

TEST_F(EventLog, RecordIsReadBackAsWritten) {
  HANDLE log = RegisterEventSourceW(nullptr, u"QZTest");
  ASSERT_NE(nullptr, log);
  const std::u16string detail = u"\r\n  QZCommon.QZThing : Run : thing.cpp(42) : failed \u00e9\u4e2d";
  LPCWSTR strings[] = {u"03/01/2026 12:00:00.000", detail.c_str(), u"", u"value"};
  const BYTE data[] = {0x05, 0x40, 0x00, 0x80};
  ASSERT_TRUE(ReportEventW(log, EVENTLOG_ERROR_TYPE, 7, 0xC0001000, nullptr, 4, sizeof data, strings,
                           const_cast<BYTE*>(data)));
  clock_.Advance(std::chrono::seconds(3));
  Report(log, EVENTLOG_INFORMATION_TYPE, 0x4000106B);
  EXPECT_TRUE(DeregisterEventSource(log));

  auto records = Read();
  ASSERT_EQ(2u, records.size());
  const EventRecord& r = records[0];
  EXPECT_EQ(1u, r.record_number);
  EXPECT_EQ(kStart, r.time);
  EXPECT_EQ(u"QZTest", r.source);
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, r.type);
  EXPECT_EQ(7, r.category);
  EXPECT_EQ(0xC0001000u, r.event_id);
  EXPECT_EQ((std::vector<std::u16string>{u"03/01/2026 12:00:00.000", detail, u"", u"value"}), r.strings);
  EXPECT_EQ((std::vector<BYTE>{0x05, 0x40, 0x00, 0x80}), r.data);

  EXPECT_EQ(2u, records[1].record_number);
  EXPECT_EQ(kStart + 3 * kTicksPerSecond, records[1].time);
  EXPECT_TRUE(records[1].strings.empty());
  EXPECT_TRUE(records[1].data.empty());
}

// A forked child does not write through its parent's connection or the statements prepared on it: it opens
// its own, and both go on appending, each record once and whole.
TEST_F(EventLog, AChildForkedAfterWritingAppendsThroughItsOwnConnection) {
  HANDLE log = RegisterEventSourceW(nullptr, u"QZTest");
  ASSERT_NE(nullptr, log);
  Report(log, EVENTLOG_INFORMATION_TYPE, 1, {u"parent", u"one"});
  const pid_t child = fork();
  if (child == 0) {
    LPCWSTR strings[] = {u"child"};
    _exit(ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, 2, nullptr, 1, 0, strings, nullptr) &&
                  ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, 3, nullptr, 0, 0, nullptr, nullptr)
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Report(log, EVENTLOG_INFORMATION_TYPE, 4, {u"parent", u"again", u"three"});
  EXPECT_TRUE(DeregisterEventSource(log));

  auto records = Read();
  ASSERT_EQ(4u, records.size());
  const std::vector<std::vector<std::u16string>> strings = {
      {u"parent", u"one"}, {u"child"}, {}, {u"parent", u"again", u"three"}};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(i + 1, records[i].record_number);
    EXPECT_EQ(i + 1, records[i].event_id);
    EXPECT_EQ(strings[i], records[i].strings) << i;
  }
}

TEST_F(EventLog, RefusedArgumentsWriteNothing) {
  HANDLE log = RegisterEventSourceW(u"", u"QZTest");
  ASSERT_NE(nullptr, log);
  HANDLE closed = RegisterEventSourceW(nullptr, u"QZTest");
  ASSERT_TRUE(DeregisterEventSource(closed));
  LPCWSTR one[] = {u"x"};
  LPCWSTR with_null[] = {u"x", nullptr};
  BYTE byte = 1;
  int sid = 0;
  struct Case {
    const char* what;
    HANDLE handle;
    WORD type;
    PSID sid;
    WORD count;
    LPCWSTR* strings;
    DWORD size;
    void* data;
    DWORD error;
  } cases[] = {
      {"null handle", nullptr, EVENTLOG_ERROR_TYPE, nullptr, 0, nullptr, 0, nullptr, ERROR_INVALID_HANDLE},
      {"closed handle", closed, EVENTLOG_ERROR_TYPE, nullptr, 0, nullptr, 0, nullptr, ERROR_INVALID_HANDLE},
      {"unknown type", log, 3, nullptr, 0, nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"a user", log, EVENTLOG_ERROR_TYPE, &sid, 0, nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"strings missing", log, EVENTLOG_ERROR_TYPE, nullptr, 1, nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"a null string", log, EVENTLOG_ERROR_TYPE, nullptr, 2, with_null, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"data missing", log, EVENTLOG_ERROR_TYPE, nullptr, 1, one, 1, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(ReportEventW(c.handle, c.type, 0, 1, c.sid, c.count, c.size, c.strings, c.data)) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
  }
  EXPECT_TRUE(ReportEventW(log, EVENTLOG_AUDIT_FAILURE, 0, 1, nullptr, 1, 1, one, &byte));
  EXPECT_EQ(1u, Read().size());

  EXPECT_FALSE(DeregisterEventSource(closed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_TRUE(DeregisterEventSource(log));
}

// Several records written at once are stored in order, as each would be alone; one refused record keeps the
// whole batch out.
TEST_F(EventLog, ABatchOfRecordsIsWrittenWholeInOrderOrNotAtAll) {
  HANDLE log = RegisterEventSourceW(nullptr, u"QZTest");
  ASSERT_NE(nullptr, log);
  LPCWSTR first[] = {u"one"};
  LPCWSTR second[] = {u"two", u"2"};
  BYTE data[2] = {7, 8};
  EVENTREPORT reports[] = {{EVENTLOG_ERROR_TYPE, 3, 0xC0001000, 1, first, 0, nullptr},
                           {EVENTLOG_WARNING_TYPE, 4, 0x80001000, 2, second, sizeof data, data}};
  ASSERT_TRUE(ReportEventsW(log, 2, reports));
  auto records = Read();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(0xC0001000u, records[0].event_id);
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, records[0].type);
  EXPECT_EQ(3, records[0].category);
  EXPECT_EQ(std::vector<std::u16string>{u"one"}, records[0].strings);
  EXPECT_EQ((std::vector<std::u16string>{u"two", u"2"}), records[1].strings);
  EXPECT_EQ((std::vector<BYTE>{7, 8}), records[1].data);
  EXPECT_LT(records[0].record_number, records[1].record_number);

  EVENTREPORT refused[] = {reports[0], {3, 0, 1, 0, nullptr, 0, nullptr}};  // an unknown type
  SetLastError(0);
  EXPECT_FALSE(ReportEventsW(log, 2, refused));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(2u, Read().size());
  EXPECT_TRUE(ReportEventsW(log, 0, nullptr));  // nothing to write
  EXPECT_TRUE(DeregisterEventSource(log));
}

// What SQLite does to the files of this process's connections, counted by a VFS over the default one (made
// the default, for the connections opened after it): the files it opens, and the syncs of the database files
// and of their write-ahead logs, for the store Watch names alone. Its operators' copy (`-read`, made under
// `-read.new`, and `-read-pages`) and the mirror it is made from (`-mirror` and its log) are not counted, nor any
// other store (the registry's): their publishers work on their own second, whenever that falls.
class FileCounts {
 public:
  static FileCounts& Install() {
    static FileCounts* counts = new FileCounts;  // kept for the life of the process, as its connections are
    return *counts;
  }
  int opens() const { return opens_; }
  int database_syncs() const { return database_syncs_; }
  int log_syncs() const { return log_syncs_; }
  // Counts the files of the store at `path` from now on: the file, its log and its journal.
  void Watch(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    watched_ = path;
  }
  void Clear() {
    opens_ = database_syncs_ = log_syncs_ = 0;
    std::lock_guard<std::mutex> lock(mu_);
    opened_.clear();
  }
  // The files opened since the last Clear, for a failure's message.
  std::string Opened() {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
  }

 private:
  struct File {
    sqlite3_file base;  // first: SQLite's view of the file, with this VFS's methods
    sqlite3_file* real;  // the default VFS's file, just after this one
    bool log;
    const char* name;  // SQLite's, kept until the file is closed
  };
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static const sqlite3_io_methods* Of(sqlite3_file* f) { return Real(f)->pMethods; }

  FileCounts() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "qz-test-file-counts";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.xOpen = &Open;
    methods_ = {
        3,
        [](sqlite3_file* f) { return Of(f)->xClose(Real(f)); },
        [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return Of(f)->xRead(Real(f), p, n, at); },
        [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) { return Of(f)->xWrite(Real(f), p, n, at); },
        [](sqlite3_file* f, sqlite3_int64 size) { return Of(f)->xTruncate(Real(f), size); },
        [](sqlite3_file* f, int flags) {
          const auto* file = reinterpret_cast<File*>(f);
          if (Install().Counted(file->name)) ++(file->log ? Install().log_syncs_ : Install().database_syncs_);
          return Of(f)->xSync(Real(f), flags);
        },
        [](sqlite3_file* f, sqlite3_int64* size) { return Of(f)->xFileSize(Real(f), size); },
        [](sqlite3_file* f, int level) { return Of(f)->xLock(Real(f), level); },
        [](sqlite3_file* f, int level) { return Of(f)->xUnlock(Real(f), level); },
        [](sqlite3_file* f, int* out) { return Of(f)->xCheckReservedLock(Real(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return Of(f)->xFileControl(Real(f), op, arg); },
        [](sqlite3_file* f) { return Of(f)->xSectorSize(Real(f)); },
        [](sqlite3_file* f) { return Of(f)->xDeviceCharacteristics(Real(f)); },
        [](sqlite3_file* f, int region, int size, int extend, void volatile** p) {
          return Of(f)->xShmMap(Real(f), region, size, extend, p);
        },
        [](sqlite3_file* f, int offset, int n, int flags) { return Of(f)->xShmLock(Real(f), offset, n, flags); },
        [](sqlite3_file* f) { Of(f)->xShmBarrier(Real(f)); },
        [](sqlite3_file* f, int remove) { return Of(f)->xShmUnmap(Real(f), remove); },
        [](sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return Of(f)->xFetch(Real(f), at, n, p); },
        [](sqlite3_file* f, sqlite3_int64 at, void* p) { return Of(f)->xUnfetch(Real(f), at, p); },
    };
    sqlite3_vfs_register(&vfs_, 1);
  }

  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    FileCounts& self = Install();
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    file->name = name;
    const int rc = self.base_->xOpen(self.base_, name, file->real, flags, out);
    // SQLite closes a file whose open failed only when it was given methods.
    file->base.pMethods = file->real->pMethods ? &self.methods_ : nullptr;
    if (rc == SQLITE_OK && self.Counted(name)) {
      ++self.opens_;
      std::lock_guard<std::mutex> lock(self.mu_);
      self.opened_ += std::string(name ? name : "(temporary)") + " ";
    }
    return rc;
  }

  bool Counted(const char* name) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string_view n = name ? name : "";
    return !watched_.empty() && n.substr(0, watched_.size()) == watched_ && n.find("-read") == std::string_view::npos &&
           n.find("-mirror") == std::string_view::npos;
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::atomic<int> opens_{0}, database_syncs_{0}, log_syncs_{0};
  std::mutex mu_;
  std::string watched_;  // guarded by mu_
  std::string opened_;  // guarded by mu_
};

// An append is one transaction of SQLite's and no more: a record alone, or a batch of them, costs one sync of the
// write-ahead log, none of the file, and opens nothing.
TEST_F(EventLog, AnAppendIsOneSyncOfTheLog) {
  FileCounts& counts = FileCounts::Install();
  HANDLE log = RegisterEventSourceW(nullptr, u"QZTest");
  ASSERT_NE(nullptr, log);
  Report(log, EVENTLOG_INFORMATION_TYPE, 1, {u"the file and its log made"});
  const std::string path = qz::eventlog::EventLogPath();
  // The publisher has its connection to the store once it made the copy: it opens nothing more.
  struct stat st {};
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ::lstat((path + "-read").c_str(), &st) == 0; }));
  counts.Watch(path);
  counts.Clear();

  constexpr int kAlone = 10, kBatches = 3, kBatch = 20;
  for (int i = 0; i < kAlone; ++i) Report(log, EVENTLOG_INFORMATION_TYPE, 2, {u"alone"});
  LPCWSTR strings[] = {u"in a batch"};
  const std::vector<EVENTREPORT> batch(kBatch, EVENTREPORT{EVENTLOG_WARNING_TYPE, 0, 3, 1, strings, 0, nullptr});
  for (int i = 0; i < kBatches; ++i) EXPECT_TRUE(ReportEventsW(log, kBatch, batch.data())) << GetLastError();

  EXPECT_EQ(kAlone + kBatches, counts.log_syncs()) << "one sync of the log per append";
  EXPECT_EQ(0, counts.database_syncs());
  EXPECT_EQ(0, counts.opens()) << counts.Opened();
  EXPECT_EQ(static_cast<size_t>(1 + kAlone + kBatches * kBatch), Read().size());
  EXPECT_TRUE(DeregisterEventSource(log));
}

TEST_F(EventLog, RegisteringNeedsASourceOnThisMachine) {
  struct Case {
    LPCWSTR server;
    LPCWSTR source;
    DWORD error;
  } cases[] = {
      {nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {nullptr, u"", ERROR_INVALID_PARAMETER},
      {u"\\\\otherhost", u"QZTest", RPC_S_SERVER_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(nullptr, RegisterEventSourceW(c.server, c.source));
    EXPECT_EQ(c.error, GetLastError());
  }
}

TEST_F(EventLog, QueriesSelectBySourceTypeAndTime) {
  HANDLE a = RegisterEventSourceW(nullptr, u"Alpha");
  HANDLE b = RegisterEventSourceW(nullptr, u"Beta");
  Report(a, EVENTLOG_ERROR_TYPE, 1);        // kStart
  clock_.Advance(std::chrono::seconds(10));
  Report(b, EVENTLOG_WARNING_TYPE, 2);      // +10 s
  clock_.Advance(std::chrono::seconds(10));
  Report(a, EVENTLOG_INFORMATION_TYPE, 3);  // +20 s
  clock_.Advance(std::chrono::seconds(10));
  Report(a, EVENTLOG_SUCCESS, 4);           // +30 s
  DeregisterEventSource(a);
  DeregisterEventSource(b);

  auto ids = [](const EventQuery& q) {
    std::vector<DWORD> out;
    for (const auto& r : Read(q)) out.push_back(r.event_id);
    return out;
  };
  EventQuery q;
  EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 4}), ids(q));
  q.source = u"ALPHA";
  EXPECT_EQ((std::vector<DWORD>{1, 3, 4}), ids(q));
  q.types = {EVENTLOG_SUCCESS, EVENTLOG_ERROR_TYPE};
  EXPECT_EQ((std::vector<DWORD>{1, 4}), ids(q));
  q = {};
  q.since = kStart + 10 * kTicksPerSecond;  // inclusive
  q.until = kStart + 30 * kTicksPerSecond;  // exclusive
  EXPECT_EQ((std::vector<DWORD>{2, 3}), ids(q));
  q.source = u"Gamma";
  EXPECT_TRUE(ids(q).empty());
}

TEST_F(EventLog, StoreFileIsMadeOnFirstRegistrationForTheSiteAccountsOnly) {
  EXPECT_TRUE(Read().empty());  // no log yet: no records, and no file made by reading
  struct stat st {};
  EXPECT_NE(0, ::stat(qz::eventlog::EventLogPath().c_str(), &st));

  HANDLE log = RegisterEventSourceW(nullptr, u"QZTest");
  ASSERT_NE(nullptr, log);
  ASSERT_EQ(0, ::stat(qz::eventlog::EventLogPath().c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ(qz::testing::SandboxDir() + "/store/eventlog.db", qz::eventlog::EventLogPath());
  DeregisterEventSource(log);
}

// Sets the log's bound (MaxSize, REG_DWORD) in the registry, or removes it.
void SetMaxSize(std::optional<DWORD> bytes) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, qz::eventlog::kLogSettingsKey, KEY_ALL_ACCESS));
  if (bytes) {
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"MaxSize", *bytes));
  } else {
    RegDeleteValueW(key.Get(), u"MaxSize");
  }
}

uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Records of about 2 KB whose first string is their number in the order written, from 1.
class BoundedLog : public EventLog {
 protected:
  void Write(int count) {
    const std::u16string filler(2000, u'r');
    for (int i = 0; i < count; ++i) {
      const std::u16string n = qz::ToUtf16(std::to_string(++written_));
      Report(log_, EVENTLOG_INFORMATION_TYPE, 0x40001000, {n, filler});
    }
  }
  // The records as read: an unbroken run of whole records, each numbered as written, ending with the newest.
  void ExpectUnbrokenRunToTheNewest(const std::vector<EventRecord>& records) {
    ASSERT_FALSE(records.empty());
    for (size_t i = 0; i < records.size(); ++i) {
      const EventRecord& r = records[i];
      ASSERT_EQ(2u, r.strings.size()) << r.record_number;
      EXPECT_EQ(qz::ToUtf16(std::to_string(r.record_number)), r.strings[0]);
      EXPECT_EQ(2000u, r.strings[1].size());
      if (i > 0) {
        EXPECT_EQ(records[i - 1].record_number + 1, r.record_number);
      }
    }
  }
  void SetUp() override { log_ = RegisterEventSourceW(nullptr, u"QZTest"); }
  void TearDown() override { DeregisterEventSource(log_); }

  HANDLE log_ = nullptr;
  int written_ = 0;
};

TEST_F(BoundedLog, TheBoundIsTheMaxSizeValueWithADefaultAndAFloor) {
  struct Case {
    const char* what;
    std::optional<DWORD> value;
    uint64_t bound;
  } cases[] = {
      {"no value: 20 MiB", std::nullopt, 20u << 20},
      {"1 MiB", 1u << 20, 1u << 20},
      {"0 counts as no value", 0, 20u << 20},
      {"below 64 KiB: 64 KiB", 1000, 64u << 10},
      {"4 GiB less one", 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMaxSize(c.value);
    EXPECT_EQ(c.bound, qz::eventlog::MaxLogBytes());
  }
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, qz::eventlog::kLogSettingsKey, KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"MaxSize", u"65536"));
  EXPECT_EQ(20u << 20, qz::eventlog::MaxLogBytes()) << "a value that is not a DWORD";
}

// Past the bound the oldest records go, the newest stay, and a reader at any moment sees an unbroken run of
// whole records; the file stays near the bound.
TEST_F(BoundedLog, RecordsPastTheBoundOverwriteTheOldest) {
  constexpr uint64_t kBound = 64u << 10;
  SetMaxSize(kBound);
  std::atomic<bool> done{false};
  std::atomic<int> snapshots{0};
  std::thread reader([&] {
    while (!done) {
      std::vector<EventRecord> records;
      ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::eventlog::ReadEventRecords({}, &records));
      if (records.empty()) continue;
      ExpectUnbrokenRunToTheNewest(records);
      ++snapshots;
    }
  });
  Write(300);  // about 600 KB
  done = true;
  reader.join();
  EXPECT_GT(snapshots, 0);

  const auto records = Read();
  ExpectUnbrokenRunToTheNewest(records);
  EXPECT_EQ(300u, records.back().record_number);
  EXPECT_GT(records.front().record_number, 200u) << "the oldest went";
  EXPECT_GE(records.size(), 5u) << "the bound still holds records";
  EXPECT_LE(FileBytes(qz::eventlog::EventLogPath()), kBound + kBound / 4);

  // Numbers go on after the gap; none is used again.
  Write(1);
  EXPECT_EQ(301u, Read().back().record_number);
}

// The rows of the log's records and strings, each column, as the connection reads them.
std::vector<std::string> LogRows(const qz::sqlite::Connection& db) {
  std::vector<std::string> rows;
  for (const char* sql : {"SELECT record_number, time_generated, source, event_type, category, event_id, hex(data)"
                          " FROM records ORDER BY record_number",
                          "SELECT record_number, position, text, '', '', '', '' FROM strings"
                          " ORDER BY record_number, position"}) {
    qz::sqlite::Statement s(db, sql);
    while (s.Step()) {
      std::string row;
      for (int c = 0; c < 7; ++c) row += s.Text(c) + "|";
      rows.push_back(row);
    }
  }
  return rows;
}

// The operators' copy, kept up to date from the records appended after the last it took and trimmed from the
// oldest, holds the store's rows, row for row.
TEST_F(BoundedLog, TheCopyKeptUpToDateHoldsTheStoresRows) {
  SetMaxSize(64u << 10);
  const std::string path = qz::eventlog::EventLogPath();
  const qz::sqlite::StoreKind kind{0x515A454C, 1, "not an event log", "a newer event log", nullptr, /*shared=*/true};
  Write(5);
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return !qz::sqlite::CopyIsStale(path); }));
    Write(40);  // past the bound: the oldest go
  }
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !qz::sqlite::CopyIsStale(path); }));
  qz::sqlite::Connection copy(ERROR_READ_FAULT), store(ERROR_READ_FAULT);
  std::string detail;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenStoreForReading(path, kind, &copy, &detail)) << detail;
  ASSERT_EQ(SQLITE_OK, store.Open(path, SQLITE_OPEN_READONLY));
  const std::vector<std::string> rows = LogRows(store);
  EXPECT_EQ(rows, LogRows(copy));
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(0u, rows.front().rfind("1|", 0)) << "the oldest records went from the store";
}

// The bound is what the log takes on disk: the file and its write-ahead log together stay within it after
// every record of a flood, at the smallest bound and at 1 MiB, and what is left is still the newest records.
TEST_F(BoundedLog, TheFileAndItsWriteAheadLogStayWithinTheBound) {
  const std::string path = qz::eventlog::EventLogPath();
  struct Case {
    uint64_t bound;
    size_t held;  // at least this many records of 2 KB stay
  } cases[] = {{64u << 10, 5}, {1u << 20, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    SetMaxSize(static_cast<DWORD>(c.bound));
    clock_.Advance(std::chrono::seconds(61));  // the bound of the previous case is read again
    const int flood = static_cast<int>(2 * c.bound / 2000);  // twice the bound
    uint64_t most = 0;
    for (int i = 0; i < flood; ++i) {
      Write(1);
      const uint64_t file = FileBytes(path), log = FileBytes(path + "-wal");
      most = std::max(most, file + log);
      ASSERT_LE(file + log, c.bound) << "record " << written_ << ": file " << file << " + log " << log;
    }
    EXPECT_GT(most, c.bound / 2) << "the bound is used, not only kept";
    const auto records = Read();
    ExpectUnbrokenRunToTheNewest(records);
    EXPECT_EQ(static_cast<uint64_t>(written_), records.back().record_number);
    EXPECT_GE(records.size(), c.held);
  }
}

// A large bound does not make the write-ahead log long (every read looks a page up in all of it): SQLite copies
// it back into the file by 4 MiB, as it does by itself, and it stays within 8 MiB.
TEST_F(BoundedLog, ALargeBoundKeepsTheWriteAheadLogShort) {
  SetMaxSize(512u << 20);
  const std::string wal = qz::eventlog::EventLogPath() + "-wal";
  uint64_t most = 0;
  for (int i = 0; i < 1000; ++i) {  // some 2 MB of records, each commit writing its pages to the log anew
    Write(1);
    most = std::max(most, FileBytes(wal));
  }
  EXPECT_LE(most, uint64_t{8} << 20);
  const auto records = Read();
  ExpectUnbrokenRunToTheNewest(records);
  EXPECT_EQ(1000u, records.size()) << "far below the bound: nothing went";
}

// A lowered bound takes effect within a minute, and the file that had grown to the old one is compacted.
TEST_F(BoundedLog, ALoweredBoundTakesEffectWithinAMinuteAndTheFileShrinks) {
  SetMaxSize(1u << 20);
  Write(600);  // about 1.2 MB: trimmed to 1 MiB
  const uint64_t grown = FileBytes(qz::eventlog::EventLogPath());
  EXPECT_GT(grown, 1u << 19);
  EXPECT_LE(grown, (1u << 20) + (1u << 18));
  const size_t held = Read().size();

  SetMaxSize(64u << 10);
  Write(1);
  EXPECT_EQ(held + 1, Read().size()) << "the bound read a moment ago still holds";
  clock_.Advance(std::chrono::seconds(61));
  Write(1);
  const auto records = Read();
  ExpectUnbrokenRunToTheNewest(records);
  EXPECT_EQ(602u, records.back().record_number);
  EXPECT_LT(records.size(), 40u);
  EXPECT_LE(FileBytes(qz::eventlog::EventLogPath()), (64u << 10) + (16u << 10)) << "compacted from " << grown;
}

// Operators' records of about 300 bytes (their texts and data, as the share counts them), written as a service
// writes them for an operator, in batches of up to 100: the number of each in the order written and a filler.
class OperatorsLog : public BoundedLog {
 protected:
  static constexpr uint64_t kBound = 256u << 10;
  static constexpr uint64_t kShare = kBound / 8;
  // What the share counts for one of these records of the source QZTest.
  static uint64_t Counted(const EventRecord& r) {
    uint64_t bytes = 64 + 6 + r.data.size();
    for (const auto& text : r.strings) bytes += 16 + qz::ToUtf8(text).size();
    return bytes;
  }
  void WriteForOperators(int count, const std::vector<std::u16string>& accounts) {
    const std::u16string filler(200, u'o');
    for (int done = 0; done < count;) {
      const int batch = std::min(100, count - done);
      std::vector<std::u16string> numbers;
      for (int i = 0; i < batch; ++i) numbers.push_back(qz::ToUtf16(std::to_string(++operators_written_)));
      std::vector<std::array<LPCWSTR, 2>> strings(batch);
      std::vector<EVENTREPORT> reports(batch);
      for (int i = 0; i < batch; ++i) {
        strings[i] = {numbers[i].c_str(), filler.c_str()};
        reports[i] = EVENTREPORT{EVENTLOG_INFORMATION_TYPE, 1, 0x40004800, 2, strings[i].data(), 0, nullptr,
                                 accounts[(done + i) % accounts.size()].c_str()};
      }
      ASSERT_TRUE(ReportEventsW(log_, static_cast<DWORD>(batch), reports.data())) << GetLastError();
      done += batch;
    }
  }
  static std::vector<EventRecord> Of(const std::vector<EventRecord>& records, bool operators) {
    std::vector<EventRecord> found;
    for (const auto& r : records) {
      if (r.event_id != qz::eventlog::kOperatorRecordsDropped && r.account.empty() != operators) found.push_back(r);
    }
    return found;
  }
  static std::vector<EventRecord> DropReports(const std::vector<EventRecord>& records) {
    std::vector<EventRecord> found;
    for (const auto& r : records) {
      if (r.event_id == qz::eventlog::kOperatorRecordsDropped) found.push_back(r);
    }
    return found;
  }
  // The value of "NAME=" among a record's strings; empty when there is none.
  static std::string Field(const EventRecord& r, const std::string& name) {
    for (const auto& text : r.strings) {
      const std::string t = qz::ToUtf8(text);
      if (t.rfind(name + "=", 0) == 0) return t.substr(name.size() + 1);
    }
    return "";
  }
  void SetUp() override {
    SetMaxSize(kBound);
    BoundedLog::SetUp();
  }

  int operators_written_ = 0;
};

// Two operators log 3,000 records past their share while the site's records stand in the log: every site record
// stays, the operators' records stored are read back as theirs and take no more than their share, and the call
// answers TRUE for the records refused. Once the writer closes its source they are counted in one record of the
// site's, which names both accounts; closing another source writes no second one. Before, the operators' records
// were the site's and pushed its records out at the bound.
TEST_F(OperatorsLog, OperatorsPastTheirShareAreCountedAndPushNoSiteRecordOut) {
  Write(20);  // the site's: about 40 KB
  const std::vector<std::u16string> accounts = {u"alice (uid 47403)", u"uid 47406"};
  WriteForOperators(3000, accounts);
  Write(1);

  auto records = Read();
  const auto site = Of(records, false);
  ASSERT_EQ(21u, site.size());
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(i + 1, site[i].record_number) << "the site's records stay";
  EXPECT_EQ(records.back().record_number, site.back().record_number) << "and the site's latest is the newest";
  const auto operators = Of(records, true);
  uint64_t held = 0;
  for (const auto& r : operators) {
    held += Counted(r);
    EXPECT_EQ(accounts[(std::stoi(qz::ToUtf8(r.strings[0])) - 1) % 2], r.account) << r.record_number;
  }
  EXPECT_LE(held, kShare);
  EXPECT_GT(held, kShare - 400) << "the share is used up to its last record";
  EXPECT_EQ(0u, DropReports(records).size()) << "counted while the refusals go on";

  ASSERT_TRUE(DeregisterEventSource(log_));
  log_ = RegisterEventSourceW(nullptr, u"QZOther");
  HANDLE other = RegisterEventSourceW(nullptr, u"QZOther");
  ASSERT_TRUE(DeregisterEventSource(other));  // nothing left to count
  records = Read();
  const auto reports = DropReports(records);
  ASSERT_EQ(1u, reports.size());
  const EventRecord& report = reports[0];
  EXPECT_EQ(u"QZTest", report.source);
  EXPECT_EQ(EVENTLOG_WARNING_TYPE, report.type);
  EXPECT_TRUE(report.account.empty()) << "the count is the site's record";
  EXPECT_EQ(std::to_string(3000 - operators.size()), Field(report, "DROPPED"));
  EXPECT_EQ(std::to_string(kShare), Field(report, "SHARE"));
  const std::string named = Field(report, "ACCOUNTS");  // in the order of their first refusal
  EXPECT_TRUE(named == "alice (uid 47403),uid 47406" || named == "uid 47406,alice (uid 47403)") << named;
  EXPECT_EQ(21u, Of(records, false).size());
}

// A spell of refusals is counted in one record as soon as it ends: when an operator's record fits again (the
// site's records have pushed the oldest out, the operators' among them) or with the first append a minute after
// its first refusal. Every refusal is in one count or the other, and none twice.
TEST_F(OperatorsLog, ASpellOfRefusalsIsCountedOnceItEnds) {
  const struct Case {
    const char* what;
    std::function<void()> end;
  } cases[] = {
      {"an operator's record fits again",
       [this] {
         Write(150);  // about 300 KB of the site's: everything older goes
         WriteForOperators(1, {u"alice (uid 47403)"});
       }},
      {"a minute passes",
       [this] {
         clock_.Advance(std::chrono::seconds(61));
         Write(1);
       }},
  };
  uint64_t counted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = operators_written_;
    WriteForOperators(400, {u"alice (uid 47403)"});
    auto records = Read();
    size_t stored_of_these = 0;
    for (const auto& r : Of(records, true)) stored_of_these += std::stoi(qz::ToUtf8(r.strings[0])) > before;
    ASSERT_GT(400u, stored_of_these) << "past the share";
    const uint64_t refused = 400 - stored_of_these;
    const size_t reports_before = DropReports(records).size();
    c.end();
    records = Read();
    const auto reports = DropReports(records);
    ASSERT_EQ(reports_before + 1, reports.size());
    EXPECT_EQ(std::to_string(refused), Field(reports.back(), "DROPPED"));
    counted += refused;
    for (size_t i = 1; i < records.size(); ++i)
      EXPECT_EQ(records[i - 1].record_number + 1, records[i].record_number) << "an unbroken run";
  }
  EXPECT_GT(counted, 0u);
}

// A writer of a release before deletes the oldest records without their rows of the operators' share: those rows
// count for nothing, and the operators' records fit again once theirs are gone.
TEST_F(OperatorsLog, RecordsAnEarlierReleaseDeletedLeaveNoShareBehind) {
  WriteForOperators(400, {u"alice (uid 47403)"});
  Write(1);
  const uint64_t newest = Read().back().record_number;
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(qz::eventlog::EventLogPath().c_str(), &db));
  const std::string trim = "DELETE FROM strings WHERE record_number < " + std::to_string(newest) +
                           "; DELETE FROM records WHERE record_number < " + std::to_string(newest);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, trim.c_str(), nullptr, nullptr, nullptr));
  sqlite3_close(db);
  WriteForOperators(50, {u"uid 47406"});
  EXPECT_EQ(50u, Of(Read(), true).size());
}

// What the operators' rows hold, read from them (sum of bytes, first and last record number, 0 for none), and the
// total the writers keep of them; "-" for a table the log lacks.
std::pair<std::string, std::string> OperatorRowsAndKeptTotal(const qz::sqlite::Connection& db) {
  const auto row = [&](const char* sql) -> std::string {
    try {
      qz::sqlite::Statement s(db, sql);
      if (!s.Step()) return "none";
      return s.Text(0) + "," + s.Text(1) + "," + s.Text(2);
    } catch (const qz::sqlite::Failure&) {
      return "-";
    }
  };
  return {row("SELECT coalesce(sum(bytes), 0), coalesce(min(record_number), 0), coalesce(max(record_number), 0)"
              " FROM operator_records"),
          row("SELECT bytes, first, last FROM operator_total")};
}

// The writers keep what the operators' records hold in one row, changed with the rows: through appends, the trim
// of the oldest, and whatever a writer that keeps no total (one of a release before it) did to the rows meanwhile,
// which is counted again once. Each time, the operators' records written after fill their share to its last
// record and no further, and the total kept is what the rows hold.
TEST_F(OperatorsLog, TheOperatorsTotalKeptFollowsTheirRows) {
  const auto exec = [](const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(qz::eventlog::EventLogPath().c_str(), &db));
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  };
  const struct Case {
    const char* what;
    std::function<void()> before;
  } cases[] = {
      {"the share filled by appends", [] {}},
      {"the site's records trimmed the oldest operators' records", [this] { Write(150); }},
      {"a writer without the total deleted the oldest operators' records with theirs",
       [&] {
         const auto operators = Of(Read(), true);
         ASSERT_GT(operators.size(), 10u);
         const std::string below = std::to_string(operators[operators.size() / 2].record_number);
         exec("DELETE FROM strings WHERE record_number < " + below + "; DELETE FROM records WHERE record_number < " +
              below + "; DELETE FROM operator_records WHERE record_number < " + below);
       }},
      {"a writer without the total appended an operator's record to half the share",
       [&] {
         Write(150);
         exec("INSERT INTO records(time_generated, source, event_type, category, event_id, data)"
              " VALUES(1, 'QZTest', 4, 1, 1, x'');"
              "INSERT INTO operator_records VALUES(last_insert_rowid(), 'uid 47406', " +
              std::to_string(kShare / 2) + ")");
       }},
      {"a log whose operators' rows were written before the total was kept",
       [&] { exec("DROP TABLE operator_total"); }},
  };
  WriteForOperators(1, {u"alice (uid 47403)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    WriteForOperators(400, {u"alice (uid 47403)"});
    qz::sqlite::Connection store(ERROR_READ_FAULT);
    ASSERT_EQ(SQLITE_OK, store.Open(qz::eventlog::EventLogPath(), SQLITE_OPEN_READONLY));
    const auto [rows, kept] = OperatorRowsAndKeptTotal(store);
    EXPECT_EQ(rows, kept);
    const uint64_t held = std::stoull(rows);
    EXPECT_LE(held, kShare);
    EXPECT_GT(held, kShare - 400) << "the share is used up to its last record";
  }
  // The operators' copy, brought up to date from what changed, holds the rows and the total as they stand.
  const std::string path = qz::eventlog::EventLogPath();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !qz::sqlite::CopyIsStale(path); }));
  Write(150);
  WriteForOperators(10, {u"uid 47406"});
  // The copy is published within a second of the write; a write in the same tick of the file system's clock as the
  // publication before it does not yet show as a stale copy, so the test waits for the copy itself.
  const qz::sqlite::StoreKind kind{0x515A454C, 1, "not an event log", "a newer event log", nullptr, /*shared=*/true};
  qz::sqlite::Connection store(ERROR_READ_FAULT);
  ASSERT_EQ(SQLITE_OK, store.Open(path, SQLITE_OPEN_READONLY));
  const auto in_store = OperatorRowsAndKeptTotal(store);
  auto in_copy = [&] {
    qz::sqlite::Connection copy(ERROR_READ_FAULT);
    std::string detail;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenStoreForReading(path, kind, &copy, &detail))
        << detail;
    return copy ? OperatorRowsAndKeptTotal(copy) : decltype(in_store){};
  };
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return in_copy() == in_store; }));
  EXPECT_EQ(in_store, in_copy());
}

TEST(EventLogStore, AFileThatIsNotAnEventLogIsRefused) {
  const std::string dir = qz::testing::SandboxDir() + "/other";
  ASSERT_EQ(0, ::mkdir(dir.c_str(), 0770));
  ASSERT_EQ(0, ::mkdir((dir + "/store").c_str(), 0700));
  setenv("QZ_STATE_DIR", dir.c_str(), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dir + "/store/eventlog.db").c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr));
  sqlite3_close(db);

  EXPECT_EQ(nullptr, RegisterEventSourceW(nullptr, u"QZTest"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BADDB), GetLastError());
  std::vector<EventRecord> records;
  std::string detail;
  EXPECT_EQ(static_cast<DWORD>(ERROR_BADDB), qz::eventlog::ReadEventRecords({}, &records, &detail));
  EXPECT_NE(std::string::npos, detail.find("not an event log")) << detail;
}

pid_t SpawnWriter(const std::string& source, int count) {
  std::string program = qz::testing::BinDir() + "/qzeventlog_writer";
  std::string n = std::to_string(count);
  std::string src = source;
  char* argv[] = {program.data(), src.data(), n.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ));
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(EventLogStore, WritersInSeveralProcessesLoseNothing) {
  constexpr int kCount = 150;
  const std::vector<std::string> sources = {"W1", "W2", "W3"};
  std::vector<pid_t> pids;
  for (const auto& s : sources) pids.push_back(SpawnWriter(s, kCount));
  for (pid_t p : pids) EXPECT_EQ(0, WaitFor(p));

  auto records = Read();
  ASSERT_EQ(sources.size() * kCount, records.size());
  std::map<std::u16string, DWORD> last;  // per writer, records keep the writer's order
  for (size_t i = 0; i < records.size(); ++i) {
    const EventRecord& r = records[i];
    EXPECT_EQ(i + 1, r.record_number);
    ASSERT_EQ(2u, r.strings.size());
    EXPECT_EQ(r.source, r.strings[0]);
    EXPECT_EQ(qz::ToUtf16(std::to_string(r.event_id)), r.strings[1]);
    EXPECT_EQ(last[r.source] + 1, r.event_id) << qz::ToUtf8(r.source);
    last[r.source] = r.event_id;
  }
}

// Two writers at the smallest bound: another process writing one record a call beside this one writing
// batches of ten records of 2 KB. The file and its write-ahead log, measured on disk all along, stay within a
// small factor of the bound at every moment (a batch's transaction goes into the log whole before it can be
// copied back), and what is left is still an unbroken run of the newest.
TEST_F(BoundedLog, TwoWritersKeepTheFileAndItsLogNearTheBoundAtEveryMoment) {
  constexpr uint64_t kBound = 64u << 10;
  SetMaxSize(kBound);
  const std::string path = qz::eventlog::EventLogPath();
  Write(1);  // the file made, the bound read
  std::atomic<bool> done{false};
  std::atomic<uint64_t> most{0};
  std::thread sampler([&] {
    while (!done) {
      const uint64_t bytes = FileBytes(path) + FileBytes(path + "-wal");
      if (bytes > most) most = bytes;
    }
  });
  const pid_t other = SpawnWriter("W1", 4000);
  const std::u16string filler(2000, u'b');
  int batches = 0;
  for (int status = 0; waitpid(other, &status, WNOHANG) == 0;) {
    std::vector<std::u16string> numbers;
    std::vector<std::array<LPCWSTR, 2>> strings;
    for (int i = 0; i < 10; ++i) numbers.push_back(qz::ToUtf16(std::to_string(++written_)));
    std::vector<EVENTREPORT> reports;
    for (int i = 0; i < 10; ++i) strings.push_back({numbers[i].c_str(), filler.c_str()});
    for (int i = 0; i < 10; ++i)
      reports.push_back({EVENTLOG_INFORMATION_TYPE, 0, 0x40001000, 2, strings[i].data(), 0, nullptr});
    ASSERT_TRUE(ReportEventsW(log_, 10, reports.data())) << GetLastError();
    ++batches;
  }
  done = true;
  sampler.join();
  EXPECT_GT(batches, 10) << "the writers met";
  EXPECT_LE(most.load(), 4 * kBound) << "the file and its log together, at their largest";
  const auto records = Read();
  ASSERT_FALSE(records.empty());
  EXPECT_LT(records.size(), 200u) << "the oldest went";
}

TEST(EventLogSyslog, PriorityFollowsTheType) {
  const std::pair<WORD, int> cases[] = {
      {EVENTLOG_ERROR_TYPE, LOG_ERR},         {EVENTLOG_WARNING_TYPE, LOG_WARNING},
      {EVENTLOG_AUDIT_FAILURE, LOG_WARNING},  {EVENTLOG_AUDIT_SUCCESS, LOG_NOTICE},
      {EVENTLOG_INFORMATION_TYPE, LOG_INFO},  {EVENTLOG_SUCCESS, LOG_INFO},
  };
  for (auto [type, priority] : cases) EXPECT_EQ(priority, qz::eventlog::SyslogPriority(type)) << type;
}

TEST(EventLogSyslog, ARecordIsOneLine) {
  EventRecord r;
  r.source = u"QZTest";
  r.type = EVENTLOG_WARNING_TYPE;
  r.category = 4;
  r.event_id = 0x80001078;
  r.strings = {u"03/01/2026 12:00:00.000", u"\r\n  a : b\tc", u"v"};
  r.data = {0x05, 0x40, 0x00, 0x80};
  EXPECT_EQ("QZTest warning event 0x80001078 category 4: 03/01/2026 12:00:00.000 |     a : b c | v data 05 40 00 80",
            qz::eventlog::SyslogLine(r));

  r.strings.clear();
  r.data.assign(65, 0xAB);
  const std::string line = qz::eventlog::SyslogLine(r);
  EXPECT_EQ(0u, line.find("QZTest warning event 0x80001078 category 4 data ab ab"));
  EXPECT_EQ(" ab ...", line.substr(line.size() - 7));
  EXPECT_EQ(std::string::npos, line.find('\n'));
}

// A log daemon's socket for a SyslogLink: a datagram socket bound at a path of the sandbox, read without waiting
// (a datagram sent on a local socket is in the receiver's queue when the send returns).
class LogDaemon {
 public:
  static std::string Path() { return qz::testing::SandboxDir() + "/log"; }

  LogDaemon() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path().c_str());
    ::unlink(addr.sun_path);
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) << errno;
  }
  // Stops; with `remove` false the socket's file is left behind (a daemon that was killed).
  void Stop(bool remove) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (remove) ::unlink(Path().c_str());
  }
  ~LogDaemon() { Stop(true); }

  // The messages received since the last call.
  std::vector<std::string> Received() {
    std::vector<std::string> out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
      out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
};

// The sockets this process holds.
int SocketsOpen() {
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

EventRecord SyslogRecord(DWORD id) {
  EventRecord r;
  r.source = u"QZTest";
  r.type = EVENTLOG_ERROR_TYPE;
  r.event_id = id;
  r.time = kStart;
  r.strings = {u"text"};
  return r;
}

class EventLogSyslogLink : public ::testing::Test {
 protected:
  void SetUp() override { ::unlink(LogDaemon::Path().c_str()); }
  qz::VirtualClock clock_{qz::TicksToFileTime(kStart)};
  qz::ScopedTimeSource time_{clock_};
};

// A message is what the system log expects of a program: the daemon facility and the type's priority, the time,
// the program's name and process id, then the record's line.
TEST_F(EventLogSyslogLink, AMessageCarriesThePriorityTheProgramAndTheLine) {
  LogDaemon daemon;
  qz::eventlog::SyslogLink link(LogDaemon::Path());
  link.Send(SyslogRecord(0xC0001000));
  const auto got = daemon.Received();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0u, got[0].find("<27>")) << got[0];  // LOG_DAEMON | LOG_ERR
  const std::string tail = std::string(" ") + program_invocation_short_name + "[" + std::to_string(getpid()) +
                           "]: QZTest error event 0xC0001000 category 0: text";
  ASSERT_GE(got[0].size(), tail.size());
  EXPECT_EQ(tail, got[0].substr(got[0].size() - tail.size())) << got[0];
}

// While the log cannot be reached (no socket, or a socket left by a daemon that died) a record costs no
// connection: the link looks again only once a second has passed, so a daemon that comes back is found then,
// not at the next record.
TEST_F(EventLogSyslogLink, AnUnreachableLogIsLookedForAtMostOnceASecond) {
  for (const bool stale_socket : {false, true}) {
    SCOPED_TRACE(stale_socket ? "a socket nobody listens on" : "no socket");
    std::optional<LogDaemon> gone;
    if (stale_socket) gone.emplace().Stop(/*remove=*/false);
    qz::eventlog::SyslogLink link(LogDaemon::Path());
    const int sockets = SocketsOpen();
    for (DWORD i = 0; i < 1000; ++i) link.Send(SyslogRecord(i));
    EXPECT_EQ(sockets, SocketsOpen());

    LogDaemon daemon;
    link.Send(SyslogRecord(1));
    clock_.Advance(std::chrono::milliseconds(999));
    link.Send(SyslogRecord(2));
    EXPECT_TRUE(daemon.Received().empty()) << "looked again within the second";
    clock_.Advance(std::chrono::milliseconds(1));
    link.Send(SyslogRecord(3));
    const auto got = daemon.Received();
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("event 0x00000003")) << got[0];
  }
}

// Once reached, the log keeps one connection for every record; a daemon that restarts is connected to again with
// the record that finds the old connection gone, and one that stops is looked for again a second later.
TEST_F(EventLogSyslogLink, OneConnectionCarriesEveryRecordAndFollowsTheDaemon) {
  std::optional<LogDaemon> daemon;
  daemon.emplace();
  const int sockets = SocketsOpen();
  qz::eventlog::SyslogLink link(LogDaemon::Path());
  size_t received = 0;
  for (DWORD i = 0; i < 100; ++i) {
    link.Send(SyslogRecord(i));
    received += daemon->Received().size();  // read as it comes: a daemon's queue holds a few messages only
  }
  EXPECT_EQ(100u, received);
  EXPECT_EQ(sockets + 1, SocketsOpen()) << "one connection";

  daemon.reset();
  daemon.emplace();  // restarted on a new socket at the same path
  link.Send(SyslogRecord(100));
  EXPECT_EQ(1u, daemon->Received().size()) << "the record that met the restart";
  EXPECT_EQ(sockets + 1, SocketsOpen()) << "the old connection closed";

  daemon->Stop(/*remove=*/true);
  link.Send(SyslogRecord(101));
  daemon.emplace();
  link.Send(SyslogRecord(102));
  EXPECT_TRUE(daemon->Received().empty());
  clock_.Advance(std::chrono::seconds(1));
  link.Send(SyslogRecord(103));
  EXPECT_EQ(1u, daemon->Received().size());
}

// A process of the site: the service account, the rendering service's account, an operator of the site's group, or
// a local user (testing/siteaccounts.h: the test is root). The site-account group holds the site's accounts alone.
using namespace qz::testing::site_accounts;

// Starts body in a child process as uid (SiteRunAs); the child's id.
template <class Body>
pid_t StartAs(uid_t uid, Body body) {
  const qz::testing::RunAs account = SiteRunAs(uid);
  const pid_t child = fork();
  if (child == 0) {
    if (!account.Take()) _exit(70);
    _exit(body());
  }
  return child;
}

// Runs body in a child process as uid (SiteRunAs); its exit status.
template <class Body>
int AsAccount(uid_t uid, Body body) {
  return WaitFor(StartAs(uid, body));
}

// The state directory as the package leaves it (1770, the service account's, of the site's group), named by
// QZ_STATE_DIR; the test's ScopedSiteAccounts tells the site's groups to this process and the helpers it starts.
void MakeSiteStateDirectory() {
  ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
  const std::string state = qz::testing::SandboxDir() + "/site";
  ASSERT_EQ(0, mkdir(state.c_str(), 0770));
  ASSERT_EQ(0, chown(state.c_str(), kServiceAccount, kSiteGroup));
  ASSERT_EQ(0, chmod(state.c_str(), 01770));
  setenv("QZ_STATE_DIR", state.c_str(), 1);
}

// The number of records the account reads once it reads `expected` (the copy follows within a second), or the
// last it read, -1 when reads fail.
int RecordsReadAs(uid_t uid, int expected);

// Whether the child ended within `within`; *status its exit status then.
bool EndsWithin(pid_t child, std::chrono::milliseconds within, int* status) {
  int raw = 0;
  if (!qz::testing::WaitUntil([&] { return waitpid(child, &raw, WNOHANG) == child; }, within)) return false;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

int RecordsReadAs(uid_t uid, int expected) {
  int read = -1;
  qz::testing::WaitUntil([&] {
    read = AsAccount(uid, [] {
      std::vector<EventRecord> records;
      std::string detail;
      const DWORD rc = qz::eventlog::ReadEventRecords({}, &records, &detail);
      if (rc != ERROR_SUCCESS) std::fprintf(stderr, "%s\n", detail.c_str());
      return rc == ERROR_SUCCESS ? static_cast<int>(records.size()) : 255;
    });
    return read == expected;
  }, std::chrono::seconds(5));
  return read == 255 ? -1 : read;
}

// Every site account writes the log directly (the rendering service's records reach it); an operator's records go
// to the system log only, and it reads the copy; a local user reads nothing.
TEST(EventLogStore, EverySiteAccountWritesTheLogAndAnOperatorReadsTheCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as the site's accounts";
  const qz::testing::ScopedSiteAccounts site({.accounts = false});
  MakeSiteStateDirectory();
  EXPECT_EQ(0, AsAccount(kServiceAccount, [] { return WaitFor(SpawnWriter("Service", 1)); }));
  EXPECT_EQ(0, AsAccount(kRenderingAccount, [] { return WaitFor(SpawnWriter("Rendering", 2)); }));
  struct stat st {};
  ASSERT_EQ(0, ::stat((qz::StateDirectory() + "/store").c_str(), &st));
  EXPECT_EQ(02775u, st.st_mode & 07777);
  EXPECT_EQ(kSiteAccountGroup, st.st_gid);
  ASSERT_EQ(0, ::stat(qz::eventlog::EventLogPath().c_str(), &st));
  EXPECT_EQ(kSiteAccountGroup, st.st_gid);
  EXPECT_EQ(0660u, st.st_mode & 07777);

  // An operator's tool reports without an error; nothing of it reaches the log's file, which it cannot open.
  EXPECT_EQ(0, AsAccount(kOperator, [] { return WaitFor(SpawnWriter("Operator", 3)); }));
  EXPECT_EQ(0, AsAccount(kOperator, [] {
    return ::open(qz::eventlog::EventLogPath().c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1;
  }));
  for (uid_t reader : {kOperator, kRenderingAccount, kServiceAccount}) EXPECT_EQ(3, RecordsReadAs(reader, 3)) << reader;
  EXPECT_EQ(0, AsAccount(kOperator, [] {
    std::vector<EventRecord> records;
    if (qz::eventlog::ReadEventRecords({}, &records) != ERROR_SUCCESS || records.size() != 3) return 1;
    return records[0].source == u"Service" && records[2].source == u"Rendering" ? 0 : 2;
  }));
  const int stranger = RecordsReadAs(kStranger, 0);
  EXPECT_TRUE(stranger == 0 || stranger == -1) << "a local user read " << stranger << " of the site's records";
}

// A log carried over without its operators' copy (an upgrade copies the store alone) is read by the operators
// once a site account has read it: the site account's read publishes the copy, before any record is written.
TEST(EventLogStore, ASiteAccountsReadPublishesAMissingCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as the site's accounts";
  const qz::testing::ScopedSiteAccounts site({.accounts = false});
  MakeSiteStateDirectory();
  ASSERT_EQ(0, AsAccount(kServiceAccount, [] { return WaitFor(SpawnWriter("Service", 2)); }));
  const std::string path = qz::eventlog::EventLogPath();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ::access((path + "-read").c_str(), F_OK) == 0; }));
  for (const char* suffix : {"-read", "-publish"}) ASSERT_EQ(0, ::unlink((path + suffix).c_str())) << suffix;
  const auto operator_reads = [] {
    std::vector<EventRecord> records;
    return qz::eventlog::ReadEventRecords({}, &records) == ERROR_SUCCESS ? static_cast<int>(records.size()) : 255;
  };
  EXPECT_EQ(255, AsAccount(kOperator, operator_reads)) << "no copy yet";
  for (uid_t reader : {kRenderingAccount, kServiceAccount}) {
    SCOPED_TRACE(reader);
    EXPECT_EQ(2, AsAccount(reader, operator_reads));
    // Read at once, not within the publisher's second: the site account's read published before it ended.
    EXPECT_EQ(2, AsAccount(kOperator, operator_reads));
    for (const char* suffix : {"-read", "-publish"}) ASSERT_EQ(0, ::unlink((path + suffix).c_str())) << suffix;
  }
}

// An operator opens none of the files the writers lock, so none of its locks keeps an append waiting; the files
// the earlier release kept beside the log (its copy count and writers' turn) are set aside, not used.
TEST(EventLogStore, NoLockOfAnOperatorKeepsAnAppendWaitingAndTheEarlierFilesAreSetAside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as the site's accounts";
  const qz::testing::ScopedSiteAccounts site({.accounts = false});
  MakeSiteStateDirectory();
  ASSERT_EQ(0, AsAccount(kServiceAccount, [] { return WaitFor(SpawnWriter("Service", 1)); }));
  const std::string path = qz::eventlog::EventLogPath();
  for (const char* suffix : {"-copies", "-turn"}) {
    const int fd = ::open((path + suffix).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0640);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, fchown(fd, kServiceAccount, kSiteGroup));
    ::close(fd);
  }
  const std::vector<std::string> files = {path, path + "-read", path + "-wal", path + "-shm", path + "-publish"};
  struct Case {
    uid_t uid;
    const char* who;
    const char* taken;  // per file (HeldLocks::Taken)
  };
  const Case cases[] = {
      {kOperator, "operator", "xLxxx"},
      {kStranger, "local user", "xxxxx"},
  };
  std::vector<std::unique_ptr<qz::testing::HeldLocks>> held;
  for (const Case& c : cases) {
    held.push_back(std::make_unique<qz::testing::HeldLocks>(SiteRunAs(c.uid), files));
    EXPECT_EQ(c.taken, held.back()->Taken()) << c.who;
  }
  int expected = 1;
  for (uid_t writer : {uid_t{0}, kServiceAccount, kRenderingAccount}) {
    SCOPED_TRACE(writer);
    // Well within the busy time-out (30 s) that a lock in its way would have it wait out.
    const pid_t append = StartAs(writer, [] { return WaitFor(SpawnWriter("Site", 3)); });
    int status = -1;
    EXPECT_TRUE(EndsWithin(append, std::chrono::seconds(10), &status));
    EXPECT_EQ(0, status);
    expected += 3;
    EXPECT_EQ(expected, RecordsReadAs(kOperator, expected));
    EXPECT_EQ(expected, RecordsReadAs(kRenderingAccount, expected));
  }
  struct stat st {};
  EXPECT_NE(0, ::lstat((path + "-copies").c_str(), &st));
  EXPECT_NE(0, ::lstat((path + "-turn").c_str(), &st));
  size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(qz::StateDirectory() + "/store"))
    aside += e.path().filename().string().rfind(".set-aside-eventlog.db-", 0) == 0;
  EXPECT_EQ(2u, aside);
}

}  // namespace
