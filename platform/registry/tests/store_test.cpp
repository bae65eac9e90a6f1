// The store file: a damaged, foreign or unreachable file gives a clear error from every call and no crash;
// a new store is created with restricted permissions; the copy the operators read holds no secret, and no page of
// the store or the copy keeps one that was replaced or deleted; the operators' copy kept up to date is the copy made
// whole.
#include "base/statefiles.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/store.h"
#include "sqlitestore/sqlitestore.h"
#include "testing/sandbox.h"
#include "testing/files.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string StorePath() { return std::getenv("QZ_REGISTRY"); }

void WriteFile(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream f(path, std::ios::binary | std::ios::out | mode);
  f << bytes;
}

// Every kind of call fails with `code` and the store's error names the file.
void ExpectUnusable(LONG code) {
  HKEY k = nullptr;
  EXPECT_EQ(code, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  EXPECT_EQ(code, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &k));
  DWORD dw = 0;
  EXPECT_EQ(code, qz::RegReadDword(HKEY_LOCAL_MACHINE, u"v", &dw));
  EXPECT_EQ(code, qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 1));
  EXPECT_NE(std::string::npos, qz::RegistryStoreError().find(StorePath())) << qz::RegistryStoreError();
}

// A value written through the registry: bytes as stored.
std::string Utf16Bytes(std::u16string_view text) {
  std::string b;
  for (char16_t c : text) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

void Put(const std::u16string& path, const std::u16string& name, DWORD type, const std::string& bytes) {
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size())));
  RegCloseKey(k);
}

// A string value's text with its ending zero.
std::u16string Sz(std::u16string_view text) { return std::u16string(text) + u'\0'; }

// Runs body in a child process that then ends with exit, which publishes the copy of what it wrote; the child
// fails on the first failed expectation.
void InAWriterThatEnds(const std::function<void()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);  // exit, not _exit: the copy is published as it ends
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The folded path the store keeps for a key of HKEY_LOCAL_MACHINE (ASCII names).
std::string FoldedPath(std::string_view path) {
  std::string folded = "HKEY_LOCAL_MACHINE\\";
  for (char c : path) folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return folded;
}

TEST(RegistryStore, GarbageFileIsReportedAsADamagedStore) {
  WriteFile(StorePath(), std::string(8192, '\x5A'));
  ExpectUnusable(ERROR_BADDB);
}

TEST(RegistryStore, DamagedPagesAreReportedAsADamagedStore) {
  // A child process builds a real store; then its schema page is overwritten.
  pid_t child = fork();
  if (child == 0) {
    HKEY k = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    _exit(rc == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(0, WEXITSTATUS(status));
  std::remove((StorePath() + "-wal").c_str());
  std::remove((StorePath() + "-shm").c_str());
  std::fstream f(StorePath(), std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(100);
  f << std::string(4000, '\xAB');
  f.close();
  ExpectUnusable(ERROR_BADDB);
}

TEST(RegistryStore, ForeignDatabaseIsRefusedAndLeftAlone) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(42);", nullptr, nullptr, nullptr));
  sqlite3_close(db);
  ExpectUnusable(ERROR_BADDB);
  ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &db));
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
  EXPECT_EQ(1, sqlite3_column_int(s, 0));  // nothing was added to it
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// A store of the previous schema (no time in a value's row, a change log numbered by a counter): opened, its values
// keep their order and their key its time, a new value takes an id after every one the key ever held, and the change
// log goes on numbering after the last entry it gave (another process's watcher counts from there).
TEST(RegistryStore, AStoreOfThePreviousSchemaKeepsOrderTimesAndNumbers) {
  constexpr int64_t kOldTime = 130000000000000000;  // FILETIME ticks
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &db));
  const std::string v4 =
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
      " fold TEXT NOT NULL, path TEXT NOT NULL UNIQUE, class BLOB NOT NULL, mtime INTEGER NOT NULL,"
      " origin INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX keys_by_parent ON keys(parent, fold);"
      "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name BLOB NOT NULL,"
      " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, origin INTEGER NOT NULL DEFAULT 0,"
      " UNIQUE(key, fold));"
      "CREATE INDEX vals_by_origin ON vals(key, origin, id);"
      "CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, kind INTEGER NOT NULL);"
      "INSERT INTO keys(parent, name, fold, path, class, mtime) VALUES(0,"
      " x'48004b00450059005f004c004f00430041004c005f004d0041004300480049004e004500', 'HKEY_LOCAL_MACHINE',"
      " 'HKEY_LOCAL_MACHINE', x'', 0);"
      "INSERT INTO keys(parent, name, fold, path, class, mtime) VALUES(1, x'4f006c006400', 'OLD',"
      " 'HKEY_LOCAL_MACHINE\\OLD', x'', " + std::to_string(kOldTime) + ");"
      "INSERT INTO vals(id, key, name, fold, type, data) VALUES(4, 2, x'7a00', 'Z', 4, x'01000000'),"
      " (9, 2, x'6100', 'A', 4, x'02000000');"
      "INSERT INTO changes(seq, path, kind) VALUES(290, 'HKEY_LOCAL_MACHINE\\OLD', 4);"
      // Values up to 40 and change entries up to 300 were given and are gone.
      "UPDATE sqlite_sequence SET seq = 40 WHERE name = 'vals';"
      "UPDATE sqlite_sequence SET seq = 300 WHERE name = 'changes';"
      "PRAGMA application_id = 1364873799; PRAGMA user_version = 4;";
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, v4.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
  sqlite3_close(db);

  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Old", 0, KEY_ALL_ACCESS, &k));
  FILETIME written{};
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &written));
  EXPECT_EQ(kOldTime, (static_cast<int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"new", 3));
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[16];
    DWORD length = 16;
    if (RegEnumValueW(k, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(k);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"z", u"a", u"new"}));

  ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &db));
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db, "SELECT (SELECT id FROM vals WHERE fold = 'NEW'), (SELECT max(seq) FROM changes)",
                               -1, &s, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
  EXPECT_GT(sqlite3_column_int64(s, 0), 40);
  EXPECT_GT(sqlite3_column_int64(s, 1), 300);
  sqlite3_finalize(s);

  // The version stays the one the release before opens, and what that release writes (naming its columns, the
  // key's time stamped, the change numbered after the newest) is read back here whole.
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
  EXPECT_EQ(4, sqlite3_column_int(s, 0));
  sqlite3_finalize(s);
  constexpr int64_t kLaterTime = 200000000000000000;  // after every write of the test
  const std::string before =
      "INSERT INTO vals(key, name, fold, type, data, origin) VALUES(2, x'6200', 'B', 4, x'07000000', 0)"
      " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data;"
      "UPDATE keys SET mtime = " + std::to_string(kLaterTime) + " WHERE id = 2;"
      "INSERT INTO changes(path, kind) VALUES('HKEY_LOCAL_MACHINE\\OLD', 4);";
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, before.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
  sqlite3_close(db);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Old", 0, KEY_ALL_ACCESS, &k));
  DWORD b = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(k, u"b", &b));
  EXPECT_EQ(7u, b);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &written));
  EXPECT_EQ(kLaterTime, (static_cast<int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  RegCloseKey(k);
}

TEST(RegistryStore, UnreachableFileCannotBeOpened) {
  ASSERT_EQ(0, mkdir(StorePath().c_str(), 0700));  // a directory where the file should be
  ExpectUnusable(ERROR_CANTOPEN);
}

TEST(RegistryStore, NewStoreIsCreatedWithItsDirectoryForTheSiteOnly) {
  std::string path = qz::testing::SandboxDir() + "/var/lib/ventry/registry.db";
  setenv("QZ_REGISTRY", path.c_str(), 1);
  umask(0);  // the modes are set exactly, whatever the umask
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 7));
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // Without a site-account group on the machine, the store's files and directory are the owner's to write.
  EXPECT_EQ(qz::SiteAccountGroup() == static_cast<gid_t>(-1) ? 0640u : 0660u, st.st_mode & 0777);
  for (const char* dir : {"/var", "/var/lib"}) {
    ASSERT_EQ(0, stat((qz::testing::SandboxDir() + dir).c_str(), &st));
    EXPECT_EQ(0770u, st.st_mode & 07777) << dir;
  }
  ASSERT_EQ(0, stat((qz::testing::SandboxDir() + "/var/lib/ventry").c_str(), &st));
  EXPECT_EQ(qz::SiteAccountGroup() == static_cast<gid_t>(-1) ? 0755u : 02775u, st.st_mode & 07777);
  EXPECT_EQ(path, qz::RegistryStorePath());
}

// A link planted where the store keeps its change counter (-notify) is never followed: the file it points at
// is neither grown nor written, and the store still works.
TEST(RegistryStore, PlantedLinksBesideTheStoreAreLeftAlone) {
  const std::string victim = qz::testing::SandboxDir() + "/victim";
  const std::string content = "root:x:0:0:root:/root:/bin/sh\n";
  const struct {
    const char* what;
    int (*plant)(const char*, const char*);
  } cases[] = {{"symbolic link", &symlink}, {"hard link", &link}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(victim, content);
    std::remove((StorePath() + "-notify").c_str());
    ASSERT_EQ(0, c.plant(victim.c_str(), (StorePath() + "-notify").c_str()));
    // A new process opens the store (and its counter) afresh.
    pid_t child = fork();
    if (child == 0) {
      DWORD value = 0;
      const bool ok = qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 7) == ERROR_SUCCESS &&
                      qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 8) == ERROR_SUCCESS &&
                      qz::RegReadDword(HKEY_LOCAL_MACHINE, u"v", &value) == ERROR_SUCCESS && value == 8;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(content, qz::testing::ReadWholeFile(victim));
  }
}

// The copy the operators read: the agent's key and everything below it gone (its neighbours kept), values of a
// secret name gone, and every string of a string value without a connection string's password.
TEST(RegistryStore, TheCopyLeavesOutSecretKeysValuesAndConnectionPasswords) {
  const std::u16string agent = u"SOFTWARE\\Ventry Networks\\GlowpinAgent";
  const std::u16string take = u"SOFTWARE\\Ventry Networks\\Halvora\\Producer\\Automation Channel\\Command Classes\\Take";
  const std::u16string other = u"SOFTWARE\\Ventry Networks\\Transvyn";
  struct Case {
    std::u16string key, name;
    DWORD type;
    std::string data;
    bool kept;
    std::string copied;  // the copy's data, when kept
  };
  const std::string dword(4, '\x05');
  const Case cases[] = {
      {agent, u"Retries", REG_DWORD, dword, false, ""},
      {agent + u"\\Connections\\OVN Modem Bank", u"Phone Number", REG_SZ, Utf16Bytes(Sz(u"555-0100")),
       false, ""},
      {agent + u"\\Datasinks\\Versions", u"CLSID", REG_SZ, Utf16Bytes(u"{x}"), false, ""},
      // Keys beside the agent's whose names start with its name.
      {agent + u" Tools", u"Retries", REG_DWORD, dword, true, dword},
      {agent + u"_Old", u"Retries", REG_DWORD, dword, true, dword},
      {other, u"UID", REG_SZ, Utf16Bytes(u"sa"), false, ""},
      {other, u"userid", REG_SZ, Utf16Bytes(u"grid"), false, ""},
      {other, u"Local PWD", REG_SZ, Utf16Bytes(u"pw"), false, ""},
      {other, u"AppGUID", REG_SZ, Utf16Bytes(u"{g}"), true, Utf16Bytes(u"{g}")},
      // The beamcast database's logins; an identifier that only ends in "guid" is none.
      {other + u"\\Catchbay\\Database", u"ProcessUID", REG_SZ, Utf16Bytes(u"beam"), false, ""},
      {other + u"\\Catchbay\\Database", u"LocalGlowpinUID", REG_SZ, Utf16Bytes(u"glow"), false, ""},
      {other, u"Scene UserId", REG_SZ, Utf16Bytes(u"scenes"), false, ""},
      {other, u"Channelguid", REG_SZ, Utf16Bytes(u"{c}"), true, Utf16Bytes(u"{c}")},
      {take, u"ConnectionString", REG_SZ, Utf16Bytes(Sz(u"DSN=Site;UID=take;PWD=s3cret")), true,
       Utf16Bytes(Sz(u"DSN=Site;UID=take"))},
      {take, u"Expanded", REG_EXPAND_SZ, Utf16Bytes(u"Password={a;b};Database=%STATE%\\x.db"), true,
       Utf16Bytes(u"Database=%STATE%\\x.db")},
      {take, u"Sources", REG_MULTI_SZ, Utf16Bytes(Sz(u"DSN=A;PWD=1") + Sz(u"DSN=B") + Sz(u"pwd = 2;DSN=C") + u'\0'), true,
       Utf16Bytes(Sz(u"DSN=A") + Sz(u"DSN=B") + Sz(u"DSN=C") + u'\0')},
      // Only string values hold text; one of an odd length keeps its last byte.
      {take, u"Raw", REG_BINARY, Utf16Bytes(u"DSN=A;PWD=1"), true, Utf16Bytes(u"DSN=A;PWD=1")},
      {take, u"Odd", REG_SZ, Utf16Bytes(u"DSN=A;PWD=1") + "x", true, Utf16Bytes(u"DSN=A") + "x"},
      {take, u"Plain", REG_SZ, Utf16Bytes(u"Path=C:\\x;Mode=1"), true, Utf16Bytes(u"Path=C:\\x;Mode=1")},
  };
  InAWriterThatEnds([&] {
    for (const Case& c : cases) Put(c.key, c.name, c.type, c.data);
  });
  // Read as an operator reads it: the base with the pages published since.
  const qz::sqlite::StoreKind kind{0x515A5247, 4, "not a registry store", "a newer registry store", nullptr,
                                   /*shared=*/true};
  qz::sqlite::Connection reader(ERROR_READ_FAULT);
  std::string detail;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenStoreForReading(StorePath(), kind, &reader, &detail))
      << detail;
  sqlite3* copy = reader.get();
  sqlite3_stmt* read = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(copy,
                                          "SELECT v.data FROM vals v JOIN keys k ON v.key = k.id"
                                          " WHERE k.path = ?1 AND v.fold = upper(?2)",
                                          -1, &read, nullptr));
  for (const Case& c : cases) {
    const std::string key = qz::ToUtf8(c.key), name = qz::ToUtf8(c.name);
    SCOPED_TRACE(key + " " + name);
    sqlite3_bind_text(read, 1, FoldedPath(key).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(read, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(read) == SQLITE_ROW;
    EXPECT_EQ(c.kept, found);
    if (found && c.kept) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(read, 0));
      EXPECT_EQ(c.copied, std::string(data ? data : "", sqlite3_column_bytes(read, 0)));
    }
    sqlite3_reset(read);
  }
  sqlite3_finalize(read);
  // None of the agent's keys is in the copy (an operator finds no such key), nor their paths in the change log the
  // watchers read; those of its neighbours are.
  const std::string agentPath = FoldedPath(qz::ToUtf8(agent));
  for (const char* sql : {"SELECT count(*) FROM keys WHERE path = ?1 OR (path >= ?1 || '\\' AND path < ?2)",
                          "SELECT count(*) FROM changes WHERE path = ?1 OR (path >= ?1 || '\\' AND path < ?2)"}) {
    SCOPED_TRACE(sql);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(copy, sql, -1, &count, nullptr));
    sqlite3_bind_text(count, 1, agentPath.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(count, 2, (agentPath + "]").c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(count));
    EXPECT_EQ(0, sqlite3_column_int(count, 0));
    sqlite3_finalize(count);
  }
  sqlite3_stmt* neighbours = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(copy, "SELECT count(*) FROM changes WHERE path = ?1", -1, &neighbours, nullptr));
  sqlite3_bind_text(neighbours, 1, FoldedPath(qz::ToUtf8(agent + u" Tools")).c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(neighbours));
  EXPECT_LT(0, sqlite3_column_int(neighbours, 0));
  sqlite3_finalize(neighbours);
  // The store itself still holds all of it, for root and the site's accounts.
  HKEY line = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (agent + u"\\Connections\\OVN Modem Bank").c_str(), 0,
                                         KEY_READ, &line));
  std::u16string number;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(line, u"Phone Number", &number));
  EXPECT_EQ(u"555-0100", number);
  RegCloseKey(line);
}

// A mirror of the copy made before the rule for logins named *UID came (its state of that release's form, a login
// in it), left where no change brings the login's row again: the next publication makes it anew, and neither the
// copy's files nor an operator's reading of it hold the login.
TEST(RegistryStore, ACopyMadeUnderEarlierRulesLosesWhatTheRulesNowTakeOut) {
  const std::u16string database = u"SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay\\Database";
  InAWriterThatEnds([&] { Put(database, u"ProcessUID", REG_SZ, Utf16Bytes(u"beam-L0gin")); });
  {
    sqlite3* m = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((StorePath() + qz::sqlite::kMirrorSuffix).c_str(), &m, SQLITE_OPEN_READWRITE,
                                         nullptr));
    sqlite3_db_config(m, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);  // left in its log, as a publication leaves it
    const std::string sql =
        "ATTACH DATABASE '" + StorePath() + "' AS store; BEGIN IMMEDIATE;"
        " INSERT INTO main.vals SELECT * FROM store.vals WHERE fold = 'PROCESSUID';"
        " CREATE TABLE earlier AS SELECT cursor, cookie, version, generation, store, boot, published FROM copy_state;"
        " DROP TABLE copy_state; ALTER TABLE earlier RENAME TO copy_state; COMMIT";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(m, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(m);
    sqlite3_close(m);
  }
  InAWriterThatEnds([&] { Put(database, u"Retries", REG_DWORD, std::string(4, '\x02')); });
  const std::string copy =
      qz::testing::ReadWholeFile(StorePath() + "-read") + qz::testing::ReadWholeFile(StorePath() + "-read-pages");
  EXPECT_EQ(std::string::npos, copy.find(Utf16Bytes(u"beam-L0gin")));
  const qz::sqlite::StoreKind kind{0x515A5247, 4, "not a registry store", "a newer registry store", nullptr,
                                   /*shared=*/true};
  qz::sqlite::Connection reader(ERROR_READ_FAULT);
  std::string detail;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenStoreForReading(StorePath(), kind, &reader, &detail))
      << detail;
  qz::sqlite::Statement s(reader, "SELECT (SELECT count(*) FROM vals WHERE fold = 'PROCESSUID'),"
                                  " (SELECT count(*) FROM vals WHERE fold = 'RETRIES')");
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(0, s.Int(0));
  EXPECT_EQ(1, s.Int(1));
}

// A library whose connections start without secure deletion (this machine's starts with it): the store's writer
// sets it itself, so neither a page of the store (the copy is made from its pages) nor the copy keeps a secret
// that was replaced or deleted.
TEST(RegistryStore, NoPageOfTheStoreOrTheCopyKeepsAReplacedOrDeletedSecret) {
  const std::u16string take = u"SOFTWARE\\Ventry Networks\\Halvora\\Producer\\Automation Channel\\Command Classes\\Take";
  const std::u16string line = u"SOFTWARE\\Ventry Networks\\GlowpinAgent\\Connections\\Old Line";
  InAWriterThatEnds([&] {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(+[](sqlite3* db, char**, const sqlite3_api_routines*) {
      return sqlite3_exec(db, "PRAGMA secure_delete = OFF", nullptr, nullptr, nullptr);
    }));
    Put(take, u"ConnectionString", REG_SZ, Utf16Bytes(u"DSN=Site;UID=take;PWD=first-Secr3t-with-a-longer-tail"));
    Put(take, u"Old PWD", REG_SZ, Utf16Bytes(u"deleted-Secr3t"));
    Put(line, u"Password", REG_SZ, Utf16Bytes(u"line-Secr3t"));
    Put(line, u"User Name", REG_SZ, Utf16Bytes(u"line-L0gin"));
    Put(take, u"ConnectionString", REG_SZ, Utf16Bytes(u"DSN=Site;UID=take;PWD=now"));
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, take.c_str(), 0, KEY_ALL_ACCESS, &k));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, u"Old PWD"));
    RegCloseKey(k);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\GlowpinAgent"));
  });
  // Every page of the store in its file, as the last connection leaves it.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr));
  sqlite3_close(db);
  const std::string store = qz::testing::ReadWholeFile(StorePath());
  const std::string copy =
      qz::testing::ReadWholeFile(StorePath() + "-read") + qz::testing::ReadWholeFile(StorePath() + "-read-pages");
  ASSERT_NE(std::string::npos, copy.find(Utf16Bytes(u"DSN=Site;UID=take")));
  for (const char16_t* gone : {u"first-Secr3t", u"deleted-Secr3t", u"line-Secr3t", u"line-L0gin"}) {
    SCOPED_TRACE(qz::ToUtf8(gone));
    EXPECT_EQ(std::string::npos, store.find(Utf16Bytes(gone)));
    EXPECT_EQ(std::string::npos, copy.find(Utf16Bytes(gone)));
  }
  EXPECT_NE(std::string::npos, store.find(Utf16Bytes(u"PWD=now")));
  EXPECT_EQ(std::string::npos, copy.find(Utf16Bytes(u"PWD=now")));
}

// How a password is taken out of a connection string: the attribute and its ';' go, the rest stays as written.
TEST(RegistryStore, AConnectionStringLosesItsPasswordAndNothingElse) {
  const struct {
    std::u16string text, redacted;
  } cases[] = {
      {u"DSN=Site;UID=u;PWD=s3cret", u"DSN=Site;UID=u"},                     // at the end
      {u"PWD=s3cret;DSN=Site;UID=u", u"DSN=Site;UID=u"},                     // at the start
      {u"DSN=Site;PWD=s3cret;UID=u", u"DSN=Site;UID=u"},                     // in the middle
      {u"DSN=Site; pwd = s3cret ;UID=u", u"DSN=Site;UID=u"},                 // blanks and case
      {u"Password=s3cret;Driver={QZ SQLite}", u"Driver={QZ SQLite}"},
      {u"DSN=Site;PASSWORD={se;cr}}et;x};UID=u", u"DSN=Site;UID=u"},         // braces, ';' and '}}' inside
      {u"DSN=Site;Pwd=\"se;cret\";UID=u", u"DSN=Site;UID=u"},                // quotes
      {u"DSN=Site;PWD= {s;3} ;UID=u", u"DSN=Site;UID=u"},                    // blanks around braces
      {u"DSN=Site;PWD={unclosed;UID=u", u"DSN=Site"},                        // an unclosed brace runs to the end
      {u"DSN=Site;PWD=a;Password=b;UID=u", u"DSN=Site;UID=u"},               // more than one
      {u"DSN=Site;PWD=", u"DSN=Site"},
      {u"DSN=Site;PWD=x;", u"DSN=Site;"},
      {u"PWD=only", u""},
      {u"Server=h;Pwd=s\"x;Database=d", u"Server=h;Database=d"},             // a quote inside a plain value
      // PostgreSQL's: libpq's keyword form, and its URI.
      {u"host=/run/pg dbname=site user=agent password=Secret-0815", u"host=/run/pg dbname=site user=agent"},
      {u" password = 'Se cret \\' 0815'  host=/run/pg", u"host=/run/pg"},  // quotes, an escaped quote, blanks
      {u"host=a password=x\\ y port=5432", u"host=a port=5432"},            // an escaped blank
      {u"postgresql://agent:Secr3t@db.example:5432/site?sslmode=require",
       u"postgresql://agent@db.example:5432/site?sslmode=require"},
      {u"postgres://db/site?password=Secr3t&sslmode=require", u"postgres://db/site?sslmode=require"},
      {u"POSTGRESQL://a:b@h?password=c", u"POSTGRESQL://a@h"},
      {u"password='a;b' host=x", u"host=x"},                                // a ';' inside the quotes
      // Unchanged: no password attribute.
      {u"DSN=Site;UID=u", u"DSN=Site;UID=u"},
      {u"Driver={x;PWD=y};DSN=z", u"Driver={x;PWD=y};DSN=z"},               // inside another attribute's braces
      {u"Extra=PWD=x;MyPassword=2;OldPWD=3", u"Extra=PWD=x;MyPassword=2;OldPWD=3"},
      {u"plain text", u"plain text"},
      {u"postgresql://agent@db/site", u"postgresql://agent@db/site"},
      {u"set password=abc in the file", u"set password=abc in the file"},  // not libpq's: a word without '='
      {u"host=/run/pg passwords=1", u"host=/run/pg passwords=1"},
      {u"", u""},
      {u";;", u";;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qz::ToUtf8(c.redacted), qz::ToUtf8(qz::RegistryRedactConnectionString(c.text))) << qz::ToUtf8(c.text);
  }
}

}  // namespace

namespace {

// Every row of the operators' copy (keys and values, each column), read as an operator reads it.
std::vector<std::string> CopyRows() {
  const qz::sqlite::StoreKind kind{0x515A5247, 4, "not a registry store", "a newer registry store", nullptr,
                                   /*shared=*/true};
  qz::sqlite::Connection db(ERROR_READ_FAULT);
  std::string detail;
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenStoreForReading(StorePath(), kind, &db, &detail))
      << detail;
  std::vector<std::string> rows;
  if (!db) return rows;
  for (const char* sql : {"SELECT id, parent, hex(name), fold, path, hex(class), mtime, origin FROM keys ORDER BY id",
                          "SELECT id, key, hex(name), fold, type, origin, mtime, hex(data) FROM vals ORDER BY id"}) {
    qz::sqlite::Statement s(db, sql);
    while (s.Step()) {
      std::string row;
      for (int c = 0; c < 8; ++c) row += s.Text(c) + "|";
      rows.push_back(row);
    }
  }
  return rows;
}

ino_t CopyInode() {
  struct stat st {};
  return ::stat((StorePath() + qz::sqlite::kCopySuffix).c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// The copy kept up to date from the change log, across keys made, values written and deleted, trees deleted and
// made again and secrets written among them, holds row for row what a copy made whole from the store holds.
TEST(RegistryStore, TheCopyKeptUpToDateHoldsWhatACopyMadeWholeHolds) {
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"first", 1));
  ASSERT_TRUE(qz::testing::WaitUntil([] { return !qz::sqlite::CopyIsStale(StorePath()); }));
  auto key = [](const char16_t* path) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                             nullptr));
    return k;
  };
  auto text = [](HKEY k, const char16_t* name, const std::u16string& value) {
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * 2)));
  };
  // Each step is published before the next, so the copy takes each from the change log.
  const std::vector<std::function<void()>> steps = {
      [&] {
        HKEY a = key(u"SOFTWARE\\Copy\\A"), b = key(u"SOFTWARE\\Copy\\A\\B");
        text(a, u"Kept", u"a value");
        text(b, u"Gone", u"deleted next");
        text(b, u"Password", u"a secret among the rows");
        RegCloseKey(a);
        RegCloseKey(b);
      },
      [&] {
        HKEY b = key(u"SOFTWARE\\Copy\\A\\B");
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(b, u"Gone"));
        text(b, u"Long", std::u16string(3000, u'x'));
        RegCloseKey(b);
        HKEY c = key(u"SOFTWARE\\Copy\\C"), d = key(u"SOFTWARE\\Copy\\A\\B\\D");
        text(c, u"DbPWD", u"a secret of an update");
        text(c, u"Plain", u"goes with its key");
        text(d, u"Deep", u"goes with the tree");
        RegCloseKey(c);
        RegCloseKey(d);
      },
      [&] {
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Copy\\A"));
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Copy\\C"));
      },
      [&] {
        HKEY b = key(u"SOFTWARE\\Copy\\A\\B");  // made again, under a key made again
        text(b, u"Again", u"after the tree went");
        RegCloseKey(b);
      },
      [&] {
        // The release before rewrites a value's data alone, its time and length as they were, and numbers its
        // change after the newest.
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_exec(db,
                               "UPDATE vals SET data = x'02000000' WHERE fold = 'FIRST';"
                               "INSERT INTO changes(seq, path, kind) SELECT max(seq) + 1, 'HKEY_LOCAL_MACHINE', 4"
                               " FROM changes;",
                               nullptr, nullptr, nullptr));
        EXPECT_EQ(2, sqlite3_total_changes(db));  // the value and its change
        sqlite3_close(db);
      },
  };
  for (const auto& step : steps) {
    step();
    ASSERT_TRUE(qz::testing::WaitUntil([] { return !qz::sqlite::CopyIsStale(StorePath()); }));
  }
  const std::vector<std::string> kept = CopyRows();
  for (const std::string& row : kept) {
    EXPECT_EQ(std::string::npos, row.find("PASSWORD|")) << row;
    EXPECT_EQ(std::string::npos, row.find("DBPWD|")) << row;
  }
  // A copy made whole: the mirror it is made from goes, and the store's time says it changed.
  const ino_t before = CopyInode();
  ASSERT_EQ(0, ::unlink((StorePath() + qz::sqlite::kMirrorSuffix).c_str()));
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, StorePath().c_str(), nullptr, 0));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return CopyInode() != before; }));
  EXPECT_EQ(CopyRows(), kept);
}
