// The site database's own procedures, called the way their components call them: the SQL log sink's three
// procedures in one transaction with typed parameters, outputs and a return value, then "CHECKPOINT"; and the
// property manager's keyword query read as a recordset.
#include "ado/ado.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "testing/database.h"

#include <gtest/gtest.h>

namespace {

using qz::Bstr;
using qz::ComPtr;
using qz::Variant;

class SiteDb : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::CreateSiteDatabase(u"SiteDB");
    ASSERT_EQ(qz::CreateInstance(CLSID_Connection, &conn_, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(conn_->Open(Bstr(u"SiteDB"), Bstr(u"logger"), Bstr(u"secret"), -1), S_OK);
  }

  // A command as the command wrapper builds one: parameters in order, outputs other than integers sized 128.
  struct Cmd {
    ComPtr<_Command> cmd;
    void Add(const char16_t* name, DataTypeEnum type, const VARIANT& value, bool output = false) {
      const ParameterDirectionEnum dir = output ? adParamOutput : adParamInput;
      const LONG size = output && type != adInteger ? 128 : -1;
      ComPtr<_Parameter> p;
      ASSERT_EQ(cmd->CreateParameter(Bstr(name), type, dir, size, value, &p), S_OK);
      ComPtr<Parameters> params;
      cmd->get_Parameters(&params);
      ASSERT_EQ(params->Append(p.Get()), S_OK);
    }
    void AddReturnValue() {
      ComPtr<_Parameter> p;
      ASSERT_EQ(cmd->CreateParameter(Bstr(u"RETURN_VALUE"), adInteger, adParamReturnValue, -1, Variant(int32_t{0}), &p),
                S_OK);
      ComPtr<Parameters> params;
      cmd->get_Parameters(&params);
      params->Append(p.Get());
    }
    HRESULT Run() {
      ComPtr<_Recordset> rs;
      return cmd->Execute(nullptr, nullptr, adCmdStoredProc, &rs);
    }
    Variant Value(const char16_t* name) {
      ComPtr<Parameters> params;
      cmd->get_Parameters(&params);
      ComPtr<_Parameter> p;
      params->get_Item(Variant(name), &p);
      Variant v;
      if (p) p->get_Value(&v);
      return v;
    }
  };

  Cmd Command(const char16_t* procedure) {
    Cmd c;
    EXPECT_EQ(qz::CreateInstance(CLSID_Command, &c.cmd, CLSCTX_INPROC_SERVER), S_OK);
    c.cmd->put_ActiveConnection(Variant(static_cast<IDispatch*>(conn_.Get())));
    c.cmd->put_CommandTimeout(60);
    c.cmd->put_CommandText(Bstr(procedure));
    return c;
  }

  // One log item row; returns its identifier.
  std::u16string AddItem(int32_t code, int32_t type, const char16_t* time) {
    Cmd add = Command(u"usp_logitem_add");
    add.AddReturnValue();
    add.Add(u"@ai_code", adInteger, Variant(code));
    add.Add(u"@ai_type", adInteger, Variant(type));
    add.Add(u"@ai_category", adInteger, Variant(int32_t{4}));
    add.Add(u"@ac_datetime", adVarChar, Variant(time));
    add.Add(u"@ai_hresult", adInteger, Variant(int32_t(0x80004005)));
    add.Add(u"@ac_source", adVarChar, Variant(u"Panora"));
    add.Add(u"@ai_logitem_id", adGUID, Variant(u"{00000000-0000-0000-0000-000000000000}"), true);
    EXPECT_EQ(add.Run(), S_OK);
    Variant ret = add.Value(u"RETURN_VALUE");
    EXPECT_EQ(ret.vt, VT_I4);
    EXPECT_EQ(ret.lVal, 0);
    Variant id = add.Value(u"@ai_logitem_id");
    EXPECT_EQ(id.vt, VT_BSTR);
    return id.vt == VT_BSTR ? std::u16string(qz::BstrView(id.bstrVal)) : u"";
  }

  HRESULT AddContext(const std::u16string& item, int32_t index) {
    Cmd c = Command(u"usp_logitem_add_context");
    c.Add(u"@ai_logitem_id", adGUID, Variant(item));
    c.Add(u"@ai_index", adInteger, Variant(index));
    c.Add(u"@ac_object_guid", adGUID, Variant(u"{DABAC076-1998-11D1-B9E5-00805FCD9693}"));
    c.Add(u"@ac_object_iid", adGUID, Variant(u"{DABA805E-1998-11D1-B9E5-00805FCD9693}"));
    c.Add(u"@ac_function_name", adVarChar, Variant(u"LogItem"));
    c.Add(u"@ac_file_name", adVarChar, Variant(u"CoQZSQLLogSink"));
    c.Add(u"@ai_line_number", adInteger, Variant(int32_t{120 + index}));
    c.Add(u"@ac_description", adVarChar, Variant(u"Execute"));
    c.Add(u"@ai_context_id", adInteger, Variant(int32_t{0}), true);
    return c.Run();
  }

  HRESULT AddParam(const std::u16string& item, const char16_t* name, const char16_t* value) {
    Cmd c = Command(u"usp_logitem_add_param");
    c.Add(u"@ai_logitem_id", adGUID, Variant(item));
    c.Add(u"@ac_param_name", adVarChar, Variant(name));
    c.Add(u"@ac_param_value", adVarChar, Variant(value));
    c.Add(u"@ai_value_id", adInteger, Variant(int32_t{0}), true);
    return c.Run();
  }

  // The rows of a query: every value converted to text (NULL as "NULL").
  std::vector<std::vector<std::u16string>> Rows(const char16_t* sql) {
    ComPtr<_Recordset> rs;
    EXPECT_EQ(conn_->Execute(Bstr(sql), nullptr, adCmdText, &rs), S_OK);
    std::vector<std::vector<std::u16string>> out;
    ComPtr<Fields> fields;
    if (!rs || FAILED(rs->get_Fields(&fields))) return out;
    LONG n = 0;
    fields->get_Count(&n);
    VARIANT_BOOL eof = VARIANT_FALSE;
    for (rs->get_EOF(&eof); !eof; rs->MoveNext(), rs->get_EOF(&eof)) {
      std::vector<std::u16string> row;
      for (LONG i = 0; i < n; ++i) {
        ComPtr<Field> f;
        fields->get_Item(Variant(i), &f);
        Variant v;
        f->get_Value(&v);
        if (v.vt == VT_NULL) {
          row.push_back(u"NULL");
        } else {
          v.ChangeType(VT_BSTR);
          row.emplace_back(qz::BstrView(v.bstrVal));
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  ComPtr<_Connection> conn_;
};

TEST_F(SiteDb, LogItemWithContextsAndParametersInOneTransaction) {
  LONG level = 0;
  ASSERT_EQ(conn_->BeginTrans(&level), S_OK);
  const std::u16string item = AddItem(4179, 3, u"12/15/2026 09:05:03.007");
  ASSERT_EQ(item.size(), 38u);
  EXPECT_EQ(item.front(), u'{');
  EXPECT_NE(item, u"{00000000-0000-0000-0000-000000000000}");
  ASSERT_EQ(AddContext(item, 1), S_OK);
  ASSERT_EQ(AddContext(item, 2), S_OK);
  for (auto [n, v] : {std::pair{u"DSN", u"SiteDB"}, {u"Step", u"it's \"quoted\""}, {u"Empty", u""}})
    ASSERT_EQ(AddParam(item, n, v), S_OK);
  ASSERT_EQ(conn_->CommitTrans(), S_OK);
  ASSERT_EQ(conn_->Execute(Bstr(u"CHECKPOINT"), nullptr, static_cast<LONG>(adCmdText) | adExecuteNoRecords, nullptr),
            S_OK);

  auto items = Rows(u"SELECT code, type, category, item_time, hresult, source FROM logitem");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0][0], u"4179");
  EXPECT_EQ(items[0][1], u"3");
  EXPECT_EQ(items[0][3], u"12/15/2026 9:05:03 AM");  // a VT_DATE, as text
  EXPECT_EQ(items[0][4], u"-2147467259");
  EXPECT_EQ(items[0][5], u"Panora");
  auto contexts = Rows(u"SELECT context_index, object_guid, line_number FROM logitem_context ORDER BY context_index");
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[1][0], u"2");
  EXPECT_EQ(contexts[1][1], u"{DABAC076-1998-11D1-B9E5-00805FCD9693}");
  auto params = Rows(u"SELECT param_name, param_value FROM logitem_param ORDER BY value_id");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[1][1], u"it's \"quoted\"");
  EXPECT_EQ(params[2][1], u"");
}

TEST_F(SiteDb, FailedDetailRowRollsBackTheWholeItem) {
  LONG level = 0;
  ASSERT_EQ(conn_->BeginTrans(&level), S_OK);
  const std::u16string item = AddItem(4203, 1, u"01/02/2024 00:00:00.000");
  ASSERT_EQ(AddContext(item, 1), S_OK);
  ASSERT_EQ(AddParam(item, u"first", u"1"), S_OK);
  // The same context index twice breaks the table's rule, as a failing detail call would.
  EXPECT_EQ(AddContext(item, 1), DB_E_INTEGRITYVIOLATION);
  ASSERT_EQ(conn_->RollbackTrans(), S_OK);
  EXPECT_EQ(Rows(u"SELECT count(*) FROM logitem")[0][0], u"0");
  EXPECT_EQ(Rows(u"SELECT count(*) FROM logitem_param")[0][0], u"0");

  // A detail row for an item that does not exist, or an item time that is not a date, is refused.
  EXPECT_EQ(AddParam(u"{11111111-2222-3333-4444-555555555555}", u"x", u"y"), DB_E_INTEGRITYVIOLATION);
  Cmd bad = Command(u"usp_logitem_add");
  bad.AddReturnValue();
  for (auto name : {u"@ai_code", u"@ai_type", u"@ai_category"}) bad.Add(name, adInteger, Variant(int32_t{1}));
  bad.Add(u"@ac_datetime", adVarChar, Variant(u"13/45/2026 99:00:00.000"));
  bad.Add(u"@ai_hresult", adInteger, Variant(int32_t{0}));
  bad.Add(u"@ac_source", adVarChar, Variant(u"x"));
  bad.Add(u"@ai_logitem_id", adGUID, Variant(u"{00000000-0000-0000-0000-000000000000}"), true);
  EXPECT_EQ(bad.Run(), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(Rows(u"SELECT count(*) FROM logitem")[0][0], u"0");
}

// Each new item's identifier sorts after the ones before it, so its rows go at the end of the log's indexes.
TEST_F(SiteDb, LogItemIdentifiersSortInTheOrderTheItemsCame) {
  std::vector<std::u16string> made;
  for (int i = 0; i < 3; ++i) made.push_back(AddItem(4179 + i, 1, u"12/15/2026 09:05:03.007"));
  std::vector<std::u16string> sorted;
  for (auto& row : Rows(u"SELECT logitem_id FROM logitem ORDER BY logitem_id")) sorted.push_back(row[0]);
  EXPECT_EQ(sorted, made);
  EXPECT_LT(made[0], made[1]);
  EXPECT_LT(made[1], made[2]);
}

TEST_F(SiteDb, ConfigurationRowsComeInTheOrderWritten) {
  ASSERT_EQ(conn_->Execute(Bstr(u"INSERT INTO configuration VALUES (' umi_locpath\t', 'D:\\media\\ '), "
                                u"('count', '42'), (NULL, 'skipped by readers'), ('count', '43')"),
                           nullptr, adCmdText, nullptr),
            S_OK);
  auto rows = Rows(u"exec usp_get_configuration");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], u" umi_locpath\t");  // the table keeps the text as written; readers trim it
  EXPECT_EQ(rows[0][1], u"D:\\media\\ ");
  EXPECT_EQ(rows[2][0], u"NULL");
  EXPECT_EQ(rows[3][1], u"43");
}

}  // namespace
