// The registry store over SQLite: opening and checking the file, the schema, transactions, and the key and
// value operations the registry calls are made of.
#include "store.h"

#include "base/asciicase.h"
#include "base/connectionstring.h"
#include "base/clock.h"
#include "base/hresult.h"
#include "base/refusal.h"
#include "base/statefiles.h"
#include "keyname.h"
#include "registry/registry.h"
#include "registry/regname.h"
#include "registry/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

namespace qz::reg {
namespace {

// Key and value names are zero-terminated text to every registry call, and one line each in the text form
// and in every listing: a name holding a zero character would be stored whole but found by a call only up to
// that character, and a line break or another control character would let a name pass for more lines than its
// own. So such a name is never stored, whoever writes it.
void RefuseControl(std::u16string_view name) {
  if (RegNameHasControl(name)) {
    throw StoreFailure{ERROR_INVALID_PARAMETER, "a key or value name holds a control character (below 0x20)"};
  }
}

constexpr int kApplicationId = 0x515A5247;  // marks a file as a registry store
// 2: vals.origin; 3: vals_by_origin; 4: keys.origin. The values' times (vals.mtime) and the change log numbered
// by plain row ids came later without a new version: the release before names the columns it writes and numbers
// changes by max(seq), so it reads and writes such a store, and a site may go back to it (SchemaBehind).
constexpr int kSchemaVersion = 4;
constexpr int64_t kChangesKept = 4096;  // change-log entries kept for the watchers (and up to kChangesTrimmed more)
constexpr int64_t kChangesTrimmed = 64;
constexpr const char* kDefaultStore = "/var/lib/ventry/store/registry.db";
// A member's write, refused: the line that makes it runs qzreg as root by its path (sudo's own PATH lacks it).
std::string WrittenBySiteOnly() {
  return "the store is written only by root and the site's accounts: change settings as root, " +
         qz::AsRootCommand("qzreg") + " ...";
}
constexpr off_t kNotifyWordBytes = 4096;
// The change word: written by the site's accounts, mapped read-only by everybody of the site's group (who reach
// the store directory through the state directory only).
constexpr mode_t kNotifyWordMode = 0664;

// The values that are secrets: readable by root and the site's accounts from the store, never in the copy the
// operators read (so never in an operator's export or query). A name is a secret when it ends with one of the
// suffixes (and not with the suffix's exception) or is one of the names, without regard to case.
struct SecretName {
  const char16_t* text;
  bool suffix;
  const char16_t* except = nullptr;  // a longer ending that is no secret
};
constexpr SecretName kSecretValues[] = {
    {u"Password", true},          // Glowpin NT Password, a line's Password, the databases' passwords
    {u"PWD", true},               // ProcessPWD, SQL Local PWD, LocalGlowpinPWD, the data sources' PWD
    {u"Glowpin NT User", false},  // with Glowpin NT Password, the agent's FTP login
    // With PWD, a database login (the SQL log sinks', the service monitor's, the beamcast database's ProcessUID
    // and LocalGlowpinUID); a GUID is none.
    {u"UID", true, u"GUID"},
    {u"UserId", true},  // with Password, a database login (the property managers', the scenes')
};

bool EndsWith(const std::string& folded, const std::string& end) {
  return folded.size() >= end.size() && folded.compare(folded.size() - end.size(), end.size(), end) == 0;
}

// The keys that are secrets whole, with every key below them: readable by root and the site's accounts from the
// store (the agent reads its own), absent from the copy the operators read, so an operator's open, query or export
// of one finds no such key, as of a secret value.
constexpr const char16_t* kSecretKeys[] = {
    // The collection agent's settings: its SQL and FTP logins (SQL Local UID, Glowpin NT User and their
    // passwords), its dial-up lines Connections\<name> and Default Connection (User Name, Password, Domain, the
    // number dialled), its data sinks' databases.
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\GlowpinAgent",
};

// An SQL string literal of the text.
std::string SqlText(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// The condition on keys.path (folded upper-case UTF-8, the hive's name first, '\' between names) that holds for
// the keys of the table above and every key below them; it reads the paths' index.
const std::string& SecretKeysCondition() {
  static const std::string* sql = [] {
    std::string text = "(0";
    for (const char16_t* key : kSecretKeys) {
      const std::string path = Fold(key);
      // Every path below starts with path + '\', and ']' follows '\' in byte order.
      text += " OR path = " + SqlText(path) + " OR (path >= " + SqlText(path + "\\") + " AND path < " +
              SqlText(path + "]") + ")";
    }
    return new std::string(text + ")");
  }();
  return *sql;
}

// The statement that deletes every secret value, from the table above (folded names are upper-case UTF-8, and
// none of the table's holds a quote or a pattern character).
const std::string& SecretValuesDeletion() {
  static const std::string* sql = [] {
    std::string text = "DELETE FROM vals WHERE 0";
    for (const SecretName& s : kSecretValues) {
      text += std::string(" OR (fold ") + (s.suffix ? "LIKE '%" : "= '") + Fold(s.text) + "'";
      if (s.except) text += " AND fold NOT LIKE '%" + Fold(s.except) + "'";
      text += ")";
    }
    return new std::string(text);
  }();
  return *sql;
}

const char* const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                              "HKEY_CURRENT_CONFIG"};

// Names are kept as UTF-16LE bytes, so they come back exactly as written.
std::string NameBytes(std::u16string_view name) {
  std::string b;
  b.reserve(name.size() * 2);
  for (char16_t c : name) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

std::u16string NameFromBytes(const void* p, int n) {
  const auto* b = static_cast<const unsigned char*>(p);
  std::u16string s;
  for (int i = 0; i + 1 < n; i += 2) s += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
  return s;
}

uint64_t NowTicks() { return qz::FileTimeToTicks(qz::CurrentFileTime()); }

using Stmt = sqlite::Statement;

// A name column, kept as UTF-16LE bytes.
std::u16string Name(Stmt& s, int col) { return NameFromBytes(s.BlobData(col), s.Bytes(col)); }

// A value row of the columns name, type, data, origin.
ValueRow ReadValue(Stmt& s) {
  return ValueRow{Name(s, 0), static_cast<DWORD>(s.Int(1)), s.Blob(2), static_cast<Origin>(s.Int(3))};
}

KeyRow ReadKey(Stmt& s) {
  KeyRow k;
  k.id = s.Int(0);
  k.parent = s.Int(1);
  k.name = Name(s, 2);
  k.path = s.Text(3);
  k.cls = Name(s, 4);
  k.mtime = static_cast<uint64_t>(s.Int(5));
  k.byCommand = s.Int(6) != 0;
  return k;
}

// The statements that read whole key rows (the columns ReadKey takes). A statement's text is the key of the
// store's statement cache and is text of the program itself: threads may still be in registry calls while
// the process ends and its static objects are destroyed.
constexpr const char kRootSql[] =
    "SELECT id, parent, name, path, class, mtime, origin FROM keys WHERE parent = 0 AND path = ?1";
constexpr const char kKeyByIdSql[] = "SELECT id, parent, name, path, class, mtime, origin FROM keys WHERE id = ?1";
constexpr const char kChildSql[] = "SELECT id, parent, name, path, class, mtime, origin FROM keys WHERE path = ?1";
constexpr const char kChildrenSql[] =
    "SELECT id, parent, name, path, class, mtime, origin FROM keys WHERE parent = ?1 ORDER BY fold";

// The enumerations by index: the row at an offset, and the first row from a position on (a sub-key's folded
// name, after it or from it; a value's row id, from it), with the row's position as the last column. Only
// the site's own are enumerated.
constexpr const char kChildAtSql[] =
    "SELECT id, parent, name, path, class, mtime, origin, fold FROM keys WHERE parent = ?1 AND origin = 0 "
    "ORDER BY fold LIMIT 1 OFFSET ?2";
constexpr const char kChildAfterSql[] =
    "SELECT id, parent, name, path, class, mtime, origin, fold FROM keys WHERE parent = ?1 AND origin = 0 "
    "AND fold > ?2 ORDER BY fold LIMIT 1";
constexpr const char kChildFromSql[] =
    "SELECT id, parent, name, path, class, mtime, origin, fold FROM keys WHERE parent = ?1 AND origin = 0 "
    "AND fold >= ?2 ORDER BY fold LIMIT 1";
constexpr const char kSiteValueAtSql[] =
    "SELECT name, type, data, origin, id FROM vals WHERE key = ?1 AND origin = 0 ORDER BY id LIMIT 1 OFFSET ?2";
constexpr const char kSiteValueFromSql[] =
    "SELECT name, type, data, origin, id FROM vals WHERE key = ?1 AND origin = 0 AND id >= ?2 ORDER BY id LIMIT 1";

// How an enumeration reads the row at index from its position.
enum class Seek { kNext, kSame, kCount };
Seek SeekFrom(const EnumCursor& c, DWORD index) {
  if (!c.set) return Seek::kCount;
  if (index == c.index) return Seek::kSame;
  if (index > 0 && index - 1 == c.index) return Seek::kNext;
  return Seek::kCount;
}
}  // namespace

// ---- transactions' operations -----------------------------------------------------------------------------

std::optional<KeyRow> Txn::Root(std::string_view rootName) {
  Stmt s(store_.Prepare(kRootSql));
  s.Bind(1, std::string(rootName));
  if (!s.Step()) return std::nullopt;
  return ReadKey(s);
}

std::optional<KeyRow> Txn::KeyById(int64_t id) {
  Stmt s(store_.Prepare(kKeyByIdSql));
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return ReadKey(s);
}

std::optional<KeyRow> Txn::Child(const KeyRow& parent, std::u16string_view name) {
  if (RegNameHasZero(name)) return std::nullopt;  // no such name can be stored
  Stmt s(store_.Prepare(kChildSql));
  s.Bind(1, parent.path + "\\" + Fold(name));
  if (!s.Step()) return std::nullopt;
  return ReadKey(s);
}

std::optional<KeyRow> Txn::SiteChildAt(int64_t parent, DWORD index, EnumCursor* cursor) {
  const Seek seek = SeekFrom(*cursor, index);
  Stmt s(store_.Prepare(seek == Seek::kCount ? kChildAtSql : seek == Seek::kNext ? kChildAfterSql : kChildFromSql));
  s.Bind(1, parent);
  if (seek == Seek::kCount) {
    s.Bind(2, static_cast<int64_t>(index));
  } else {
    s.Bind(2, cursor->fold);
  }
  if (!s.Step()) {
    *cursor = EnumCursor{};
    return std::nullopt;
  }
  *cursor = EnumCursor{.set = true, .index = index, .fold = s.Text(7)};
  return ReadKey(s);
}

bool Txn::HasChildren(int64_t id) {
  Stmt s(store_.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
  s.Bind(1, id);
  return s.Step();
}

bool Txn::HasSiteChildren(int64_t id) {
  Stmt s(store_.Prepare("SELECT 1 FROM keys WHERE parent = ?1 AND origin = 0 LIMIT 1"));
  s.Bind(1, id);
  return s.Step();
}

std::vector<KeyRow> Txn::Children(int64_t parent) {
  Stmt s(store_.Prepare(kChildrenSql));
  s.Bind(1, parent);
  std::vector<KeyRow> out;
  while (s.Step()) out.push_back(ReadKey(s));
  return out;
}

namespace {

std::vector<ValueRow> ReadValues(Stmt& s) {
  std::vector<ValueRow> out;
  while (s.Step()) out.push_back(ReadValue(s));
  return out;
}

}  // namespace

std::vector<ValueRow> Txn::Values(int64_t key) {
  Stmt s(store_.Prepare("SELECT name, type, data, origin FROM vals WHERE key = ?1 ORDER BY id"));
  s.Bind(1, key);
  return ReadValues(s);
}

std::vector<ValueRow> Txn::CommandValues(int64_t key) {
  Stmt s(store_.Prepare("SELECT name, type, data, origin FROM vals WHERE key = ?1 AND origin > 0 ORDER BY id"));
  s.Bind(1, key);
  return ReadValues(s);
}

KeyRow Txn::CreateChild(const KeyRow& parent, std::u16string_view name, std::u16string_view cls, bool byCommand) {
  RefuseControl(name);
  if (!byCommand) Adopt(parent);
  KeyRow k;
  k.parent = parent.id;
  k.name = std::u16string(name);
  k.path = parent.path + "\\" + Fold(name);
  k.cls = std::u16string(cls);
  k.mtime = NowTicks();
  k.byCommand = byCommand;
  std::string nameBytes = NameBytes(name), clsBytes = NameBytes(cls);
  Stmt s(store_.Prepare(
      "INSERT INTO keys(parent, name, fold, path, class, mtime, origin) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  s.Bind(1, parent.id).BindBlob(2, nameBytes.data(), nameBytes.size()).Bind(3, Fold(name)).Bind(4, k.path);
  s.BindBlob(5, clsBytes.data(), clsBytes.size()).Bind(6, static_cast<int64_t>(k.mtime));
  s.Bind(7, static_cast<int64_t>(byCommand ? 1 : 0));
  s.Run();
  k.id = store_.db_.LastInsertRowId();
  Touch(parent.id);
  Record(parent.path, REG_NOTIFY_CHANGE_NAME);
  return k;
}

void Txn::Adopt(const KeyRow& key) {
  if (!key.byCommand) return;
  // Every key above a key the command made is the site's or the command's too; the walk stops at the first of
  // the site's own. Each key adopted appears in its parent's enumeration.
  for (std::optional<KeyRow> k = KeyById(key.id); k && k->byCommand; k = KeyById(k->parent)) {
    Stmt s(store_.Prepare("UPDATE keys SET origin = 0 WHERE id = ?1"));
    s.Bind(1, k->id).Run();
    if (std::optional<KeyRow> parent = KeyById(k->parent)) Record(parent->path, REG_NOTIFY_CHANGE_NAME);
  }
}

void Txn::DeleteKey(const KeyRow& key) {
  {
    Stmt s(store_.Prepare("DELETE FROM vals WHERE key = ?1"));
    s.Bind(1, key.id).Run();
  }
  {
    Stmt s(store_.Prepare("DELETE FROM keys WHERE id = ?1"));
    s.Bind(1, key.id).Run();
  }
  Touch(key.parent);
  Record(key.path, kKeyDeleted);
  if (auto parent = KeyById(key.parent)) Record(parent->path, REG_NOTIFY_CHANGE_NAME);
}

void Txn::DeleteTree(const KeyRow& key, bool keepKey) {
  const std::string from = key.path + "\\", to = key.path + "]";  // ']' follows '\' in byte order
  {
    Stmt s(store_.Prepare("DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE path >= ?1 AND path < ?2)"));
    s.Bind(1, from).Bind(2, to).Run();
  }
  {
    Stmt s(store_.Prepare("DELETE FROM keys WHERE path >= ?1 AND path < ?2"));
    s.Bind(1, from).Bind(2, to).Run();
  }
  if (!keepKey) {
    DeleteKey(key);
    return;
  }
  Adopt(key);
  {
    Stmt s(store_.Prepare("DELETE FROM vals WHERE key = ?1"));
    s.Bind(1, key.id).Run();
  }
  Touch(key.id);
  // Every key below went away; the key itself lost its sub-keys and values.
  Record(key.path + "\\", kKeyDeleted);
  Record(key.path, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET);
}

std::optional<ValueRow> Txn::Value(int64_t key, std::u16string_view name) {
  if (RegNameHasZero(name)) return std::nullopt;
  Stmt s(store_.Prepare("SELECT name, type, data, origin FROM vals WHERE key = ?1 AND fold = ?2"));
  s.Bind(1, key).Bind(2, Fold(name));
  if (!s.Step()) return std::nullopt;
  return ReadValue(s);
}

std::optional<ValueRow> Txn::SiteValueAt(int64_t key, DWORD index, EnumCursor* cursor) {
  const Seek seek = SeekFrom(*cursor, index);
  Stmt s(store_.Prepare(seek == Seek::kCount ? kSiteValueAtSql : kSiteValueFromSql));
  s.Bind(1, key).Bind(2, seek == Seek::kCount ? static_cast<int64_t>(index)
                                              : cursor->id + (seek == Seek::kNext ? 1 : 0));
  if (!s.Step()) {
    *cursor = EnumCursor{};
    return std::nullopt;
  }
  *cursor = EnumCursor{.set = true, .index = index, .id = s.Int(4)};
  return ReadValue(s);
}

void Txn::SetValue(const KeyRow& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size,
                   Origin origin) {
  RefuseControl(name);
  if (origin == Origin::kSite) Adopt(key);
  // The value's row carries its own time, so a write changes that row alone (and the change log): the key's
  // time is the latest of its own and its values' (WriteTime). The usual rewrite, a value of the same origin,
  // changes only its type, data and time, leaving the indexes as they are; a new value, or one another origin
  // wrote, is inserted or taken over, keeping its row (its place in the enumeration and the case of its name).
  const std::string folded = Fold(name);
  const auto now = static_cast<int64_t>(NowTicks());
  {
    Stmt s(store_.Prepare(
        "UPDATE vals SET type = ?4, data = ?5, mtime = ?6 WHERE key = ?1 AND fold = ?2 AND origin = ?3"));
    s.Bind(1, key.id).Bind(2, folded).Bind(3, static_cast<int64_t>(origin)).Bind(4, static_cast<int64_t>(type));
    s.BindBlob(5, data, size).Bind(6, now).Run();
  }
  if (store_.db_.Changes() == 0) {
    std::string nameBytes = NameBytes(name);
    Stmt s(store_.Prepare(
        "INSERT INTO vals(key, name, fold, type, origin, mtime, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, origin = excluded.origin,"
        " mtime = excluded.mtime, data = excluded.data"));
    s.Bind(1, key.id).BindBlob(2, nameBytes.data(), nameBytes.size()).Bind(3, folded);
    s.Bind(4, static_cast<int64_t>(type)).Bind(5, static_cast<int64_t>(origin)).Bind(6, now).BindBlob(7, data, size);
    s.Run();
  }
  Record(key.path, REG_NOTIFY_CHANGE_LAST_SET);
}

void Txn::MarkDeleted(const KeyRow& key, std::u16string_view name) {
  SetValue(key, name, REG_NONE, nullptr, 0, Origin::kCommandDeleted);
}

bool Txn::DeleteValue(const KeyRow& key, std::u16string_view name) {
  if (RegNameHasZero(name)) return false;
  Stmt s(store_.Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2"));
  s.Bind(1, key.id).Bind(2, Fold(name)).Run();
  if (store_.db_.Changes() == 0) return false;
  Adopt(key);
  Touch(key.id);
  Record(key.path, REG_NOTIFY_CHANGE_LAST_SET);
  return true;
}

KeyInfo Txn::Info(int64_t key) {
  // Names and classes are UTF-16LE bytes: their lengths in characters are half their lengths in bytes.
  Stmt s(store_.Prepare(
      "SELECT k.n, k.name, k.class, v.n, v.name, v.data FROM"
      " (SELECT count(*) AS n, coalesce(max(length(name)), 0) / 2 AS name, coalesce(max(length(class)), 0) / 2 AS class"
      "  FROM keys WHERE parent = ?1 AND origin = 0) AS k,"
      " (SELECT count(*) AS n, coalesce(max(length(name)), 0) / 2 AS name, coalesce(max(length(data)), 0) AS data"
      "  FROM vals WHERE key = ?1 AND origin = 0) AS v"));
  s.Bind(1, key).Step();
  auto column = [&](int col) { return static_cast<DWORD>(s.Int(col)); };
  return KeyInfo{.subkeys = column(0), .maxSubkeyLen = column(1), .maxClassLen = column(2),
                 .values = column(3), .maxValueNameLen = column(4), .maxValueLen = column(5)};
}

int64_t Txn::LastChange() {
  Stmt s(store_.Prepare("SELECT coalesce(max(seq), 0) FROM changes"));
  s.Step();
  return s.Int(0);
}

std::vector<Change> Txn::ChangesAfter(int64_t seq, bool* complete) {
  {
    Stmt s(store_.Prepare("SELECT coalesce(min(seq), 0) FROM changes"));
    s.Step();
    *complete = s.Int(0) == 0 || s.Int(0) <= seq + 1;
  }
  std::vector<Change> out;
  Stmt s(store_.Prepare("SELECT seq, path, kind FROM changes WHERE seq > ?1 ORDER BY seq"));
  s.Bind(1, seq);
  while (s.Step()) out.push_back(Change{s.Int(0), s.Text(1), static_cast<DWORD>(s.Int(2))});
  return out;
}

uint64_t Txn::WriteTime(const KeyRow& key) {
  Stmt s(store_.Prepare("SELECT max(?2, coalesce(max(mtime), 0)) FROM vals WHERE key = ?1"));
  s.Bind(1, key.id).Bind(2, static_cast<int64_t>(key.mtime));
  s.Step();
  return static_cast<uint64_t>(s.Int(0));
}

void Txn::Touch(int64_t key) {
  Stmt s(store_.Prepare("UPDATE keys SET mtime = ?2 WHERE id = ?1"));
  s.Bind(1, key).Bind(2, static_cast<int64_t>(NowTicks())).Run();
}

void Txn::Record(const std::string& path, DWORD kind) {
  {
    Stmt s(store_.Prepare("INSERT INTO changes(path, kind) VALUES(?1, ?2)"));
    s.Bind(1, path).Bind(2, static_cast<int64_t>(kind)).Run();
  }
  // The oldest go a batch at a time, so that a write rarely changes the log's first page besides its last.
  const int64_t seq = store_.db_.LastInsertRowId();
  if (seq % kChangesTrimmed != 0) return;
  Stmt s(store_.Prepare("DELETE FROM changes WHERE seq <= ?1"));
  s.Bind(1, seq - kChangesKept).Run();
}

// ---- the store ---------------------------------------------------------------------------------------------

Store& Store::Instance() {
  static Store* store = new Store();  // lives to the end of the process, past every static destructor
  return *store;
}

std::string Store::LastError() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return error_;
}

void Store::Fail(const std::string& what) {
  std::string text = "registry store " + RegistryStorePath() + ": " + what;
  if (text != error_) std::fprintf(stderr, "%s\n", text.c_str());
  error_ = text;
}

sqlite::Statement Store::Prepare(const char* sql) { return sqlite::Statement(db_, stmts_.Get(db_, sql)); }

void Store::Close() {
  if (db_ && !db_.ReadOnly() && openedBy_ == static_cast<int>(::getpid())) Published().Flush();
  stmts_.Clear();
  db_.Close();
}

namespace {

// Whether the table has the column (a store of the first schema has no origin of values, one of the first three
// none of keys, one of the first four no time of values).
bool HasColumn(const sqlite::Connection& db, const char* table, const char* column) {
  Stmt s(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  s.Bind(1, std::string(table)).Bind(2, std::string(column));
  return s.Step();
}

// The values' table of the current schema under another name: a value's time comes before its data, so that
// reading the time never walks the pages of a long value.
constexpr const char kValsTable[] =
    "("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name BLOB NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, origin INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0,"
    " data BLOB NOT NULL, UNIQUE(key, fold))";

// The store's tables and the five hives on a new file; on a file of an older schema, what it lacks (its data
// stays: keys and values kept from before are the site's own).
void CreateSchema(const sqlite::Connection& db) {
  // An upgrade's moves free pages that held every value, secrets included (see Store::OpenFile).
  db.Exec("PRAGMA secure_delete = ON");
  db.Exec(
      "CREATE TABLE IF NOT EXISTS keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
      " fold TEXT NOT NULL, path TEXT NOT NULL UNIQUE, class BLOB NOT NULL, mtime INTEGER NOT NULL,"
      " origin INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, fold);"
      "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, kind INTEGER NOT NULL);");
  db.Exec((std::string("CREATE TABLE IF NOT EXISTS vals") + kValsTable).c_str());
  if (!HasColumn(db, "vals", "origin")) db.Exec("ALTER TABLE vals ADD COLUMN origin INTEGER NOT NULL DEFAULT 0");
  if (!HasColumn(db, "keys", "origin")) db.Exec("ALTER TABLE keys ADD COLUMN origin INTEGER NOT NULL DEFAULT 0");
  if (!HasColumn(db, "vals", "mtime")) {
    // The values move to a table of the current form, keeping their row ids and the next id to give; their
    // times start at 0, so their keys keep the times they had.
    db.Exec((std::string("CREATE TABLE vals_next") + kValsTable +
             ";"
             "INSERT INTO vals_next(id, key, name, fold, type, origin, data)"
             " SELECT id, key, name, fold, type, origin, data FROM vals;"
             "DELETE FROM sqlite_sequence WHERE name = 'vals_next';"
             "UPDATE sqlite_sequence SET name = 'vals_next' WHERE name = 'vals';"
             "DROP TABLE vals;"
             "ALTER TABLE vals_next RENAME TO vals;")
                .c_str());
  }
  // The change log numbers its entries by its row ids: an entry is only ever added after the newest, and the
  // newest is never dropped, so the numbers still only grow, without a counter row written by every write.
  bool counted = false;
  {
    Stmt sql(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'changes'");
    counted = sql.Step() && sql.Text(0).find("AUTOINCREMENT") != std::string::npos;
  }
  if (counted) {
    db.Exec(
        "CREATE TABLE changes_next(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, kind INTEGER NOT NULL);"
        "INSERT INTO changes_next SELECT seq, path, kind FROM changes;"
        // An entry that matches no watcher keeps the numbers going on from the last one given.
        "INSERT INTO changes_next(seq, path, kind) SELECT seq, '', 0 FROM sqlite_sequence"
        " WHERE name = 'changes' AND seq > (SELECT coalesce(max(seq), 0) FROM changes_next);"
        "DROP TABLE changes;"
        "ALTER TABLE changes_next RENAME TO changes;");
  }
  // The enumeration of a key's values of one origin in creation order, a step a value.
  db.Exec("CREATE INDEX IF NOT EXISTS vals_by_origin ON vals(key, origin, id)");
  Stmt s(db, "INSERT OR IGNORE INTO keys(parent, name, fold, path, class, mtime) VALUES(0, ?1, ?2, ?2, x'', ?3)");
  for (const char* root : kRoots) {
    std::u16string name(root, root + std::strlen(root));
    std::string bytes = NameBytes(name);
    s.BindBlob(1, bytes.data(), bytes.size()).Bind(2, std::string(root)).Bind(3, static_cast<int64_t>(NowTicks()));
    s.Run();
    s.Reset();
  }
}

// Whether a store of the current version still has the layout of before the values' times (made by the release
// before, or by this one before a downgrade and an upgrade again).
bool SchemaBehind(const sqlite::Connection& db) {
  if (!HasColumn(db, "vals", "mtime")) return true;
  Stmt sql(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'changes'");
  return sql.Step() && sql.Text(0).find("AUTOINCREMENT") != std::string::npos;
}

// Whether UTF-16LE text holds "PWD" or "Password" (ASCII letters in any case), or a URI's "://", read in place:
// most values hold none, and cost the copy no more than this look.
bool MayHoldPassword(const unsigned char* bytes, int size) {
  auto upper = [&](int i) {
    const char16_t c = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  };
  auto at = [&](int i, std::u16string_view word) {
    for (size_t k = 0; k < word.size(); ++k)
      if (upper(i + static_cast<int>(k)) != word[k]) return false;
    return true;
  };
  const int n = size / 2;
  for (int i = 0; i + 3 <= n; ++i) {
    if (upper(i) == u':' && at(i, u"://")) return true;  // a URI's user part may hold one
    if (upper(i) != u'P') continue;
    if (at(i, u"PWD") || (i + 8 <= n && at(i, u"PASSWORD"))) return true;
  }
  return false;
}

// The SQL function qz_redacted(type, data): for a string value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ: UTF-16LE,
// each string ended by a zero character) whose strings hold a connection string's password, the data with every
// string redacted (RegistryRedactConnectionString); NULL for any other value, so only the values it changes are
// written.
void RedactedData(sqlite3_context* context, int, sqlite3_value** args) {
  const sqlite3_int64 type = sqlite3_value_int64(args[0]);
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return;
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(args[1]));
  const int size = sqlite3_value_bytes(args[1]);
  if (!bytes || size < 2 || !MayHoldPassword(bytes, size)) return;
  std::u16string text = NameFromBytes(bytes, size);
  std::u16string redacted;
  size_t from = 0;
  while (true) {
    const size_t zero = text.find(u'\0', from);
    redacted += RegistryRedactConnectionString(
        std::u16string_view(text).substr(from, zero == std::u16string::npos ? std::u16string::npos : zero - from));
    if (zero == std::u16string::npos) break;
    redacted += u'\0';
    from = zero + 1;
  }
  if (redacted == text) return;
  std::string out = NameBytes(redacted);
  if (size % 2 != 0) out += static_cast<char>(bytes[size - 1]);  // an odd byte at the end stays
  sqlite3_result_blob64(context, out.data(), out.size(), SQLITE_TRANSIENT);
}

// Takes the secrets (see RegistryValueIsSecret) out of the rows of the tables keys, vals and changes the connection
// names: the secret keys with their values and the paths of their changes, the secret values, and the passwords of
// connection strings. Plain SQL over those rows, so it scrubs a whole copy, or only the rows of an update brought
// into tables of the same names (temporary tables named so are the ones the statements find) when every value's
// key row is among them.
void ScrubSecrets(const sqlite::Connection& db) {
  if (const int rc = sqlite3_create_function_v2(db.get(), "qz_redacted", 2,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                                RedactedData, nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    throw sqlite::Failure{db.Code(rc), std::string("cannot add the redaction (") + sqlite3_errstr(rc) + ")"};
  }
  db.Exec(("DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE " + SecretKeysCondition() + ")").c_str());
  db.Exec(("DELETE FROM keys WHERE " + SecretKeysCondition()).c_str());
  // Their changes keep their numbers for the watchers, but name no key (and so match no watcher).
  db.Exec(("UPDATE changes SET path = '', kind = 0 WHERE " + SecretKeysCondition()).c_str());
  db.Exec(SecretValuesDeletion().c_str());
  db.Exec(
      "UPDATE vals SET data = qz_redacted(type, data) WHERE type IN (1, 2, 7) AND qz_redacted(type, data) IS NOT NULL");
}

// The redaction's own number (qz_redacted, the grammar of connection strings it reads): one more whenever it
// takes out of a value what it did not before.
constexpr int kRedactionVersion = 2;

// The name of the rules ScrubSecrets applies (StoreKind::scrub_version): a hash of the secret keys' and values'
// statements and the redaction's number, so a mirror scrubbed before a rule came is made anew.
std::string ScrubVersion() {
  const std::string rules = "redaction " + std::to_string(kRedactionVersion) + "\n" + SecretKeysCondition() + "\n" +
                            SecretValuesDeletion();
  uint64_t h = 0xCBF29CE484222325ull;
  for (const unsigned char c : rules) h = (h ^ c) * 0x100000001B3ull;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Brings the operators' copy's mirror up to date from the change log (see StoreKind::update_copy). Every entry
// names a key whose row, values or sub-keys changed (its path), or a tree of keys that went (its path and a
// backslash); each such key's row and values, and its sub-keys' rows, are taken again from the store, and a tree's
// every row; a key the store no longer has goes from the mirror with its values and its tree. The rows taken are
// staged in temporary tables named as the store's, which the scrub (the same one the whole copy has) runs over
// before they take their place; a value is taken again only when its row differs from the mirror's (its time,
// type, origin or data: the release before rewrites a value's data without its time).
std::optional<int64_t> UpdateCopy(const sqlite::Connection& m, int64_t cursor,
                                  const std::function<void(const sqlite::Connection&)>& scrub) {
  int64_t first = 0, last = 0;
  {
    Stmt s(m, "SELECT coalesce(min(seq), 0), coalesce(max(seq), 0) FROM store.changes");
    s.Step();
    first = s.Int(0);
    last = s.Int(1);
  }
  if (last < cursor || (last > cursor && first > cursor + 1)) return std::nullopt;  // the log no longer tells
  if (last == cursor) return cursor;
  // Made once a connection and emptied after each update.
  m.Exec(
      "CREATE TEMP TABLE IF NOT EXISTS copy_touched(id INTEGER PRIMARY KEY, whole INTEGER NOT NULL);"
      "CREATE TEMP TABLE IF NOT EXISTS copy_staged(id INTEGER PRIMARY KEY);"
      "CREATE TEMP TABLE IF NOT EXISTS keys AS SELECT * FROM store.keys WHERE 0;"
      "CREATE TEMP TABLE IF NOT EXISTS vals AS SELECT * FROM store.vals WHERE 0;"
      "CREATE TEMP TABLE IF NOT EXISTS changes AS SELECT * FROM store.changes WHERE 0;"
      "DELETE FROM temp.copy_touched; DELETE FROM temp.copy_staged; DELETE FROM temp.keys; DELETE FROM temp.vals;"
      "DELETE FROM temp.changes;");
  {
    Stmt paths(m, "SELECT DISTINCT path FROM store.changes WHERE seq > ?1");
    Stmt tree(m,
              "INSERT OR REPLACE INTO temp.copy_touched(id, whole)"
              " SELECT id, 1 FROM main.keys WHERE path >= ?1 AND path < ?2"
              " UNION SELECT id, 1 FROM store.keys WHERE path >= ?1 AND path < ?2");
    Stmt key(m,
             "INSERT OR REPLACE INTO temp.copy_touched(id, whole)"
             " SELECT id, 1 FROM main.keys WHERE path = ?1 UNION SELECT id, 1 FROM store.keys WHERE path = ?1");
    Stmt children(m,
                  "INSERT OR IGNORE INTO temp.copy_touched(id, whole)"
                  " SELECT id, 0 FROM main.keys WHERE parent IN (SELECT id FROM main.keys WHERE path = ?1)"
                  " UNION SELECT id, 0 FROM store.keys WHERE parent IN (SELECT id FROM store.keys WHERE path = ?1)");
    paths.Bind(1, cursor);
    while (paths.Step()) {
      const std::string path = paths.Text(0);
      if (!path.empty() && path.back() == '\\') {
        tree.Bind(1, path).Bind(2, path.substr(0, path.size() - 1) + "]").Run();  // ']' follows '\\'
        tree.Reset();
      } else {
        key.Bind(1, path).Run();
        key.Reset();
        children.Bind(1, path).Run();
        children.Reset();
      }
    }
  }
  m.Exec(
      // A key that went takes its values and its tree with it (a tree deleted with its key is logged as the key).
      "UPDATE temp.copy_touched SET whole = 1 WHERE whole = 0 AND id NOT IN (SELECT id FROM store.keys);"
      "INSERT OR REPLACE INTO temp.copy_touched(id, whole)"
      " SELECT d.id, 1 FROM main.keys AS g JOIN main.keys AS d ON d.path >= g.path || '\\' AND d.path < g.path || ']'"
      " WHERE g.id IN (SELECT id FROM temp.copy_touched) AND g.id NOT IN (SELECT id FROM store.keys);"
      "INSERT INTO temp.keys SELECT * FROM store.keys WHERE id IN (SELECT id FROM temp.copy_touched);"
      "INSERT INTO temp.vals SELECT s.* FROM store.vals AS s LEFT JOIN main.vals AS m ON m.id = s.id"
      " WHERE s.key IN (SELECT id FROM temp.copy_touched WHERE whole) AND (m.id IS NULL OR m.key IS NOT s.key"
      "  OR m.fold IS NOT s.fold OR m.mtime IS NOT s.mtime OR m.type IS NOT s.type OR m.origin IS NOT s.origin"
      "  OR m.data IS NOT s.data);"
      "INSERT INTO temp.copy_staged SELECT id FROM temp.vals;");
  {
    // The new entries of the change log are staged too, so that the scrub takes the secret keys' paths out of
    // them before they reach the copy.
    Stmt taken(m, "INSERT INTO temp.changes SELECT * FROM store.changes WHERE seq > ?1");
    taken.Bind(1, cursor).Run();
  }
  if (scrub) scrub(m);  // over the staged rows: the temporary tables hide the mirror's of the same names
  m.Exec(
      "DELETE FROM main.vals WHERE key IN (SELECT id FROM temp.copy_touched WHERE whole) AND NOT EXISTS"
      " (SELECT 1 FROM store.vals AS s WHERE s.id = main.vals.id AND s.key = main.vals.key);"
      "DELETE FROM main.vals WHERE id IN (SELECT id FROM temp.copy_staged);"
      "DELETE FROM main.keys WHERE id IN (SELECT id FROM temp.copy_touched);"
      "INSERT OR REPLACE INTO main.keys SELECT * FROM temp.keys;"
      "INSERT OR REPLACE INTO main.vals SELECT * FROM temp.vals;"
      "INSERT OR REPLACE INTO main.changes SELECT * FROM temp.changes;"
      "DELETE FROM temp.copy_touched; DELETE FROM temp.copy_staged; DELETE FROM temp.keys; DELETE FROM temp.vals;"
      "DELETE FROM temp.changes;");
  Stmt trimmed(m, "DELETE FROM main.changes WHERE seq < ?1");
  trimmed.Bind(1, first).Run();
  return last;
}

int64_t CopyCursor(const sqlite::Connection& m) {
  Stmt s(m, "SELECT coalesce(max(seq), 0) FROM main.changes");
  s.Step();
  return s.Int(0);
}

const sqlite::StoreKind& RegistryKind() {
  // Kept past the static destructors, as the store is (a forked child may open its own connection then).
  static const sqlite::StoreKind* kind =
      new sqlite::StoreKind{kApplicationId, kSchemaVersion, "the file is a database but not a registry store",
                            "the store was written by a newer version of the registry", CreateSchema,
                            /*shared=*/true, ScrubSecrets, SchemaBehind, UpdateCopy, CopyCursor,
                            ScrubVersion()};
  return *kind;
}

}  // namespace

DWORD Store::OpenFile(const std::string& path) {
  std::string detail;
  DWORD rc = sqlite::OpenOwnStore(path, RegistryKind(), &db_, &detail);
  if (rc != ERROR_SUCCESS) {
    Fail(detail);
    Close();
    return rc;
  }
  MapNotifyWord(path, !db_.ReadOnly());
  if (!db_.ReadOnly()) {
    // What a write deletes or replaces is overwritten with zeros in the store's pages, whatever the library's
    // default: the operators' copy is made from these pages, and a free page or a freed cell would carry a
    // secret's old bytes into it.
    if (const int set = db_.TryExec("PRAGMA secure_delete = ON"); set != SQLITE_OK) {
      Fail(std::string("cannot set secure deletion (") + sqlite3_errmsg(db_.get()) + ")");
      const DWORD code = db_.Code(set);
      Close();
      return code;
    }
    sqlite::Publisher& publisher = Published();
    publisher.Attach(path);
    // A copy left behind by a writer that ended before it published (or none yet) is made at once.
    if (sqlite::CopyIsStale(path)) publisher.Changed();
  }
  return ERROR_SUCCESS;
}

sqlite::Publisher& Store::Published() {
  static sqlite::Publisher* publisher = [this] {
    auto* p = new sqlite::Publisher(RegistryKind());  // kept for the life of the process, as the store is
    // The operators' watchers read the copy: they are told when a new one took its name.
    p->OnPublished([this] { BumpNotifyWord(); });
    return p;
  }();
  return *publisher;
}

DWORD Store::EnsureOpen() {
  int pid = static_cast<int>(::getpid());
  if (db_ && openedBy_ != pid) {
    // A child of fork must not use its parent's connection: drop it unclosed and open a new one.
    stmts_.Abandon();
    db_.Abandon();
  }
  if (db_) return ERROR_SUCCESS;
  syncDeferred_ = false;  // a connection opened anew synchronises every commit
  DWORD rc = OpenFile(RegistryStorePath());
  if (rc == ERROR_SUCCESS) openedBy_ = pid;
  return rc;
}

DWORD Store::Run(bool write, const std::function<DWORD(Txn&)>& body) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  // A reader of the published copy opens the copy that took its name since its last transaction.
  if (db_ && db_.PublishedCopy() && openedBy_ == static_cast<int>(::getpid()) && db_.Replaced()) Close();
  DWORD rc = EnsureOpen();
  if (rc != ERROR_SUCCESS) return rc;
  if (write && db_.ReadOnly()) {
    Fail(WrittenBySiteOnly());
    return ERROR_ACCESS_DENIED;
  }
  // A statement may find the store busy without waiting (another process setting the store up or
  // checkpointing its log): the transaction is rolled back and run again within the busy time-out.
  rc = sqlite::RetryWhileBusy([&] { return RunOnce(write, body); });
  if (rc == ERROR_BUSY) Fail("the store stayed locked by another process");
  // A snapshot of a store whose log is not there yet holds for one transaction: the next one opens it again.
  if (db_.Snapshot()) Close();
  return rc;
}

namespace {

// The writes of this thread's batch (RegistryWriteBatch): how deep the open batches are, and how many writes
// committed in them the disk has not been waited for. A child of fork starts without the parent's.
struct ThreadBatch {
  int depth = 0;
  size_t pending = 0;
  pid_t pid = 0;
};
thread_local ThreadBatch tBatch;

ThreadBatch& CurrentBatch() {
  if (tBatch.pid != ::getpid()) tBatch = ThreadBatch{0, 0, ::getpid()};
  return tBatch;
}

}  // namespace

DWORD Store::RunOnce(bool write, const std::function<DWORD(Txn&)>& body) {
  // A write of a batch commits without waiting for the disk (SyncBatch waits for the batch); every other write
  // waits for it as it commits, which covers what the batches before it wrote too.
  const bool deferred = write && CurrentBatch().depth > 0;
  if (write && deferred != syncDeferred_) {
    const int set = db_.TryExec(deferred ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL");
    if (set != SQLITE_OK) {
      Fail(std::string("cannot set the synchronisation (") + sqlite3_errmsg(db_.get()) + ")");
      return db_.Code(set);
    }
    syncDeferred_ = deferred;
  }
  int begin = db_.TryExec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (begin != SQLITE_OK) {
    DWORD code = db_.Code(begin);
    if (code != ERROR_BUSY) Fail(std::string("cannot start a transaction (") + sqlite3_errmsg(db_.get()) + ")");
    return code;
  }
  DWORD rc = ERROR_SUCCESS;
  Txn txn(*this);
  try {
    rc = body(txn);
  } catch (const StoreFailure& f) {
    // A refused name (ERROR_INVALID_PARAMETER) is the caller's fault, not the store's.
    if (f.code != ERROR_BUSY && f.code != ERROR_INVALID_PARAMETER) Fail("the store failed: " + f.what);
    rc = f.code;
  } catch (const std::bad_alloc&) {
    rc = ERROR_OUTOFMEMORY;
  }
  if (rc != ERROR_SUCCESS) {
    db_.TryExec("ROLLBACK");
    return rc;
  }
  int commit = db_.TryExec("COMMIT");
  if (commit != SQLITE_OK) {
    DWORD code = db_.Code(commit);
    if (code != ERROR_BUSY) Fail(std::string("cannot commit (") + sqlite3_errmsg(db_.get()) + ")");
    db_.TryExec("ROLLBACK");
    return code;
  }
  if (write) {
    if (deferred) ++CurrentBatch().pending;
    // The copy follows within a second (and tells the watchers again then).
    Published().Changed();
    BumpNotifyWord();
  }
  return ERROR_SUCCESS;
}

void Store::OpenBatch() { ++CurrentBatch().depth; }

void Store::CloseBatch() { --CurrentBatch().depth; }

size_t Store::BatchPending() { return CurrentBatch().pending; }

DWORD Store::SyncBatch() {
  ThreadBatch& batch = CurrentBatch();
  if (batch.pending == 0) return ERROR_SUCCESS;
  batch.pending = 0;
  std::lock_guard<std::recursive_mutex> g(mu_);
  // The batch's writes are in the store's log (or, checkpointed, in the file, which a checkpoint syncs itself):
  // one sync of the log puts them all on the disk. Every connection of every process appends to the same log.
  if (!db_ || openedBy_ != static_cast<int>(::getpid())) {
    Fail("the store was closed before its writes were synchronised");
    return ERROR_REGISTRY_IO_FAILED;
  }
  sqlite3_file* log = nullptr;
  int rc = sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (rc == SQLITE_OK && log && log->pMethods) rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) {
    Fail(std::string("cannot synchronise the log (") + sqlite3_errstr(rc) + ")");
    return db_.Code(rc);
  }
  return ERROR_SUCCESS;
}

DWORD Store::Read(const std::function<DWORD(Txn&)>& body) { return Run(false, body); }
DWORD Store::Write(const std::function<DWORD(Txn&)>& body) { return Run(true, body); }

// ---- the shared change counter -------------------------------------------------------------------------------
// A small file beside the store holds one 32-bit word that every committed write increments and wakes
// waiters on (a futex on a shared mapping works across processes). Watchers also re-read the change log
// after a bounded wait, so a missed wake-up costs latency, never a lost notification.

namespace {

// Says once on standard error and in the system log why the change word is not used.
void RefuseNotifyWord(const std::string& why) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  std::fprintf(stderr, "%s: registry change word refused: %s; changes are seen within half a second\n",
               program_invocation_short_name, why.c_str());
  syslog(LOG_AUTHPRIV | LOG_WARNING, "registry change word refused: %s", why.c_str());
}

}  // namespace

void Store::MapNotifyWord(const std::string& store, bool writer) {
  if (notifyWord_.load()) return;
  // The word is mapped shared by every process of the site, so a file another account could shrink would end
  // its holders (SIGBUS at their next wait or write): it must be the site's, writable by nobody outside the site's
  // accounts, and whole. The store's writers make and mend it; everybody else maps it read-only. Without it,
  // watchers wait out their bounded wait.
  const std::string path = store + "-notify";
  bool writable = false;
  const int fd = writer ? sqlite::OpenSiteFile(path, kNotifyWordMode, &writable)
                        : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) RefuseNotifyWord(path + ": " + std::strerror(errno));
    return;
  }
  struct stat st {}, dir {};
  std::string why;
  bool usable = ::fstat(fd, &st) == 0 && ::stat(std::filesystem::path(path).parent_path().c_str(), &dir) == 0 &&
                sqlite::SitesFile(st, dir);
  if (!usable) why = path + " is not the site's, or accounts besides the site's may write it";
  if (usable && st.st_size < kNotifyWordBytes && writable && ::ftruncate(fd, kNotifyWordBytes) == 0) st.st_size = kNotifyWordBytes;
  if (usable && st.st_size < kNotifyWordBytes) {
    why = path + " is shorter than its word's page";
    usable = false;
  }
  void* p = usable ? ::mmap(nullptr, kNotifyWordBytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  ::close(fd);
  if (!usable) RefuseNotifyWord(why);
  if (p != MAP_FAILED) {
    notifyWritable_ = writable;
    notifyWord_.store(static_cast<uint32_t*>(p));
  }
}

void Store::BumpNotifyWord() {
  uint32_t* w = notifyWord_.load();
  if (!w || !notifyWritable_) return;
  __atomic_add_fetch(w, 1, __ATOMIC_SEQ_CST);
  ::syscall(SYS_futex, w, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

uint32_t Store::ChangeCounter() {
  uint32_t* w = notifyWord_.load();
  return w ? __atomic_load_n(w, __ATOMIC_SEQ_CST) : 0;
}

bool Store::ChangeStamp(uint32_t* stamp) {
  uint32_t* w = notifyWord_.load();
  if (!w) return false;
  *stamp = __atomic_load_n(w, __ATOMIC_SEQ_CST);
  return true;
}

void Store::WaitForChange(uint32_t seen, int timeoutMs) {
  struct timespec ts {
    timeoutMs / 1000, (timeoutMs % 1000) * 1000000L
  };
  uint32_t* w = notifyWord_.load();
  if (w) {
    ::syscall(SYS_futex, w, FUTEX_WAIT, seen, &ts, nullptr, 0);
  } else {
    ::nanosleep(&ts, nullptr);
  }
}

}  // namespace qz::reg

namespace qz {

std::string RegistryStorePath() {
  const char* env = std::getenv("QZ_REGISTRY");
  return env && *env ? std::string(env) : std::string(reg::kDefaultStore);
}

std::string RegistryStoreError() { return reg::Store::Instance().LastError(); }

bool RegistryStoreTrusted(std::string* why) {
  const std::string path = RegistryStorePath();
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  const std::string above = std::filesystem::path(dir).parent_path().string();
  struct stat directory {}, parent {}, store {};
  if (::lstat(dir.c_str(), &directory) != 0 || ::lstat(path.c_str(), &store) != 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  // The directory: nobody outside root and the site-account group may write to it (so nobody else makes an entry
  // in it), and its owner is root or the state directory's (the service account).
  const gid_t group = SiteAccountGroup();
  auto writable_only_by_site = [&](const struct stat& st) {
    return (st.st_mode & S_IWOTH) == 0 && ((st.st_mode & S_IWGRP) == 0 || (group != static_cast<gid_t>(-1) && st.st_gid == group));
  };
  auto mode_of = [](const struct stat& st) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(text);
  };
  const bool owner_trusted = directory.st_uid == 0 ||
                             (!above.empty() && ::stat(above.c_str(), &parent) == 0 && directory.st_uid == parent.st_uid);
  if (!S_ISDIR(directory.st_mode) || !owner_trusted || !writable_only_by_site(directory)) {
    *why = dir + " may be written by accounts besides root and the site's (owner " + std::to_string(directory.st_uid) +
           ", group " + std::to_string(directory.st_gid) + ", mode " + mode_of(directory) + ")";
    return false;
  }
  // The store, its log and its index: plain files of root, the directory's owner or a member of the site-account
  // group (an owner may always change a file's mode), that nobody else but the site-account group may write.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT && *suffix) continue;
      *why = file + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      *why = file + " is not a plain file";
      return false;
    }
    if (st.st_uid != 0 && st.st_uid != directory.st_uid && !sqlite::MemberOfSiteAccountGroup(st.st_uid)) {
      *why = file + " belongs to another account (uid " + std::to_string(st.st_uid) + ")";
      return false;
    }
    if (!writable_only_by_site(st)) {
      *why = file + " may be written by accounts besides root and the site's (group " + std::to_string(st.st_gid) +
             ", mode " + mode_of(st) + ")";
      return false;
    }
  }
  return true;
}

bool RegistryValueIsSecret(std::u16string_view name) {
  const std::string folded = reg::Fold(name);
  for (const reg::SecretName& s : reg::kSecretValues) {
    const std::string text = reg::Fold(s.text);
    if (s.suffix ? reg::EndsWith(folded, text) && !(s.except && reg::EndsWith(folded, reg::Fold(s.except)))
                 : folded == text)
      return true;
  }
  return false;
}

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

bool IsKeywordCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// A postgresql:// URI without its password: the ":password" of its user part, and its password= parameters.
std::u16string RedactPostgresUri(std::u16string_view text, size_t authority) {
  std::u16string out(text.substr(0, authority));
  const size_t end = std::min(text.find_first_of(u"/?#", authority), text.size());
  const std::u16string_view host_part = text.substr(authority, end - authority);
  if (const size_t at = host_part.rfind(u'@'); at != std::u16string_view::npos) {
    const std::u16string_view user = host_part.substr(0, at);
    out += user.substr(0, user.find(u':'));
    out += host_part.substr(at);
  } else {
    out += host_part;
  }
  const size_t query = text.find(u'?', end);
  if (query == std::u16string_view::npos) {
    out += text.substr(end);
    return out;
  }
  out += text.substr(end, query - end);
  const size_t fragment = std::min(text.find(u'#', query), text.size());
  std::u16string kept;
  for (size_t from = query + 1; from <= fragment;) {
    const size_t amp = std::min(text.find(u'&', from), fragment);
    const std::u16string_view param = text.substr(from, amp - from);
    if (!StartsWithIgnoringAsciiCase(param, u"password=") && !param.empty())
      kept += (kept.empty() ? u"" : u"&") + std::u16string(param);
    from = amp + 1;
  }
  if (!kept.empty()) out += u"?" + kept;
  out += text.substr(fragment);
  return out;
}

// A PostgreSQL connection string without its password (see RegistryRedactConnectionString); none when the text is
// not one (a ';' outside a quoted value makes it the other kind), or holds no password.
std::optional<std::u16string> RedactPostgresPassword(std::u16string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  for (const std::u16string_view scheme : {std::u16string_view(u"postgresql://"), std::u16string_view(u"postgres://")}) {
    if (!StartsWithIgnoringAsciiCase(text.substr(i), scheme)) continue;
    std::u16string redacted = RedactPostgresUri(text, i + scheme.size());
    if (redacted == text) return std::nullopt;
    return redacted;
  }
  // libpq's keyword = value pairs, separated by blanks; a value in single quotes, or up to a blank, a backslash
  // escaping the character after it. Any other text is not one.
  std::vector<std::u16string_view> kept;
  bool dropped = false;
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n) break;
    const size_t begin = i;
    while (i < n && IsKeywordCharacter(text[i])) ++i;
    if (i == begin) return std::nullopt;
    const std::u16string_view keyword = text.substr(begin, i - begin);
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n || text[i] != u'=') return std::nullopt;
    ++i;
    while (i < n && IsBlank(text[i])) ++i;
    if (i < n && text[i] == u'\'') {
      for (++i;; ++i) {
        if (i >= n) return std::nullopt;  // an unclosed quote
        if (text[i] == u'\\') {
          ++i;
        } else if (text[i] == u'\'') {
          ++i;
          break;
        }
      }
    } else {
      for (; i < n && !IsBlank(text[i]); ++i) {
        if (text[i] == u';') return std::nullopt;
        if (text[i] == u'\\') ++i;
      }
      i = std::min(i, n);
    }
    if (EqualsIgnoringAsciiCase(keyword, u"password")) {
      dropped = true;
    } else {
      kept.push_back(text.substr(begin, i - begin));
    }
  }
  if (!dropped) return std::nullopt;
  std::u16string out;
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += u' ';
    out += kept[k];
  }
  return out;
}

}  // namespace

std::u16string RegistryRedactConnectionString(std::u16string_view text) {
  if (std::optional<std::u16string> postgres = RedactPostgresPassword(text)) return std::move(*postgres);
  // The attributes as written, but for the passwords (their values are only looked past, never copied).
  std::vector<std::u16string_view> kept;
  bool dropped = false;
  for (const ConnectionAttribute& a : SplitConnectionString(text)) {
    if (a.assigned && (EqualsIgnoringAsciiCase(a.name, u"PWD") || EqualsIgnoringAsciiCase(a.name, u"Password"))) {
      dropped = true;
    } else {
      kept.push_back(a.text);
    }
  }
  if (!dropped) return std::u16string(text);
  std::u16string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += u';';
    out += kept[i];
  }
  return out;
}

bool RegistryChangeStamp(uint32_t* stamp) { return reg::Store::Instance().ChangeStamp(stamp); }

RegistryWriteBatch::RegistryWriteBatch() { reg::Store::Instance().OpenBatch(); }

RegistryWriteBatch::~RegistryWriteBatch() {
  (void)Commit();
  reg::Store::Instance().CloseBatch();
}

LONG RegistryWriteBatch::Commit() { return static_cast<LONG>(reg::Store::Instance().SyncBatch()); }

size_t RegistryWriteBatch::Pending() const { return reg::Store::Instance().BatchPending(); }

bool RegistryAnswerSettled(LONG rc) {
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_NO_MORE_ITEMS || rc == ERROR_MORE_DATA ||
         rc == ERROR_INVALID_DATA;
}

}  // namespace qz
