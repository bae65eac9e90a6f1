// The event-log provider through ADO: records written by this process under three sources and every type,
// read back with command texts, the table name and the schema rowsets, compared as whole rows with what was
// written; logs that do not exist, an empty command and what a read-only provider refuses.
#include "ado/ado.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"
#include "testing/doublereturns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// Writes a known set of records to the event log, reads them back through an ADO connection to the
// provider and compares whole rows. WriteRecords derives a record's fields from its number, and
// Expected turns the same data into the row the provider must give, so a test only states which
// records it wants and in what order. Rows flattens a recordset to texts for that comparison. The
// fixture registers the provider, writes the records and opens the connection before its tests
// run; the registration test at the end does without it, since it has to begin unregistered.
extern "C" HRESULT DllRegisterServer();  // QZEventLogProvider's, which the test program links

namespace {

using qz::ComPtr;
using Row = std::vector<std::u16string>;

// Longer than the 39 bytes the SourceName column can hold, so this source shows how a cut name is
// reported and filtered.
const std::u16string kLongSource = u"Gamma-Source-With-A-Name-Of-45-Characters-Xy";  // 45 characters
// Parallel to kTypeTexts: Written::type indexes both arrays, so an entry added or moved in one
// needs the same change in the other.
const WORD kTypes[] = {EVENTLOG_SUCCESS,          EVENTLOG_ERROR_TYPE,     EVENTLOG_WARNING_TYPE,
                       EVENTLOG_INFORMATION_TYPE, EVENTLOG_AUDIT_SUCCESS, EVENTLOG_AUDIT_FAILURE};
const char16_t* kTypeTexts[] = {u"Success", u"Error", u"Warning", u"Information", u"Success Audit", u"Failure Audit"};
constexpr int kRecords = 30;

// What the test wrote, record n (from 1).
struct Written {
  // Compared with RecordNumber, so the comparisons hold only when the log is empty before
  // WriteRecords runs.
  int number;
  std::u16string source;
  int type;  // index into kTypes
  WORD category;
  DWORD event_id;
  std::vector<std::u16string> strings;
};

std::vector<Written> WriteRecords() {
  const std::u16string sources[] = {u"Alpha", u"Beta", kLongSource};
  HANDLE handles[3];
  for (int s = 0; s < 3; ++s) handles[s] = RegisterEventSourceW(nullptr, sources[s].c_str());
  std::vector<Written> out;
  for (int n = 1; n <= kRecords; ++n) {
    // The fields cycle with different periods, so filters pick different subsets. Record 7 gets
    // source Beta (7 % 3 = 1), type 1 (Error), category 3 and event code 998 + 1 = 999. The high
    // bits of the event id are set on purpose: a provider that failed to mask them off would
    // report another EventID.
    Written w{n, sources[n % 3], n % 6, static_cast<WORD>(n % 4), 0xC0070000u | static_cast<DWORD>(998 + n % 3), {}};
    // Records 5, 10, 15 and so on carry no strings, which is the case that must read "Message not
    // found".
    if (n % 5 != 0) w.strings = {u"record " + qz::ToUtf16(std::to_string(n)), u"second line"};
    std::vector<LPCWSTR> strings;
    // These pointers borrow from w.strings, so w must stay alive and unchanged until ReportEventW
    // has returned.
    for (const auto& s : w.strings) strings.push_back(s.c_str());
    // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function returning void.
    EXPECT_TRUE(ReportEventW(handles[n % 3], kTypes[w.type], w.category, w.event_id, nullptr,
                             static_cast<WORD>(strings.size()), 0, strings.data(), nullptr));
    out.push_back(std::move(w));
  }
  for (HANDLE h : handles) DeregisterEventSource(h);
  return out;
}

std::u16string Host() {
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even when it is
  // truncated.
  gethostname(name, sizeof name - 1);
  // Cut to 39 bytes before the conversion, as the provider does for its 40-byte ComputerName
  // column.
  return qz::ToUtf16(std::string(name).substr(0, 39));
}

// The row the provider must give for a written record (TimeGenerated is checked on its own).
Row Expected(const Written& w) {
  std::u16string message = u"Message not found";
  if (!w.strings.empty()) message = w.strings[0] + u"\r\n" + w.strings[1];
  // Seven texts in column order without TimeGenerated, so it matches Rows only when column 2 is
  // skipped. Record 7 gives "7", "999", "Error", "3", "Beta", the host name and "record 7", CR LF,
  // "second line".
  return {qz::ToUtf16(std::to_string(w.number)),
          qz::ToUtf16(std::to_string(w.event_id & 0xFFFF)),
          kTypeTexts[w.type],
          w.category == 0 ? u"None" : qz::ToUtf16(std::to_string(w.category)),
          w.source.substr(0, 39),
          Host(),
          message};
}

std::u16string Text(const VARIANT& v) {
  qz::Variant t;
  // Tested first because VariantChangeType cannot turn a null into a string; the marker keeps
  // nulls apart from empty texts.
  if (v.vt == VT_NULL) return u"NULL";
  // A value that will not convert becomes "?", so it shows up as a mismatch in the row comparison.
  if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return u"?";
  return std::u16string(t.bstrVal, SysStringLen(t.bstrVal));
}

// Every row of the recordset as texts; the TimeGenerated column (when skip_column >= 0) is left out and its
// values handed to on_skipped.
std::vector<Row> Rows(_Recordset* rs, int skip_column = -1,
                      const std::function<void(const Row&, const VARIANT&)>& on_skipped = nullptr) {
  std::vector<Row> rows;
  ComPtr<Fields> fields;
  EXPECT_EQ(S_OK, rs->get_Fields(&fields));
  LONG count = 0;
  fields->get_Count(&count);
  for (;;) {
    // Starts as true so that a get_EOF that fails without writing its result ends the loop instead
    // of repeating it forever.
    VARIANT_BOOL eof = VARIANT_TRUE;
    rs->get_EOF(&eof);
    if (eof) break;
    Row row;
    qz::Variant skipped;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<Field> f;
      // An integer variant selects the field by position, a string would select it by name.
      fields->get_Item(qz::Variant(static_cast<int32_t>(i)), &f);
      qz::Variant v;
      f->get_Value(&v);
      if (i == skip_column) {
        skipped = v;
        continue;
      }
      row.push_back(Text(v));
    }
    // Has to come before the push_back, which moves the row away.
    if (on_skipped) on_skipped(row, skipped);
    rows.push_back(std::move(row));
    rs->MoveNext();
  }
  return rows;
}

using qz::testing::LastErrorDescription;

class EventLogProvider : public ::testing::Test {
 protected:
  // Registration comes first because Open finds the provider through its registry keys. A fatal
  // failure here makes gtest skip the test body.
  void SetUp() override {
    ASSERT_EQ(S_OK, DllRegisterServer());
    written_ = WriteRecords();
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &conn_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, conn_->Open(qz::Bstr(u"Provider=QZEVENTLOGDB"), nullptr, nullptr, adConnectUnspecified));
  }

  HRESULT Execute(const char16_t* text, _Recordset** rs) {
    return conn_->Execute(qz::Bstr(text), nullptr, adCmdText, rs);
  }

  std::vector<Written> written_;
  ComPtr<_Connection> conn_;
};

TEST_F(EventLogProvider, CommandTextsSelectRowsAsWritten) {
  // A model of the provider's selection: order first, then filter, with the count limiting the
  // rows kept and not the records looked at. FIRST has no parameter; cases express it as a bound
  // on the record number, upper when reading newest first and lower when reading oldest first.
  auto all = [&](std::function<bool(const Written&)> keep, bool oldest, size_t count) {
    std::vector<Row> rows;
    std::vector<Written> order = written_;
    if (!oldest) std::reverse(order.begin(), order.end());
    for (const Written& w : order)
      if (keep(w) && (count == 0 || rows.size() < count)) rows.push_back(Expected(w));
    return rows;
  };
  auto any = [](const Written&) { return true; };
  // Some cases by their numbers: "ORDER=OLD;FIRST=7;TYPE=error" must give records 7, 13, 19 and
  // 25, and "ORDER=NEW;FIRST=4" gives 4, 3, 2, 1. The source filter holds the first 39 characters
  // of the long name, so the filter has to compare with the cut text. In the last case the space
  // makes "LOG " an unknown key, so System is never looked up, and both numbers read as 0, meaning
  // no limit and no filter.
  const struct {
    const char16_t* text;
    std::vector<Row> rows;
  } cases[] = {
      {u"LOG=Application;COUNT=20", all(any, false, 20)},
      {u"ORDER=OLD;FIRST=7;TYPE=error",
       all([](const Written& w) { return w.number >= 7 && w.type == 1; }, true, 0)},
      {u"EVENTID=1000", all([](const Written& w) { return (w.event_id & 0xFFFF) == 1000; }, false, 0)},
      {u"CATEGORY=None", all([](const Written& w) { return w.category == 0; }, false, 0)},
      {u"source=Gamma-Source-With-A-Name-Of-45-Characte",
       all([](const Written& w) { return w.source == kLongSource; }, false, 0)},
      {u"COUNT=5;COUNT=10", all(any, false, 10)},
      {u"QZEventLog", all(any, false, 0)},
      {u"ORDER=Oldest;COUNT=3;LOG=application", all(any, true, 3)},
      {u"ORDER=NEW;FIRST=4", all([](const Written& w) { return w.number <= 4; }, false, 0)},
      {u"FIRST=999", {}},
      {u"LOG =System;COUNT=abc;EVENTID=x", all(any, false, 0)},
  };
  // An automation DATE counts days, and 25569 is the day number of 1 January 1970, so Unix seconds
  // divided by 86400 are added to it. Ten minutes either way allow for the run time, yet a local
  // time given in place of UTC would fall outside in zones an hour or more off.
  const DATE oldest = 25569.0 + static_cast<double>(time(nullptr) - 600) / 86400.0;
  const DATE newest = 25569.0 + static_cast<double>(time(nullptr) + 600) / 86400.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.text));
    ComPtr<_Recordset> rs;
    ASSERT_EQ(S_OK, Execute(c.text, &rs)) << qz::ToUtf8(LastErrorDescription());
    EXPECT_EQ(c.rows, Rows(rs.Get(), 2, [&](const Row&, const VARIANT& when) {
                EXPECT_EQ(VT_DATE, when.vt);
                EXPECT_GE(when.date, oldest);
                EXPECT_LE(when.date, newest);
                // The day fraction is a double and rarely exact, so it is rounded to milliseconds
                // before the remainder is taken; a stray quarter second would leave 250.
                EXPECT_EQ(0.0, std::fmod(std::round(when.date * 86400.0 * 1000.0), 1000.0));  // whole seconds
              }));
  }
}

TEST_F(EventLogProvider, ColumnsHaveTheTableTypesAndSizes) {
  ComPtr<_Recordset> rs;
  ASSERT_EQ(S_OK, Execute(u"COUNT=1", &rs));
  ComPtr<Fields> fields;
  rs->get_Fields(&fields);
  const struct {
    const char16_t* name;
    DataTypeEnum type;
    LONG size;
  } columns[] = {// ADO reports a date's size as 8 whatever the provider says; the COLUMNS rowset says 16
                 {u"RecordNumber", adUnsignedInt, 4}, {u"EventID", adUnsignedInt, 4},
                 {u"TimeGenerated", adDBTimeStamp, 8}, {u"EventType", adVarChar, 32},
                 {u"EventCategory", adVarChar, 64}, {u"SourceName", adVarChar, 40},
                 {u"ComputerName", adVarChar, 40}, {u"MessageText", adVarChar, 2048}};
  LONG count = 0;
  fields->get_Count(&count);
  // Fatal on a mismatch, since the loop below indexes the eight expected entries by the field's
  // position.
  ASSERT_EQ(8, count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<Field> f;
    fields->get_Item(qz::Variant(static_cast<int32_t>(i)), &f);
    qz::Bstr name;
    DataTypeEnum type{};
    LONG size = 0;
    f->get_Name(&name);
    f->get_Type(&type);
    f->get_DefinedSize(&size);
    EXPECT_EQ(columns[i].name, name.ToU16());
    EXPECT_EQ(columns[i].type, type);
    EXPECT_EQ(columns[i].size, size);
  }
}

TEST_F(EventLogProvider, LongMessagesAreCutOnACharacterBoundary) {
  // 2046 bytes of ASCII and then a two-byte character: the character does not fit in 2047 bytes.
  const std::u16string text = std::u16string(2046, u'a') + u"\u00e9" + u"tail";
  HANDLE h = RegisterEventSourceW(nullptr, u"Alpha");
  LPCWSTR strings[] = {text.c_str()};
  // Written after the fixture's records, so it is the newest and COUNT=1 returns exactly this one.
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(h);
  ComPtr<_Recordset> rs;
  ASSERT_EQ(S_OK, Execute(u"COUNT=1", &rs));
  auto rows = Rows(rs.Get());
  ASSERT_EQ(1u, rows.size());
  // Index 7 is MessageText because no column is skipped here. The last character would end at byte
  // 2048, so it is dropped whole and the text stops at 2046 bytes, not 2047.
  EXPECT_EQ(std::u16string(2046, u'a'), rows[0][7]);
}

TEST_F(EventLogProvider, LogsThatDoNotExistAndEmptyCommandsFail) {
  // "LOG=" fails too: an empty value still overrides the default name, unlike leaving the key out.
  for (const char16_t* text : {u"LOG=System", u"LOG=Security;COUNT=1", u"LOG=DNS Server", u"LOG="}) {
    SCOPED_TRACE(qz::ToUtf8(text));
    ComPtr<_Recordset> rs;
    EXPECT_EQ(DB_E_NOTABLE, Execute(text, &rs));
    EXPECT_NE(std::u16string::npos, LastErrorDescription().find(u"does not exist"));
  }
  ComPtr<_Recordset> rs;
  EXPECT_TRUE(FAILED(Execute(u"", &rs)));
  ComPtr<_Command> cmd;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Command, &cmd, CLSCTX_INPROC_SERVER));
  cmd->put_ActiveConnection(qz::Variant(static_cast<IDispatch*>(conn_.Get())));
  // DISP_E_PARAMNOTFOUND is the automation way of saying that an optional argument was left out.
  // The command was never given a text, which must fail like the empty one above.
  qz::Variant missing = qz::Variant::Error(DISP_E_PARAMNOTFOUND);
  EXPECT_TRUE(FAILED(cmd->Execute(nullptr, &missing, adCmdText, &rs)));

  // Read-only: no procedures, no transactions.
  EXPECT_EQ(DB_E_NOTSUPPORTED, conn_->Execute(qz::Bstr(u"usp_clear_log"), nullptr, adCmdStoredProc, &rs));
  LONG level = 0;
  EXPECT_EQ(DB_E_NOTSUPPORTED, conn_->BeginTrans(&level));
}

TEST_F(EventLogProvider, TableByNameAndSchemaRowsets) {
  ComPtr<_Recordset> table;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Recordset, &table, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, table->Open(qz::Variant(std::u16string_view(u"QZEventLog")),
                              qz::Variant(static_cast<IDispatch*>(conn_.Get())), adOpenForwardOnly, adLockReadOnly,
                              adCmdTable));
  auto rows = Rows(table.Get(), 2);
  ASSERT_EQ(static_cast<size_t>(kRecords), rows.size());
  // Newest first, so the front row is record 30; having no strings, it also checks the "Message
  // not found" text.
  EXPECT_EQ(Expected(written_.back()), rows.front());

  const qz::Variant missing = qz::Variant::Error(DISP_E_PARAMNOTFOUND);
  ComPtr<_Recordset> tables;
  ASSERT_EQ(S_OK, conn_->OpenSchema(adSchemaTables, qz::Variant(std::u16string_view(u"OtherTable")), missing, &tables));
  EXPECT_EQ((std::vector<Row>{{u"NULL", u"NULL", u"QZEventLog", u"TABLE", u"NULL", u"The Event Log Table"}}),
            Rows(tables.Get()));

  ComPtr<_Recordset> columns;
  ASSERT_EQ(S_OK, conn_->OpenSchema(adSchemaColumns, missing, missing, &columns));
  std::vector<std::u16string> names, types, sizes;
  for (const Row& r : Rows(columns.Get())) {
    // Guards the fixed positions read below, the highest being 13.
    ASSERT_EQ(28u, r.size());
    EXPECT_EQ(u"QZEventLog", r[2]);
    names.push_back(r[3]);
    types.push_back(r[11]);
    sizes.push_back(r[13]);
  }
  EXPECT_EQ((std::vector<std::u16string>{u"RecordNumber", u"EventID", u"TimeGenerated", u"EventType",
                                         u"EventCategory", u"SourceName", u"ComputerName", u"MessageText"}),
            names);
  // The text columns read 129 here, while the Field objects of an opened recordset report
  // adVarChar for the same columns.
  EXPECT_EQ((std::vector<std::u16string>{u"19", u"19", u"135", u"129", u"129", u"129", u"129", u"129"}), types);
  EXPECT_EQ((std::vector<std::u16string>{u"4", u"4", u"16", u"32", u"64", u"40", u"40", u"2048"}), sizes);

  ComPtr<_Recordset> types_rs;
  ASSERT_EQ(S_OK, conn_->OpenSchema(adSchemaProviderTypes, missing, missing, &types_rs));
  auto type_rows = Rows(types_rs.Get());
  ASSERT_EQ(1u, type_rows.size());
  ASSERT_EQ(20u, type_rows[0].size());
  EXPECT_EQ(u"String", type_rows[0][0]);
  EXPECT_EQ(u"129", type_rows[0][1]);
  EXPECT_EQ(u"16", type_rows[0][2]);
}

// A plain TEST, because the fixture's SetUp would register the provider before the first Open,
// which must find it missing.
TEST(EventLogProviderRegistration, OnlyARegisteredOleDbProviderIsOpened) {
  ComPtr<_Connection> conn;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &conn, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(AdoHResult(adErrProviderNotFound),
            conn->Open(qz::Bstr(u"Provider=QZEVENTLOGDB"), nullptr, nullptr, adConnectUnspecified));

  ASSERT_EQ(S_OK, DllRegisterServer());
  ASSERT_EQ(S_OK, conn->Open(qz::Bstr(u"Provider=QZEventLogProvider.QZNTEventLogProvider;Data Source=x"), nullptr,
                             nullptr, adConnectUnspecified));
  // An ADO connection that is still open refuses another Open, and the same object is used again
  // below.
  conn->Close();

  // A class without the provider mark is not taken for a provider.
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CLASSES_ROOT, u"CLSID\\{E71A32AC-53A2-11D3-8A12-0060B0A11DE8}",
                                      KEY_ALL_ACCESS));
    // Removes only the mark and leaves the class and its names registered, so the failure that
    // follows can come from nothing else. A later DllRegisterServer writes the value back.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.Get(), u"OLE DB Provider"));
  }
  EXPECT_EQ(AdoHResult(adErrProviderNotFound),
            conn->Open(qz::Bstr(u"Provider=QZEVENTLOGDB"), nullptr, nullptr, adConnectUnspecified));
}

}  // namespace
