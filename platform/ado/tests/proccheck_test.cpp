// The check of procedure calls that come as data: what the text alone refuses, what the database refuses,
// and that an accepted call still runs with its values bound, a value that reads as SQL included.
#include "ado/proccheck.h"

#include "ado/ado.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "testing/sqlitefixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qz::ado {
namespace {

using testing::CreateTestDatabase;
using testing::RegisterSqliteDsn;

// Puts procedure calls, given as text, through CheckProcedureCall in its three forms: text alone,
// connection plus an earlier check, and both in one step. The first two work on one
// ProcedureCallCheck, which the text half fills and the database half completes. A refusal is
// recorded in the fault while the HRESULT stays S_OK; a failing HRESULT means that the check could
// not be carried out. The fixture opens a new connection for each of its tests, and the last test
// builds its own database because it needs one without procedures.
class ProcedureCallCheckTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test goes on with a connection that
  // did not open.
  void SetUp() override {
    RegisterSqliteDsn(u"CheckSite", CreateTestDatabase());
    ASSERT_EQ(CreateInstance(CLSID_Connection, &conn_, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(conn_->Open(Bstr(u"CheckSite"), Bstr(u""), Bstr(u""), adConnectUnspecified), S_OK);
  }

  // Gives -1 when the value is not a VT_I4, which can match no real count.
  LONG ItemCount() {
    ComPtr<_Recordset> rs;
    EXPECT_EQ(conn_->Execute(Bstr(u"SELECT count(*) AS n FROM item"), nullptr, adCmdText, &rs), S_OK);
    ComPtr<Fields> fields;
    rs->get_Fields(&fields);
    ComPtr<Field> f;
    fields->get_Item(Variant(0), &f);
    Variant v;
    f->get_Value(&v);
    return v.vt == VT_I4 ? v.lVal : -1;
  }

  ComPtr<_Connection> conn_;
};

TEST_F(ProcedureCallCheckTest, TextsAreSortedByWhatTheTextAndTheDatabaseShow) {
  using F = ProcedureCallFault;
  // Two faults are needed because the text cannot show which procedures exist: "exec usp_nowhere
  // 1" passes the first half with kNone and ends as kUnknownProcedure.
  struct Case {
    const char16_t* text;
    F textFault;  // after the text half
    F fault;      // after the database half
  };
  // The leading exec decides between the two text faults: "usp_item_list 1; delete from item" is
  // kNotACall, while the same kind of tail after "exec usp_item_list" is kMalformed.
  const Case cases[] = {
      {u"exec usp_item_list 3", F::kNone, F::kNone},
      {u"EXECUTE usp_item_add @n = 1, @label = N'it''s'", F::kNone, F::kNone},
      {u"exec dbo.usp_item_list", F::kNone, F::kNone},
      {u"exec [USP_Item_List]", F::kNone, F::kNone},
      {u"exec now_showing..usp_item_list 1;", F::kNone, F::kNone},
      {u"usp_item_list 2", F::kNone, F::kNone},  // the bare form the layer also runs as a call
      {u"exec usp_item_add 1, '''; drop table item --'", F::kNone, F::kNone},
      {u"", F::kNotACall, F::kNotACall},
      {u"   -- nothing but a comment", F::kNotACall, F::kNotACall},
      {u"select * from item", F::kNotACall, F::kNotACall},
      {u"delete from item", F::kNotACall, F::kNotACall},
      {u"usp_item_list 1; delete from item", F::kNotACall, F::kNotACall},
      {u"exec usp_item_list; delete from item", F::kMalformed, F::kMalformed},
      {u"exec usp_item_list 1,", F::kMalformed, F::kMalformed},
      {u"exec usp_item_list 1 2", F::kMalformed, F::kMalformed},
      {u"exec usp_item_list 'open", F::kMalformed, F::kMalformed},
      {u"exec usp_item_add @n = 1, 2", F::kMalformed, F::kMalformed},
      {u"exec usp_item_list @v", F::kMalformed, F::kMalformed},
      {u"exec", F::kMalformed, F::kMalformed},
      {u"exec usp_nowhere 1", F::kNone, F::kUnknownProcedure},
      {u"exec usp_item_lis", F::kNone, F::kUnknownProcedure},
      {u"exec usp_item_list_", F::kNone, F::kUnknownProcedure},
      {u"exec item 1", F::kNone, F::kUnknownProcedure},  // a table, not a procedure
      {u"sp_executesql 'delete from item'", F::kNone, F::kUnknownProcedure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    ProcedureCallCheck check = CheckProcedureCall(c.text);
    EXPECT_EQ(check.fault, c.textFault);
    EXPECT_EQ(check.reason.empty(), check.accepted());
    // Rows already refused by their text go through here too: the database half must return S_OK
    // and keep their fault.
    EXPECT_EQ(CheckProcedureCall(conn_.Get(), check), S_OK);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.reason.empty(), check.accepted());
    if (c.fault == F::kNone) {
      ASSERT_TRUE(check.call.has_value());
      EXPECT_TRUE(check.databaseAsked);
    }
    ProcedureCallCheck once;
    EXPECT_EQ(CheckProcedureCall(conn_.Get(), c.text, &once), S_OK);
    EXPECT_EQ(once.fault, c.fault);
  }
}

TEST_F(ProcedureCallCheckTest, AcceptedCallRunsWithItsValuesBound) {
  // Inside the SQL literal the doubled quote stands for one quote, so the value is '; drop table
  // item -- and its closing quote is the last character of the text.
  const char16_t text[] = u"exec usp_item_add 5, '''; drop table item --'";
  ProcedureCallCheck check;
  ASSERT_EQ(CheckProcedureCall(conn_.Get(), text, &check), S_OK);
  ASSERT_TRUE(check.accepted());
  ASSERT_EQ(check.call->args.size(), 2u);
  EXPECT_EQ(check.call->args[1].value.AsText(), u"'; drop table item --");
  ASSERT_EQ(conn_->Execute(Bstr(text), nullptr, static_cast<LONG>(adCmdText) | adExecuteNoRecords, nullptr), S_OK);
  // One row proves both that the insert ran and that the table is still there to be counted.
  EXPECT_EQ(ItemCount(), 1);
}

TEST_F(ProcedureCallCheckTest, DatabaseThatCannotBeAskedIsAFailureNotARefusal) {
  ProcedureCallCheck check = CheckProcedureCall(u"exec usp_item_list");
  ASSERT_TRUE(check.accepted());
  ASSERT_EQ(conn_->Close(), S_OK);
  // The failure leaves the check as the text half made it, so accepted() alone does not show that
  // the procedure exists; the HRESULT and databaseAsked have to be looked at as well.
  EXPECT_TRUE(FAILED(CheckProcedureCall(conn_.Get(), check)));
  EXPECT_TRUE(check.accepted());
  EXPECT_FALSE(check.databaseAsked);
  EXPECT_EQ(CheckProcedureCall(nullptr, check), E_POINTER);

  // A refused text needs no connection at all.
  ProcedureCallCheck refused = CheckProcedureCall(u"select 1");
  EXPECT_EQ(CheckProcedureCall(nullptr, refused), S_OK);
  EXPECT_EQ(refused.fault, ProcedureCallFault::kNotACall);
}

TEST(ProcedureCallCheckNoTable, DatabaseWithoutProceduresDefinesNone) {
  const std::string file = qz::testing::SandboxDir() + "/bare.db";
  // A file left from an earlier run would already hold table t, and the CREATE TABLE below would
  // fail.
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (n INT)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ComPtr<_Connection> conn;
  ASSERT_EQ(CreateInstance(CLSID_Connection, &conn, CLSCTX_INPROC_SERVER), S_OK);
  RegisterSqliteDsn(u"BareSite", file);
  ASSERT_EQ(conn->Open(Bstr(u"BareSite"), Bstr(u""), Bstr(u""), adConnectUnspecified), S_OK);
  ProcedureCallCheck check;
  // A database holding nothing but table t answers S_OK with an unknown procedure, not with a
  // failure.
  ASSERT_EQ(CheckProcedureCall(conn.Get(), u"exec usp_any 1", &check), S_OK);
  EXPECT_EQ(check.fault, ProcedureCallFault::kUnknownProcedure);
}

}  // namespace
}  // namespace qz::ado
