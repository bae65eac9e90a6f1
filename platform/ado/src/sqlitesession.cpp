// The embedded SQLite provider.
#include "sqlitesession.h"

#include "ado/execcall.h"
#include "ado/providers.h"
#include "base/asciicase.h"
#include "eventfunctions.h"
#include "base/clock.h"
#include "base/utf.h"
#include "sqlitestore/sqlitestore.h"
#include "tsqllexer.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>

namespace qz::ado {
namespace {

// ---- column types ----------------------------------------------------------------------------------------

struct DeclInfo {
  bool known = false;
  DataTypeEnum type = adVarWChar;
  int32_t size = 0;
  bool date = false;
};

bool Contains(const std::string& upper, const char* word) { return upper.find(word) != std::string::npos; }

// Maps a declared column type (as written in CREATE TABLE) to the ADO type reported for the column.
DeclInfo MapDeclType(const char* decl) {
  DeclInfo info;
  if (!decl || !*decl) return info;
  std::string u(decl);
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int32_t size = 0;
  if (auto open = u.find('('); open != std::string::npos) size = std::atoi(u.c_str() + open + 1);
  info.known = true;
  if (Contains(u, "DATE") || Contains(u, "TIMESTAMP")) {
    info.type = adDBTimeStamp;
    info.date = true;
  } else if (Contains(u, "UNIQUEIDENTIFIER") || Contains(u, "GUID") || Contains(u, "UUID")) {
    info.type = adGUID;
    info.size = 38;
  } else if (u == "BIT" || Contains(u, "BOOL")) {
    info.type = adBoolean;
  } else if (Contains(u, "BIGINT") || u == "INT8") {
    info.type = adBigInt;
  } else if (Contains(u, "SMALLINT")) {
    info.type = adSmallInt;
  } else if (Contains(u, "TINYINT")) {
    info.type = adUnsignedTinyInt;
  } else if (Contains(u, "INT")) {
    info.type = adInteger;
  } else if (Contains(u, "CHAR") || Contains(u, "TEXT") || Contains(u, "CLOB")) {
    info.type = size > 0 ? adVarWChar : adLongVarWChar;
    info.size = size;
  } else if (Contains(u, "BINARY") || Contains(u, "BLOB") || Contains(u, "IMAGE")) {
    info.type = size > 0 ? adVarBinary : adLongVarBinary;
    info.size = size;
  } else if (Contains(u, "REAL") || Contains(u, "FLOA") || Contains(u, "DOUB")) {
    info.type = adDouble;
  } else if (Contains(u, "NUMERIC") || Contains(u, "DECIMAL") || Contains(u, "MONEY")) {
    info.type = adNumeric;
  } else {
    info.known = false;
  }
  return info;
}

DbValue ReadValue(sqlite3_stmt* st, int col, bool dateColumn) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return DbValue::Integer(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT: return DbValue::Real(sqlite3_column_double(st, col));
    case SQLITE_TEXT: {
      // Read as the database stores it (UTF-8) and converted once, not translated by SQLite first. Read as
      // bytes, which SQLite hands over as they are, where reading it as text may first copy it to end it
      // with a NUL.
      auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
      const size_t bytes = p ? static_cast<size_t>(sqlite3_column_bytes(st, col)) : 0;
      std::u16string text = ToUtf16(std::string_view(p ? p : "", bytes));
      if (dateColumn)
        if (auto d = ParseDateText(text)) return DbValue::Date(*d);
      return DbValue::Text(std::move(text));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, col));
      return DbValue::Blob(std::vector<uint8_t>(p, p + sqlite3_column_bytes(st, col)));
    }
    default: return DbValue::Null();
  }
}

// The type of a column without a declared type: from the values it holds.
DataTypeEnum InferType(const ResultSet& rs, size_t col) {
  DataTypeEnum type = adVarWChar;
  bool seen = false;
  for (const auto& row : rs.rows) {
    const DbValue& v = row[col];
    switch (v.kind()) {
      case DbValue::Kind::Null: continue;
      case DbValue::Kind::Integer:
        if (v.AsInteger() < INT32_MIN || v.AsInteger() > INT32_MAX) return adBigInt;
        if (!seen) type = adInteger;
        break;
      case DbValue::Kind::Real: if (!seen) type = adDouble; break;
      case DbValue::Kind::Text: if (!seen) type = adVarWChar; break;
      case DbValue::Kind::Blob: if (!seen) type = adLongVarBinary; break;
      case DbValue::Kind::Date: if (!seen) type = adDBTimeStamp; break;
    }
    seen = true;
    if (type != adInteger) break;  // only integers need every value looked at
  }
  return type;
}

// Text is bound as UTF-8, the database's own form, so that SQLite need not translate it.
void BindText(sqlite3_stmt* st, int index, std::u16string_view text) {
  const std::string utf8 = ToUtf8(text);
  sqlite3_bind_text(st, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void Bind(sqlite3_stmt* st, int index, const DbValue& v) {
  switch (v.kind()) {
    case DbValue::Kind::Null: sqlite3_bind_null(st, index); break;
    case DbValue::Kind::Integer: sqlite3_bind_int64(st, index, v.AsInteger()); break;
    case DbValue::Kind::Real: sqlite3_bind_double(st, index, v.AsReal()); break;
    case DbValue::Kind::Text: BindText(st, index, v.AsText()); break;
    case DbValue::Kind::Blob:
      if (v.AsBlob().empty())
        sqlite3_bind_zeroblob(st, index, 0);
      else
        sqlite3_bind_blob(st, index, v.AsBlob().data(), static_cast<int>(v.AsBlob().size()), SQLITE_TRANSIENT);
      break;
    case DbValue::Kind::Date: BindText(st, index, DateToIsoText(v.AsDate())); break;
  }
}

// The bound values a statement keeps between runs: more than this is cleared when a run ends.
constexpr size_t kKeptBindingBytes = 4096;

bool IsReturnValueName(const char* name) { return name && strcasecmp(name, "RETURN_VALUE") == 0; }

// A SELECT whose columns are all "@name" or RETURN_VALUE assigns variables instead of returning rows.
bool IsAssignment(sqlite3_stmt* st, int columns) {
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(st, c);
    if (!name || (name[0] != '@' && !IsReturnValueName(name))) return false;
  }
  return true;
}

// ---- SQL functions of the layer ----------------------------------------------------------------------------

// A GUID's sixteen bytes, in order, as registry text: braces and upper-case digits.
void ResultGuidText(sqlite3_context* ctx, const uint8_t (&b)[16]) {
  static const char hex[] = "0123456789ABCDEF";
  char out[39];
  int p = 0;
  out[p++] = '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[p++] = '-';
    out[p++] = hex[b[i] >> 4];
    out[p++] = hex[b[i] & 15];
  }
  out[p++] = '}';
  sqlite3_result_text(ctx, out, p, SQLITE_TRANSIENT);
}

// qz_newid(): a new random GUID in registry form, braces and upper-case digits.
void NewIdFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  uint8_t b[16];
  sqlite3_randomness(sizeof b, b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  ResultGuidText(ctx, b);
}

// The time-ordered part of the last GUID qz_newsequentialid made in this process: milliseconds since
// 1970 on the wall clock, shifted up by 12 bits, plus a counter within the millisecond.
std::atomic<uint64_t> lastSequentialStamp{0};

// qz_newsequentialid(): a new GUID in registry form whose text sorts after that of every GUID this function
// made before in the process, so that rows keyed by it are appended at the end of their indexes instead of
// landing all over them. The time-ordered layout: 48 bits of wall-clock milliseconds since 1970, version 7,
// 12 bits counting the GUIDs within a millisecond, the variant, 62 random bits. When the wall clock is set
// back, or more than 4096 GUIDs are made in a millisecond, the stamp runs on from the last one.
void NewSequentialIdFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const uint64_t ticks = WallTicks();
  const uint64_t now = (ticks > qz::kUnixEpochTicks ? (ticks - qz::kUnixEpochTicks) / 10000 : 0) << 12;
  uint64_t last = lastSequentialStamp.load(std::memory_order_relaxed);
  uint64_t stamp = 0;
  do {
    stamp = std::max(now, last + 1);
  } while (!lastSequentialStamp.compare_exchange_weak(last, stamp, std::memory_order_relaxed));
  uint8_t b[16];
  sqlite3_randomness(sizeof b, b);
  const uint64_t ms = stamp >> 12;
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<uint8_t>(0x70 | ((stamp >> 8) & 0x0F));  // version 7, the counter's high bits
  b[7] = static_cast<uint8_t>(stamp & 0xFF);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  ResultGuidText(ctx, b);
}

// qz_datetime(text): a date text in any accepted form ("MM/DD/YYYY HH:MM:SS.mmm", ISO) as the stored ISO text;
// NULL stays NULL; anything else fails the statement.
void DateTimeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto* p = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
  std::u16string text(p ? p : u"", p ? static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / 2 : 0);
  auto date = ParseDateText(text);
  if (!date || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "Conversion failed when converting date and/or time from character string.", -1);
    return;
  }
  std::string iso = ToUtf8(DateToIsoText(*date));
  sqlite3_result_text(ctx, iso.c_str(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
}

const char* const kControlSql[] = {"BEGIN IMMEDIATE", "BEGIN",          "COMMIT",
                                   "ROLLBACK",        "SAVEPOINT qz_procedure", "RELEASE qz_procedure",
                                   "ROLLBACK TO qz_procedure"};

}  // namespace

// ---- session -----------------------------------------------------------------------------------------------

void SqliteSession::CachedProcedure::Finalize() {
  for (auto* st : statements) sqlite3_finalize(st);
  for (auto* st : guards) sqlite3_finalize(st);
  statements.clear();
  guards.clear();
  shapes.clear();
  guardShapes.clear();
  offsets.clear();
  writesKnown = false;
  complete = false;
  readsMain = false;
  changesProcedures = false;
  verifiedAt.reset();
}

bool SqliteSession::CachedProcedure::SingleReadStatement() const {
  return writesKnown && !writes && complete && statements.size() == 1 && !guards[0] && readsMain;
}

bool SqliteSession::ReadsMainDatabase(sqlite3_stmt* st) {
  // The statement's program opens a transaction on the main database (opcode Transaction, P1 = 0) when it
  // reads a table there; one that reads none takes no snapshot at all.
  const std::string explain = std::string("EXPLAIN ") + sqlite3_sql(st);
  sqlite3_stmt* program = nullptr;
  if (sqlite3_prepare_v2(db_, explain.c_str(), static_cast<int>(explain.size()), &program, nullptr) != SQLITE_OK) {
    sqlite3_finalize(program);
    return false;
  }
  qz::sqlite::StatementPtr guard(program);
  while (sqlite3_step(program) == SQLITE_ROW) {
    const auto* opcode = reinterpret_cast<const char*>(sqlite3_column_text(program, 1));
    if (opcode && std::strcmp(opcode, "Transaction") == 0 && sqlite3_column_int(program, 2) == 0) return true;
  }
  return false;
}

unsigned SqliteSession::DataVersion() {
  unsigned version = 0;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  return version;
}

SqliteSession::SqliteSession(sqlite3* db) : db_(db) {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &SqliteSession::BusyHandler, this);
  sqlite3_progress_handler(db_, 1000, &SqliteSession::ProgressHandler, this);
  sqlite3_set_authorizer(db_, &SqliteSession::Authorizer, this);
}

SqliteSession::~SqliteSession() {
  for (auto& [name, proc] : procedures_) proc.Finalize();
  for (auto* st : control_) sqlite3_finalize(st);
  sqlite3_finalize(lookup_);
  if (userTxn_ || !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

void SqliteSession::RegisterFunctions(sqlite3* db) {
  sqlite3_create_function_v2(db, "qz_newid", 0, SQLITE_UTF8, nullptr, NewIdFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "qz_newsequentialid", 0, SQLITE_UTF8, nullptr, NewSequentialIdFunction, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "qz_datetime", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, DateTimeFunction,
                             nullptr, nullptr, nullptr);
  RegisterEventFunctions(db);
}

void SqliteSession::Initialise(int32_t timeoutSeconds) {
  deadline_ = Deadline::In(timeoutSeconds);
  timedOut_ = false;
  RegisterFunctions(db_);
  // Reading the schema proves that the file is a database and that it is not damaged at its start.
  RunText(u"PRAGMA journal_mode=WAL");
  RunText(u"PRAGMA foreign_keys=ON");
  RunText(u"SELECT count(*) FROM sqlite_schema");
}

int SqliteSession::BusyHandler(void* self, int count) {
  static const uint32_t kPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  auto* s = static_cast<SqliteSession*>(self);
  const uint32_t pause = count < 12 ? kPauses[count] : 100;
  return s->deadline_.Pause(pause) ? 1 : 0;
}

int SqliteSession::Authorizer(void* self, int action, const char* first, const char*, const char*, const char*) {
  bool changes = false;
  switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: changes = first && strcasecmp(first, kProceduresTable) == 0; break;
    // A table or view made, renamed or dropped may be the procedures table, or a temporary one that stands
    // in front of it.
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ALTER_TABLE: changes = true; break;
    default: break;
  }
  if (changes) {
    auto* s = static_cast<SqliteSession*>(self);
    s->preparedProcedureChange_ = true;
    s->ForgetVerifications();
  }
  return SQLITE_OK;
}

void SqliteSession::ForgetVerifications() {
  for (auto& [name, proc] : procedures_) proc.verifiedAt.reset();
}

void SqliteSession::NoteProcedureChanges(CachedProcedure& proc) {
  if (preparedProcedureChange_) proc.changesProcedures = true;  // a statement of its body, prepared just now
  if (proc.changesProcedures) ForgetVerifications();
}

int SqliteSession::ProgressHandler(void* self) {
  auto* s = static_cast<SqliteSession*>(self);
  if (s->deadline_.Expired()) {
    s->timedOut_ = true;
    return 1;
  }
  return 0;
}

void SqliteSession::StartOperation() {
  deadline_ = Deadline::In(commandTimeout_);
  timedOut_ = false;
}

void SqliteSession::Fail(int rc, const std::string& message) {
  const int primary = rc & 0xFF;
  std::u16string text = ToUtf16(message);
  HRESULT hr = E_FAIL;
  std::u16string state = u"HY000";
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      hr = DB_E_ABORTLIMITREACHED;
      state = u"HYT00";
      text = u"Timeout expired: the database is locked by another connection (" + text + u").";
      break;
    case SQLITE_INTERRUPT:
      hr = DB_E_ABORTLIMITREACHED;
      state = u"HYT00";
      text = timedOut_ ? u"Query timeout expired." : u"The command was cancelled.";
      break;
    case SQLITE_CONSTRAINT:
      hr = DB_E_INTEGRITYVIOLATION;
      state = u"23000";
      break;
    case SQLITE_ERROR:
      hr = DB_E_ERRORSINCOMMAND;
      state = u"42000";
      break;
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      hr = DB_E_CANTCONVERTVALUE;
      state = u"22018";
      break;
    case SQLITE_TOOBIG:
      hr = DB_E_DATAOVERFLOW;
      state = u"22001";
      break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      text = u"The database file is damaged or is not a database (" + text + u").";
      break;
    case SQLITE_CANTOPEN:
      state = u"08001";
      break;
    default: break;
  }
  if (userTxn_ && sqlite3_get_autocommit(db_)) userTxn_ = false;  // SQLite rolled the transaction back
  throw DbError(hr, std::move(text), std::move(state), rc, kSqliteSource);
}

void SqliteSession::FailLast(int rc) { Fail(rc, sqlite3_errmsg(db_)); }

void SqliteSession::Prepare(const char* sql, size_t length, sqlite3_stmt** out, const char** tail) {
  int rc = sqlite3_prepare_v3(db_, sql, static_cast<int>(length), SQLITE_PREPARE_PERSISTENT, out, tail);
  if (rc != SQLITE_OK) FailLast(rc);
}

void SqliteSession::RunControl(Control c) {
  if (!control_[c]) Prepare(kControlSql[c], std::strlen(kControlSql[c]), &control_[c], nullptr);
  int rc = sqlite3_step(control_[c]);
  sqlite3_reset(control_[c]);
  if (rc != SQLITE_DONE) FailLast(rc);
}

const SqliteSession::StatementShape& SqliteSession::ReadShape(sqlite3_stmt* st, int columns, StatementShape& shape) {
  const int reprepared = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (shape.reprepared == reprepared && shape.columns.size() == static_cast<size_t>(columns)) return shape;
  shape.reprepared = reprepared;
  shape.assigns = IsAssignment(st, columns);
  shape.columns.assign(static_cast<size_t>(columns), {});
  for (int c = 0; c < columns; ++c) {
    StatementShape::Column& col = shape.columns[c];
    const char* name = sqlite3_column_name(st, c);
    col.nameUtf8 = name ? name : "";
    auto* n = static_cast<const char16_t*>(sqlite3_column_name16(st, c));
    col.name = n ? std::u16string(n) : std::u16string();
    const DeclInfo decl = MapDeclType(sqlite3_column_decltype(st, c));
    col.known = decl.known;
    col.type = decl.type;
    col.size = decl.size;
    col.date = decl.date;
  }
  return shape;
}

void SqliteSession::RunStatement(sqlite3_stmt* st, Variables* vars, DbValue* returnValue, ExecResult& out,
                                 StatementShape* shape) {
  sqlite3_reset(st);
  // Every parameter is bound anew below, so the last run's values need no clearing first; large ones are let
  // go when this run ends instead of staying with the statement until its next run.
  struct LargeBindings {
    sqlite3_stmt* st;
    size_t bytes = 0;
    ~LargeBindings() {
      if (bytes > kKeptBindingBytes) sqlite3_clear_bindings(st);
    }
  } bound{st};
  const int params = sqlite3_bind_parameter_count(st);
  for (int i = 1; i <= params; ++i) {
    const char* name = sqlite3_bind_parameter_name(st, i);
    if (vars && name && name[0] == '@') {
      if (const DbValue* v = vars->Find(name)) {
        Bind(st, i, *v);
        bound.bytes += v->AsText().size() * sizeof(char16_t) + v->AsBlob().size();
        continue;
      }
    }
    std::string shown = name ? name : "?";
    throw DbError(DB_E_ERRORSINCOMMAND, u"Must declare the scalar variable \"" + ToUtf16(shown) + u"\".", u"42000", 0,
                  kSqliteSource);
  }

  const sqlite3_int64 changesBefore = sqlite3_total_changes64(db_);
  // The columns are read once the statement ran its first step: SQLite prepares a statement anew in its step
  // when the schema changed since (a table made anew has other columns).
  int rc = sqlite3_step(st);
  const int columns = sqlite3_column_count(st);
  if (columns == 0) {
    while (rc == SQLITE_ROW) rc = sqlite3_step(st);  // e.g. a PRAGMA that answers nothing useful
    if (rc != SQLITE_DONE) {
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_reset(st);
      Fail(rc, msg);
    }
    sqlite3_reset(st);
    if (!sqlite3_stmt_readonly(st)) {
      const sqlite3_int64 changed = sqlite3_total_changes64(db_) - changesBefore;
      out.recordsAffected = (out.recordsAffected < 0 ? 0 : out.recordsAffected) + changed;
    }
    return;
  }

  StatementShape once;
  const StatementShape& layout = ReadShape(st, columns, shape ? *shape : once);
  const auto& cols = layout.columns;

  if (vars && layout.assigns) {
    if (rc == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        const std::string& name = cols[c].nameUtf8;
        DbValue v = ReadValue(st, c, cols[c].date);
        if (name[0] == '@')
          vars->Set(name, std::move(v));
        else if (returnValue)
          *returnValue = std::move(v);
      }
      while (rc == SQLITE_ROW) rc = sqlite3_step(st);
    }
    if (rc != SQLITE_DONE) {
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_reset(st);
      Fail(rc, msg);
    }
    sqlite3_reset(st);
    return;
  }

  ResultSet rs;
  rs.columns.resize(static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c) rs.columns[c].name = cols[c].name;
  for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
    std::vector<DbValue> row;
    row.reserve(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(ReadValue(st, c, cols[c].date));
    rs.rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(st);
    Fail(rc, msg);
  }
  sqlite3_reset(st);
  for (int c = 0; c < columns; ++c) {
    if (cols[c].known) {
      rs.columns[c].type = cols[c].type;
      rs.columns[c].definedSize = cols[c].size;
      if (cols[c].type == adInteger && InferType(rs, static_cast<size_t>(c)) == adBigInt) rs.columns[c].type = adBigInt;
    } else {
      rs.columns[c].type = InferType(rs, static_cast<size_t>(c));
    }
  }
  if (!sqlite3_stmt_readonly(st)) {  // INSERT ... RETURNING
    const sqlite3_int64 changed = sqlite3_total_changes64(db_) - changesBefore;
    out.recordsAffected = (out.recordsAffected < 0 ? 0 : out.recordsAffected) + changed;
  }
  out.sets.push_back(std::move(rs));
}

// ---- text commands -----------------------------------------------------------------------------------------

// Statements that components send in SQL Server's dialect and that mean something here too: "CHECKPOINT"
// (write the log into the database file) and the connection pool's probe "select count(*) from
// <database>..sysfilegroups" (answered by counting the schema entries, which proves the file answers).
bool SqliteSession::TryCompatStatement(std::u16string_view text, ExecResult& out) {
  if (IsCheckpointStatement(text)) {
    int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) FailLast(rc);
    return true;
  }
  if (!IsAvailabilityProbe(text)) return false;
  sqlite3_stmt* st = nullptr;
  static const char kProbe[] = "SELECT count(*) FROM sqlite_schema";
  Prepare(kProbe, sizeof kProbe - 1, &st, nullptr);
  qz::sqlite::StatementPtr guard(st);
  RunStatement(st, nullptr, nullptr, out);
  out.sets.back().columns[0].name.clear();  // an unnamed column, as the server's count(*)
  out.sets.back().columns[0].type = adInteger;
  return true;
}

ExecResult SqliteSession::ExecuteText(std::u16string_view text) {
  try {
    StartOperation();
    return RunText(text);
  } catch (DbError& e) {
    if (e.source().empty()) e.set_source(kSqliteSource);
    throw;
  }
}

ExecResult SqliteSession::RunText(std::u16string_view text) {
  if (auto call = ParseExecCall(text)) {
    std::vector<ProcArg> args;
    args.reserve(call->args.size());
    for (auto& a : call->args) {
      ProcArg p;
      p.name = std::move(a.name);
      p.value = std::move(a.value);
      args.push_back(std::move(p));
    }
    return RunProcedure(call->baseName, args);
  }
  ExecResult out;
  if (TryCompatStatement(text, out)) return out;
  const std::string sql = ToUtf8(text);
  const char* p = sql.c_str();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
    if (rc != SQLITE_OK) FailLast(rc);
    if (!st) break;  // only white space or comments remain
    qz::sqlite::StatementPtr guard(st);
    RunStatement(st, nullptr, nullptr, out);
    p = tail;
  }
  return out;
}

// ---- procedures --------------------------------------------------------------------------------------------

SqliteSession::Variables::Item* SqliteSession::Variables::FindItem(std::string_view name) {
  // The names a body uses are nearly always spelt as the parameters are declared: those match exactly.
  for (auto& item : items_)
    if (item.name == name) return &item;
  for (auto& item : items_)
    if (item.name.size() == name.size() && strncasecmp(item.name.data(), name.data(), name.size()) == 0) return &item;
  return nullptr;
}

const DbValue* SqliteSession::Variables::Find(std::string_view name) {
  const Item* item = FindItem(name);
  if (!item) return nullptr;
  return item->referred ? item->referred : &item->own;
}

void SqliteSession::Variables::Set(std::string_view name, DbValue value) {
  if (Item* item = FindItem(name)) {
    item->own = std::move(value);
    item->referred = nullptr;
  } else {
    items_.push_back(Item{std::string(name), nullptr, std::move(value)});
  }
}

void SqliteSession::Variables::Declare(std::string_view name, const DbValue& value) {
  items_.push_back(Item{std::string(name), &value, DbValue()});
}

size_t SqliteSession::NameHash::operator()(std::u16string_view name) const {
  size_t h = 14695981039346656037ull;  // FNV-1a over the lower-cased characters
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

bool SqliteSession::NameEqual::operator()(std::u16string_view a, std::u16string_view b) const {
  return qz::EqualsIgnoringAsciiCase(a, b);
}

SqliteSession::CachedProcedure* SqliteSession::Cached(std::u16string_view name) {
  auto it = procedures_.find(name);
  return it == procedures_.end() ? nullptr : &it->second;
}

bool SqliteSession::PrepareLookup() {
  if (lookup_) return true;
  static const char kLookup[] = "SELECT params, body FROM qz_procedures WHERE name = ?1";
  if (sqlite3_prepare_v3(db_, kLookup, sizeof kLookup - 1, SQLITE_PREPARE_PERSISTENT, &lookup_, nullptr) == SQLITE_OK)
    return true;
  lookup_ = nullptr;
  const int rc = sqlite3_errcode(db_);
  if ((rc & 0xFF) == SQLITE_ERROR) return false;  // the database has no procedures table
  FailLast(rc);
}

bool SqliteSession::ProcedureExists(std::u16string_view rawName) {
  try {
    StartOperation();
    std::u16string storage;
    auto name = ProcedureName(rawName, storage);
    if (!name || !PrepareLookup()) return false;
    sqlite3_bind_text16(lookup_, 1, name->data(), static_cast<int>(name->size() * 2), SQLITE_STATIC);
    const int rc = sqlite3_step(lookup_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_reset(lookup_);
      Fail(rc, msg);
    }
    sqlite3_reset(lookup_);
    return rc == SQLITE_ROW;
  } catch (DbError& e) {
    if (e.source().empty()) e.set_source(kSqliteSource);
    throw;
  }
}

SqliteSession::CachedProcedure& SqliteSession::FindProcedure(std::u16string_view name, bool* changed) {
  auto unknown = [&]() {
    return DbError(DB_E_ERRORSINCOMMAND, u"Could not find stored procedure '" + std::u16string(name) + u"'.", u"42000",
                   0, kSqliteSource);
  };
  if (!PrepareLookup()) throw unknown();
  sqlite3_bind_text16(lookup_, 1, name.data(), static_cast<int>(name.size() * 2), SQLITE_STATIC);
  int rc = sqlite3_step(lookup_);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(lookup_);
    throw unknown();
  }
  if (rc != SQLITE_ROW) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(lookup_);
    Fail(rc, msg);
  }
  auto column = [&](int c) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(lookup_, c));
    return std::string_view(p ? p : "", p ? static_cast<size_t>(sqlite3_column_bytes(lookup_, c)) : 0);
  };
  const std::u16string key = ToLowerAscii(name);
  auto it = procedures_.find(key);
  if (it != procedures_.end() && it->second.paramsUtf8 == column(0) && it->second.bodyUtf8 == column(1)) {
    sqlite3_reset(lookup_);
    it->second.verifiedAt = DataVersion();
    return it->second;  // unchanged since it was cached
  }
  if (changed) *changed = true;
  std::string paramsUtf8(column(0));
  std::string bodyUtf8(column(1));
  sqlite3_reset(lookup_);

  CachedProcedure fresh;
  try {
    fresh.params = ParseParamList(ToUtf16(paramsUtf8));
  } catch (const DbError& e) {
    throw DbError(e.hr(), u"The parameter list of procedure '" + std::u16string(name) + u"' is not valid: " +
                              e.description(), e.sqlState(), 0, kSqliteSource);
  }
  for (const auto& p : fresh.params) fresh.paramKeys.push_back(ToUtf8(p.name));
  fresh.paramsUtf8 = std::move(paramsUtf8);
  fresh.bodyUtf8 = std::move(bodyUtf8);
  fresh.verifiedAt = DataVersion();
  if (it != procedures_.end()) {
    it->second.Finalize();
    it->second = std::move(fresh);
    return it->second;
  }
  return procedures_.emplace(key, std::move(fresh)).first->second;
}

// A procedure that only reads runs in a deferred transaction, so that it never waits behind writers; one
// that writes takes the write lock at its start, so that it waits (up to the time-out) instead of failing
// half-way when another process writes first.
void SqliteSession::DetermineWrites(CachedProcedure& proc) {
  proc.writesKnown = true;
  proc.writes = false;
  const char* base = proc.bodyUtf8.c_str();
  const char* p = base;
  const char* end = base + proc.bodyUtf8.size();
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    try {
      if (auto guard = ReadStatementGuard(p, end)) p = guard->statement;
    } catch (const DbError&) {
      return;  // reported when the statement is reached
    }
    if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail) != SQLITE_OK) {
      proc.writes = true;  // e.g. refers to a table an earlier statement creates
      return;
    }
    if (!st) return;
    if (!sqlite3_stmt_readonly(st)) proc.writes = true;
    sqlite3_finalize(st);
    p = tail;
  }
}

ExecResult SqliteSession::CallProcedure(std::u16string_view name, std::vector<ProcArg>& args) {
  try {
    StartOperation();
    return RunProcedure(name, args);
  } catch (DbError& e) {
    if (e.source().empty()) e.set_source(kSqliteSource);
    throw;
  }
}

std::optional<std::u16string_view> SqliteSession::ProcedureName(std::u16string_view rawName,
                                                                std::u16string& storage) {
  if (IsPlainProcedureName(rawName) && rawName.find(u'.') == std::u16string_view::npos) return rawName;
  TsqlLexer lex(rawName);
  for (;;) {
    auto part = lex.TakeIdentifier();
    if (!part) return std::nullopt;
    storage = std::move(*part);
    if (!lex.TakeChar(u'.')) break;
  }
  if (!lex.AtEnd()) return std::nullopt;
  return std::u16string_view(storage);
}

ExecResult SqliteSession::RunProcedure(std::u16string_view rawName, std::vector<ProcArg>& args) {
  // The name as a command text gives it: possibly [bracketed] or qualified with a schema (dbo.usp_x). A
  // command run again and again names the same procedure each time: that one is known without reading the
  // name again.
  std::u16string_view name;
  CachedProcedure* cached = nullptr;
  if (lastCalled_ && rawName == lastCalledRawName_) {
    name = lastCalledName_;
    cached = lastCalled_;
  } else {
    std::u16string storage;
    const std::optional<std::u16string_view> resolved = ProcedureName(rawName, storage);
    if (!resolved)
      throw DbError(DB_E_ERRORSINCOMMAND, u"Could not find stored procedure '" + std::u16string(rawName) + u"'.",
                    u"42000");
    cached = Cached(*resolved);
    lastCalled_ = cached;
    lastCalledRawName_ = rawName;
    lastCalledName_ = *resolved;
    name = lastCalledName_;
  }

  // A read-only procedure of one statement that was read from the database before runs without a
  // transaction of its own (its statement is one already) and without reading the procedures table first.
  // Its snapshot is known only once the statement ran: when the database changed since the procedure was
  // read, the text is read again then, and a call that ran a text no longer current runs once more.
  if (cached && !userTxn_ && cached->SingleReadStatement() && cached->verifiedAt) {
    if (std::optional<ExecResult> out = RunProcedureOnce(name, args, cached)) return std::move(*out);
  }
  return *RunProcedureOnce(name, args, nullptr);
}

std::optional<ExecResult> SqliteSession::RunProcedureOnce(std::u16string_view name, std::vector<ProcArg>& args,
                                                          CachedProcedure* unchecked) {
  // A procedure seen before starts its transaction at once and is checked for changes inside it; one seen
  // for the first time is read first, to know whether it writes. A write transaction holds its snapshot
  // from BEGIN IMMEDIATE on (a call inside the caller's transaction, from the caller's BEGIN IMMEDIATE), so
  // when the database's data version is still the one the procedure was read at, no other connection
  // changed it, and the procedures table is not read again. This connection's own changes to that table
  // do not move the data version before they are committed: every statement that may make them forgets
  // the procedures' verification (Authorizer, and NoteProcedureChanges after a body that makes them).
  const bool nested = userTxn_;
  const bool callerHoldsWriteLock = nested && !sqlite3_get_autocommit(db_);
  bool begun = false;
  auto begin = [&](bool writes) {
    RunControl(nested ? kSavepoint : writes ? kBeginImmediate : kBeginDeferred);
    begun = true;
  };
  ExecResult out;
  DbValue returnValue = DbValue::Integer(0);
  Variables vars;
  argTargets_.assign(args.size(), nullptr);
  CachedProcedure* ran = nullptr;  // the form whose body runs
  try {
    CachedProcedure* known = unchecked ? unchecked : Cached(name);
    if (!unchecked && known && known->writesKnown) begin(known->writes);
    const bool current = unchecked || (begun && (callerHoldsWriteLock || (!nested && known->writes)) &&
                                       known->verifiedAt == DataVersion());
    CachedProcedure& proc = current ? *known : FindProcedure(name);
    ran = &proc;
    if (!proc.writesKnown) DetermineWrites(proc);
    if (!begun && !unchecked) begin(proc.writes);
    vars.Reserve(proc.params.size());

    BindArguments(name, proc, args, vars);
    RunBody(proc, vars, returnValue, out);
    if (returnValue.kind() != DbValue::Kind::Integer && returnValue.kind() != DbValue::Kind::Null &&
        returnValue.kind() != DbValue::Kind::Real)
      throw DbError(DB_E_CANTCONVERTVALUE, u"The return value of procedure " + std::u16string(name) + u" is not an integer.", u"22018");
    NoteProcedureChanges(proc);
    if (unchecked && proc.verifiedAt != DataVersion()) {
      bool changed = false;
      FindProcedure(name, &changed);
      if (changed) return std::nullopt;  // ran a text since replaced: run the current one
    }
  } catch (...) {
    if (ran) NoteProcedureChanges(*ran);
    if (begun && !sqlite3_get_autocommit(db_)) {
      if (nested) {
        sqlite3_exec(db_, "ROLLBACK TO qz_procedure; RELEASE qz_procedure", nullptr, nullptr, nullptr);
      } else {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    } else if (nested && sqlite3_get_autocommit(db_)) {
      userTxn_ = false;  // SQLite ended the caller's transaction with the failure
    }
    throw;
  }
  if (begun) RunControl(nested ? kRelease : kCommit);

  CopyOutputs(args, vars, returnValue);
  return out;
}

// The call's arguments given to the procedure's parameters, by name or in order, and the defaults of those not
// given; argTargets_ gets the parameter each argument's output comes from.
void SqliteSession::BindArguments(std::u16string_view name, CachedProcedure& proc, std::vector<ProcArg>& args,
                                  Variables& vars) {
  std::vector<const std::string*>& target = argTargets_;
  std::vector<bool>& supplied = suppliedParams_;
  supplied.assign(proc.params.size(), false);
  size_t positional = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    ProcArg& a = args[i];
    if (a.direction == adParamReturnValue) continue;
    size_t index = 0;
    if (!a.name.empty()) {
      index = std::find_if(proc.params.begin(), proc.params.end(),
                           [&](const ProcParamDecl& d) { return qz::EqualsIgnoringAsciiCase(d.name, a.name); }) -
              proc.params.begin();
      if (index == proc.params.size())
        throw DbError(DB_E_ERRORSINCOMMAND, a.name + u" is not a parameter for procedure " + std::u16string(name) + u".", u"42000");
    } else {
      while (positional < proc.params.size() && supplied[positional]) ++positional;
      index = positional;
      if (index == proc.params.size())
        throw DbError(DB_E_ERRORSINCOMMAND, u"Procedure or function " + std::u16string(name) + u" has too many arguments specified.",
                      u"42000");
    }
    const ProcParamDecl& d = proc.params[index];
    if (supplied[index])
      throw DbError(DB_E_ERRORSINCOMMAND, u"Procedure or function " + std::u16string(name) + u" has too many arguments specified.",
                    u"42000");
    const bool wantsOutput = a.direction == adParamOutput || a.direction == adParamInputOutput;
    if (wantsOutput && !d.output)
      throw DbError(DB_E_ERRORSINCOMMAND,
                    u"The formal parameter \"" + d.name +
                        u"\" was not declared as an OUTPUT parameter, but the actual parameter passed in requested "
                        u"output.",
                    u"42000");
    supplied[index] = true;
    target[i] = &proc.paramKeys[index];
    vars.Declare(proc.paramKeys[index], a.value);
  }
  for (size_t p = 0; p < proc.params.size(); ++p) {
    if (supplied[p]) continue;
    const ProcParamDecl& d = proc.params[p];
    if (!d.defaultValue)
      throw DbError(DB_E_ERRORSINCOMMAND,
                    u"Procedure or function '" + std::u16string(name) + u"' expects parameter '" + d.name + u"', which was not supplied.",
                    u"42000");
    vars.Declare(proc.paramKeys[p], *d.defaultValue);
  }

}

// The procedure's statements in order, each prepared when first reached (a statement may use a table an earlier
// one creates), those behind an IF run only when its condition holds.
void SqliteSession::RunBody(CachedProcedure& proc, Variables& vars, DbValue& returnValue, ExecResult& out) {
  const char* base = proc.bodyUtf8.c_str();
  const size_t length = proc.bodyUtf8.size();
  size_t offset = 0;
  preparedProcedureChange_ = false;
  for (size_t i = 0;; ++i) {
    if (i == proc.statements.size()) {
      // Prepared when first reached: a statement may use a table that an earlier one creates.
      if (proc.complete) break;
      if (offset >= length) {
        proc.complete = true;
        proc.readsMain = proc.statements.size() == 1 && ReadsMainDatabase(proc.statements[0]);
        break;
      }
      const char* from = base + offset;
      qz::sqlite::StatementPtr guard;
      if (auto g = ReadStatementGuard(from, base + length)) {
        const std::string probe = "SELECT (" + g->condition + ") AS qz_condition";
        sqlite3_stmt* gs = nullptr;
        Prepare(probe.c_str(), probe.size(), &gs, nullptr);
        guard.reset(gs);
        from = g->statement;
      }
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      Prepare(from, static_cast<size_t>(base + length - from), &st, &tail);
      if (!st) {
        if (guard) throw DbError(DB_E_ERRORSINCOMMAND, u"IF without a statement after its condition.", u"42000");
        proc.complete = true;
        proc.readsMain = proc.statements.size() == 1 && ReadsMainDatabase(proc.statements[0]);
        break;
      }
      proc.statements.push_back(st);
      proc.guards.push_back(guard.release());
      proc.shapes.emplace_back();
      proc.guardShapes.emplace_back();
      proc.offsets.push_back(static_cast<size_t>(tail - base));
    }
    offset = proc.offsets[i];
    if (sqlite3_stmt* guard = proc.guards[i]) {
      ExecResult probe;
      RunStatement(guard, &vars, nullptr, probe, &proc.guardShapes[i]);
      const DbValue& v = probe.sets.at(0).rows.at(0).at(0);
      const bool holds = (v.kind() == DbValue::Kind::Integer && v.AsInteger() != 0) ||
                         (v.kind() == DbValue::Kind::Real && v.AsReal() != 0);
      if (!holds) continue;
    }
    RunStatement(proc.statements[i], &vars, &returnValue, out, &proc.shapes[i]);
  }
}

// The return value and the output parameters' values, back into the call's arguments.
void SqliteSession::CopyOutputs(std::vector<ProcArg>& args, Variables& vars, const DbValue& returnValue) {
  const std::vector<const std::string*>& target = argTargets_;
  for (size_t i = 0; i < args.size(); ++i) {
    ProcArg& a = args[i];
    if (a.direction == adParamReturnValue) {
      a.value = returnValue.kind() == DbValue::Kind::Real ? DbValue::Integer(static_cast<int64_t>(returnValue.AsReal()))
                : returnValue.IsNull()                     ? DbValue::Integer(0)
                                                           : returnValue;
    } else if ((a.direction == adParamOutput || a.direction == adParamInputOutput) && target[i]) {
      if (const DbValue* v = vars.Find(*target[i]); v && v != &a.value) a.value = *v;
    }
  }
}

// ---- transactions ------------------------------------------------------------------------------------------

void SqliteSession::BeginTransaction() {
  if (userTxn_)
    throw DbError(DB_E_NOTSUPPORTED, u"A transaction is already open on this connection; transactions do not nest.",
                  u"25000", 0, kSqliteSource);
  StartOperation();
  RunControl(kBeginImmediate);
  userTxn_ = true;
}

void SqliteSession::CommitTransaction() {
  if (!userTxn_)
    throw DbError(AdoHResult(adErrInvalidTransaction), u"No transaction is open on this connection.", u"25000", 0,
                  kSqliteSource);
  StartOperation();
  RunControl(kCommit);
  userTxn_ = false;
}

void SqliteSession::RollbackTransaction() {
  if (!userTxn_)
    throw DbError(AdoHResult(adErrInvalidTransaction), u"No transaction is open on this connection.", u"25000", 0,
                  kSqliteSource);
  userTxn_ = false;
  if (!sqlite3_get_autocommit(db_)) {
    StartOperation();
    RunControl(kRollback);
  }
}

// ---- opening -----------------------------------------------------------------------------------------------

std::unique_ptr<Session> OpenSqliteSession(const std::string& path, int32_t timeoutSeconds) {
  struct stat sb;
  if (path.empty() || ::stat(path.c_str(), &sb) != 0) {
    // A file on a way this account may not take is there all the same: only a missing one does not exist.
    if (!path.empty() && errno != ENOENT && errno != ENOTDIR)
      throw DbError(E_FAIL, u"The database file '" + ToUtf16(path) + u"' cannot be opened: " +
                                ToUtf16(std::strerror(errno)) + u".",
                    u"08001", SQLITE_CANTOPEN, kSqliteSource);
    throw DbError(E_FAIL, u"The database file '" + ToUtf16(path) + u"' does not exist.", u"08001", SQLITE_CANTOPEN,
                  kSqliteSource);
  }
  if (!S_ISREG(sb.st_mode))
    throw DbError(E_FAIL, u"'" + ToUtf16(path) + u"' is not a database file.", u"08001", SQLITE_CANTOPEN,
                  kSqliteSource);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::u16string msg = ToUtf16(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw DbError(E_FAIL, u"The database file '" + ToUtf16(path) + u"' cannot be opened: " + msg + u".", u"08001", rc,
                  kSqliteSource);
  }
  auto session = std::make_unique<SqliteSession>(db);
  session->Initialise(timeoutSeconds);
  return session;
}

}  // namespace qz::ado
