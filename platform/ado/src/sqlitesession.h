// The embedded SQLite provider: one open database file, with the stored procedures kept in the database
// (procedure.h), the `exec` text form, the T-SQL statements the components send that SQLite lacks
// ("CHECKPOINT", the connection pool's availability probe), command time-outs and busy waits bounded by
// them, and transactions that take the write lock up front so that writers in several processes queue
// instead of failing.
#pragma once

#include "ado/procedure.h"
#include "ado/session.h"
#include "deadline.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::ado {

class SqliteSession final : public Session {
 public:
  // Takes ownership of an opened handle.
  explicit SqliteSession(sqlite3* db);
  ~SqliteSession() override;
  SqliteSession(const SqliteSession&) = delete;
  SqliteSession& operator=(const SqliteSession&) = delete;

  // Prepares a freshly opened handle: WAL, foreign keys, the layer's SQL functions; proves the file is a
  // readable database.
  void Initialise(int32_t timeoutSeconds);

  void SetCommandTimeout(int32_t seconds) override { commandTimeout_ = seconds; }
  ExecResult ExecuteText(std::u16string_view text) override;
  ExecResult CallProcedure(std::u16string_view name, std::vector<ProcArg>& args) override;
  bool ProcedureExists(std::u16string_view name) override;
  void BeginTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;
  bool InTransaction() const override { return userTxn_; }

  // Registers the layer's SQL functions (qz_newid, qz_newsequentialid, qz_datetime, the named-event functions
  // of eventfunctions.h) on a handle; the loader uses it too.
  static void RegisterFunctions(sqlite3* db);

 private:
  // The values of a procedure's parameters and variables by UTF-8 name with '@' (compared without regard to
  // ASCII case). Procedures have few, so a list is the quickest. An argument's value (or a parameter's
  // default) is referred to, not copied, until a statement of the body assigns the variable.
  class Variables {
   public:
    const DbValue* Find(std::string_view name);
    void Set(std::string_view name, DbValue value);
    // A parameter of the procedure, whose value is `value` itself (which outlives the run). Each parameter is
    // declared once, before the body runs; their names differ.
    void Declare(std::string_view name, const DbValue& value);

    void Reserve(size_t count) { items_.reserve(count); }

   private:
    struct Item {
      std::string name;
      const DbValue* referred = nullptr;  // the value when not null, else `own`
      DbValue own;
    };
    Item* FindItem(std::string_view name);
    std::vector<Item> items_;
  };

  // What a prepared statement's rows look like: read from SQLite once, and again when SQLite prepared the
  // statement anew (a schema change may change its columns).
  struct StatementShape {
    struct Column {
      std::string nameUtf8;
      std::u16string name;
      bool known = false;  // the declared type names an ADO type
      DataTypeEnum type = adVarWChar;
      int32_t size = 0;
      bool date = false;
    };
    int reprepared = -1;      // the statement's re-prepare count when it was read; -1 before
    bool assigns = false;     // every column is "@name" or RETURN_VALUE (see IsAssignment)
    std::vector<Column> columns;
  };

  struct CachedProcedure {
    std::vector<ProcParamDecl> params;
    std::vector<std::string> paramKeys;     // the parameters' names in UTF-8
    std::string paramsUtf8;
    std::string bodyUtf8;
    std::vector<sqlite3_stmt*> statements;  // prepared on first use, in body order
    std::vector<size_t> offsets;            // where statement i starts in bodyUtf8
    std::vector<sqlite3_stmt*> guards;      // statement i's IF condition as "SELECT (condition)", or null
    std::vector<StatementShape> shapes;     // of statement i
    std::vector<StatementShape> guardShapes;  // of guard i
    bool writesKnown = false;
    bool writes = true;
    bool complete = false;                  // every statement of the body is prepared
    bool readsMain = false;                 // a body of one statement that reads a table of the database
    bool changesProcedures = false;         // a statement of the body may change the procedures table
    std::optional<unsigned> verifiedAt;     // the data version (DataVersion) at which the text was last read
    void Finalize();
    // A body of one statement without a condition that writes nothing.
    bool SingleReadStatement() const;
  };

  enum Control { kBeginImmediate, kBeginDeferred, kCommit, kRollback, kSavepoint, kRelease, kRollbackTo, kControlCount };

  void RunControl(Control c);
  [[noreturn]] void Fail(int rc, const std::string& message);
  [[noreturn]] void FailLast(int rc);
  void Prepare(const char* sql, size_t length, sqlite3_stmt** out, const char** tail);
  // Runs one statement to its end; rows go into `out` or, for an assignment, into `vars`. `shape` keeps what
  // the statement's columns are between runs (null: read for this run only).
  void RunStatement(sqlite3_stmt* st, Variables* vars, DbValue* returnValue, ExecResult& out,
                    StatementShape* shape = nullptr);
  // The statement's shape as it is prepared now: `shape` itself when still current, else read into it.
  const StatementShape& ReadShape(sqlite3_stmt* st, int columns, StatementShape& shape);
  // The procedure as the database holds it now (the cached form when it has not changed; `changed` set
  // when it had).
  CachedProcedure& FindProcedure(std::u16string_view name, bool* changed = nullptr);
  // The database's data version: it changes with every commit to the file, this connection's or another's,
  // as seen when this connection last took its snapshot.
  unsigned DataVersion();
  // True when running the statement takes a snapshot of the main database (it reads a table there).
  bool ReadsMainDatabase(sqlite3_stmt* st);
  // Prepares the look-up in the procedures table; false when the database has no such table.
  bool PrepareLookup();
  // The procedure's own name in a name as a command text gives it ([bracketed], qualified with a schema:
  // dbo.usp_x); nullopt when it is no name. The view is of rawName or, when the name had to be unquoted, of
  // `storage`.
  static std::optional<std::u16string_view> ProcedureName(std::u16string_view rawName, std::u16string& storage);
  CachedProcedure* Cached(std::u16string_view name);
  void DetermineWrites(CachedProcedure& proc);
  // The bodies of ExecuteText and CallProcedure, within an operation already started (deadline set).
  ExecResult RunText(std::u16string_view text);
  ExecResult RunProcedure(std::u16string_view name, std::vector<ProcArg>& args);
  // One run of a procedure; `unchecked` is the cached form to run without a transaction or a look-up first
  // (nullopt when it turned out to be out of date), null for a run that reads the text in its transaction.
  std::optional<ExecResult> RunProcedureOnce(std::u16string_view name, std::vector<ProcArg>& args,
                                             CachedProcedure* unchecked);
  // The parts of one run: arguments to parameters, the body's statements, outputs back to the arguments.
  void BindArguments(std::u16string_view name, CachedProcedure& proc, std::vector<ProcArg>& args, Variables& vars);
  void RunBody(CachedProcedure& proc, Variables& vars, DbValue& returnValue, ExecResult& out);
  void CopyOutputs(std::vector<ProcArg>& args, Variables& vars, const DbValue& returnValue);
  bool TryCompatStatement(std::u16string_view text, ExecResult& out);
  void StartOperation();

  static int BusyHandler(void* self, int count);
  static int ProgressHandler(void* self);
  // Called as each statement is prepared (or prepared again after a schema change): one that may change the
  // procedures table (writes its rows, or makes, renames or drops a table or view) forgets every verification.
  static int Authorizer(void* self, int action, const char* first, const char* second, const char* database,
                        const char* trigger);
  // Clears every cached procedure's verifiedAt: the next call of each reads its text again.
  void ForgetVerifications();
  // After proc's body ran (or failed): marks proc as one that changes the procedures table when a statement
  // of it was prepared as such during the run, and forgets every verification when it is one.
  void NoteProcedureChanges(CachedProcedure& proc);

  sqlite3* db_;
  int32_t commandTimeout_ = 30;
  Deadline deadline_;       // of the operation in progress
  bool timedOut_ = false;   // the progress handler stopped the statement at the deadline
  bool userTxn_ = false;
  sqlite3_stmt* control_[kControlCount] = {};
  sqlite3_stmt* lookup_ = nullptr;
  bool preparedProcedureChange_ = false;  // set by Authorizer; NoteProcedureChanges reads it
  // Procedure names compared without regard to ASCII case, looked up by any view of the name.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
  };
  std::unordered_map<std::u16string, CachedProcedure, NameHash, NameEqual> procedures_;  // by lower-cased name
  // A call's working lists, kept from call to call so that each need not be made anew (calls do not nest):
  // the parameter each argument went to (its UTF-8 name) and which parameters have an argument.
  std::vector<const std::string*> argTargets_;
  std::vector<bool> suppliedParams_;
  // The procedure the last call named (null when it was not cached yet), by the name as that call gave it
  // and as it resolved. Entries of procedures_ stay where they are until the session ends.
  CachedProcedure* lastCalled_ = nullptr;
  std::u16string lastCalledRawName_;
  std::u16string lastCalledName_;
};

}  // namespace qz::ado
