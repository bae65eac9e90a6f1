// The recordset table over a real SQLite site database: its states (fresh, no row set, empty sets, loaded),
// several result sets appended or dropped by shape, NULLs, dates, column names in any case, the typed
// getters, refused reads with the HRESULTs callers test, loads that fail part-way, and the table groups.
#include "com/marshal.h"
#include "framework/qzdatetime.h"
#include "registry/classes.h"
#include "scriptedrecordset.h"
#include "teleprompterfixture.h"

#include <gtest/gtest.h>

// Drives the recordset table through its COM interface and checks both the returned values and the
// error item a failure leaves on the thread. The fixture gives its tests a fresh shows database;
// they load a SQL text and read back counts and values by column name and zero-based row. Tests of
// loads that break part-way publish scripted recordsets first, so the same load call meets a
// failure chosen by the script. The group and class tests create tables without a database.
extern "C" HRESULT DllRegisterServer();  // QZTelePrompter's, which the test program links

namespace {

using qz::testing::ColumnCount;
using qz::testing::LoadedTable;
using qz::testing::LoggedWith;
using qz::testing::NewTable;
using qz::testing::RowCount;
using qz::testing::Steps;
using qz::testing::TakeThreadItem;

// Values above 0x7FFFFFFF do not fit a signed HRESULT without the cast; the set top bit is what
// makes FAILED() true for both codes.
constexpr HRESULT kRowNotFound = static_cast<HRESULT>(0xC0040401);
constexpr HRESULT kColumnNotFound = static_cast<HRESULT>(0xC0040402);

// Each test gets its own connection, opened in SetUp after the fake logger is in place. Members
// are destroyed in reverse order, so the connection is released while the logger still stands;
// swapping the two fields would change that.
class TelePrompterTest : public ::testing::Test {
 protected:
  void SetUp() override { connection_ = qz::testing::OpenShowsConnection(); }

  qz::ComPtr<IQZTelePrompter> Load(const char16_t* sql) { return LoadedTable(connection_.Get(), sql); }

  qz::testing::ScopedFakeLogger log_;
  qz::ComPtr<_Connection> connection_;
};

qz::Variant ValueAt(IQZTelePrompter* table, const char16_t* column, LONG row) {
  qz::Variant v;
  EXPECT_EQ(S_OK, table->GetValue(column, row, &v)) << qz::ToUtf8(column) << " row " << row;
  return v;
}

// A failing read's HRESULT and the first step text of its item.
struct Refusal {
  HRESULT hr;
  DWORD code;
  std::u16string step;
};

// Takes the item straight after the refused read, so code and step describe that read. An item
// without contexts gives an empty step instead of indexing an empty list.
Refusal ReadRefusal(IQZTelePrompter* table, const char16_t* column, LONG row) {
  qz::Variant v;
  HRESULT hr = table->GetValue(column, row, &v);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(VT_EMPTY, v.vt) << "a refused read leaves the caller's VARIANT empty";
  qz::testing::ItemRecord item = TakeThreadItem();
  return {hr, item.code, item.contexts.empty() ? u"" : item.contexts[0].description};
}

// ---- states -------------------------------------------------------------------------------------------------

// "No row data" reads -1 from both counts and is told apart from a table whose text never ran; a table never
// reports zero rows.
TEST_F(TelePrompterTest, StatesTellNoRowDataFromNothingRun) {
  struct Case {
    const char* what;
    const char16_t* sql;  // null: never loaded
    LONG columns, rows;
    DWORD readCode;  // the message code of GetValue's refusal, 0 when the read works
  };
  // The two refusal codes separate a text that never ran from one that ran and gave no rows;
  // GetValue's HRESULT is E_FAIL for both. The last case selects all five columns of show and one
  // row, so its counts are 5 and 1.
  const Case cases[] = {
      {"fresh table", nullptr, -1, -1, 0xC0001077},
      {"text with no row set", u"UPDATE show SET minutes = minutes + 0", -1, -1, 0xC000104B},
      {"only empty result sets", u"SELECT * FROM show WHERE id < 0; SELECT id FROM show WHERE id > 9", -1, -1,
       0xC000104B},
      {"one row", u"SELECT * FROM show WHERE id = 2", 5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<IQZTelePrompter> table = c.sql ? Load(c.sql) : NewTable();
    // Starting from 99 proves that the calls write -1 themselves, even when they return E_FAIL.
    LONG columns = 99, rows = 99;
    HRESULT hc = table->GetColumnCount(&columns);
    HRESULT hrows = table->GetRowCount(&rows);
    EXPECT_EQ(c.columns, columns);
    EXPECT_EQ(c.rows, rows);
    if (!c.sql) {
      EXPECT_EQ(E_FAIL, hc);
      EXPECT_EQ(E_FAIL, hrows);
    } else {
      EXPECT_EQ(S_OK, hc);
      EXPECT_EQ(S_OK, hrows);
    }
    if (c.readCode) {
      Refusal r = ReadRefusal(table, u"id", 0);
      EXPECT_EQ(E_FAIL, r.hr);
      EXPECT_EQ(c.readCode, r.code);
    } else {
      EXPECT_EQ(2, ValueAt(table, u"id", 0).lVal);
    }
  }
}

TEST_F(TelePrompterTest, CountsBeforeAnyLoadNameTheMissingLoad) {
  qz::ComPtr<IQZTelePrompter> table = NewTable();
  LONG n = 5;
  EXPECT_EQ(E_FAIL, table->GetColumnCount(&n));
  qz::testing::ItemRecord item = TakeThreadItem();
  // The counts give a different code from GetValue, which answers 0xC0001077 on a table in this
  // same state.
  EXPECT_EQ(0xC000104Bu, item.code);
  EXPECT_EQ(4, item.category);
  EXPECT_EQ(u"Data Not Loaded.  Call LoadDB First", item.contexts.at(0).description);
  EXPECT_EQ(-1, n);
  // The null out-pointer is refused ahead of the load state: this table is still unloaded, yet the
  // answer is E_POINTER and not E_FAIL.
  EXPECT_EQ(E_POINTER, table->GetRowCount(nullptr));
  EXPECT_EQ(u"plNumRows", TakeThreadItem().Param(u"PARAM"));
}

// A new load that finds no rows leaves nothing of the rows an earlier load read.
TEST_F(TelePrompterTest, ReloadWithoutRowsHidesTheEarlierRows) {
  qz::ComPtr<IQZTelePrompter> table = Load(u"SELECT * FROM show");
  ASSERT_EQ(3, RowCount(table));
  ASSERT_EQ(S_OK, table->LoadDBWithConn(connection_.Get(), u"SELECT * FROM show WHERE id < 0"));
  EXPECT_EQ(-1, RowCount(table));
  EXPECT_EQ(0xC000104Bu, ReadRefusal(table, u"id", 0).code);

  ASSERT_EQ(S_OK, table->LoadDBWithConn(connection_.Get(), u"SELECT * FROM show"));
  EXPECT_EQ(S_OK, table->Create());  // clears the loaded flag only
  // RowCount also expects a success code, so this shows that the opened state survives Create; a
  // fresh table would fail here.
  EXPECT_EQ(-1, RowCount(table));
  ASSERT_EQ(S_OK, table->LoadDBWithConn(connection_.Get(), u"SELECT * FROM show"));
  EXPECT_EQ(S_OK, table->Destroy());
  EXPECT_EQ(-1, ColumnCount(table)) << "Destroy keeps the opened state: -1, not a failure";
}

// ---- values -------------------------------------------------------------------------------------------------

TEST_F(TelePrompterTest, ValuesKeepTheirTypesAndNamesMatchInAnyCase) {
  // ORDER BY fixes the row numbers used below: row 0 is News, row 1 Weather, row 2 Film. The alias
  // Title gives the column a spelling that none of the three lookups below matches exactly.
  qz::ComPtr<IQZTelePrompter> table = Load(u"SELECT id, title AS Title, starts, minutes, note FROM show ORDER BY id");
  EXPECT_EQ(5, ColumnCount(table));
  EXPECT_EQ(3, RowCount(table));

  for (const char16_t* name : {u"title", u"TITLE", u"tItLe"}) {
    qz::Variant v = ValueAt(table, name, 1);
    ASSERT_EQ(VT_BSTR, v.vt);
    EXPECT_EQ(u"Weather", qz::BstrView(v.bstrVal));
  }
  EXPECT_EQ(VT_I4, ValueAt(table, u"minutes", 2).vt);
  EXPECT_EQ(120, ValueAt(table, u"minutes", 2).lVal);
  // A database NULL arrives as VT_NULL, distinct from the VT_EMPTY that a refused read leaves.
  EXPECT_EQ(VT_NULL, ValueAt(table, u"note", 0).vt);
  EXPECT_EQ(VT_NULL, ValueAt(table, u"starts", 2).vt);
  qz::Variant starts = ValueAt(table, u"starts", 1);
  ASSERT_EQ(VT_DATE, starts.vt);
  // Weather starts at 09:30:00.250, so equality also shows that the milliseconds survive the way
  // through a DATE.
  EXPECT_EQ(CQZDateTime(u"12/15/2026 09:30:00.250"), CQZDateTime(starts.date));
}

TEST_F(TelePrompterTest, RefusedReadsCarryTheHResultsCallersTest) {
  qz::ComPtr<IQZTelePrompter> table = Load(u"SELECT id, title FROM show");
  struct Case {
    const char* what;
    const char16_t* column;
    LONG row;
    HRESULT hr;
    DWORD code;
  };
  // Three shows are loaded, so valid rows are 0 to 2. Row 3 is a well-formed request for a missing
  // row and gets its own HRESULT, while -1 is refused as a bad argument, like a null name.
  const Case cases[] = {
      {"row equal to the row count", u"id", 3, kRowNotFound, 0xC000104E},
      {"negative row", u"id", -1, E_INVALIDARG, 0xC000100D},
      {"unknown column", u"Nope", 0, kColumnNotFound, 0xC000104D},
      {"null column name", nullptr, 0, E_INVALIDARG, 0xC000100D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Refusal r = ReadRefusal(table, c.column, c.row);
    EXPECT_EQ(c.hr, r.hr);
    EXPECT_EQ(c.code, r.code);
  }

  qz::Variant v;
  ASSERT_EQ(kRowNotFound, table->GetValue(u"TITLE", 3, &v));
  qz::testing::ItemRecord row = TakeThreadItem();
  EXPECT_EQ(u"Row Not Found in the Current Recordset", row.contexts.at(0).description);
  // The item names the column in lower case whatever the caller wrote: TITLE is reported as title,
  // and below Nope as nope.
  EXPECT_EQ(u"title", row.Param(u"Column"));
  EXPECT_EQ(u"3", row.Param(u"Row"));
  EXPECT_EQ(4, row.category);

  ASSERT_EQ(kColumnNotFound, table->GetValue(u"Nope", 0, &v));
  EXPECT_EQ(u"nope", TakeThreadItem().Param(u"Column"));
  EXPECT_EQ(E_POINTER, table->GetValue(u"id", 0, nullptr));
  EXPECT_EQ(u"pvarValue", TakeThreadItem().Param(u"PARAM"));
}

TEST_F(TelePrompterTest, TypedGettersConvertAndReportNulls) {
  qz::ComPtr<IQZTelePrompter> table = Load(u"SELECT id, title, starts, minutes, note FROM show ORDER BY id");

  LONG n = 77;
  // S_FALSE passes SUCCEEDED(), so a caller that must tell NULL from a real 0 has to compare with
  // S_OK. The 77 shows that n is set to 0 and not left alone.
  EXPECT_EQ(S_FALSE, table->GetLongValue(u"note", 0, &n)) << "NULL";
  EXPECT_EQ(0, n);
  EXPECT_EQ(S_OK, table->GetLongValue(u"note", 1, &n)) << "the text 12";
  EXPECT_EQ(12, n);
  EXPECT_EQ(S_OK, table->GetLongValue(u"minutes", 2, &n));
  EXPECT_EQ(120, n);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, table->GetLongValue(u"note", 2, &n)) << "the text 'late'";
  qz::testing::ItemRecord conversion = TakeThreadItem();
  EXPECT_EQ(0xC0001057u, conversion.code);
  EXPECT_EQ(u"VariantChangeType", conversion.contexts.at(0).description);

  qz::Bstr text(u"left alone");
  EXPECT_EQ(S_FALSE, table->GetBSTRValue(u"note", 0, &text));
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(S_OK, table->GetBSTRValue(u"minutes", 0, &text));
  EXPECT_EQ(u"30", text.View());

  FILETIME ft{123, 456};
  EXPECT_EQ(S_FALSE, table->GetFileTimeValue(u"starts", 2, &ft));
  EXPECT_EQ(123u, ft.dwLowDateTime) << "a NULL leaves the caller's FILETIME as it was";
  EXPECT_EQ(456u, ft.dwHighDateTime);
  EXPECT_EQ(S_OK, table->GetFileTimeValue(u"starts", 0, &ft));
  EXPECT_EQ(CQZDateTime(u"12/15/2026 09:00:00.000"), CQZDateTime(ft));

  // A failed read keeps the table's own item, chained, with its HRESULT.
  EXPECT_EQ(kRowNotFound, table->GetLongValue(u"id", 3, &n));
  // Contexts run from the point of failure outwards: the read's own step first, then the typed
  // getter's. That is why tests look at contexts.at(0) for the cause and at contexts.back() for
  // the outermost step.
  EXPECT_EQ((std::vector<std::u16string>{u"Row Not Found in the Current Recordset",
                                         u"Getting a variant from a TelePrompter"}),
            Steps(TakeThreadItem()));

  // The typed getters check their out-pointers.
  struct NullOut {
    const char* what;
    HRESULT hr;
    const char16_t* param;
  };
  const NullOut nulls[] = {
      {"GetLongValue", table->GetLongValue(u"id", 0, nullptr), u"plValue"},
      {"GetBSTRValue", table->GetBSTRValue(u"id", 0, nullptr), u"pbstrValue"},
      {"GetFileTimeValue", table->GetFileTimeValue(u"starts", 0, nullptr), u"pftValue"},
  };
  for (const NullOut& c : nulls) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(E_POINTER, c.hr);
  }
  // All three calls ran while the array was built, in the order written, so the item left on the
  // thread is the one from GetFileTimeValue.
  EXPECT_EQ(u"pftValue", TakeThreadItem().Param(u"PARAM"));
}

// ---- several result sets -----------------------------------------------------------------------------------

TEST_F(TelePrompterTest, LaterResultSetsAreAppendedOnlyWhenTheyHaveTheSameShape) {
  struct Case {
    const char* what;
    const char16_t* sql;
    std::vector<LONG> a;  // column a, row by row
    size_t dropped;       // result sets logged as rejected
  };
  // Shape is the column count and the first row's types, with NULL matching any type; names are
  // not compared, so the 2 from column other is read back under a. An empty first set does not fix
  // the shape: its one column is ignored and the two-column set after it gives rows 3 and 4. A
  // dropped set does not end the reading, so 1, 'no', 3 leaves rows 1 and 3. The procedure returns
  // ids 2 and 3 from its first set, then 1.
  const Case cases[] = {
      {"two sets of one shape", u"SELECT 1 AS a, 'x' AS b; SELECT 2 AS a, 'y' AS b", {1, 2}, 0},
      {"an empty first set", u"SELECT 9 AS a WHERE 0; SELECT 3 AS a, 'z' AS b UNION ALL SELECT 4, 'w'", {3, 4}, 0},
      {"other column names", u"SELECT 1 AS a; SELECT 2 AS other", {1, 2}, 0},
      {"another column count", u"SELECT 1 AS a; SELECT 2 AS a, 3 AS b", {1}, 1},
      {"another type in the first row", u"SELECT 1 AS a, 'x' AS b; SELECT 2 AS a, 5 AS b", {1}, 1},
      {"a NULL first row matches any type", u"SELECT 1 AS a, NULL AS b; SELECT 2 AS a, 'y' AS b", {1, 2}, 0},
      {"a NULL in the later set", u"SELECT 1 AS a, 'x' AS b; SELECT 2 AS a, NULL AS b", {1, 2}, 0},
      {"a bad set between good ones", u"SELECT 1 AS a; SELECT 'no' AS a; SELECT 3 AS a", {1, 3}, 1},
      {"empty later sets", u"SELECT 1 AS a; SELECT 5 AS a WHERE 0; SELECT 6 AS a", {1, 6}, 0},
      {"the procedure's two sets", u"exec usp_show_split 2", {2, 3, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char16_t* step = u"Validating Next Recordset to see if it is same as First Recordset";
    // The logger lives for the whole test and keeps the records of earlier cases, so the count
    // before the load is subtracted.
    const size_t before = LoggedWith(log_, step).size();
    // Load expects S_OK, so a dropped set is reported in the log and does not fail the load.
    qz::ComPtr<IQZTelePrompter> table = Load(c.sql);
    ASSERT_EQ(static_cast<LONG>(c.a.size()), RowCount(table));
    const char16_t* column = std::u16string_view(c.sql).starts_with(u"exec") ? u"id" : u"a";
    for (size_t r = 0; r < c.a.size(); ++r) EXPECT_EQ(c.a[r], ValueAt(table, column, static_cast<LONG>(r)).lVal);
    auto rejected = LoggedWith(log_, step);
    // Has to be fatal: back() on an empty list is undefined.
    ASSERT_EQ(c.dropped, rejected.size() - before);
    if (c.dropped) {
      EXPECT_EQ(u"Comparing Recordsets", rejected.back().contexts.at(0).description);
    }
  }
}

// Two names that differ only in case count as one column, found as the first; every column of an appended
// set is kept all the same.
TEST_F(TelePrompterTest, ColumnsWhoseNamesDifferInCaseCountOnce) {
  // The second set fits because it has three columns, as the first one does, although only two
  // names are counted.
  qz::ComPtr<IQZTelePrompter> table = Load(u"SELECT 1 AS Name, 2 AS NAME, 3 AS other; SELECT 4, 5, 6");
  EXPECT_EQ(2, ColumnCount(table));
  ASSERT_EQ(2, RowCount(table));
  EXPECT_EQ(1, ValueAt(table, u"name", 0).lVal);
  // The third column keeps its position behind the uncounted NAME: it gives 3 and, in the appended
  // row, 6. Numbering the columns by the count of 2 would give 2 and 5.
  EXPECT_EQ(3, ValueAt(table, u"other", 0).lVal);
  EXPECT_EQ(4, ValueAt(table, u"name", 1).lVal);
  EXPECT_EQ(6, ValueAt(table, u"OTHER", 1).lVal);
}

// ---- failing loads ---------------------------------------------------------------------------------------------

TEST_F(TelePrompterTest, RefusedTextEndsTheLoadWithTheStepAndTheDatabaseMessage) {
  qz::ComPtr<IQZTelePrompter> table = Load(u"SELECT * FROM show");
  HRESULT hr = table->LoadDBWithConn(connection_.Get(), u"SELECT * FROM no_such_table");
  EXPECT_TRUE(FAILED(hr));
  qz::testing::ItemRecord item = TakeThreadItem();
  EXPECT_EQ(u"QZTelePrompter::LoadDB: Opening ADORecordset", item.contexts.back().description);
  EXPECT_NE(std::u16string::npos, item.Param(u"DESCRIPTION").find(u"no_such_table"));
  EXPECT_EQ(0xC0001077u, ReadRefusal(table, u"id", 0).code) << "the text did not run";

  EXPECT_EQ(E_INVALIDARG, table->LoadDBWithConn(connection_.Get(), nullptr));
  EXPECT_EQ(u"inSZSQLString", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, table->LoadDBWithConn(nullptr, u"SELECT 1"));
  EXPECT_EQ(u"pADOConnection", TakeThreadItem().Param(u"PARAM"));
  // A table is a real COM object without a connection interface, so it gets past the null check
  // and fails at QueryInterface.
  qz::ComPtr<IQZTelePrompter> notAConnection = NewTable();
  EXPECT_EQ(E_NOINTERFACE, table->LoadDBWithConn(notAConnection.Get(), u"SELECT 1"));
  EXPECT_EQ(u"QueryInterface for ADOConnection Object Failed", TakeThreadItem().contexts.at(0).description);
}

// The rows of the first set count as loaded only once they were read: a load that fails while reading them
// leaves a table that says "no data" instead of one whose counts read garbage.
TEST_F(TelePrompterTest, FirstSetThatCannotBeReadLeavesNoData) {
  qz::testing::RecordsetScript script;
  script.sets = {{{u"a"}, {{qz::Variant(int32_t{1})}}}};
  script.failGetRowsAt = 0;
  qz::testing::ScopedScriptedRecordsets scripted(script);

  qz::ComPtr<IQZTelePrompter> table = NewTable();
  EXPECT_EQ(E_FAIL, table->LoadDBWithConn(connection_.Get(), u"scripted"));
  EXPECT_EQ(u"Getting Rows as Safe Array from First Recordset", TakeThreadItem().contexts.back().description);
  // These helpers expect success, so the state is that of a text that ran without rows. The code
  // below agrees: 0xC000104B, where a text that did not run leaves 0xC0001077.
  EXPECT_EQ(-1, RowCount(table));
  EXPECT_EQ(-1, ColumnCount(table));
  EXPECT_EQ(0xC000104Bu, ReadRefusal(table, u"a", 0).code);
}

// A later set that cannot be read ends the load; the rows read before it stay whole and readable.
TEST_F(TelePrompterTest, LaterSetThatCannotBeReadKeepsTheEarlierRows) {
  qz::testing::RecordsetScript script;
  script.sets = {{{u"a"}, {{qz::Variant(int32_t{1})}, {qz::Variant(int32_t{2})}}},
                 {{u"a"}, {{qz::Variant(int32_t{3})}}}};
  script.failGetRowsAt = 1;
  qz::testing::ScopedScriptedRecordsets scripted(script);

  qz::ComPtr<IQZTelePrompter> table = NewTable();
  EXPECT_EQ(E_FAIL, table->LoadDBWithConn(connection_.Get(), u"scripted"));
  EXPECT_EQ(u"Getting Rows as Safe Array from Next Recordset", TakeThreadItem().contexts.back().description);
  // A failed LoadDBWithConn does not mean an empty table: two rows stay, and the 3 of the failed
  // set is absent.
  EXPECT_EQ(2, RowCount(table));
  EXPECT_EQ(2, ValueAt(table, u"a", 1).lVal);
}

// Rows delivered in a shape without a row dimension: the row count fails instead of reporting a number it
// never read, and reads fail with it.
TEST_F(TelePrompterTest, RowCountFailsWhenTheRowBoundCannotBeRead) {
  qz::testing::RecordsetScript script;
  script.sets = {{{u"a"}, {{qz::Variant(int32_t{1})}, {qz::Variant(int32_t{2})}}}};
  // One column and two rows become a single dimension of two elements, so there is no second
  // dimension from which to read a row bound.
  script.flatRowsAt = 0;
  qz::testing::ScopedScriptedRecordsets scripted(script);

  qz::ComPtr<IQZTelePrompter> table = NewTable();
  ASSERT_EQ(S_OK, table->LoadDBWithConn(connection_.Get(), u"scripted"));
  LONG rows = 5;
  EXPECT_EQ(DISP_E_BADINDEX, table->GetRowCount(&rows));
  EXPECT_EQ(-1, rows);
  EXPECT_EQ(u"Safe Array Get UBound", TakeThreadItem().contexts.at(0).description);
  qz::Variant v;
  EXPECT_EQ(DISP_E_BADINDEX, table->GetValue(u"a", 0, &v));
  EXPECT_EQ(VT_EMPTY, v.vt);
}

// ---- groups -------------------------------------------------------------------------------------------------------

qz::ComPtr<IQZTelePrompterGroup> GroupOf(IQZTelePrompter* table) {
  return qz::ComPtr<IQZTelePrompter>(table).As<IQZTelePrompterGroup>();
}

// The table lIndex places after `from`, or the failure's message code.
struct Reached {
  HRESULT hr;
  qz::ComPtr<IQZTelePrompter> table;
  DWORD code;
};

Reached Reach(const qz::ComPtr<IQZTelePrompter>& from, LONG index) {
  Reached r{};
  qz::ComPtr<IQZTelePrompter> found;
  r.hr = GroupOf(from)->GetTelePrompter(index, IID_IQZTelePrompter, found.ReleaseAndGetVoidAddress());
  r.table = found;
  if (FAILED(r.hr)) r.code = TakeThreadItem().code;
  return r;
}

TEST(TelePrompterGroup, MembersReachTheTablesThatJoinedAfterThem) {
  qz::ComPtr<IQZTelePrompter> a = NewTable(), b = NewTable(), c = NewTable();
  // Joining order sets the numbering: index 0 is the asking table, 1 the one that joined next, and
  // so on.
  for (IQZTelePrompter* t : {a.Get(), b.Get(), c.Get()}) ASSERT_EQ(S_OK, GroupOf(t)->AddToGroup(5));
  IQZTelePrompter* bRaw = b.Get();
  b = nullptr;  // the group keeps the member alive

  struct Case {
    const char* what;
    qz::ComPtr<IQZTelePrompter> from;
    LONG index;
    IQZTelePrompter* expected;  // null: refused with "Validate index."
  };
  const Case cases[] = {
      {"A itself", a, 0, a.Get()}, {"A to B", a, 1, bRaw}, {"A to C", a, 2, c.Get()},
      {"past the end", a, 3, nullptr}, {"no wrap-around from C", c, 1, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Reached r = Reach(k.from, k.index);
    if (k.expected) {
      ASSERT_EQ(S_OK, r.hr);
      EXPECT_TRUE(qz::IsSameObject(r.table.Get(), k.expected));
    } else {
      EXPECT_EQ(E_FAIL, r.hr);
      EXPECT_EQ(0xC000108Cu, r.code);
      EXPECT_FALSE(r.table);
    }
  }

  // The limit counts the asking table: with 2, indexes 0 and 1 stay within it and 2 is refused.
  // Setting -1 lifts it again.
  ASSERT_EQ(S_OK, GroupOf(a)->SetMaxElements(2));
  EXPECT_EQ(0xC000108Cu, Reach(a, 2).code) << "the limit refuses C although it exists";
  EXPECT_EQ(S_OK, Reach(a, 1).hr);
  ASSERT_EQ(S_OK, GroupOf(a)->SetMaxElements(-1));
  EXPECT_TRUE(qz::IsSameObject(Reach(a, 2).table.Get(), c.Get()));

  // A member that leaves is passed over by the others.
  ASSERT_EQ(S_OK, Reach(a, 1).table->Destroy());
  EXPECT_TRUE(qz::IsSameObject(Reach(a, 1).table.Get(), c.Get()));
  // Members still in a group are kept alive by it, so each one has to be destroyed or it would
  // outlast the test in group 5.
  for (IQZTelePrompter* t : {a.Get(), c.Get()}) t->Destroy();
}

TEST(TelePrompterGroup, MembershipIsCheckedOnJoiningAndReaching) {
  qz::ComPtr<IQZTelePrompter> table = NewTable();
  EXPECT_EQ(0xC000108Au, Reach(table, 0).code) << "in no group";

  ASSERT_EQ(S_OK, GroupOf(table)->AddToGroup(1));
  // Joining the same group again is refused just like joining another: a table is in one group at
  // a time.
  for (LONG group : {1, 2}) {
    EXPECT_EQ(E_FAIL, GroupOf(table)->AddToGroup(group));
    qz::testing::ItemRecord item = TakeThreadItem();
    EXPECT_EQ(0xC000108Bu, item.code);
    EXPECT_EQ(u"Validate group membership.", item.contexts.at(0).description);
  }
  ASSERT_EQ(S_OK, table->Destroy());
  EXPECT_EQ(S_OK, GroupOf(table)->AddToGroup(2)) << "a destroyed table may join again";

  // The table is in group 2 by now, so E_INVALIDARG shows that the number is checked before the
  // membership.
  EXPECT_EQ(E_INVALIDARG, GroupOf(table)->AddToGroup(-1));
  EXPECT_EQ(u"lGroup", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_INVALIDARG, Reach(table, -1).hr);
  qz::ComPtr<IUnknown> unknown;
  // Index 0 finds the table itself; what is missing is the wanted interface, so this fails in the
  // last step.
  EXPECT_EQ(E_NOINTERFACE, GroupOf(table)->GetTelePrompter(0, IID_IQZField, unknown.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"Return requested interface.", TakeThreadItem().contexts.at(0).description);
  table->Destroy();
}

// ---- the class --------------------------------------------------------------------------------------------------

TEST(TelePrompterClass, RegistrationAndInterfaces) {
  // CLSIDFromProgID reads the registry, so the server has to register first; without it the
  // lookups below have nothing to rely on.
  ASSERT_EQ(S_OK, DllRegisterServer());
  struct Case {
    const char16_t* progid;
    CLSID clsid;
  };
  for (const Case& c : {Case{u"QZCommon.QZTelePrompter", CLSID_QZTelePrompter}, Case{u"QZCommon.QZField", CLSID_QZField},
                        Case{u"QZCommon.QZFieldMap", CLSID_QZFieldMap}}) {
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(c.progid, &clsid));
    EXPECT_EQ(c.clsid, clsid);
  }

  qz::ComPtr<IQZTelePrompter> table = NewTable();
  EXPECT_TRUE(table.As<IMarshal>());
  qz::ComPtr<ISupportErrorInfo> support = table.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZTelePrompter));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZTelePrompterGroup));
  // S_OK tells COM callers that the class sets error info for calls on that interface; for one it
  // does not list, the answer is S_FALSE.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
}

}  // namespace
