// The ADO objects over unixODBC against a real server: a PostgreSQL cluster started for the test, reached
// through a DSN that the registry does not know. The same command and recordset cases as on SQLite:
// procedures (functions) with typed inputs, outputs and a return value, several result sets, NULLs and
// dates, the exec text form, transactions, and failures (bad password, unknown procedure), and the site
// database's own PostgreSQL procedures.
#include "adotesting.h"
#include "ado/ado.h"
#include "ado/dbvalue.h"
#include "ado/proccheck.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "testing/pgcluster.h"
#include "testing/doublereturns.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qz::ado {
namespace {

using adotest::Missing;

using qz::testing::LastErrorDescription;

// Runs commands and recordsets through unixODBC against a PostgreSQL cluster that belongs to the
// fixture, and skips the tests when no server is available. SetUp opens conn_ and creates a table
// and two functions, which the tests call as stored procedures. Texts go through Exec when no rows
// are wanted and through Query and Value when they are; typed calls go through Command, Add,
// Execute and Output. The tests of the site's procedures first load their SQL scripts with Exec,
// so the calls depend on what those scripts create.
class OdbcPostgres : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so conn_ is not used
  // without a server.
  void SetUp() override {
    if (!cluster_.Available()) GTEST_SKIP() << "no PostgreSQL server for the ODBC tests: " << cluster_.Reason();
    ASSERT_EQ(CreateInstance(CLSID_Connection, &conn_, CLSCTX_INPROC_SERVER), S_OK);
    conn_->put_ConnectionTimeout(30);
    ASSERT_EQ(conn_->Open(Bstr(testing::PgCluster::kDsn), Bstr(testing::PgCluster::kUser),
                          Bstr(testing::PgCluster::kPassword), -1),
              S_OK)
        << ToUtf8(LastErrorDescription());
    // PostgreSQL functions have no separate return code, so the OUT argument return_value carries
    // it: 1 for a negative p_n, otherwise 0. The GUID arrives as text and is cast to uuid in the
    // insert. The calls below add their parameters in the order of these arguments.
    Exec(u"CREATE TABLE item (id serial PRIMARY KEY, n integer NOT NULL, label varchar(40), guid uuid, data bytea, "
         u"at timestamp(3));"
         u"CREATE FUNCTION usp_item_add(OUT return_value integer, p_n integer, p_label varchar, p_guid varchar, "
         u"p_data bytea, p_at timestamp, OUT p_id integer) AS $$ BEGIN "
         u"INSERT INTO item (n, label, guid, data, at) VALUES (p_n, p_label, p_guid::uuid, p_data, p_at) "
         u"RETURNING id INTO p_id; return_value := CASE WHEN p_n < 0 THEN 1 ELSE 0 END; END $$ LANGUAGE plpgsql;"
         u"CREATE FUNCTION usp_echo(a varchar) RETURNS TABLE (a varchar) AS $$ SELECT a $$ LANGUAGE sql;");
  }

  // A failed ASSERT_ leaves this helper but not the calling test, which goes on to its next
  // statement.
  void Exec(const std::u16string& sql) {
    ASSERT_EQ(conn_->Execute(Bstr(sql), nullptr, static_cast<LONG>(adCmdText) | adExecuteNoRecords, nullptr), S_OK)
        << ToUtf8(LastErrorDescription());
  }

  ComPtr<_Recordset> Query(const std::u16string& sql) {
    ComPtr<_Recordset> rs;
    EXPECT_EQ(conn_->Execute(Bstr(sql), nullptr, adCmdText, &rs), S_OK) << ToUtf8(LastErrorDescription());
    return rs;
  }

  // Reads from the current record, so it gives the first row unless the caller has moved on. A
  // column that is not found is recorded as a failure and v is returned as constructed.
  Variant Value(_Recordset* rs, const char16_t* column) {
    ComPtr<Fields> fields;
    EXPECT_EQ(rs->get_Fields(&fields), S_OK);
    ComPtr<Field> f;
    EXPECT_EQ(fields->get_Item(Variant(column), &f), S_OK);
    Variant v;
    if (f) f->get_Value(&v);
    return v;
  }

  ComPtr<_Command> Command(const char16_t* procedure) {
    ComPtr<_Command> cmd;
    EXPECT_EQ(CreateInstance(CLSID_Command, &cmd, CLSCTX_INPROC_SERVER), S_OK);
    // putref takes the connection's interface pointer directly, in contrast to
    // put_ActiveConnection, which takes a VARIANT.
    cmd->putref_ActiveConnection(conn_.Get());
    cmd->put_CommandText(Bstr(procedure));
    return cmd;
  }

  static void Add(_Command* cmd, const char16_t* name, DataTypeEnum type, ParameterDirectionEnum dir,
                  const VARIANT& value) {
    ComPtr<_Parameter> p;
    // An output that is not an integer gets a size of 128, room for the text the server sends
    // back, such as a GUID. Integers, inputs and return values pass -1.
    ASSERT_EQ(cmd->CreateParameter(Bstr(name), type, dir, dir == adParamOutput && type != adInteger ? 128 : -1, value, &p),
              S_OK);
    ComPtr<Parameters> params;
    cmd->get_Parameters(&params);
    ASSERT_EQ(params->Append(p.Get()), S_OK);
  }

  // Call it after Execute; before that it gives the value the parameter was created with.
  static Variant Output(_Command* cmd, const char16_t* name) {
    ComPtr<Parameters> params;
    cmd->get_Parameters(&params);
    ComPtr<_Parameter> p;
    params->get_Item(Variant(name), &p);
    Variant v;
    if (p) p->get_Value(&v);
    return v;
  }

  // Members are destroyed in reverse order, so conn_ is released before the cluster it is
  // connected to. Keep cluster_ declared first.
  testing::PgCluster cluster_;
  ComPtr<_Connection> conn_;
};

TEST_F(OdbcPostgres, ProcedureWithTypedParametersOutputsAndReturnValue) {
  auto cmd = Command(u"usp_item_add");
  // A leading zero byte and two bytes that are not valid UTF-8: the data survives just when it
  // travels as binary and not as text.
  const std::vector<uint8_t> bytes = {0, 1, 0xFE, 0xFF};
  // The column is timestamp(3), so it keeps the 250 milliseconds.
  const DATE at = *ParseDateText(u"07/04/2005 18:00:00.250");
  Add(cmd.Get(), u"RETURN_VALUE", adInteger, adParamReturnValue, Variant(int32_t{0}));
  Add(cmd.Get(), u"@n", adInteger, adParamInput, Variant(int32_t{-4}));
  Add(cmd.Get(), u"@label", adVarChar, adParamInput, Variant(u"it's; DROP TABLE item; --"));
  Add(cmd.Get(), u"@guid", adGUID, adParamInput, Variant(u"{DABAC065-1998-11D1-B9E5-00805FCD9693}"));
  Add(cmd.Get(), u"@data", adVarBinary, adParamInput, Variant::FromBytes(bytes));
  Add(cmd.Get(), u"@at", adDBTimeStamp, adParamInput, Variant::Date(at));
  Add(cmd.Get(), u"@id", adInteger, adParamOutput, Variant(int32_t{0}));
  ComPtr<_Recordset> rs;
  ASSERT_EQ(cmd->Execute(nullptr, nullptr, adCmdStoredProc, &rs), S_OK) << ToUtf8(LastErrorDescription());
  LONG state = -1;
  rs->get_State(&state);
  EXPECT_EQ(state, adStateClosed);  // outputs come back as parameters, not as rows
  // n is -4, so the function returns 1, and the first row of a new table has id 1. Both parameters
  // were created with 0, so the values come from the server.
  EXPECT_EQ(Output(cmd.Get(), u"RETURN_VALUE").lVal, 1);
  EXPECT_EQ(Output(cmd.Get(), u"@id").lVal, 1);

  auto row = Query(u"SELECT n, label, guid, data, at FROM item");
  EXPECT_EQ(Value(row.Get(), u"n").lVal, -4);
  EXPECT_EQ(BstrView(Value(row.Get(), u"label").bstrVal), u"it's; DROP TABLE item; --");
  // PostgreSQL writes a uuid in lower case and without braces; the field has to give the braced
  // upper-case form that components expect.
  EXPECT_EQ(BstrView(Value(row.Get(), u"guid").bstrVal), u"{DABAC065-1998-11D1-B9E5-00805FCD9693}");
  std::vector<uint8_t> read;
  ASSERT_EQ(Value(row.Get(), u"data").GetBytes(&read), S_OK);
  EXPECT_EQ(read, bytes);
  Variant when = Value(row.Get(), u"at");
  ASSERT_EQ(when.vt, VT_DATE);
  EXPECT_EQ(DateToIsoText(when.date), u"2005-07-04 18:00:00.250");
}

TEST_F(OdbcPostgres, SeveralResultSetsNullsAndExecText) {
  // The text form needs a value for each of the five inputs, so the unused ones are written as
  // NULL. The two OUT arguments are not part of the call.
  Exec(u"exec usp_item_add 1, 'one', NULL, NULL, NULL");
  // The doubled quote stands for one quote inside the literal, so the rest of the text, DELETE
  // included, is the label. The check below expects it back with a single quote.
  Exec(u"exec usp_item_add 2, 'x''); DELETE FROM item; --', NULL, NULL, NULL");
  // Two statements in one text give two results; the second is reached through NextRecordset.
  auto rs = Query(u"SELECT n, label, at FROM item ORDER BY n; SELECT count(*) AS total FROM item");
  Variant rows;
  ASSERT_EQ(rs->GetRows(adGetRowsRest, Missing(), Missing(), &rows), S_OK);
  LONG ub = -1;
  SafeArrayGetUBound(rows.parray, 2, &ub);
  EXPECT_EQ(ub, 1);
  // Indexes are field first, then row: {1, 1} is the label of the second row and {2, 0} is the
  // timestamp of the first.
  const LONG label2[2] = {1, 1}, at1[2] = {2, 0};
  Variant v;
  SafeArrayGetElement(rows.parray, label2, &v);
  EXPECT_EQ(BstrView(v.bstrVal), u"x'); DELETE FROM item; --");
  SafeArrayGetElement(rows.parray, at1, v.Out());
  EXPECT_EQ(v.vt, VT_NULL);
  ComPtr<_Recordset> second;
  ASSERT_EQ(rs->NextRecordset(nullptr, &second), S_OK);
  ASSERT_TRUE(second);
  Variant total = Value(second.Get(), u"total");
  // count(*) is a bigint in PostgreSQL, so the value is converted before lVal is read.
  // TransactionsAndFailures casts to integer in the SQL instead.
  total.ChangeType(VT_I4);
  EXPECT_EQ(total.lVal, 2);

  // The N prefix of a SQL Server Unicode literal has to be accepted, and the doubled quote arrives
  // as one.
  auto echo = Query(u"exec usp_echo N'it''s'");
  EXPECT_EQ(BstrView(Value(echo.Get(), u"a").bstrVal), u"it's");
  // The statements a site sends SQL Server mean nothing harmful here.
  Exec(u"CHECKPOINT");
  // Query checks that the text succeeds and gives a recordset; the number in it is not looked at.
  EXPECT_TRUE(Query(u"select count(*) from postgres..sysfilegroups"));
}

TEST_F(OdbcPostgres, TransactionsAndFailures) {
  LONG level = 0;
  ASSERT_EQ(conn_->BeginTrans(&level), S_OK);
  Exec(u"exec usp_item_add 1, 'a', NULL, NULL, NULL");
  ASSERT_EQ(conn_->RollbackTrans(), S_OK);
  auto count = Query(u"SELECT count(*)::integer AS c FROM item");
  EXPECT_EQ(Value(count.Get(), u"c").lVal, 0);

  EXPECT_EQ(conn_->Execute(Bstr(u"exec usp_missing 1"), nullptr, adCmdText, nullptr), DB_E_ERRORSINCOMMAND)
      << ToUtf8(LastErrorDescription());
  ComPtr<Errors> errors;
  conn_->get_Errors(&errors);

  LONG n = 0;
  errors->get_Count(&n);
  // One failed call gives one entry, and nothing from the successful calls before it is counted.
  EXPECT_EQ(n, 1);
  // A name that is not a plain identifier never reaches the server as SQL.
  EXPECT_EQ(conn_->Execute(Bstr(u"exec [usp_echo(1); DROP TABLE item; --] 1"), nullptr, adCmdText, nullptr),
            DB_E_ERRORSINCOMMAND);
  // This succeeds just when item still exists and the connection is usable after the two failed
  // calls.
  EXPECT_TRUE(Query(u"SELECT count(*) FROM item"));

  // Data source and user are the right ones, so the refusal can come just from the password and
  // must have its own code, not a general failure.
  ComPtr<_Connection> wrong;
  ASSERT_EQ(CreateInstance(CLSID_Connection, &wrong, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(wrong->Open(Bstr(testing::PgCluster::kDsn), Bstr(testing::PgCluster::kUser), Bstr(u"Wr0ng-pass"), -1),
            DB_SEC_E_AUTH_FAILED);
  const std::u16string text = LastErrorDescription();

  // An empty description would pass the search below without showing anything.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find(u"Wr0ng-pass"), std::u16string::npos);
}

TEST_F(OdbcPostgres, SiteProceduresOnTheServer) {
  // Each script is read whole and sent as one text of several statements, in the order of the
  // numbers in the names.
  for (const char* name : {"0001_logging.sql", "0002_configuration.sql"}) {
    std::ifstream in(DefaultSqlDirectory() + "/postgres/" + name);
    ASSERT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    Exec(ToUtf16(text.str()));
  }
  LONG level = 0;
  // Both procedure calls run inside one transaction, and the queries after the commit read what it
  // stored.
  ASSERT_EQ(conn_->BeginTrans(&level), S_OK);
  auto add = Command(u"usp_logitem_add");
  Add(add.Get(), u"RETURN_VALUE", adInteger, adParamReturnValue, Variant(int32_t{0}));
  for (auto name : {u"@ai_code", u"@ai_type", u"@ai_category"}) Add(add.Get(), name, adInteger, adParamInput, Variant(int32_t{3}));
  // The time is sent as text, month first, and the server turns it into a timestamp. The query
  // below expects 2026-12-15 with the 7 milliseconds kept.
  Add(add.Get(), u"@ac_datetime", adVarChar, adParamInput, Variant(u"12/15/2026 09:05:03.007"));
  // The code is above the largest int32_t, so the cast keeps its bits and gives -2147467259, which
  // fits adInteger.
  Add(add.Get(), u"@ai_hresult", adInteger, adParamInput, Variant(int32_t(0x80004005)));
  Add(add.Get(), u"@ac_source", adVarChar, adParamInput, Variant(u"Panora"));
  Add(add.Get(), u"@ai_logitem_id", adGUID, adParamOutput, Variant(u"{00000000-0000-0000-0000-000000000000}"));
  ASSERT_EQ(add->Execute(nullptr, nullptr, adCmdStoredProc, nullptr), S_OK) << ToUtf8(LastErrorDescription());
  EXPECT_EQ(Output(add.Get(), u"RETURN_VALUE").lVal, 0);
  Variant id = Output(add.Get(), u"@ai_logitem_id");
  ASSERT_EQ(id.vt, VT_BSTR);
  // 32 hexadecimal digits, four hyphens and two braces make 38 characters.
  EXPECT_EQ(SysStringLen(id.bstrVal), 38u);

  auto param = Command(u"usp_logitem_add_param");
  // The id goes on exactly as the output parameter gave it, a BSTR, and must be accepted as an
  // adGUID input.
  Add(param.Get(), u"@ai_logitem_id", adGUID, adParamInput, id);
  Add(param.Get(), u"@ac_param_name", adVarChar, adParamInput, Variant(u"DSN"));
  Add(param.Get(), u"@ac_param_value", adVarChar, adParamInput, Variant(u"SiteDB"));
  Add(param.Get(), u"@ai_value_id", adInteger, adParamOutput, Variant(int32_t{0}));
  ComPtr<_Recordset> none;
  ASSERT_EQ(param->Execute(nullptr, nullptr, adCmdStoredProc, &none), S_OK) << ToUtf8(LastErrorDescription());
  EXPECT_EQ(Output(param.Get(), u"@ai_value_id").lVal, 1);
  ASSERT_EQ(conn_->CommitTrans(), S_OK);
  Exec(u"CHECKPOINT");

  auto item = Query(u"SELECT code, item_time FROM logitem");
  EXPECT_EQ(Value(item.Get(), u"code").lVal, 3);
  EXPECT_EQ(DateToIsoText(Value(item.Get(), u"item_time").date), u"2026-12-15 09:05:03.007");

  Exec(u"INSERT INTO configuration (property_keyword, property_value) VALUES ('b', '2'), ('a', '1')");
  auto config = Query(u"exec usp_get_configuration");
  // "b" was inserted before "a" and comes first, so the rows are not sorted by keyword.
  EXPECT_EQ(BstrView(Value(config.Get(), u"property_keyword").bstrVal), u"b");
}

TEST_F(OdbcPostgres, ProcedureCallsAreCheckedAgainstTheServersCatalogue) {
  // A function outside the search path and a table named like a procedure: both exist on the
  // server, yet neither may count as callable by its plain name.
  Exec(u"CREATE SCHEMA other; CREATE FUNCTION other.usp_elsewhere() RETURNS integer AS $$ SELECT 1 $$ LANGUAGE sql;"
       u"CREATE TABLE usp_table (n integer)");
  struct Case {
    const char16_t* text;
    bool defined;
  };
  const Case cases[] = {
      {u"exec usp_echo 'x'", true},
      {u"exec USP_Echo 'x'", true},          // the server folds an unquoted name
      {u"exec public.usp_echo 'x'", true},
      {u"exec other.usp_elsewhere", true},
      {u"exec usp_elsewhere", false},        // outside the search path: the call would not find it either
      {u"exec nowhere.usp_echo 'x'", false},
      {u"exec usp_ech 'x'", false},
      {u"exec uspXecho 'x'", false},         // '_' is no wild card here
      {u"exec usp% 'x'", false},
      {u"exec usp_table 1", false},          // a table
      {u"exec usp_nowhere", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    // The first step judges the text alone, without a connection. A text refused there must be one
    // the table marks as undefined, and the server is not asked about it.
    ProcedureCallCheck check = CheckProcedureCall(c.text);
    if (!check.accepted()) {
      EXPECT_FALSE(c.defined);
      continue;
    }
    // S_OK means that the catalogue could be asked. Whether the procedure exists is the separate
    // answer left in check, so an unknown name gives S_OK with accepted() false.
    ASSERT_EQ(CheckProcedureCall(conn_.Get(), check), S_OK) << ToUtf8(LastErrorDescription());
    EXPECT_EQ(check.accepted(), c.defined);
  }
  // This overload does both steps in one call. A text that is no procedure call is also reported
  // through fault, with S_OK as the result.
  ProcedureCallCheck sql;
  ASSERT_EQ(CheckProcedureCall(conn_.Get(), u"select * from item", &sql), S_OK);
  EXPECT_EQ(sql.fault, ProcedureCallFault::kNotACall);
}

TEST_F(OdbcPostgres, ScreenplayReaderAndProxyQuestionRunOnTheServer) {
  for (const char* name : {"0001_logging.sql", "0002_configuration.sql", "0003_site.sql"}) {
    std::ifstream in(DefaultSqlDirectory() + "/postgres/" + name);
    ASSERT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    Exec(ToUtf16(text.str()));
  }
  // The window read below runs from 18:00 to 18:10. The row at 18:00 falls on the exclusive start
  // and the one at 18:20 lies beyond the end, which leaves act 20 at 18:05. Act 20 is also the one
  // entered as a proxy.
  Exec(u"INSERT INTO screenplay (track, actid, priority, play_time, duration, parameters, paging) VALUES "
       u"(1, 10, 2, '2026-12-17 18:00:00', 30, 'exec usp_x', false),"
       u"(2, 20, 2, '2026-12-17 18:05:00', 60, NULL, true),"
       u"(1, 30, 2, '2026-12-17 18:20:00', 30, NULL, false);"
       u"INSERT INTO proxy_act (act_id) VALUES (20)");
  // The reader's statement as it sends it: the start is exclusive, the end inclusive.
  const char16_t* read = u"exec usp_read_screenplay '12/17/2026 18:00:00.000', '12/17/2026 18:10:00.000', 1";
  ProcedureCallCheck check;
  ASSERT_EQ(S_OK, CheckProcedureCall(conn_.Get(), read, &check)) << ToUtf8(LastErrorDescription());
  EXPECT_TRUE(check.accepted());
  auto rows = Query(read);
  ASSERT_TRUE(rows);
  // The table was filled under the name actid; the lookup by "ActID" works because field names
  // ignore case.
  EXPECT_EQ(20, Value(rows.Get(), u"ActID").lVal);
  EXPECT_EQ(VT_DATE, Value(rows.Get(), u"Play_Time").vt);
  // The driver hands a boolean over as text ("1"/"0"): the reader reads it as a number.
  Variant paging = Value(rows.Get(), u"Paging");
  Variant number;
  ASSERT_EQ(S_OK, number.ChangeType(VT_I4, &paging)) << paging.vt;
  EXPECT_EQ(1, number.lVal);
  // These columns are checked for presence and not for their values; several are NULL or were not
  // set by the insert.
  for (const char16_t* column : {u"Track", u"Priority", u"Duration", u"Parameters", u"File_Name", u"Edit_ID",
                                 u"National_Local", u"Plot_ID", u"Alternate_ID"}) {
    ComPtr<Fields> fields;
    ASSERT_EQ(S_OK, rows->get_Fields(&fields));
    ComPtr<Field> f;
    EXPECT_EQ(S_OK, fields->get_Item(Variant(column), &f)) << ToUtf8(column);
  }
  // One move reaches the end, so the window held exactly one row.
  ASSERT_EQ(S_OK, rows->MoveNext());
  VARIANT_BOOL eof = VARIANT_FALSE;
  rows->get_EOF(&eof);
  EXPECT_TRUE(eof);

  // The director's proxy question, built from the act id.
  for (const auto& [text, proxy] : {std::pair{u"exec usp_isproxy 20", true}, std::pair{u"exec usp_isproxy 10", false}}) {
    SCOPED_TRACE(ToUtf8(text));
    // check is reused from above, so the call must set it anew for each text.
    ASSERT_EQ(S_OK, CheckProcedureCall(conn_.Get(), text, &check));
    EXPECT_TRUE(check.accepted());
    auto answer = Query(text);
    ASSERT_TRUE(answer);
    answer->get_EOF(&eof);
    // The answer lies in whether a row comes back, not in a value: a row, so EOF false, means that
    // the act is a proxy.
    EXPECT_EQ(proxy, eof == VARIANT_FALSE);
  }
}

}  // namespace
}  // namespace qz::ado
