// The site database loader.
#include "ado/sitedatabase.h"

#include "ado/dberror.h"
#include "ado/procedure.h"
#include "base/asciicase.h"
#include "base/clock.h"
#include "base/utf.h"
#include "sqlitesession.h"
#include "sqlitestore/sqlitestore.h"
#include "tsqllexer.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace qz::ado {
namespace {

namespace fs = std::filesystem;

// Builds a SQLite database from a folder of SQL files, or brings an existing one up to the
// folder's version. CreateOrUpgradeSiteDatabase first reads and validates the schema and procedure
// files, then opens the database and does the rest in one write transaction. Schema steps go
// first, because each procedure body is then compiled against the resulting tables before it is
// stored. Failures travel as DbError; they roll the transaction back, and a database file created
// by the same call is deleted again.
struct SchemaStep {
  int32_t version;
  std::string name;
  std::string sql;
};

// name is the file's name, used in messages; the procedure's own name is def.name and may differ.
struct ProcedureFile {
  std::string name;
  ProcedureDef def;
};

[[noreturn]] void Throw(const std::string& what, int rc = 0, HRESULT hr = DB_E_ERRORSINCOMMAND) {
  throw DbError(hr, ToUtf16(what), u"42000", rc, kSqliteSource);
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) Throw("cannot read " + p.string(), 0, E_FAIL);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing folder gives an empty list, so a site without procedures is accepted. Directory order
// is unspecified, hence the sort.
std::vector<fs::path> SqlFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == ".sql") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<SchemaStep> ReadSchema(const fs::path& dir) {
  std::vector<SchemaStep> steps;
  for (const auto& p : SqlFiles(dir / "schema")) {
    const std::string name = p.filename().string();
    size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    // At most 9 digits keep the value within int32_t: 999999999 fits, while ten digits might not.
    if (digits == 0 || digits > 9 || name[digits] != '_')
      Throw("schema file " + name + " is not named NNNN_what.sql", 0, E_INVALIDARG);
    const int32_t version = std::stoi(name.substr(0, digits));
    // 0 is what an empty qz_schema_version table reports, so a step numbered 0 would never be
    // applied.
    if (version <= 0) Throw("schema file " + name + " has version 0", 0, E_INVALIDARG);
    // 1_a.sql and 0001_b.sql are both version 1, so the numbers are compared and not the names.
    for (const auto& s : steps)
      if (s.version == version) Throw("schema files " + s.name + " and " + name + " have the same version", 0, E_INVALIDARG);
    steps.push_back({version, name, ReadFile(p)});
  }
  // By name 10_b.sql comes before 9_a.sql, but the steps must run by number.
  std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
  return steps;
}

std::vector<ProcedureFile> ReadProcedures(const fs::path& dir) {
  std::vector<ProcedureFile> procs;
  for (const auto& p : SqlFiles(dir / "procedures")) {
    const std::string name = p.filename().string();
    try {
      procs.push_back({name, ParseCreateProcedure(ToUtf16(ReadFile(p)))});
    } catch (const DbError& e) {
      Throw(name + ": " + ToUtf8(e.description()), 0, e.hr());
    }
    for (size_t i = 0; i + 1 < procs.size(); ++i)
      if (qz::EqualsIgnoringAsciiCase(procs[i].def.name, procs.back().def.name))
        Throw("procedure " + ToUtf8(procs.back().def.name) + " is defined by both " + procs[i].name + " and " + name, 0,
              E_INVALIDARG);
  }
  return procs;
}

// The UTC time now, as stored in the database.
std::string NowText() {
  const double days = static_cast<double>(FileTimeToTicks(CurrentFileTime())) / 864000000000.0 - 109205.0;
  return ToUtf8(DateToIsoText(days));
}

class Db {
 public:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* get() const { return db_.get(); }

  void Exec(const std::string& sql, const std::string& where) {
    char* err = nullptr;
    int rc = sqlite3_exec(get(), sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errstr(rc);
      sqlite3_free(err);
      // The mask reduces an extended code to its primary one, as 779 to 11 (SQLITE_CORRUPT). A
      // damaged file is reported as E_FAIL, faulty SQL as an error in the command.
      Throw(where + ": " + msg, rc, (rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT ? E_FAIL : DB_E_ERRORSINCOMMAND);
    }
  }

  int64_t QueryInt(const char* sql) {
    qz::sqlite::StatementPtr st = Prepare(sql, -1, nullptr, "");
    int64_t v = 0;
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) v = sqlite3_column_int64(st.get(), 0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Throw(sqlite3_errmsg(get()), rc);
    return v;
  }

  // Runs one statement with text arguments bound in order.
  void Run(const char* sql, const std::vector<std::string>& args, const std::string& where) {
    qz::sqlite::StatementPtr st = Prepare(sql, -1, nullptr, where + ": ");
    for (size_t i = 0; i < args.size(); ++i)
      sqlite3_bind_text(st.get(), static_cast<int>(i + 1), args[i].c_str(), static_cast<int>(args[i].size()),
                        SQLITE_STATIC);
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) Throw(where + ": " + sqlite3_errmsg(get()), rc);
  }

  // Prepares every statement of a procedure body, so that a misspelt table or column is found when the
  // database is built rather than when the procedure first runs.
  void Check(const std::string& body, const std::string& where) {
    const char* p = body.c_str();
    const char* end = p + body.size();
    while (p < end) {
      const char* tail = nullptr;
      // SQLite has no IF statement, so the condition is compiled alone, @n > 0 as SELECT (@n > 0),
      // and the statement behind it next. Nothing is run, so the tables a body names must already
      // exist.
      if (auto guard = ReadStatementGuard(p, end)) {
        const std::string probe = "SELECT (" + guard->condition + ")";
        Prepare(probe.c_str(), -1, nullptr, where + ": ");
        p = guard->statement;
        if (!Prepare(p, static_cast<int>(end - p), &tail, where + ": "))
          Throw(where + ": IF without a statement after its condition", SQLITE_ERROR);
      } else if (!Prepare(p, static_cast<int>(end - p), &tail, where + ": ")) {
        break;
      }
      p = tail;
    }
  }

 private:
  // The statement at the start of sql (null when only white space or comments remain); a failure is thrown
  // with SQLite's message after `where`.
  qz::sqlite::StatementPtr Prepare(const char* sql, int length, const char** tail, const std::string& where) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(get(), sql, length, &st, tail);
    qz::sqlite::StatementPtr owner(st);
    if (rc != SQLITE_OK) Throw(where + sqlite3_errmsg(get()), rc);
    return owner;
  }

  qz::sqlite::DatabasePtr db_;
};

// A -wal or -journal file left behind could be taken for part of a later database of the same
// name. Missing files are no error.
void RemoveDatabaseFiles(const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
}

}  // namespace

SiteDatabaseResult CreateOrUpgradeSiteDatabase(const std::string& file, const std::string& sqlDir) {
  const fs::path dir(sqlDir);
  std::error_code ec;
  if (!fs::is_directory(dir / "schema", ec))
    Throw("the site database folder " + sqlDir + " has no schema folder", 0, E_INVALIDARG);
  // The files are all read before the database is opened, so a badly named schema file or a
  // procedure that does not parse leaves the disk untouched.
  const std::vector<SchemaStep> steps = ReadSchema(dir);
  const std::vector<ProcedureFile> procs = ReadProcedures(dir);

  SiteDatabaseResult result;
  // Noted before the open call, which creates the file; later it decides whether a failure may
  // delete it.
  result.created = !fs::exists(file, ec);
  if (!result.created && !fs::is_regular_file(file, ec)) Throw("'" + file + "' is not a database file", 0, E_FAIL);

  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    if (result.created) RemoveDatabaseFiles(file);
    Throw("'" + file + "' cannot be opened: " + msg, rc, E_FAIL);
  }
  // The site's accounts share the database (and its -wal and -shm files, which take the file's mode).
  if (result.created) ::chmod(file.c_str(), 0660);
  try {
    // Owns the handle from here on. On a throw db is destroyed before the outer handler runs, so
    // the database is closed by the time its files are removed.
    Db db(handle);
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), 30000);
    // Must precede the steps and checks, since SQL that calls these functions would not compile
    // without them.
    SqliteSession::RegisterFunctions(db.get());
    db.Exec("PRAGMA journal_mode=WAL", file);
    db.Exec("PRAGMA foreign_keys=ON", file);
    // Takes the write lock at once, so no other process can change the version between reading it
    // and COMMIT.
    db.Exec("BEGIN IMMEDIATE", file);
    try {
      db.Exec(
          "CREATE TABLE IF NOT EXISTS qz_schema_version (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
          "applied DATETIME NOT NULL)",
          file);
      db.Exec(kCreateProceduresTable, file);
      result.previousVersion = static_cast<int32_t>(db.QueryInt("SELECT coalesce(max(version), 0) FROM qz_schema_version"));
      result.version = result.previousVersion;
      const int32_t newest = steps.empty() ? 0 : steps.back().version;
      if (result.previousVersion > newest)
        Throw("'" + file + "' has schema version " + std::to_string(result.previousVersion) +
                  ", newer than the site database folder's " + std::to_string(newest) + "; it was left unchanged",
              0, E_FAIL);
      for (const auto& step : steps) {
        // From version 3 with files 1 to 5, steps 4 and 5 run. A file added later with a number at
        // or below the stored version is skipped.
        if (step.version <= result.previousVersion) continue;
        // Runs inside the transaction opened above, so a step must not contain its own BEGIN or
        // COMMIT.
        db.Exec(step.sql, step.name);
        db.Run("INSERT INTO qz_schema_version (version, name, applied) VALUES (?1, ?2, ?3)",
               {std::to_string(step.version), step.name, NowText()}, step.name);
        result.version = step.version;
        ++result.stepsApplied;
      }
      for (const auto& p : procs) {
        const std::string body = ToUtf8(p.def.body);
        db.Check(body, p.name);
        // Replaces the text of a procedure already stored; procedures whose files are gone from
        // the folder are not removed.
        db.Run(
            "INSERT INTO qz_procedures (name, params, body) VALUES (?1, ?2, ?3) "
            "ON CONFLICT(name) DO UPDATE SET name = excluded.name, params = excluded.params, body = excluded.body",
            {ToUtf8(p.def.name), ToUtf8(p.def.paramsText), body}, p.name);
        ++result.proceduresLoaded;
      }
      db.Exec("COMMIT", file);
    } catch (...) {
      // Called directly because db.Exec would throw if SQLite had already rolled back, hiding the
      // first error.
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (...) {
    if (result.created) RemoveDatabaseFiles(file);
    throw;
  }
  return result;
}

// An executable at /opt/site/bin/tool gives /opt/site/db. When the link cannot be read, the
// relative path db is used.
std::string DefaultSqlDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "db";
  path[n] = 0;
  return (fs::path(path).parent_path().parent_path() / "db").string();
}

}  // namespace qz::ado
