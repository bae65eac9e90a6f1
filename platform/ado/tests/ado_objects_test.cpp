// The ADO objects as components use them: a connection opened through a registered data source, commands
// with typed parameters, outputs and return values, recordsets read field by field and with GetRows over
// several results, the Errors collection and the HRESULTs of failures and misuse.
#include "adotesting.h"
#include "ado/ado.h"
#include "ado/datasource.h"
#include "ado/dbvalue.h"
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "testing/sqlitefixture.h"
#include "testing/doublereturns.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qz::ado {
namespace {

using testing::CreateTestDatabase;
using testing::RegisterSqliteDsn;

using adotest::Missing;

using qz::testing::LastErrorDescription;

// Drives the ADO objects through their COM interfaces against a SQLite file created for the test.
// SetUp registers the file as a data source and opens conn_ on it, and the helpers work on that
// one connection, so commands, recordsets, transactions and the Errors collection of a test share
// its state. Procedure calls go through NewCommand, AddParameter, Execute and then ParameterValue;
// plain texts go through Run and FieldValue. The row ids and counts in the tests rely on an item
// table that starts empty. Tests that need a second session or a different way to open create a
// Connection of their own.
class AdoObjects : public ::testing::Test {
 protected:
  // The data source has to be registered before Open looks its name up. A fatal failure here makes
  // googletest skip the test body, so the tests can use conn_ without checking it.
  void SetUp() override {
    file_ = CreateTestDatabase();
    RegisterSqliteDsn(u"TestSite", file_);
    ASSERT_EQ(CreateInstance(CLSID_Connection, &conn_, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(conn_->Open(Bstr(u"TestSite"), Bstr(u"site"), Bstr(u"s3cret"), adConnectUnspecified), S_OK);
  }

  // The command type is not set here: each test passes adCmdStoredProc to Execute. The checks are
  // EXPECT_ because ASSERT_ macros need a function that returns void.
  ComPtr<_Command> NewCommand(const char16_t* text) {
    ComPtr<_Command> cmd;
    EXPECT_EQ(CreateInstance(CLSID_Command, &cmd, CLSCTX_INPROC_SERVER), S_OK);
    // The cast to IDispatch makes this a VT_DISPATCH variant, the form in which a script passes an
    // object.
    EXPECT_EQ(cmd->put_ActiveConnection(Variant(static_cast<IDispatch*>(conn_.Get()))), S_OK);
    EXPECT_EQ(cmd->put_CommandText(Bstr(text)), S_OK);
    return cmd;
  }

  // Creates the parameter from the command and then appends it; without Append it would not be
  // part of the call. Callers pass -1 as the size, except for binary data, where it is the byte
  // count. A failed ASSERT_ leaves this helper but not the calling test.
  void AddParameter(_Command* cmd, const char16_t* name, DataTypeEnum type, ParameterDirectionEnum dir, LONG size,
                    const VARIANT& value) {
    ComPtr<_Parameter> p;
    ASSERT_EQ(cmd->CreateParameter(Bstr(name), type, dir, size, value, &p), S_OK);
    // CreateParameter was already given the same bytes. The round trip in
    // StoredProcedureWithEveryParameterKind expects five bytes back, not ten, so the chunk must
    // not be added to the value.
    if (type == adVarBinary) p->AppendChunk(value);  // as the command wrapper does: the bytes go once
    ComPtr<Parameters> params;
    ASSERT_EQ(cmd->get_Parameters(&params), S_OK);
    ASSERT_EQ(params->Append(p.Get()), S_OK);
  }

  // For an output or return value this is meaningful after Execute; before that it is the value
  // the parameter was created with. If the name is not found, the failure is recorded and v goes
  // back as constructed.
  Variant ParameterValue(_Command* cmd, const char16_t* name) {
    ComPtr<Parameters> params;
    cmd->get_Parameters(&params);
    ComPtr<_Parameter> p;
    EXPECT_EQ(params->get_Item(Variant(name), &p), S_OK);
    Variant v;
    if (p) p->get_Value(&v);
    return v;
  }

  // Takes statements and "exec" texts alike. Callers that need just the effect, such as an insert,
  // drop the returned recordset.
  ComPtr<_Recordset> Run(const char16_t* text) {
    ComPtr<_Recordset> rs;
    EXPECT_EQ(conn_->Execute(Bstr(text), nullptr, adCmdText, &rs), S_OK) << ToUtf8(LastErrorDescription());
    return rs;
  }

  // Reads from the current record, which is the first row on a recordset fresh from Run. The index
  // can be a name or a zero-based position; the check on field keeps a failed lookup from being
  // dereferenced.
  Variant FieldValue(_Recordset* rs, const VARIANT& index) {
    ComPtr<Fields> fields;
    EXPECT_EQ(rs->get_Fields(&fields), S_OK);
    ComPtr<Field> field;
    EXPECT_EQ(fields->get_Item(index, &field), S_OK);
    Variant v;
    if (field) {
      EXPECT_EQ(field->get_Value(&v), S_OK);
    }
    return v;
  }

  // The count starts at -1 so that a get_Count that writes nothing is not mistaken for an empty
  // collection.
  LONG ErrorCount() {
    ComPtr<Errors> errors;
    conn_->get_Errors(&errors);
    LONG n = -1;
    errors->get_Count(&n);
    return n;
  }

  // Kept after SetUp because the direct connection string in the first test needs the path itself,
  // not the data source name.
  std::string file_;
  ComPtr<_Connection> conn_;
};

TEST_F(AdoObjects, ConnectionOpensThroughTheDataSourceAndHidesThePassword) {
  // -1 is neither adStateClosed (0) nor adStateOpen (1), so a getter that leaves the variable
  // alone fails the check.
  LONG state = -1;
  ASSERT_EQ(conn_->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateOpen);
  EXPECT_EQ(conn_->Open(Bstr(u"TestSite"), nullptr, nullptr, -1), AdoHResult(adErrObjectOpen));
  ASSERT_EQ(conn_->Close(), S_OK);
  conn_->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  EXPECT_EQ(conn_->Close(), AdoHResult(adErrObjectClosed));
  EXPECT_EQ(conn_->Execute(Bstr(u"SELECT 1"), nullptr, adCmdText, nullptr), AdoHResult(adErrInvalidConnection));

  // A connection string with credentials opens the same way and never reports its password.
  ASSERT_EQ(conn_->put_ConnectionString(Bstr(u"DSN=TestSite;UID=site;PWD={s;3cret}")), S_OK);
  // With null arguments Open has to take the data source, user and password from the
  // ConnectionString property set just before.
  ASSERT_EQ(conn_->Open(nullptr, nullptr, nullptr, -1), S_OK);
  Bstr shown;
  ASSERT_EQ(conn_->get_ConnectionString(&shown), S_OK);
  // The braces make the semicolon part of the password. A parser that split the string there would
  // leave the tail of the password in the shown text, which this exact comparison catches.
  EXPECT_EQ(shown.ToU16(), u"DSN=TestSite;UID=site");

  // No data source name is involved here: the driver and the file stand in the string itself.
  ComPtr<_Connection> direct;
  ASSERT_EQ(CreateInstance(CLSID_Connection, &direct, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(direct->Open(Bstr(u"Driver={QZ SQLite};Database=" + ToUtf16(file_)), nullptr, nullptr, -1), S_OK);
}

TEST_F(AdoObjects, StoredProcedureWithEveryParameterKind) {
  auto cmd = NewCommand(u"usp_item_add");
  // The zero in the middle shows that the length comes from the array: anything that stopped at a
  // zero byte would keep two of the five bytes.
  const std::vector<uint8_t> bytes = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
  // A DATE counts days, with the time as the fraction. 18:00 is exactly .75 of a day, so this is
  // 38537.75 and the comparison at the end meets no rounding from the time of day.
  const DATE at = *ParseDateText(u"07/04/2005 18:00:00.000");
  AddParameter(cmd.Get(), u"RETURN_VALUE", adInteger, adParamReturnValue, -1, Variant(int32_t{0}));
  AddParameter(cmd.Get(), u"@n", adInteger, adParamInput, -1, Variant(int32_t{-7}));
  // The quotes, the semicolon and the comment mark would change the statement if the label were
  // pasted into it. As a bound value it must come back character for character.
  AddParameter(cmd.Get(), u"@label", adVarChar, adParamInput, -1, Variant(u"O'Brien\"; DROP TABLE item; --"));
  AddParameter(cmd.Get(), u"@guid", adGUID, adParamInput, -1, Variant(u"{DABAC065-1998-11D1-B9E5-00805FCD9693}"));
  AddParameter(cmd.Get(), u"@data", adVarBinary, adParamInput, static_cast<LONG>(bytes.size()), Variant::FromBytes(bytes));
  AddParameter(cmd.Get(), u"@at", adDBTimeStamp, adParamInput, -1, Variant::Date(at));
  AddParameter(cmd.Get(), u"@id", adInteger, adParamOutput, -1, Variant(int32_t{0}));
  Variant affected;
  ComPtr<_Recordset> rs;
  ASSERT_EQ(cmd->Execute(&affected, nullptr, adCmdStoredProc, &rs), S_OK) << ToUtf8(LastErrorDescription());
  EXPECT_EQ(affected.vt, VT_I4);
  EXPECT_EQ(affected.lVal, 1);
  LONG state = -1;
  rs->get_State(&state);
  EXPECT_EQ(state, adStateClosed);  // the procedure returned no rows

  // Both the return value and @id were created with 0, so the 1 in each shows that Execute wrote
  // the results back into the parameters.
  Variant ret = ParameterValue(cmd.Get(), u"RETURN_VALUE");
  ASSERT_EQ(ret.vt, VT_I4);
  EXPECT_EQ(ret.lVal, 1);
  Variant id = ParameterValue(cmd.Get(), u"@id");
  ASSERT_EQ(id.vt, VT_I4);
  EXPECT_EQ(id.lVal, 1);

  // Running the same command again writes a second row.
  ASSERT_EQ(cmd->Execute(nullptr, nullptr, static_cast<LONG>(adCmdStoredProc) | adExecuteNoRecords, nullptr), S_OK);
  // The second run passes null for the count and the recordset, both of which are optional. The
  // new id must replace the 1 left in the parameter by the first run.
  EXPECT_EQ(ParameterValue(cmd.Get(), u"@id").lVal, 2);

  // Two rows exist by now, and id = 1 selects the one whose outputs were checked above. The
  // lookups mix forms on purpose: "N" finds column n because names ignore case, and position 1 is
  // label because positions start at 0.
  auto list = Run(u"SELECT n, label, guid, data, at FROM item WHERE id = 1");
  Variant n = FieldValue(list.Get(), Variant(u"N"));
  EXPECT_EQ(n.vt, VT_I4);
  EXPECT_EQ(n.lVal, -7);
  Variant label = FieldValue(list.Get(), Variant(int32_t{1}));
  ASSERT_EQ(label.vt, VT_BSTR);
  EXPECT_EQ(BstrView(label.bstrVal), u"O'Brien\"; DROP TABLE item; --");
  EXPECT_EQ(BstrView(FieldValue(list.Get(), Variant(u"guid")).bstrVal), u"{DABAC065-1998-11D1-B9E5-00805FCD9693}");
  Variant data = FieldValue(list.Get(), Variant(u"data"));
  std::vector<uint8_t> read;
  ASSERT_EQ(data.GetBytes(&read), S_OK);
  EXPECT_EQ(read, bytes);
  Variant when = FieldValue(list.Get(), Variant(u"at"));
  ASSERT_EQ(when.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(when.date, at);
}

// An integer parameter takes a VARIANT of any integer type (or one that converts), and a field is found by
// any form of index, also one passed by reference.
TEST_F(AdoObjects, IntegerParametersAndFieldIndexesOfEveryForm) {
  // Builds a bare VARIANT with exactly the type tag asked for; set then fills the matching union
  // member. Nothing clears these variants, so a string or pointer put into one must stay owned by
  // the test.
  auto raw = [](VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  // Several values fit their own type but not the signed type of the same width. Read as signed,
  // 200 would become -56, 60000 would become -5536 and 4000000000 would become -294967296. 1 << 40
  // is lost if the value passes through 32 bits.
  const struct {
    const char* name;
    VARIANT value;
    int64_t expected;
  } values[] = {
      {"I1", raw(VT_I1, [](VARIANT& v) { v.cVal = -5; }), -5},
      {"I2", raw(VT_I2, [](VARIANT& v) { v.iVal = -300; }), -300},
      {"I4", raw(VT_I4, [](VARIANT& v) { v.lVal = -70000; }), -70000},
      {"INT", raw(VT_INT, [](VARIANT& v) { v.intVal = 123; }), 123},
      {"I8", raw(VT_I8, [](VARIANT& v) { v.llVal = int64_t{1} << 40; }), int64_t{1} << 40},
      {"UI1", raw(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), 200},
      {"UI2", raw(VT_UI2, [](VARIANT& v) { v.uiVal = 60000; }), 60000},
      {"UI4", raw(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), 4000000000},
      {"UINT", raw(VT_UINT, [](VARIANT& v) { v.uintVal = 4000000001u; }), 4000000001},
      {"R8", raw(VT_R8, [](VARIANT& v) { v.dblVal = 2.0; }), 2},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(c.name);
    auto cmd = NewCommand(u"usp_echo");
    // adBigInt is declared for each case because 1 << 40 and the two values above four billion do
    // not fit adInteger.
    AddParameter(cmd.Get(), u"@a", adBigInt, adParamInput, -1, c.value);
    ComPtr<_Recordset> rs;
    ASSERT_EQ(cmd->Execute(nullptr, nullptr, adCmdStoredProc, &rs), S_OK) << ToUtf8(LastErrorDescription());
    Variant a = FieldValue(rs.Get(), Variant(int32_t{0}));
    // The type of the field's variant is not what is tested here, so it is brought to VT_I8 before
    // llVal is read.
    ASSERT_EQ(a.ChangeType(VT_I8), S_OK);
    EXPECT_EQ(a.llVal, c.expected);
    // This matters most for the R8 case: 2.0 has to be converted to the declared integer type
    // before it is bound, or the procedure would not report an integer.
    EXPECT_EQ(BstrView(FieldValue(rs.Get(), Variant(u"a_type")).bstrVal), u"integer");
  }

  auto rs = Run(u"SELECT 10 AS first, 20 AS second");
  // The by-reference cases below point at position and name, so both must live until the loop has
  // finished. The upper-case name also has to match the column "second".
  LONG position = 1;
  Bstr name(u"SECOND");
  // The expected value tells which column was found: 10 is position 0 and 20 is position 1. The
  // empty index must be refused, although the usual conversion of VT_EMPTY to a number gives 0 and
  // would pick the first field.
  const struct {
    const char* name;
    VARIANT index;
    LONG expected;  // -1: not found
  } indexes[] = {
      {"I4", raw(VT_I4, [](VARIANT& v) { v.lVal = 1; }), 20},
      {"I2", raw(VT_I2, [](VARIANT& v) { v.iVal = 0; }), 10},
      {"R8", raw(VT_R8, [](VARIANT& v) { v.dblVal = 1.0; }), 20},
      {"name", raw(VT_BSTR, [&](VARIANT& v) { v.bstrVal = name.Get(); }), 20},
      {"I4 by reference", raw(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &position; }), 20},
      {"name by reference", raw(VT_BSTR | VT_BYREF, [&](VARIANT& v) { v.pbstrVal = name.GetAddress(); }), 20},
      {"past the end", raw(VT_I4, [](VARIANT& v) { v.lVal = 2; }), -1},
      {"negative", raw(VT_I2, [](VARIANT& v) { v.iVal = -1; }), -1},
      {"empty", raw(VT_EMPTY, [](VARIANT&) {}), -1},
  };
  ComPtr<Fields> fields;
  ASSERT_EQ(rs->get_Fields(&fields), S_OK);
  for (const auto& c : indexes) {
    SCOPED_TRACE(c.name);
    ComPtr<Field> field;
    const HRESULT hr = fields->get_Item(c.index, &field);
    // The failing cases leave the loop body here, before field, which was not filled, is used.
    if (c.expected < 0) {
      EXPECT_EQ(hr, AdoHResult(adErrItemNotFound));
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    Variant v;
    ASSERT_EQ(field->get_Value(&v), S_OK);
    EXPECT_EQ(v.lVal, c.expected);
  }
}

TEST_F(AdoObjects, RecordsetReadsSeveralResultsFieldByField) {
  // The second call leaves the label out, which gives the VT_BSTR followed by VT_NULL expected
  // from the loop below.
  Run(u"exec usp_item_add 1, 'one'");
  Run(u"exec usp_item_add 2");
  auto rs = Run(u"exec usp_item_list");
  ComPtr<Fields> fields;
  ASSERT_EQ(rs->get_Fields(&fields), S_OK);
  LONG count = 0;
  fields->get_Count(&count);
  EXPECT_EQ(count, 6);
  ComPtr<Field> label;
  // The lookup ignores case, but the name reported afterwards is the column's own spelling.
  ASSERT_EQ(fields->get_Item(Variant(u"LABEL"), &label), S_OK);
  Bstr name;
  label->get_Name(&name);
  EXPECT_EQ(name.ToU16(), u"label");
  DataTypeEnum type;
  label->get_Type(&type);
  EXPECT_EQ(type, adVarWChar);
  LONG size = 0;
  // The defined size counts characters, while ActualSize in the loop counts bytes: "one" is three
  // characters of two bytes, so 6, and NULL is 0.
  label->get_DefinedSize(&size);
  EXPECT_EQ(size, 40);

  std::vector<VARTYPE> labelTypes;
  VARIANT_BOOL eof = VARIANT_FALSE, bof = VARIANT_TRUE;
  rs->get_BOF(&bof);
  EXPECT_EQ(bof, VARIANT_FALSE);
  // ASSERT_ on MoveNext ends the test if the move fails; otherwise EOF might never be reached and
  // the loop would not stop.
  for (rs->get_EOF(&eof); !eof; rs->get_EOF(&eof)) {
    Variant v;
    ASSERT_EQ(label->get_Value(&v), S_OK);  // the field follows the current record
    labelTypes.push_back(v.vt);
    LONG actual = -1;
    label->get_ActualSize(&actual);
    EXPECT_EQ(actual, v.vt == VT_NULL ? 0 : 6);
    ASSERT_EQ(rs->MoveNext(), S_OK);
  }
  EXPECT_EQ(labelTypes, (std::vector<VARTYPE>{VT_BSTR, VT_NULL}));
  // Past the last record both reading a field and moving on are errors, so a caller has to look at
  // EOF first.
  Variant none;
  EXPECT_EQ(label->get_Value(&none), AdoHResult(adErrNoCurrentRecord));
  EXPECT_EQ(rs->MoveNext(), AdoHResult(adErrNoCurrentRecord));

  // Moving to the next result closes rs and hands the rows to a new object. The fields and label
  // fetched from rs stay valid as objects but answer adErrObjectClosed from then on.
  ComPtr<_Recordset> second;
  ASSERT_EQ(rs->NextRecordset(nullptr, &second), S_OK);
  ASSERT_TRUE(second);
  LONG state = -1;
  rs->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  EXPECT_EQ(label->get_Value(&none), AdoHResult(adErrObjectClosed));
  Variant total = FieldValue(second.Get(), Variant(u"total"));
  EXPECT_EQ(total.lVal, 2);
  // The closed state is reported ahead of the lookup: the same unknown name gives
  // adErrObjectClosed on the first recordset and adErrItemNotFound on the open second one.
  // Position 1 is also unknown there because total is the single column.
  ComPtr<Field> missing;
  EXPECT_EQ(fields->get_Item(Variant(u"nope"), &missing), AdoHResult(adErrObjectClosed));
  ComPtr<Fields> secondFields;
  ASSERT_EQ(second->get_Fields(&secondFields), S_OK);
  EXPECT_EQ(secondFields->get_Item(Variant(u"nope"), &missing), AdoHResult(adErrItemNotFound));
  EXPECT_EQ(secondFields->get_Item(Variant(int32_t{1}), &missing), AdoHResult(adErrItemNotFound));

  // The end of the results is S_OK with a null recordset, so a loop over results has to test the
  // pointer and not the HRESULT.
  ComPtr<_Recordset> third;
  ASSERT_EQ(second->NextRecordset(nullptr, &third), S_OK);
  EXPECT_FALSE(third);  // after the last result
}

// The recordset table's way: a Recordset opened on a connection passed as VT_DISPATCH, all rows at once.
TEST_F(AdoObjects, RecordsetOpenAndGetRowsGiveFieldByRowArray) {
  Run(u"exec usp_item_add 10, 'a'");
  Run(u"exec usp_item_add 20");
  Run(u"exec usp_item_add 30, 'c'");
  ComPtr<_Recordset> rs;
  ASSERT_EQ(CreateInstance(CLSID_Recordset, &rs, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(rs->Open(Variant(u"SELECT n, label FROM item ORDER BY n"), Variant(static_cast<IDispatch*>(conn_.Get())),
                     adOpenForwardOnly, adLockReadOnly, adCmdText),
            S_OK);
  Variant rows;
  // The two arguments left out are the start and the field list, so reading begins at the current
  // record and takes both fields.
  ASSERT_EQ(rs->GetRows(2, Missing(), Missing(), &rows), S_OK);
  ASSERT_EQ(rows.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(SafeArrayGetDim(rows.parray), 2u);
  // SafeArrayGetUBound numbers dimensions from 1, while the bounds start at 0. Two fields and two
  // rows both give 1, so it takes the element reads below to show which dimension is which.
  LONG ub1 = -1, ub2 = -1;
  SafeArrayGetUBound(rows.parray, 1, &ub1);
  SafeArrayGetUBound(rows.parray, 2, &ub2);
  EXPECT_EQ(ub1, 1);  // fields
  EXPECT_EQ(ub2, 1);  // rows fetched
  // The field comes first and the row second: {0, 1} is n of the second row, 20. With the order
  // swapped it would be the label of the first row, "a".
  const LONG n_row1[2] = {0, 1};
  Variant v;
  ASSERT_EQ(SafeArrayGetElement(rows.parray, n_row1, &v), S_OK);
  EXPECT_EQ(v.lVal, 20);
  const LONG label_row1[2] = {1, 1};
  ASSERT_EQ(SafeArrayGetElement(rows.parray, label_row1, v.Out()), S_OK);
  EXPECT_EQ(v.vt, VT_NULL);

  Variant rest;
  // Reading goes on where the first call stopped. Just the row with 30 is left, so the upper bound
  // is 0, and the recordset is then at EOF, where another GetRows is an error and not an empty
  // array.
  ASSERT_EQ(rs->GetRows(adGetRowsRest, Missing(), Missing(), &rest), S_OK);
  SafeArrayGetUBound(rest.parray, 2, &ub2);
  EXPECT_EQ(ub2, 0);
  VARIANT_BOOL eof = VARIANT_FALSE;
  rs->get_EOF(&eof);
  EXPECT_EQ(eof, VARIANT_TRUE);
  EXPECT_EQ(rs->GetRows(adGetRowsRest, Missing(), Missing(), &rest), AdoHResult(adErrNoCurrentRecord));

  Variant active;
  ASSERT_EQ(rs->get_ActiveConnection(&active), S_OK);
  EXPECT_EQ(active.vt, VT_DISPATCH);
  // Two interface pointers to one COM object can differ, so the objects are compared by identity
  // and not by address.
  EXPECT_TRUE(IsSameObject(active.pdispVal, conn_.Get()));

  // A text that returns no rows leaves the recordset closed; an empty result is open with BOF and EOF.
  ComPtr<_Recordset> update;
  CreateInstance(CLSID_Recordset, &update, CLSCTX_INPROC_SERVER);
  ASSERT_EQ(update->Open(Variant(u"UPDATE item SET n = n + 1"), Variant(static_cast<IDispatch*>(conn_.Get())),
                         adOpenForwardOnly, adLockReadOnly, adCmdText),
            S_OK);
  LONG state = -1;
  update->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  VARIANT_BOOL bof = VARIANT_FALSE;
  EXPECT_EQ(update->get_BOF(&bof), AdoHResult(adErrObjectClosed));
  // The update made the values 11, 21 and 31, so none is below 0. In contrast to the closed
  // recordset above, this one answers get_BOF and get_EOF.
  auto empty = Run(u"SELECT n FROM item WHERE n < 0");
  empty->get_BOF(&bof);
  empty->get_EOF(&eof);
  EXPECT_TRUE(bof && eof);
}

TEST_F(AdoObjects, DatabaseFailuresFillErrorsAndErrorInfo) {
  ComPtr<_Recordset> rs;
  EXPECT_EQ(conn_->Execute(Bstr(u"exec usp_missing 'x'"), nullptr, adCmdText, &rs), DB_E_ERRORSINCOMMAND);
  EXPECT_NE(LastErrorDescription().find(u"usp_missing"), std::u16string::npos);
  ASSERT_EQ(ErrorCount(), 1);
  ComPtr<Errors> errors;
  conn_->get_Errors(&errors);
  ComPtr<Error> error;
  ASSERT_EQ(errors->get_Item(Variant(int32_t{0}), &error), S_OK);
  LONG number = 0;
  error->get_Number(&number);
  // The number in the Error object is the same HRESULT that Execute returned.
  EXPECT_EQ(number, DB_E_ERRORSINCOMMAND);
  Bstr state, source, description;
  error->get_SQLState(&state);
  error->get_Source(&source);
  error->get_Description(&description);
  EXPECT_EQ(state.ToU16(), u"42000");
  EXPECT_EQ(source.ToU16(), kSqliteSource);
  EXPECT_EQ(description.ToU16(), u"Could not find stored procedure 'usp_missing'.");

  // A failing command reports on its connection too; the next operation starts with an empty collection.
  auto cmd = NewCommand(u"usp_two_steps");
  AddParameter(cmd.Get(), u"@n", adInteger, adParamInput, -1, Variant(int32_t{1}));
  EXPECT_EQ(cmd->Execute(nullptr, nullptr, adCmdStoredProc, nullptr), DB_E_INTEGRITYVIOLATION);
  // The count is 1 and not 2: the entry of the earlier failed Execute is gone, although it came
  // through the connection and this one through a command.
  EXPECT_EQ(ErrorCount(), 1);
  Run(u"SELECT 1");
  EXPECT_EQ(ErrorCount(), 0);

  // Misuse is not a database error: ADO's own codes, and the Errors collection stays empty.
  ComPtr<_Command> loose;
  CreateInstance(CLSID_Command, &loose, CLSCTX_INPROC_SERVER);
  loose->put_CommandText(Bstr(u"usp_item_list"));
  EXPECT_EQ(loose->Execute(nullptr, nullptr, adCmdStoredProc, nullptr), AdoHResult(adErrInvalidConnection));
  auto wrongType = NewCommand(u"usp_item_add");
  // AddParameter succeeds with this text; the conversion to the declared integer is made when the
  // command runs, so the error comes from Execute.
  AddParameter(wrongType.Get(), u"@n", adInteger, adParamInput, -1, Variant(u"twelve"));
  EXPECT_EQ(wrongType->Execute(nullptr, nullptr, adCmdStoredProc, nullptr), AdoHResult(adErrDataConversion));
  EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(AdoObjects, TransactionsRollBackAndCommit) {
  LONG level = 0;
  ASSERT_EQ(conn_->BeginTrans(&level), S_OK);
  EXPECT_EQ(level, 1);
  Run(u"exec usp_item_add 1");
  ASSERT_EQ(conn_->RollbackTrans(), S_OK);
  // The recordset returned by Run is a temporary that lives to the end of the full expression,
  // long enough for FieldValue to use the raw pointer.
  EXPECT_EQ(FieldValue(Run(u"SELECT count(*) AS c FROM item").Get(), Variant(u"c")).lVal, 0);
  ASSERT_EQ(conn_->BeginTrans(&level), S_OK);
  Run(u"exec usp_item_add 2");
  ASSERT_EQ(conn_->CommitTrans(), S_OK);
  EXPECT_EQ(FieldValue(Run(u"SELECT count(*) AS c FROM item").Get(), Variant(u"c")).lVal, 1);
  // The transaction has already ended, so a second commit must fail.
  EXPECT_NE(conn_->CommitTrans(), S_OK);

  // Closing with a transaction open rolls it back.
  ASSERT_EQ(conn_->BeginTrans(&level), S_OK);
  Run(u"exec usp_item_add 3");
  ASSERT_EQ(conn_->Close(), S_OK);
  ASSERT_EQ(conn_->Open(Bstr(u"TestSite"), nullptr, nullptr, -1), S_OK);
  // The row committed earlier is still there and the one added before Close is not, hence 1 and
  // not 2.
  EXPECT_EQ(FieldValue(Run(u"SELECT count(*) AS c FROM item").Get(), Variant(u"c")).lVal, 1);
}

// Beginning a transaction waits for a database another connection holds as a command does: for the connection's
// CommandTimeout, its first operation included, not for the provider's default. On the platform's clock.
TEST_F(AdoObjects, BeginTransOnALockedDatabaseGivesUpAtTheConnectionsCommandTimeout) {
  LONG level = 0;
  ASSERT_EQ(conn_->BeginTrans(&level), S_OK);  // holds the write lock
  Run(u"exec usp_item_add 1");
  ComPtr<_Connection> other;
  ASSERT_EQ(CreateInstance(CLSID_Connection, &other, CLSCTX_INPROC_SERVER), S_OK);
  // Set before Open, so that the limit is in place for the first operation on the connection.
  ASSERT_EQ(other->put_CommandTimeout(5), S_OK);
  ASSERT_EQ(other->Open(Bstr(u"TestSite"), nullptr, nullptr, -1), S_OK);

  // The time source is replaced before the thread starts, so the wait inside BeginTrans runs on
  // this clock and five seconds pass without real waiting.
  VirtualClock clock;
  ScopedTimeSource use(clock);
  std::atomic<bool> done{false};
  HRESULT hr = S_OK;
  // BeginTrans blocks, so it needs its own thread while this one moves the clock. hr is a plain
  // variable because it is read after join.
  std::thread begin([&] {
    LONG other_level = 0;
    hr = other->BeginTrans(&other_level);
    done = true;
  });
  // The clock may move once the thread is really waiting on it; an earlier advance would pass
  // before the wait had begun. The steps add up to 4 seconds, inside the limit of 5, and then 6,
  // beyond it.
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  clock.Advance(std::chrono::seconds(4));
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  EXPECT_FALSE(done) << "still waiting inside the time-out";
  clock.Advance(std::chrono::seconds(2));
  // This bound is in real time: it gives the thread a chance to wake and finish after the clock
  // has moved.
  const bool gave_up = qz::testing::WaitUntil([&] { return done.load(); }, std::chrono::seconds(30));
  while (!done) clock.Advance(std::chrono::seconds(5));  // one waiting for longer ends, so the test can
  begin.join();
  EXPECT_TRUE(gave_up) << "the wait went on past the connection's CommandTimeout";
  EXPECT_EQ(hr, DB_E_ABORTLIMITREACHED);

  ASSERT_EQ(conn_->CommitTrans(), S_OK);
  // The timed-out attempt must leave the connection able to begin a transaction once the lock is
  // free.
  ASSERT_EQ(other->BeginTrans(&level), S_OK) << "the lock let go";
  ASSERT_EQ(other->RollbackTrans(), S_OK);
}

TEST(AdoDataSources, BadDataSourcesAreReportedWithoutThePassword) {
  // SQLite can create a missing file when it opens one. Here the open has to fail and say that the
  // file does not exist.
  RegisterSqliteDsn(u"Gone", ::qz::testing::SandboxDir() + "/gone.db");
  RegisterSqliteDsn(u"NoFile", "");
  ComPtr<_Connection> conn;
  ASSERT_EQ(CreateInstance(CLSID_Connection, &conn, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(conn->Open(Bstr(u"Gone"), Bstr(u"u"), Bstr(u"pw-9271"), -1), E_FAIL);
  EXPECT_NE(LastErrorDescription().find(u"does not exist"), std::u16string::npos);
  EXPECT_EQ(conn->Open(Bstr(u"NoFile"), nullptr, nullptr, -1), E_FAIL);
  EXPECT_NE(LastErrorDescription().find(u"no Database value"), std::u16string::npos);
  EXPECT_EQ(conn->Open(Bstr(u"DSN=Bad\\Name"), nullptr, nullptr, -1), E_FAIL);
  // A name no registry entry knows goes to unixODBC, which does not know it either.
  EXPECT_EQ(conn->Open(Bstr(u"DSN=NotConfigured;UID=u;PWD=pw-9271"), nullptr, nullptr, -1), E_FAIL);
  const std::u16string text = LastErrorDescription();
  // Without this check an empty description would pass the search for the password below.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find(u"pw-9271"), std::u16string::npos);
  LONG state = -1;
  conn->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
}

// Schema rowsets and tables by name belong to providers of their own; the SQLite provider refuses both. A
// provider the registry does not know is not found.
TEST_F(AdoObjects, SchemaRowsetsAndTablesByNameAreNotSupportedBySqlite) {
  ComPtr<_Recordset> rs;
  EXPECT_EQ(conn_->OpenSchema(adSchemaTables, Missing(), Missing(), &rs), DB_E_NOTSUPPORTED);
  EXPECT_NE(LastErrorDescription().find(u"not supported"), std::u16string::npos);
  ASSERT_EQ(CreateInstance(CLSID_Recordset, &rs, CLSCTX_INPROC_SERVER), S_OK);
  // The test asks just for a failure here and does not fix the code, unlike the schema call above.
  EXPECT_TRUE(FAILED(rs->Open(Variant(std::u16string_view(u"configuration")),
                              Variant(static_cast<IDispatch*>(conn_.Get())), adOpenForwardOnly, adLockReadOnly,
                              adCmdTable)));
  ComPtr<_Connection> other;
  ASSERT_EQ(CreateInstance(CLSID_Connection, &other, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(other->Open(Bstr(u"Provider=QZNOSUCHPROVIDER"), nullptr, nullptr, -1), AdoHResult(adErrProviderNotFound));
}

// A Provider key names a provider of its own, except the database servers' providers, which are served
// through the data source as without the key.
TEST_F(AdoObjects, ProviderKeyChoosesAProviderOfItsOwn) {
  // SQLOLEDB is passed over, and TestSite resolves to the SQLite entry registered in SetUp.
  // Elsewhere is not registered, so it goes to ODBC. In the last case the Driver key outweighs the
  // Provider key.
  const struct {
    const char16_t* text;
    DataSource::Kind kind;
  } cases[] = {
      {u"Provider=QZEVENTLOGDB", DataSource::Kind::kProvider},
      {u"Provider=QZEventLogProvider.QZNTEventLogProvider;Data Source=x", DataSource::Kind::kProvider},
      {u"Provider=SQLOLEDB.1;Data Source=TestSite", DataSource::Kind::kSqlite},
      {u"Provider=MSDASQL;DSN=Elsewhere", DataSource::Kind::kOdbc},
      {u"Provider=QZEVENTLOGDB;Driver={QZ SQLite};Database=/tmp/x.db", DataSource::Kind::kSqlite},
  };
  // The texts are resolved and not opened, so the sources they name need not exist.
  for (const auto& c : cases) EXPECT_EQ(c.kind, ResolveDataSource(c.text, nullptr, nullptr).kind) << ToUtf8(c.text);
}

}  // namespace
}  // namespace qz::ado
