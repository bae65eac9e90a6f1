// Keys a registry command made: the site's readers neither enumerate nor open them, the operators' view and
// the text form show them as the command's, a command deletes no key of the site's, the site's own writes make
// a key the site's; no writer stores a name holding a control character, and no name in an export can open a
// section or a value of its own.
#include "base/utf.h"
#include "keyname.h"
#include "reads.h"
#include "registry/headend.h"
#include "registry/regfile.h"
#include "registry/regname.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char16_t kVersions[] = u"SOFTWARE\\Ventry Networks\\GlowpinAgent\\Datasinks\\Versions";

// The sub-keys of the key as the site's readers enumerate them, and their count as RegQueryInfoKeyW gives it.
std::vector<std::u16string> SiteSubkeys(HKEY key, DWORD* counted = nullptr) {
  std::vector<std::u16string> names;
  char16_t name[QZ_REG_MAX_KEY_NAME + 1];
  for (DWORD i = 0;; ++i) {
    DWORD chars = QZ_REG_MAX_KEY_NAME + 1;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  if (counted) {
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, counted, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr));
  }
  return names;
}

bool MadeByCommand(HKEY parent, const char16_t* path) {
  qz::ScopedRegKey key;
  bool byCommand = false;
  EXPECT_EQ(ERROR_SUCCESS, key.OpenStored(parent, path, KEY_READ));
  EXPECT_EQ(ERROR_SUCCESS, qz::RegKeyMadeByCommand(key.Get(), &byCommand));
  return byCommand;
}

LONG SetDwordByCommand(HKEY key, const char16_t* name, DWORD value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  return qz::RegSetValueByCommand(key, name, REG_DWORD, bytes, 4);
}

class CommandKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The version collector's key as the site made it, with one data sink.
    ASSERT_EQ(ERROR_SUCCESS, versions_.Create(HKEY_LOCAL_MACHINE, kVersions, KEY_ALL_ACCESS));
    qz::ScopedRegKey sink;
    ASSERT_EQ(ERROR_SUCCESS, sink.Create(versions_.Get(), u"Halvora", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(sink.Get(), u"PATHNAME", u"/opt/ventry/halvora"));
  }
  qz::ScopedRegKey versions_;
};

// One empty key a command made below the collector's key: the collector's enumeration and count still see only
// the site's sink, and no open of the site's readers finds the key, nor one below it.
TEST_F(CommandKeys, AnEmptyKeyACommandMadeIsNotTheSitesToEnumerateOrOpen) {
  qz::ScopedRegKey planted;
  ASSERT_EQ(ERROR_SUCCESS, planted.CreateByCommand(versions_.Get(), u"Zz\\Deeper", KEY_ALL_ACCESS));
  DWORD counted = 0;
  EXPECT_EQ(SiteSubkeys(versions_.Get(), &counted), std::vector<std::u16string>{u"Halvora"});
  EXPECT_EQ(counted, 1u);
  qz::ScopedRegKey key;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.OpenForRead(versions_.Get(), u"Zz"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.OpenForRead(versions_.Get(), u"ZZ\\Deeper"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.OpenHeadEnd(versions_.Get(), u"Zz", KEY_READ));  // no listed setting there

  // The operators' view has both, marked; the site's key stays the site's.
  std::vector<qz::RegStoredKey> stored;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegListStoredKeys(versions_.Get(), &stored));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, u"Halvora");
  EXPECT_FALSE(stored[0].byCommand);
  EXPECT_EQ(stored[1].name, u"Zz");
  EXPECT_TRUE(stored[1].byCommand);
  EXPECT_TRUE(MadeByCommand(versions_.Get(), u"Zz\\Deeper"));
  EXPECT_FALSE(MadeByCommand(HKEY_LOCAL_MACHINE, kVersions));

  // The command opening a key of the site's by its creation leaves it the site's.
  qz::ScopedRegKey again;
  ASSERT_EQ(ERROR_SUCCESS, again.CreateByCommand(versions_.Get(), u"Halvora", KEY_ALL_ACCESS));
  EXPECT_FALSE(MadeByCommand(versions_.Get(), u"Halvora"));
}

// Crowding: a command's keys take no index of the site's enumeration, however many there are.
TEST_F(CommandKeys, KeysACommandMadeTakeNoIndex) {
  for (int i = 0; i < 120; ++i) {
    qz::ScopedRegKey planted;
    const std::u16string name = u"A" + qz::ToUtf16(std::to_string(1000 + i));
    ASSERT_EQ(ERROR_SUCCESS, planted.CreateByCommand(versions_.Get(), name.c_str(), KEY_READ));
  }
  qz::ScopedRegKey sink;
  ASSERT_EQ(ERROR_SUCCESS, sink.Create(versions_.Get(), u"Zulu", KEY_ALL_ACCESS));
  DWORD counted = 0;
  EXPECT_EQ(SiteSubkeys(versions_.Get(), &counted), (std::vector<std::u16string>{u"Halvora", u"Zulu"}));
  EXPECT_EQ(counted, 2u);
}

TEST_F(CommandKeys, ACommandDeletesOnlyAKeyItMade) {
  qz::ScopedRegKey empty;
  ASSERT_EQ(ERROR_SUCCESS, empty.Create(versions_.Get(), u"SiteEmpty", KEY_ALL_ACCESS));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegDeleteKeyByCommand(versions_.Get(), u"SiteEmpty"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegDeleteKeyByCommand(versions_.Get(), u"Halvora"));
  qz::ScopedRegKey kept;
  EXPECT_EQ(ERROR_SUCCESS, kept.OpenForRead(versions_.Get(), u"SiteEmpty"));

  qz::ScopedRegKey own;
  ASSERT_EQ(ERROR_SUCCESS, own.CreateByCommand(versions_.Get(), u"Own\\Inner", KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, SetDwordByCommand(own.Get(), u"X", 1));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegDeleteKeyByCommand(versions_.Get(), u"Own"));  // it has a sub-key
  EXPECT_EQ(ERROR_SUCCESS, qz::RegDeleteKeyByCommand(versions_.Get(), u"Own\\Inner"));
  EXPECT_EQ(ERROR_SUCCESS, qz::RegDeleteKeyByCommand(versions_.Get(), u"Own"));

  // Once the site wrote into a key the command made, the key is the site's and stays.
  ASSERT_EQ(ERROR_SUCCESS, own.CreateByCommand(versions_.Get(), u"Adopted", KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(own.Get(), u"Level", 3));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegDeleteKeyByCommand(versions_.Get(), u"Adopted"));

  // The site's own deletion of its key takes the command's keys below it along: they keep nothing of the site's.
  ASSERT_EQ(ERROR_SUCCESS, own.CreateByCommand(empty.Get(), u"Hidden\\Below", KEY_ALL_ACCESS));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(versions_.Get(), u"SiteEmpty"));
  std::vector<qz::RegStoredKey> stored;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegListStoredKeys(versions_.Get(), &stored));
  for (const qz::RegStoredKey& key : stored) EXPECT_NE(key.name, u"SiteEmpty");
  qz::ScopedRegKey gone;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, gone.OpenStored(versions_.Get(), u"SiteEmpty\\Hidden", KEY_READ));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVersions));  // Halvora and Adopted are the site's
}

// Each of the site's writes into a key the command made makes it and every key above it the site's.
TEST_F(CommandKeys, TheSitesOwnWritesMakeAKeyAndItsParentsTheSites) {
  const struct {
    const char* how;
    LONG (*write)(HKEY versions, const char16_t* path);
  } writes[] = {
      {"a value set", [](HKEY versions, const char16_t* path) {
         qz::ScopedRegKey key;
         LONG rc = key.OpenStored(versions, path, KEY_ALL_ACCESS);
         return rc != ERROR_SUCCESS ? rc : qz::RegWriteDword(key.Get(), u"Site", 1);
       }},
      {"a value deleted", [](HKEY versions, const char16_t* path) {
         qz::ScopedRegKey key;
         LONG rc = key.OpenStored(versions, path, KEY_ALL_ACCESS);
         return rc != ERROR_SUCCESS ? rc : RegDeleteValueW(key.Get(), u"Cmd");
       }},
      {"the key created", [](HKEY versions, const char16_t* path) {
         qz::ScopedRegKey key;
         return key.Create(versions, path, KEY_READ);
       }},
      {"a key created below", [](HKEY versions, const char16_t* path) {
         qz::ScopedRegKey key;
         return key.Create(versions, (std::u16string(path) + u"\\Site").c_str(), KEY_READ);
       }},
      {"an import naming it", [](HKEY, const char16_t* path) {
         return qz::ImportRegText("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" +
                                      qz::ToUtf8(kVersions) + "\\" + qz::ToUtf8(path) + "]\n",
                                  nullptr);
       }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.how);
    const std::u16string top = u"T" + qz::ToUtf16(w.how).substr(0, 5), path = top + u"\\Leaf";
    qz::ScopedRegKey leaf;
    ASSERT_EQ(ERROR_SUCCESS, leaf.CreateByCommand(versions_.Get(), path.c_str(), KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, SetDwordByCommand(leaf.Get(), u"Cmd", 1));
    qz::ScopedRegKey sibling;
    ASSERT_EQ(ERROR_SUCCESS, sibling.CreateByCommand(versions_.Get(), (top + u"\\Other").c_str(), KEY_READ));
    ASSERT_EQ(ERROR_SUCCESS, w.write(versions_.Get(), path.c_str()));
    EXPECT_FALSE(MadeByCommand(versions_.Get(), path.c_str()));
    EXPECT_FALSE(MadeByCommand(versions_.Get(), top.c_str()));
    EXPECT_TRUE(MadeByCommand(versions_.Get(), (top + u"\\Other").c_str()));  // nothing the site did not write
    qz::ScopedRegKey opened;
    ASSERT_EQ(ERROR_SUCCESS, opened.OpenForRead(versions_.Get(), top.c_str()));
    EXPECT_EQ(SiteSubkeys(opened.Get()), std::vector<std::u16string>{u"Leaf"});
  }
}

// A head-end open goes through a key the command made only on the way to a listed setting's key.
TEST(HeadEndSettingsList, AHeadEndOpenReachesOnlyTheKeysOfListedSettings) {
  const qz::HeadEndSetting rows[] = {
      {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Site", u"Banner", qz::HeadEndKind::kDisplayText, u"test"}};
  const struct {
    const char* path;
    bool reached;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\VENTRY NETWORKS\\SITE", true},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\VENTRY NETWORKS", true},
      {"HKEY_LOCAL_MACHINE", true},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\VENTRY NETWORKS\\SITE\\SUB", false},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\VENTRY NETWORKS\\SI", false},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\VENTRY NETWORKS\\SITE2", false},
      {"HKEY_CURRENT_USER", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::reg::HeadEndReaches(rows, c.path), c.reached) << c.path;
}

// Names holding a control character, from every writer of the store: refused, nothing stored.
TEST(ControlNames, EveryWriterRefusesANameHoldingAControlCharacter) {
  qz::ScopedRegKey base;
  ASSERT_EQ(ERROR_SUCCESS, base.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Names", KEY_ALL_ACCESS));
  const std::u16string names[] = {u"a\nb", u"a\rb", u"a\tb", u"\x01", u"end\x1f", std::u16string(u"a\0b", 3)};
  for (const std::u16string& name : names) {
    SCOPED_TRACE(qz::ToUtf8(name));
    // The registry calls, the site's and the command's: a zero cuts the name short on its way in.
    const bool zero = qz::RegNameHasZero(name);
    HKEY k = nullptr;
    if (!zero) {
      EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(base.Get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                         nullptr, &k, nullptr));
      EXPECT_EQ(ERROR_INVALID_PARAMETER, qz::RegCreateKeyByCommand(base.Get(), name.c_str(), KEY_ALL_ACCESS, &k));
      EXPECT_EQ(ERROR_INVALID_PARAMETER, qz::RegWriteDword(base.Get(), name.c_str(), 1));
      EXPECT_EQ(ERROR_INVALID_PARAMETER, SetDwordByCommand(base.Get(), name.c_str(), 1));
    }
    // An import, as a key name and as a value name.
    const std::string text = qz::ToUtf8(name);
    if (text.find('\n') != std::string::npos) continue;  // a line break ends the line: see the planted section
    const struct {
      std::string file;
      int line;
    } files[] = {
        {"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Names\\" + text + "]\n", 3},
        {"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Names]\n\"" + text + "\"=dword:1\n", 4},
    };
    for (const auto& f : files) {
      qz::RegTextError error;
      EXPECT_EQ(ERROR_BAD_FORMAT, qz::ImportRegText(f.file, &error));
      EXPECT_EQ(error.line, f.line);
      EXPECT_NE(error.message.find("control character"), std::string::npos) << error.message;
    }
  }
  std::vector<qz::RegStoredKey> keys;
  std::vector<qz::RegStoredValue> values;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegListStoredKeys(base.Get(), &keys));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegListStoredValues(base.Get(), &values));
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(values.empty());
  // Every other character is a name's own.
  for (const char16_t* name : {u" lead", u"a]b", u"\x7f", u"\u2028"}) {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.Create(base.Get(), name, KEY_ALL_ACCESS)) << qz::ToUtf8(name);
  }
}

std::string Export(const char16_t* path) {
  std::string text;
  EXPECT_EQ(ERROR_SUCCESS, qz::ExportRegText(path, &text));
  return text;
}

// The planted section: a key name holding line breaks that, exported as it was, would open a section of its own
// naming another key and set a value there, for an import of the file to make the site's.
constexpr char16_t kPlanted[] =
    u"zz]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx]\n\"ExecAllow\"=hex(7):2f,00,00,00,00,00";

TEST(RegTextNames, APlantedSectionIsNeitherMadeNorExportedAsASection) {
  qz::ScopedRegKey base;
  ASSERT_EQ(ERROR_SUCCESS, base.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VN", KEY_ALL_ACCESS));
  // The command (or anyone) cannot make such a key now.
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, qz::RegCreateKeyByCommand(base.Get(), kPlanted, KEY_ALL_ACCESS, &k));
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegCreateKeyExW(base.Get(), kPlanted, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));

  // One kept in a store from before, with a value of its own: put there behind the registry's back.
  {
    const std::string parentPath = "HKEY_LOCAL_MACHINE\\" + qz::reg::Fold(u"SOFTWARE") + "\\" + qz::reg::Fold(u"VN");
    const std::u16string name(kPlanted);
    std::string nameBytes;
    for (char16_t c : name) {
      nameBytes += static_cast<char>(c & 0xFF);
      nameBytes += static_cast<char>(c >> 8);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(std::getenv("QZ_REGISTRY"), &db));
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "INSERT INTO keys(parent, name, fold, path, class, mtime) SELECT id, ?1, ?2, "
                                            "path || '\\' || ?2, x'', 0 FROM keys WHERE path = ?3",
                                            -1, &s, nullptr));
    sqlite3_bind_blob(s, 1, nameBytes.data(), static_cast<int>(nameBytes.size()), SQLITE_TRANSIENT);
    const std::string fold = qz::reg::Fold(name);
    sqlite3_bind_text(s, 2, fold.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, parentPath.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(SQLITE_DONE, sqlite3_step(s));
    sqlite3_finalize(s);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "INSERT INTO vals(key, name, fold, type, data) SELECT max(id), x'5600', 'V', 4, "
                                      "x'01000000' FROM keys",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  std::vector<qz::RegStoredKey> keys;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegListStoredKeys(base.Get(), &keys));
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(keys[0].name, kPlanted);

  // The export writes it, and its value, as comment lines: no line but the header opens a section or sets a
  // value other than the site's key itself.
  const std::string text = Export(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VN");
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VN]\n"
            "\n"
            "; left out, its name holds a control character: [HKEY_LOCAL_MACHINE\\SOFTWARE\\VN\\zz]\\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx]\\n\"ExecAllow\"=hex(7):2f,00,00,00,00,00]\n"
            "; left out: \"V\"=dword:00000001\n");
  // The backup restored makes nothing of it.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VN"));
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText(text, nullptr));
  qz::ScopedRegKey cmdrx;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, cmdrx.OpenStored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx",
                                                   KEY_READ));
  ASSERT_EQ(ERROR_SUCCESS, base.OpenStored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VN", KEY_READ));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegListStoredKeys(base.Get(), &keys));
  EXPECT_TRUE(keys.empty());
}

// Names with the characters of the form itself come back as they were, none opening a section or a value.
TEST(RegTextNames, NamesWithTheFormsOwnCharactersRoundTrip) {
  qz::ScopedRegKey base;
  ASSERT_EQ(ERROR_SUCCESS, base.Create(HKEY_CURRENT_USER, u"Form", KEY_ALL_ACCESS));
  for (const char16_t* name : {u"a]b", u"[x]", u";not a comment", u"]", u"-lead", u"q\"uote", u"=", u"@"}) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(base.Get(), name, KEY_ALL_ACCESS)) << qz::ToUtf8(name);
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), name, name));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"\"]=x\\", 2));
  }
  const std::string before = Export(u"HKEY_CURRENT_USER\\Form");
  EXPECT_NE(before.find("\n[HKEY_CURRENT_USER\\Form\\a]b]\n\"a]b\"=\"a]b\"\n\"\\\"]=x\\\\\"=dword:00000002\n"),
            std::string::npos)
      << before;
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Form"));
  qz::RegTextError error;
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText(before, &error)) << error.line << ": " << error.message;
  EXPECT_EQ(Export(u"HKEY_CURRENT_USER\\Form"), before);
  std::vector<qz::RegStoredKey> keys;
  ASSERT_EQ(ERROR_SUCCESS, base.OpenStored(HKEY_CURRENT_USER, u"Form", KEY_READ));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegListStoredKeys(base.Get(), &keys));
  EXPECT_EQ(keys.size(), 8u);
}

// The keys a command made are comment lines of an export, with what they hold: a restored backup leaves them out.
TEST(RegTextNames, KeysACommandMadeAreCommentsOfAnExport) {
  qz::ScopedRegKey site, planted;
  ASSERT_EQ(ERROR_SUCCESS, site.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Backup", KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(site.Get(), u"Kept", 1));
  ASSERT_EQ(ERROR_SUCCESS, planted.CreateByCommand(site.Get(), u"Property Manager\\Inner", KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, SetDwordByCommand(planted.Get(), u"Planted", 2));
  const std::string text = Export(u"HKLM\\SOFTWARE\\Backup");
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Backup]\n"
            "\"Kept\"=dword:00000001\n"
            "\n"
            "; made by a registry command: [HKEY_LOCAL_MACHINE\\SOFTWARE\\Backup\\Property Manager]\n"
            "\n"
            "; made by a registry command: [HKEY_LOCAL_MACHINE\\SOFTWARE\\Backup\\Property Manager\\Inner]\n"
            "; set by a registry command: \"Planted\"=dword:00000002\n");
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Backup"));
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText(text, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, site.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Backup"));
  qz::ScopedRegKey restored;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, restored.OpenStored(site.Get(), u"Property Manager", KEY_READ));
  DWORD kept = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(site.Get(), u"Kept", &kept));
}

// A store written before keys had an origin: opened, every key it holds is the site's.
TEST(CommandKeysStore, AStoreOfThePreviousSchemaKeepsItsKeysAsTheSites) {
  const char* path = std::getenv("QZ_REGISTRY");
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path, &db));
  const char* v3 =
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
      " fold TEXT NOT NULL, path TEXT NOT NULL UNIQUE, class BLOB NOT NULL, mtime INTEGER NOT NULL);"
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
      " 'HKEY_LOCAL_MACHINE\\OLD', x'', 0);"
      "PRAGMA application_id = 1364873799; PRAGMA user_version = 3;";
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, v3, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
  sqlite3_close(db);

  EXPECT_EQ(SiteSubkeys(HKEY_LOCAL_MACHINE), std::vector<std::u16string>{u"Old"});
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegDeleteKeyByCommand(HKEY_LOCAL_MACHINE, u"Old"));
  qz::ScopedRegKey made;
  ASSERT_EQ(ERROR_SUCCESS, made.CreateByCommand(HKEY_LOCAL_MACHINE, u"New", KEY_READ));
  EXPECT_EQ(SiteSubkeys(HKEY_LOCAL_MACHINE), std::vector<std::u16string>{u"Old"});
}

}  // namespace
