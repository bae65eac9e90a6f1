// Values a registry command changed: every read path of the components (the value query, the enumeration,
// the key's counts, the typed readers, a head-end read of a setting nobody listed) finds them absent, each
// refusal recorded once per key, value and reader; the command's own writes never overwrite or delete a
// value of the site's, nor a key holding one; the site's own writes make a value the site's again; the
// operators' view and the text form show what the command did; and a store of the first schema keeps its
// values, as the site's, when it is opened.
#include "base/utf.h"
#include "reads.h"
#include "registry/headend.h"
#include "registry/regfile.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char16_t kKeyPath[] = u"SOFTWARE\\Ventry Networks\\Site\\Commands";
constexpr char16_t kFullKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Site\\Commands";

struct Record {
  std::u16string key, value, reader;
};
std::vector<Record> g_records;

void Capture(const qz::RefusedRead& read) { g_records.push_back({std::u16string(read.key), std::u16string(read.value),
                                                                 std::u16string(read.reader)}); }

class HeadEndValues : public ::testing::Test {
 protected:
  void SetUp() override {
    g_records.clear();
    qz::SetRefusedReadReporter(&Capture);
    ASSERT_EQ(ERROR_SUCCESS, key_.Create(HKEY_LOCAL_MACHINE, kKeyPath, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_.Get(), u"Operator", 7));  // the site's own
  }
  void TearDown() override { qz::SetRefusedReadReporter(nullptr); }

  LONG SetByCommand(const char16_t* name, DWORD value) {
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 24)};
    return qz::RegSetValueByCommand(key_.Get(), name, REG_DWORD, bytes, 4);
  }
  qz::RegOrigin Origin(const char16_t* name) {
    qz::RegStoredValue stored;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(key_.Get(), name, &stored));
    return stored.origin;
  }

  qz::ScopedRegKey key_;
};

TEST_F(HeadEndValues, EveryReadOfAValueACommandSetFindsItAbsentWithOneRecord) {
  ASSERT_EQ(ERROR_SUCCESS, SetByCommand(u"Planted", 42));
  DWORD dw = 0, type = 0, size = 0;
  std::u16string text;
  std::vector<BYTE> raw;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key_.Get(), u"Planted", nullptr, &type, nullptr, &size));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(key_.Get(), u"Planted", &dw));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(key_.Get(), u"PLANTED", &dw));  // another spelling, same value
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadRaw(key_.Get(), u"Planted", &type, &raw));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadString(key_.Get(), u"Planted", &text));
  // A head-end read of a setting the list does not name is refused like any other.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadHeadEndDword(key_.Get(), u"Planted", &dw));
  for (int again = 0; again < 3; ++again) EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(key_.Get(), u"Planted", &dw));

  // Enumerated, counted: only the site's value is there.
  char16_t name[64];
  DWORD chars = 64, values = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(key_.Get(), 0, name, &chars, nullptr, &type, nullptr, &size));
  EXPECT_EQ(std::u16string(name, chars), u"Operator");
  chars = 64;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key_.Get(), 1, name, &chars, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key_.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(values, 1u);

  // One record for each reader (the value query and the enumeration, both raw calls of this module, count as
  // one; each typed read by its line), naming the key as created and the value.
  ASSERT_EQ(g_records.size(), 7u);
  for (const Record& r : g_records) {
    EXPECT_EQ(r.key, kFullKey);
    EXPECT_EQ(r.value, u"Planted");
  }
  EXPECT_NE(g_records[0].reader.find(u" in qzregistry_tests"), std::u16string::npos) << qz::ToUtf8(g_records[0].reader);
  EXPECT_NE(g_records[1].reader.find(u" at headend_test.cpp:"), std::u16string::npos) << qz::ToUtf8(g_records[1].reader);

  // The value is there for the operators, marked as the command's.
  qz::RegStoredValue stored;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(key_.Get(), u"planted", &stored));
  EXPECT_EQ(stored.name, u"Planted");
  EXPECT_EQ(stored.origin, qz::RegOrigin::kCommandSet);
  EXPECT_EQ(stored.data, (std::vector<BYTE>{42, 0, 0, 0}));
}

TEST_F(HeadEndValues, TheCommandNeverOverwritesOrDeletesTheSitesOwn) {
  qz::ScopedRegKey sub;
  ASSERT_EQ(ERROR_SUCCESS, sub.Create(key_.Get(), u"Sub", KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(sub.Get(), u"Kept", u"site"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegCommandMayChange(key_.Get(), u"Operator"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetByCommand(u"OPERATOR", 1));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegDeleteValueByCommand(key_.Get(), u"Operator"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegDeleteKeyByCommand(key_.Get(), u"Sub"));
  DWORD dw = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key_.Get(), u"Operator", &dw));
  EXPECT_EQ(dw, 7u);
  std::u16string text;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(sub.Get(), u"Kept", &text));

  // Its own values it changes and deletes; a deletion stays as its own, absent to every read.
  EXPECT_EQ(ERROR_SUCCESS, qz::RegCommandMayChange(key_.Get(), u"Missing"));
  ASSERT_EQ(ERROR_SUCCESS, SetByCommand(u"Planted", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetByCommand(u"Planted", 2));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegDeleteValueByCommand(key_.Get(), u"Planted"));
  EXPECT_EQ(Origin(u"Planted"), qz::RegOrigin::kCommandDeleted);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegDeleteValueByCommand(key_.Get(), u"Planted"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadHeadEndDword(key_.Get(), u"Planted", &dw));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(key_.Get(), u"Planted", &dw));
  // A key the command made, holding only what it wrote, goes.
  {
    qz::ScopedRegKey own;
    ASSERT_EQ(ERROR_SUCCESS, own.CreateByCommand(key_.Get(), u"Own", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(own.Get(), u"X", REG_NONE, nullptr, 0));
  }
  EXPECT_EQ(ERROR_SUCCESS, qz::RegDeleteKeyByCommand(key_.Get(), u"Own"));
}

TEST_F(HeadEndValues, TheSitesOwnWritesMakeAValueTheSitesAgain) {
  ASSERT_EQ(ERROR_SUCCESS, SetByCommand(u"ByWrite", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetByCommand(u"ByImport", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetByCommand(u"Deleted", 1));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegDeleteValueByCommand(key_.Get(), u"Deleted"));

  // The text form shows the command's values as comments: importing it takes none of them.
  std::string text;
  ASSERT_EQ(ERROR_SUCCESS, qz::ExportRegText(kFullKey, &text));
  EXPECT_NE(text.find("\n\"Operator\"=dword:00000007\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n; set by a registry command: \"ByWrite\"=dword:00000001\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n; deleted by a registry command: \"Deleted\"\n"), std::string::npos) << text;
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText(text, nullptr));
  EXPECT_EQ(Origin(u"ByWrite"), qz::RegOrigin::kCommandSet);

  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_.Get(), u"ByWrite", 5));
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText("Windows Registry Editor Version 5.00\n\n[" + qz::ToUtf8(kFullKey) +
                                                 "]\n\"ByImport\"=dword:00000006\n",
                                             nullptr));
  DWORD dw = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key_.Get(), u"ByWrite", &dw));
  EXPECT_EQ(dw, 5u);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key_.Get(), u"ByImport", &dw));
  EXPECT_EQ(dw, 6u);
  EXPECT_EQ(Origin(u"ByWrite"), qz::RegOrigin::kSite);
  // The site deleting the command's deletion leaves nothing behind.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key_.Get(), u"Deleted"));
  qz::RegStoredValue stored;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegQueryStoredValue(key_.Get(), u"Deleted", &stored));
  EXPECT_TRUE(g_records.empty());
}

TEST(HeadEndSettingsList, RowsMatchAsTheRegistryComparesNames) {
  const qz::HeadEndSetting rows[] = {
      {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Site", u"Banner", qz::HeadEndKind::kDisplayText, u"test"}};
  const std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\VENTRY NETWORKS\\SITE";
  EXPECT_TRUE(qz::reg::HeadEndAccepts(rows, path, u"banner"));
  EXPECT_TRUE(qz::reg::HeadEndAccepts(rows, path, u"Banner"));
  EXPECT_FALSE(qz::reg::HeadEndAccepts(rows, path, u"Banner2"));
  EXPECT_FALSE(qz::reg::HeadEndAccepts(rows, path + "\\SUB", u"Banner"));
  EXPECT_FALSE(qz::reg::HeadEndAccepts(rows, "HKEY_LOCAL_MACHINE\\SOFTWARE\\VENTRY NETWORKS", u"Banner"));
}

// A store written before values had an origin: opened, it keeps every value as the site's own and takes the
// command's marks from then on.
TEST(HeadEndStore, AStoreOfTheFirstSchemaKeepsItsValues) {
  const char* path = std::getenv("QZ_REGISTRY");
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path, &db));
  const char* v1 =
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
      " fold TEXT NOT NULL, path TEXT NOT NULL UNIQUE, class BLOB NOT NULL, mtime INTEGER NOT NULL);"
      "CREATE INDEX keys_by_parent ON keys(parent, fold);"
      "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name BLOB NOT NULL,"
      " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
      "CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, kind INTEGER NOT NULL);"
      // The hive (its name as UTF-16LE bytes) and one value on it.
      "INSERT INTO keys(parent, name, fold, path, class, mtime) VALUES(0,"
      " x'48004b00450059005f004c004f00430041004c005f004d0041004300480049004e004500', 'HKEY_LOCAL_MACHINE',"
      " 'HKEY_LOCAL_MACHINE', x'', 0);"
      "INSERT INTO vals(key, name, fold, type, data) VALUES(1, x'4f006c006400', 'OLD', 4, x'09000000');"
      "PRAGMA application_id = 1364873799; PRAGMA user_version = 1;";  // a registry store, 0x515A5247
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, v1, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
  sqlite3_close(db);

  DWORD dw = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(HKEY_LOCAL_MACHINE, u"Old", &dw));
  EXPECT_EQ(dw, 9u);
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegDeleteValueByCommand(HKEY_LOCAL_MACHINE, u"Old"));
  const BYTE one[4] = {1, 0, 0, 0};
  ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(HKEY_LOCAL_MACHINE, u"New", REG_DWORD, one, 4));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(HKEY_LOCAL_MACHINE, u"New", &dw));
}

}  // namespace
