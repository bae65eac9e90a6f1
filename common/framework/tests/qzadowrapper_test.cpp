// QZADOWrapper against the embedded SQLite provider through a stand-in pool: a procedure with typed
// parameters, outputs and a return value; transactions; the wrapper's own failures and ADO's; and that every
// borrowed connection goes back to the pool.
#include "ado/sitedatabase.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "testing/files.h"
#include "testing/fakelogger.h"
#include "testing/fakepool.h"
#include "framework/qzadowrapper.h"
#include "testing/itemreader.h"
#include "testing/database.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

// CreateProbeDatabase registers the database file under this name, and the tests pass the same
// name to Connect.
constexpr char16_t kDsn[] = u"WrapperDB";
constexpr GUID kGuid = QZ_GUID("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

// A site database with one table and the procedures the tests call, reachable as kDsn.
void CreateProbeDatabase() {
  const std::filesystem::path dir = std::filesystem::path(qz::testing::SandboxDir()) / "wrapper-sql";
  qz::testing::WriteWholeFileMakingFolders(dir / "schema/0001_probe.sql",
            "CREATE TABLE probe (id INTEGER PRIMARY KEY, n INT NOT NULL, label VARCHAR(40), guid UNIQUEIDENTIFIER,\n"
            "                    data VARBINARY(100));\n");
  // The procedure hands back its outputs as one result row whose column names match the
  // parameters, with RETURN_VALUE for the return value. A renamed column or parameter has to be
  // changed on both sides. With NULL input, upper() and length() also give NULL, which the null
  // output test uses.
  qz::testing::WriteWholeFileMakingFolders(dir / "procedures/usp_probe_add.sql",
            "CREATE PROCEDURE usp_probe_add\n"
            "  @n int, @label varchar(40), @guid uniqueidentifier, @data varbinary(100),\n"
            "  @id int OUTPUT, @label_out varchar(128) OUTPUT, @guid_out uniqueidentifier OUTPUT, @size int OUTPUT\n"
            "AS\n"
            "INSERT INTO probe (n, label, guid, data) VALUES (@n, @label, @guid, @data);\n"
            "SELECT last_insert_rowid() AS \"@id\", upper(@label) AS \"@label_out\", @guid AS \"@guid_out\",\n"
            "       length(@data) AS \"@size\", @n + 1000 AS RETURN_VALUE;\n");
  // The binary column is returned as hex text, so a test can compare the stored bytes through a
  // text output.
  qz::testing::WriteWholeFileMakingFolders(dir / "procedures/usp_probe_get.sql",
            "CREATE PROCEDURE usp_probe_get @id int, @n int OUTPUT, @data_hex varchar(200) OUTPUT AS\n"
            "SELECT n AS \"@n\", hex(data) AS \"@data_hex\" FROM probe WHERE id = @id;\n");
  qz::testing::WriteWholeFileMakingFolders(dir / "procedures/usp_probe_count.sql",
            "CREATE PROCEDURE usp_probe_count @total int OUTPUT AS\n"
            "SELECT count(*) AS \"@total\" FROM probe;\n");
  const std::string file = qz::testing::SandboxDir() + "/wrapper.db";
  // The schema and procedure files have to be written before this call, which builds the database
  // from their folder. The DSN is registered last, when the file is ready.
  qz::ado::CreateOrUpgradeSiteDatabase(file, dir.string());
  qz::testing::RegisterSqliteDsn(kDsn, file);
}

class AdoWrapperTest : public ::testing::Test {
 protected:
  // The tests rely on starting with an empty probe table: the first id has to be 1 and row counts
  // start at 0.
  void SetUp() override { CreateProbeDatabase(); }

  // Adds a row through usp_probe_add with an empty label (a null text) and a NULL GUID and data.
  void AddRow(QZADOWrapper& db, LONG n) {
    // A failed ASSERT in here leaves only AddRow, not the test that called it; the test goes on
    // and fails again at its row count.
    ASSERT_EQ(db.CreateCommand(u"usp_probe_add", adCmdStoredProc), S_OK);
    ASSERT_EQ(db.AddParameter(u"@n", n, false), S_OK);
    // The cast selects the text overload, which a bare nullptr would not do clearly.
    ASSERT_EQ(db.AddParameter(u"@label", static_cast<LPCWSTR>(nullptr), false), S_OK);
    // A NULL variant does not say what type it stands for, so this form of AddParameter is given
    // the ADO type as well.
    ASSERT_EQ(db.AddParameter(qz::Bstr(u"@guid"), qz::Variant::Null(), adGUID, false), S_OK);
    ASSERT_EQ(db.AddParameter(qz::Bstr(u"@data"), qz::Variant::Null(), adVarBinary, false), S_OK);
    // Outputs are declared so that the procedure's signature is complete. Nobody reads them here,
    // so a plain 0 will do even for the text and the GUID.
    for (const char16_t* out : {u"@id", u"@label_out", u"@guid_out", u"@size"}) {
      ASSERT_EQ(db.AddParameter(out, 0, true), S_OK);
    }
    ASSERT_EQ(db.RunCommand(), S_OK);
    // Needed before the next CreateCommand, which is refused while a command exists.
    ASSERT_EQ(db.CloseCommand(), S_OK);
  }
  LONG CountRows(QZADOWrapper& db) {
    // A count is never negative, so -1 in a result means that the value was not read, while 0
    // means an empty table.
    LONG total = -1;
    EXPECT_EQ(db.CreateCommand(u"usp_probe_count", adCmdStoredProc), S_OK);
    EXPECT_EQ(db.AddParameter(u"@total", 0, true), S_OK);
    EXPECT_EQ(db.RunCommand(), S_OK);
    EXPECT_EQ(db.GetParameterValue(u"@total", &total), S_OK);
    EXPECT_EQ(db.CloseCommand(), S_OK);
    return total;
  }

  // As a fixture member, the pool outlives the wrappers local to a test, so a wrapper's destructor
  // can still give its connection back.
  qz::testing::ScopedFakePool pool_;
};

TEST_F(AdoWrapperTest, ProcedureWithTypedParametersOutputsAndReturnValue) {
  QZADOWrapper db;
  ASSERT_EQ(db.Connect(kDsn, u"site", u"secret"), S_OK);
  ASSERT_EQ(db.CreateCommand(u"usp_probe_add", adCmdStoredProc), S_OK);
  // Added ahead of the other parameters and read back further down under the name RETURN_VALUE.
  ASSERT_EQ(db.AddReturnValueParameter(), S_OK);
  ASSERT_EQ(db.AddParameter(u"@n", 42, false), S_OK);
  ASSERT_EQ(db.AddParameter(u"@label", u"grid \u00e9t\u00e9", false), S_OK);
  ASSERT_EQ(db.AddParameter(u"@guid", kGuid, false), S_OK);
  // The zero byte would cut the data short if it were handled as terminated text, and 0xFF would
  // suffer from a character conversion. The expected size of 5 and the hex text 0100FF7F20 show
  // that neither happened.
  const uint8_t bytes[] = {0x01, 0x00, 0xFF, 0x7F, 0x20};
  ASSERT_EQ(db.AddParameter(qz::Bstr(u"@data"), qz::Variant::FromBytes(bytes), adVarBinary, false), S_OK);
  ASSERT_EQ(db.AddParameter(u"@id", 0, true), S_OK);
  // For an output, the initial value's C++ type picks the overload: text here, a GUID and integers
  // in the lines around it.
  ASSERT_EQ(db.AddParameter(u"@label_out", u"", true), S_OK);
  ASSERT_EQ(db.AddParameter(u"@guid_out", GUID{}, true), S_OK);
  ASSERT_EQ(db.AddParameter(u"@size", 0, true), S_OK);
  ASSERT_EQ(db.RunCommand(), S_OK);
  // Success has to leave no error info on the thread, where a later failure could pick it up.
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());

  LONG ret = 0, id = 0, size = 0;
  std::u16string label;
  GUID guid{};
  EXPECT_EQ(db.GetParameterValue(u"RETURN_VALUE", &ret), S_OK);
  // The procedure returns @n + 1000, so 42 gives 1042.
  EXPECT_EQ(ret, 1042);
  EXPECT_EQ(db.GetParameterValue(u"@id", &id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(db.GetParameterValue(u"@label_out", &label), S_OK);
  EXPECT_EQ(label, u"GRID \u00e9T\u00e9");  // SQLite's upper() changes ASCII letters only
  EXPECT_EQ(db.GetParameterValue(u"@guid_out", &guid), S_OK);
  EXPECT_EQ(guid, kGuid);
  EXPECT_EQ(db.GetParameterValue(u"@size", &size), S_OK);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(db.CloseCommand(), S_OK);

  // The row holds the values as they were given, the binary one byte for byte.
  ASSERT_EQ(db.CreateCommand(u"usp_probe_get", adCmdStoredProc), S_OK);
  ASSERT_EQ(db.AddParameter(u"@id", id, false), S_OK);
  ASSERT_EQ(db.AddParameter(u"@n", 0, true), S_OK);
  ASSERT_EQ(db.AddParameter(u"@data_hex", u"", true), S_OK);
  ASSERT_EQ(db.RunCommand(), S_OK);
  std::u16string hex;
  LONG n = 0;
  EXPECT_EQ(db.GetParameterValue(u"@data_hex", &hex), S_OK);
  EXPECT_EQ(hex, u"0100FF7F20");
  EXPECT_EQ(db.GetParameterValue(u"@n", &n), S_OK);
  EXPECT_EQ(n, 42);

  // The second command is still open here. Close has to deal with it and still return the
  // connection to the pool.
  EXPECT_EQ(db.Close(), S_OK);
  EXPECT_TRUE(pool_->lent.empty());
}

// The same NULL has three outcomes, depending on the reader: text is left as it was, a GUID is set
// to zeros, and an integer is refused with an error. The variables start with recognisable values
// to show which of them were written.
TEST_F(AdoWrapperTest, NullOutputsThroughTheTypedReaders) {
  QZADOWrapper db;
  ASSERT_EQ(db.Connect(kDsn, u"", u""), S_OK);
  ASSERT_EQ(db.CreateCommand(u"usp_probe_add", adCmdStoredProc), S_OK);
  ASSERT_EQ(db.AddParameter(u"@n", 1, false), S_OK);
  ASSERT_EQ(db.AddParameter(qz::Bstr(u"@label"), qz::Variant::Null(), adVarChar, false), S_OK);
  ASSERT_EQ(db.AddParameter(qz::Bstr(u"@guid"), qz::Variant::Null(), adGUID, false), S_OK);
  ASSERT_EQ(db.AddParameter(qz::Bstr(u"@data"), qz::Variant::Null(), adVarBinary, false), S_OK);
  ASSERT_EQ(db.AddParameter(u"@id", 0, true), S_OK);
  ASSERT_EQ(db.AddParameter(u"@label_out", u"", true), S_OK);
  // Starts as kGuid, so the zeros read later cannot be this initial value coming back.
  ASSERT_EQ(db.AddParameter(u"@guid_out", kGuid, true), S_OK);
  ASSERT_EQ(db.AddParameter(u"@size", 0, true), S_OK);
  ASSERT_EQ(db.RunCommand(), S_OK);

  std::u16string label = u"unchanged";
  EXPECT_EQ(db.GetParameterValue(u"@label_out", &label), S_OK);
  EXPECT_EQ(label, u"unchanged");
  GUID guid = kGuid;
  EXPECT_EQ(db.GetParameterValue(u"@guid_out", &guid), S_OK);
  EXPECT_EQ(guid, GUID{});
  LONG size = 77;  // a NULL is no number: the integer reader says so instead of inventing one
  // The failed read leaves an item on the thread, taken on the next line, and does not upset the
  // command: @id can still be read after it.
  EXPECT_EQ(db.GetParameterValue(u"@size", &size), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(qz::testing::TakeThreadItem().code, 0xC0001057u);
  EXPECT_EQ(size, 77);
  LONG id = 0;
  EXPECT_EQ(db.GetParameterValue(u"@id", &id), S_OK);  // the row went in all the same
  EXPECT_EQ(id, 1);
}

// Each AddRow and CountRows creates and closes its own command, so the test also shows that
// closing a command does not end the transaction.
TEST_F(AdoWrapperTest, TransactionsSpanCommandsAndRollBack) {
  QZADOWrapper db;
  ASSERT_EQ(db.Connect(kDsn, u"", u""), S_OK);
  ASSERT_EQ(db.BeginTransaction(), S_OK);
  AddRow(db, 1);
  AddRow(db, 2);
  EXPECT_EQ(CountRows(db), 2);  // seen inside the transaction
  ASSERT_EQ(db.RollbackTransaction(), S_OK);
  EXPECT_EQ(CountRows(db), 0);

  // The same connection can begin a new transaction after the rollback.
  ASSERT_EQ(db.BeginTransaction(), S_OK);
  AddRow(db, 3);
  ASSERT_EQ(db.CommitTransaction(), S_OK);
  // The first connection is given back before the second wrapper connects, so the count below does
  // not depend on what the first one still holds.
  ASSERT_EQ(db.Close(), S_OK);

  QZADOWrapper other;  // a new connection sees the committed row only
  ASSERT_EQ(other.Connect(kDsn, u"", u""), S_OK);
  EXPECT_EQ(CountRows(other), 1);
}

TEST_F(AdoWrapperTest, AdoFailuresBecomeDatabaseItems) {
  QZADOWrapper db;
  ASSERT_EQ(db.Connect(kDsn, u"", u""), S_OK);

  // A transaction call the connection refuses: the item carries the connection's ADO error.
  HRESULT hr = db.CommitTransaction();
  EXPECT_TRUE(FAILED(hr));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(item.category, 4);
  EXPECT_EQ(item.code, 0xC0001044u);
  EXPECT_EQ(item.hr, hr);
  EXPECT_EQ(item.Param(u"Number Of Errors"), u"1");
  // Param returns the text "<missing>" for a parameter the item does not have. The check asks only
  // that a description is there, not how it is worded.
  EXPECT_NE(item.Param(u"Error Description"), u"<missing>");
  ASSERT_EQ(item.contexts.size(), 1u);
  EXPECT_EQ(item.contexts[0].function, u"CommitTransaction");
  EXPECT_EQ(item.contexts[0].description, u"Commit Trans");
  EXPECT_EQ(item.contexts[0].clsid, QZADOWrapper::kObjectCLSID);

  // A procedure that does not exist: the command's failure with ADO's description and source.
  ASSERT_EQ(db.CreateCommand(u"usp_no_such_thing", adCmdStoredProc), S_OK);
  EXPECT_TRUE(FAILED(db.RunCommand()));
  item = qz::testing::TakeThreadItem();
  EXPECT_EQ(item.category, 4);
  ASSERT_FALSE(item.contexts.empty());
  // Contexts are stored origin first, so back() is the one added last on the way out to the
  // caller.
  EXPECT_EQ(item.contexts.back().description, u"Execute Command");
  EXPECT_NE(item.Param(u"Description").find(u"usp_no_such_thing"), std::u16string::npos);
}

// ---- the wrapper's own failures ---------------------------------------------------------------------------

struct Failure {
  const char* what;
  std::function<HRESULT(QZADOWrapper&)> call;
  HRESULT hr;
  DWORD code;
  const char16_t* description;
  const char16_t* param;  // PARAM, or nullptr for none
};

void ExpectFailure(const Failure& f, QZADOWrapper& db) {
  SCOPED_TRACE(f.what);
  EXPECT_EQ(f.call(db), f.hr);
  // Taken right after the call, so that the item belongs to this failure and not to a later one.
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(item.code, f.code);
  EXPECT_EQ(item.hr, f.hr);
  // Has to stop here if there are no contexts, because the next lines index the first one.
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(item.contexts[0].description, f.description);
  EXPECT_EQ(item.contexts[0].clsid, QZADOWrapper::kObjectCLSID);
  EXPECT_EQ(item.Param(u"PARAM"), f.param ? f.param : u"<missing>");
}

TEST_F(AdoWrapperTest, OperationsBeforeConnect) {
  // The transaction calls and the command calls report a missing connection differently. The
  // former name "No Connection" in PARAM, the latter have "No ADOConnection" as the description
  // and no PARAM. The item code is 0xC000101D for both.
  const HRESULT kPrecondition = static_cast<HRESULT>(0xC0040400);
  // The three Connect rows show the order of the checks: DSN, then user, then password. Each row
  // supplies one argument more and expects the next one to be named. Only null is refused; the
  // empty user in the last row passes.
  const Failure failures[] = {
      {"CreateCommand", [](QZADOWrapper& w) { return w.CreateCommand(u"usp_probe_count", adCmdStoredProc); },
       static_cast<HRESULT>(qz::kMsgPreconditionNotMet), 0xC000101D, u"No ADOConnection", nullptr},
      {"AddParameter", [](QZADOWrapper& w) { return w.AddParameter(u"@n", 1, false); }, static_cast<HRESULT>(qz::kMsgPreconditionNotMet), 0xC000101D,
       u"No ADOConnection", nullptr},
      {"AddReturnValueParameter", [](QZADOWrapper& w) { return w.AddReturnValueParameter(); }, static_cast<HRESULT>(qz::kMsgPreconditionNotMet),
       0xC000101D, u"No ADOConnection", nullptr},
      {"RunCommand", [](QZADOWrapper& w) { return w.RunCommand(); }, static_cast<HRESULT>(qz::kMsgPreconditionNotMet), 0xC000101D, u"No ADOConnection",
       nullptr},
      {"BeginTransaction", [](QZADOWrapper& w) { return w.BeginTransaction(); }, kPrecondition, 0xC000101D,
       u"Precondition Not Met", u"No Connection"},
      {"CommitTransaction", [](QZADOWrapper& w) { return w.CommitTransaction(); }, kPrecondition, 0xC000101D,
       u"Precondition Not Met", u"No Connection"},
      {"RollbackTransaction", [](QZADOWrapper& w) { return w.RollbackTransaction(); }, kPrecondition, 0xC000101D,
       u"Precondition Not Met", u"No Connection"},
      {"Connect without a DSN", [](QZADOWrapper& w) { return w.Connect(nullptr, nullptr, nullptr); }, E_INVALIDARG,
       0xC000100D, u"Checking Parameter", u"pwszDSN"},
      {"Connect without a user", [](QZADOWrapper& w) { return w.Connect(kDsn, nullptr, nullptr); }, E_INVALIDARG,
       0xC000100D, u"Checking Parameter", u"pwszUID"},
      {"Connect without a password", [](QZADOWrapper& w) { return w.Connect(kDsn, u"", nullptr); }, E_INVALIDARG,
       0xC000100D, u"Checking Parameter", u"pwszPWD"},
  };
  QZADOWrapper db;
  // All rows share one wrapper, so a refused call also must not leave it half connected for the
  // next row.
  for (const Failure& f : failures) ExpectFailure(f, db);
  // Close is a success when there is nothing to close, and may be repeated.
  EXPECT_EQ(db.Close(), S_OK);  // never connected
  EXPECT_EQ(db.Close(), S_OK);
}

TEST_F(AdoWrapperTest, SecondConnectAndSecondCommandLeaveTheFirstInPlace) {
  QZADOWrapper db;
  ASSERT_EQ(db.Connect(kDsn, u"", u""), S_OK);
  ExpectFailure({"second Connect", [](QZADOWrapper& w) { return w.Connect(kDsn, u"", u""); }, static_cast<HRESULT>(qz::kMsgPreconditionNotMet),
                 0xC000101D, u"ADOConnection already exists", nullptr},
                db);
  // Still the one connection of the first Connect. The returned list at the end holds a single
  // entry, so the refused Connect did not borrow a second one and give it back either.
  EXPECT_EQ(pool_->lent.size(), 1u);

  ASSERT_EQ(db.CreateCommand(u"usp_probe_count", adCmdStoredProc), S_OK);
  // Starts at 5, so the 0 read below has to come from the procedure and not from the initial
  // value.
  ASSERT_EQ(db.AddParameter(u"@total", 5, true), S_OK);
  ExpectFailure({"second CreateCommand", [](QZADOWrapper& w) { return w.CreateCommand(u"other", adCmdText); },
                 static_cast<HRESULT>(qz::kMsgPreconditionNotMet), 0xC000101D, u"ADOCommand already exists", nullptr},
                db);
  EXPECT_EQ(db.RunCommand(), S_OK);  // the first command still runs
  LONG total = -1;
  EXPECT_EQ(db.GetParameterValue(u"@total", &total), S_OK);
  EXPECT_EQ(total, 0);

  EXPECT_EQ(db.Close(), S_OK);
  EXPECT_TRUE(pool_->lent.empty());
  EXPECT_EQ(pool_->returned, (std::vector<LONG>{1}));
}

// RunCommand is not called here: before a run, an output reads back the value it was added with,
// so @n gives 2.
TEST_F(AdoWrapperTest, OnlyOutputParametersCanBeReadByTheirExactName) {
  QZADOWrapper db;
  ASSERT_EQ(db.Connect(kDsn, u"", u""), S_OK);
  ASSERT_EQ(db.CreateCommand(u"usp_probe_get", adCmdStoredProc), S_OK);
  ASSERT_EQ(db.AddParameter(u"@id", 1, false), S_OK);
  ASSERT_EQ(db.AddParameter(u"@n", 1, true), S_OK);
  ASSERT_EQ(db.AddParameter(u"@n", 2, true), S_OK);  // the same name again: the later one is kept
  LONG value = 0;
  EXPECT_EQ(db.GetParameterValue(u"@n", &value), S_OK);
  EXPECT_EQ(value, 2);

  // Three ways to miss: @id exists but is input only, @N differs from @n in case, and @missing was
  // never added. All of them give the same code, with the name as the caller wrote it.
  for (const char16_t* name : {u"@id", u"@N", u"@missing"}) {
    SCOPED_TRACE(qz::ToUtf8(name));
    qz::Variant v;
    EXPECT_EQ(db.GetParameterValue(name, v.Out()), static_cast<HRESULT>(0xC0001055));
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(item.category, 4);
    EXPECT_EQ(item.code, 0xC0001055u);
    EXPECT_EQ(item.Param(u"NAME"), name);
  }
  ASSERT_EQ(db.CloseCommand(), S_OK);
  qz::Variant v;
  EXPECT_EQ(db.GetParameterValue(u"@n", v.Out()), static_cast<HRESULT>(0xC0001055));  // gone with the command
}

// Values below the minimum are raised, not refused: 10 becomes 30 for the connection and 0 becomes
// 60 for the command. Both start at 60, and 120 is kept as it is.
TEST_F(AdoWrapperTest, TimeoutsHaveTheirMinimums) {
  QZADOWrapper db;
  EXPECT_EQ(db.GetConnectionTimeout(), 60u);
  EXPECT_EQ(db.GetCommandTimeout(), 60u);
  db.SetConnectionTimeout(10);
  db.SetCommandTimeout(0);
  EXPECT_EQ(db.GetConnectionTimeout(), 30u);
  EXPECT_EQ(db.GetCommandTimeout(), 60u);
  db.SetCommandTimeout(120);
  EXPECT_EQ(db.GetCommandTimeout(), 120u);
  // ADO takes the timeout as a signed LONG, in which this value unchanged would be -1.
  db.SetCommandTimeout(0xFFFFFFFF);  // the longest ADO takes, not a failure when the command is made
  ASSERT_EQ(db.Connect(kDsn, u"", u""), S_OK);
  EXPECT_EQ(db.CreateCommand(u"usp_probe_count", adCmdStoredProc), S_OK);
}

// ---- the pool gets back what it lent ---------------------------------------------------------------------

TEST_F(AdoWrapperTest, FailedConnectGivesTheBorrowedConnectionBack) {
  // The pool now lends an object that is not an ADO connection. It is already borrowed when the
  // query for the interface fails, so Connect has to give it back itself.
  pool_->lend_other_object = true;
  QZADOWrapper db;
  ExpectFailure({"Connect to an object that is no connection", [](QZADOWrapper& w) { return w.Connect(kDsn, u"", u""); },
                 E_NOINTERFACE, 0xC0001005, u"QI ADO", nullptr},
                db);
  EXPECT_TRUE(pool_->lent.empty());
  EXPECT_EQ(pool_->returned.size(), 1u);

  // When the pool cannot take it back either, the caller still gets the first failure and the second one
  // goes to the process log.
  qz::testing::ScopedFakeLogger logger;
  pool_->release_failure = E_ABORT;
  // The release fails with E_ABORT, but the caller has to see E_NOINTERFACE, the reason why
  // Connect failed.
  EXPECT_EQ(db.Connect(kDsn, u"", u""), E_NOINTERFACE);
  EXPECT_EQ(qz::testing::TakeThreadItem().contexts[0].description, u"QI ADO");
  ASSERT_EQ(logger.Items().size(), 1u);
  qz::testing::ItemRecord logged = qz::testing::ReadItem(logger.Items()[0].As<IQZErrorInfo>().Get());
  EXPECT_EQ(logged.hr, E_ABORT);
  EXPECT_EQ(logged.contexts.back().description, u"Release Conn");

  pool_->lend_other_object = false;  // a later Connect starts afresh
  pool_->release_failure = S_OK;
  // Succeeds only if the failed attempts left no connection in the wrapper; otherwise it would be
  // refused because one already exists.
  EXPECT_EQ(db.Connect(kDsn, u"", u""), S_OK);
}

TEST_F(AdoWrapperTest, FailedRequestIsChainedThroughThePool) {
  pool_->request_failure = E_ABORT;
  QZADOWrapper db;
  EXPECT_EQ(db.Connect(kDsn, u"", u""), E_ABORT);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  // One context from the pool and one from the wrapper: the wrapper extends the pool's item
  // instead of replacing it, so the origin of the failure is kept.
  ASSERT_EQ(item.contexts.size(), 2u);
  EXPECT_EQ(item.contexts[0].description, u"No Connection");  // the pool's own item, origin first
  EXPECT_EQ(item.contexts[1].description, u"Get Conn");
  EXPECT_EQ(item.contexts[1].iid, IID_IQZDBConnectionPool);
}

TEST_F(AdoWrapperTest, CloseThatCannotGiveBackKeepsTheConnectionForAnotherClose) {
  QZADOWrapper db;
  ASSERT_EQ(db.Connect(kDsn, u"", u""), S_OK);
  // Set after Connect, so that only giving the connection back fails.
  pool_->release_failure = E_ABORT;
  EXPECT_EQ(db.Close(), E_ABORT);
  EXPECT_EQ(qz::testing::TakeThreadItem().contexts.back().description, u"Release Conn");
  // The wrapper has to hold on to the connection after a failed release. If it forgot it, the
  // second Close would have nothing to return and the pool would stay one short.
  EXPECT_EQ(pool_->lent.size(), 1u);
  pool_->release_failure = S_OK;
  EXPECT_EQ(db.Close(), S_OK);
  EXPECT_TRUE(pool_->lent.empty());
}

TEST_F(AdoWrapperTest, DestroyingKeepsTheCallersErrorAndReturnsTheConnection) {
  {
    // The inner scope makes the destructor run before the checks, with a command still open and an
    // error item pending on the thread.
    QZADOWrapper db;
    ASSERT_EQ(db.Connect(kDsn, u"", u""), S_OK);
    ASSERT_EQ(db.CreateCommand(u"usp_probe_count", adCmdStoredProc), S_OK);
    qz::Variant v;
    ASSERT_TRUE(FAILED(db.GetParameterValue(u"@total", v.Out())));  // not added: leaves an item
  }
  EXPECT_TRUE(pool_->lent.empty());
  // Taken only after the wrapper is gone: the cleanup in its destructor must neither clear nor
  // replace the error the caller has yet to read.
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(item.code, 0xC0001055u);
  EXPECT_EQ(item.Param(u"NAME"), u"@total");
}

}  // namespace
