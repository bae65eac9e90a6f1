// The embedded SQLite provider against real database files: procedures with parameters of every kind,
// several result sets, NULLs and dates, the exec text form, transactions, concurrent writers in two
// processes, locked databases and time-outs, and bad input.
#include "ado/providers.h"
#include "base/utf.h"
#include "testing/sqlitefixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

namespace qz::ado {
namespace {

using testing::CreateTestDatabase;
using V = DbValue;

ProcArg Arg(std::u16string name, ParameterDirectionEnum direction, DbValue v) {
  ProcArg a;
  a.name = std::move(name);
  a.direction = direction;
  a.value = std::move(v);
  return a;
}
ProcArg In(std::u16string name, DbValue v) { return Arg(std::move(name), adParamInput, std::move(v)); }
ProcArg Out(std::u16string name) { return Arg(std::move(name), adParamOutput, V::Null()); }
ProcArg Ret() { return Arg(u"RETURN_VALUE", adParamReturnValue, V::Null()); }

int64_t ItemCount(Session& s) { return s.ExecuteText(u"SELECT count(*) FROM item").sets[0].rows[0][0].AsInteger(); }

// Runs the call and returns the failure it reports.
template <class F>
DbError Failure(F&& f) {
  try {
    f();
  } catch (const DbError& e) {
    return e;
  }
  ADD_FAILURE() << "no failure";
  return DbError(S_OK, u"");
}

class SqliteProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = CreateTestDatabase();
    db_ = OpenSqliteSession(file_, 5);
  }
  std::string file_;
  std::unique_ptr<Session> db_;
};

TEST_F(SqliteProvider, ProcedureTakesEveryParameterKindAndGivesOutputs) {
  const DATE at = *ParseDateText(u"2024-02-29 13:45:10.250");
  std::vector<ProcArg> args = {Ret(),
                               In(u"@n", V::Integer(42)),
                               In(u"@label", V::Text(u"it's \u00e9t\u00e9")),
                               In(u"@guid", V::Text(u"{DABAC065-1998-11D1-B9E5-00805FCD9693}")),
                               In(u"@data", V::Blob({0, 1, 2, 0xFF})),
                               In(u"@at", V::Date(at)),
                               Out(u"@id")};
  auto r = db_->CallProcedure(u"usp_item_add", args);
  EXPECT_TRUE(r.sets.empty());
  EXPECT_EQ(r.recordsAffected, 1);
  EXPECT_EQ(args[0].value.AsInteger(), 0);
  EXPECT_EQ(args[6].value.AsInteger(), 1);

  args[1].value = V::Integer(-1);
  db_->CallProcedure(u"usp_item_add", args);
  EXPECT_EQ(args[0].value.AsInteger(), 1);  // the procedure's return value
  EXPECT_EQ(args[6].value.AsInteger(), 2);

  std::vector<ProcArg> listArgs = {In(u"@min", V::Integer(-10))};
  auto list = db_->CallProcedure(u"USP_ITEM_LIST", listArgs);
  ASSERT_EQ(list.sets.size(), 2u);
  const ResultSet& items = list.sets[0];
  ASSERT_EQ(items.columns.size(), 6u);
  EXPECT_EQ(items.columns[2].name, u"label");
  EXPECT_EQ(items.columns[1].type, adInteger);
  EXPECT_EQ(items.columns[2].type, adVarWChar);
  EXPECT_EQ(items.columns[2].definedSize, 40);
  EXPECT_EQ(items.columns[3].type, adGUID);
  EXPECT_EQ(items.columns[4].type, adVarBinary);
  EXPECT_EQ(items.columns[5].type, adDBTimeStamp);
  ASSERT_EQ(items.rows.size(), 2u);
  const auto& row = items.rows[0];
  EXPECT_EQ(row[1].AsInteger(), 42);
  EXPECT_EQ(row[2].AsText(), u"it's \u00e9t\u00e9");
  EXPECT_EQ(row[3].AsText(), u"{DABAC065-1998-11D1-B9E5-00805FCD9693}");
  EXPECT_EQ(row[4].AsBlob(), (std::vector<uint8_t>{0, 1, 2, 0xFF}));
  ASSERT_EQ(row[5].kind(), DbValue::Kind::Date);
  EXPECT_EQ(DateToIsoText(row[5].AsDate()), u"2024-02-29 13:45:10.250");
  EXPECT_EQ(list.sets[1].rows[0][0].AsInteger(), 2);
}

// A session keeps the procedures it ran; another connection that replaces one, or only changes data, between
// two calls must be seen by the second call, whatever the procedure's shape: one statement that reads (run
// without a transaction of its own), one that writes, several that read, and inside the caller's transaction.
TEST_F(SqliteProvider, ProcedureReplacedByAnotherConnectionRunsInItsNewForm) {
  struct Case {
    const char16_t* procedure;
    std::vector<ProcArg> args;
    const char* replacement;  // the new body
    bool inTransaction;
  };
  const Case cases[] = {
      {u"usp_item_count", {}, "SELECT 'new' AS a, count(*) AS n FROM item;", false},
      {u"usp_echo", {In(u"@a", V::Integer(1))}, "SELECT 'new' AS a, count(*) AS n FROM item;", false},
      {u"usp_echo", {In(u"@a", V::Integer(1))}, "SELECT 'new' AS a, count(*) AS n FROM item;", true},
      {u"usp_writer_log", {In(u"@writer", V::Integer(1)), In(u"@seq", V::Integer(1))},
       "INSERT INTO item (n) VALUES (@seq); SELECT 'new' AS a, count(*) AS n FROM item;", false},
      {u"usp_item_list", {In(u"@min", V::Integer(0))}, "SELECT 'new' AS a, count(*) AS n FROM item; SELECT 2 AS b;",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.procedure) + (c.inTransaction ? " in a transaction" : ""));
    file_ = CreateTestDatabase();
    db_ = OpenSqliteSession(file_, 5);
    auto other = OpenSqliteSession(file_, 5);
    other->ExecuteText(
        u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_item_count', '', 'SELECT count(*) AS n FROM item;')");
    int64_t seq = 0;
    auto call = [&] {
      std::vector<ProcArg> args = c.args;
      for (ProcArg& a : args) {
        if (a.name == u"@seq") a.value = V::Integer(++seq);
      }
      if (c.inTransaction) db_->BeginTransaction();
      ExecResult r = db_->CallProcedure(c.procedure, args);
      if (c.inTransaction) db_->CommitTransaction();
      return r;
    };
    call();
    call();  // now cached, every statement prepared
    // Only data changes: the cached form runs on the new data.
    other->ExecuteText(u"INSERT INTO item (n) VALUES (5)");
    call();
    std::u16string body;
    for (char ch : std::string_view(c.replacement)) body += ch == '\'' ? u"''" : std::u16string(1, char16_t(ch));
    other->ExecuteText(u"UPDATE qz_procedures SET body = '" + body + u"' WHERE name = '" + std::u16string(c.procedure) +
                       u"'");
    ExecResult r = call();
    ASSERT_FALSE(r.sets.empty());
    ASSERT_EQ(r.sets[0].rows.size(), 1u);
    EXPECT_EQ(r.sets[0].rows[0][0].AsText(), u"new");
    const int64_t items = ItemCount(*other);
    EXPECT_EQ(r.sets[0].rows[0][1].AsInteger(), items);
    // And again, once the new form is the cached one.
    r = call();
    ASSERT_FALSE(r.sets.empty());
    EXPECT_EQ(r.sets[0].rows[0][0].AsText(), u"new");
  }
}

// A session keeps what a procedure's statement returns (its columns' names and types) between calls; a table
// that another connection makes anew under it, with other columns or more of them, gives the new columns at
// once, also to a statement that assigns variables.
TEST_F(SqliteProvider, ProcedureColumnsFollowATableMadeAnew) {
  struct Case {
    const char16_t* remake;
    std::vector<std::u16string> names;
    std::vector<DataTypeEnum> types;
    const char16_t* label;  // what the assigning procedure gives back
  };
  const Case cases[] = {
      {u"DROP TABLE shape; CREATE TABLE shape (label VARCHAR(12), at DATETIME);"
       u"INSERT INTO shape VALUES ('second', '2024-01-02 03:04:05.000')",
       {u"label", u"at"}, {adVarWChar, adDBTimeStamp}, u"second"},
      {u"ALTER TABLE shape ADD COLUMN at DATETIME", {u"n", u"label", u"at"}, {adInteger, adVarWChar, adDBTimeStamp},
       u"first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.remake));
    file_ = CreateTestDatabase();
    db_ = OpenSqliteSession(file_, 5);
    auto other = OpenSqliteSession(file_, 5);
    other->ExecuteText(u"CREATE TABLE shape (n INT, label VARCHAR(12)); INSERT INTO shape VALUES (1, 'first')");
    other->ExecuteText(
        u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_shape', '', 'SELECT * FROM shape;'),"
        u"('usp_shape_label', '@label varchar(12) OUTPUT', 'SELECT label AS \"@label\" FROM shape;')");
    std::vector<ProcArg> none;
    std::vector<ProcArg> label = {Out(u"@label")};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(db_->CallProcedure(u"usp_shape", none).sets.at(0).columns.size(), 2u);
      db_->CallProcedure(u"usp_shape_label", label);
      EXPECT_EQ(label[0].value.AsText(), u"first");
    }
    other->ExecuteText(c.remake);
    const ResultSet rs = db_->CallProcedure(u"usp_shape", none).sets.at(0);
    ASSERT_EQ(rs.columns.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(rs.columns[i].name, c.names[i]);
      EXPECT_EQ(rs.columns[i].type, c.types[i]);
    }
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0].back().kind(), c.types.back() == adDBTimeStamp && c.label == std::u16string_view(u"second")
                                             ? DbValue::Kind::Date
                                             : DbValue::Kind::Null);
    db_->CallProcedure(u"usp_shape_label", label);
    EXPECT_EQ(label[0].value.AsText(), c.label);
  }
}

// Text of every plane goes in as a parameter and comes back as it was; a lone surrogate, which no UTF-8 text
// can hold, is stored as U+FFFD and leaves the characters after it whole.
TEST_F(SqliteProvider, TextOfEveryPlaneRoundTrips) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"plain ascii", u"plain ascii"},
      {u"ascii then é€ 😀 and more", u"ascii then é€ 😀 and more"},
      {u"日本", u"日本"},
      {std::u16string(u"nul\0inside", 10), std::u16string(u"nul\0inside", 10)},
      {std::u16string(u"lone ") + char16_t(0xD800) + u"x", u"lone �x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.out));
    std::vector<ProcArg> args = {In(u"@a", V::Text(c.in))};
    const ExecResult r = db_->CallProcedure(u"usp_echo", args);
    EXPECT_EQ(r.sets.at(0).rows.at(0).at(0).AsText(), c.out);
    EXPECT_EQ(r.sets[0].rows[0][1].AsText(), u"text");
  }
}

// The same connection changing a procedure it ran before: inside its own transaction (where the file's data
// version stays as it was until the commit) or outside one, by a text command or by a procedure that does
// it (called again, so that its statements are the cached ones), the next call runs the new form, and a
// deleted procedure is no longer found.
TEST_F(SqliteProvider, ProcedureChangedByTheSameConnectionRunsInItsNewForm) {
  struct Case {
    const char* name;
    bool inTransaction;
    bool byProcedure;  // else by a text command
    bool deleted;      // else the body is replaced
  };
  const Case cases[] = {
      {"text update in a transaction", true, false, false},  {"text delete in a transaction", true, false, true},
      {"procedure in a transaction", true, true, false},     {"procedure delete in a transaction", true, true, true},
      {"procedure outside a transaction", false, true, false}, {"text update outside a transaction", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = CreateTestDatabase();
    db_ = OpenSqliteSession(file_, 5);
    db_->ExecuteText(
        u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_version', '', 'SELECT 0 AS v;'),"
        u" ('usp_set_version', '@v int', 'UPDATE qz_procedures SET body = ''SELECT '' || @v || '' AS v;'' "
        u"WHERE name = ''usp_version'';'),"
        u" ('usp_drop_version', '', 'DELETE FROM qz_procedures WHERE name = ''usp_version'';')");
    auto version = [&] {
      std::vector<ProcArg> none;
      return db_->CallProcedure(u"usp_version", none).sets.at(0).rows.at(0).at(0).AsInteger();
    };
    auto change = [&](int64_t v) {
      if (c.byProcedure) {
        std::vector<ProcArg> args = {In(u"@v", V::Integer(v))};
        std::vector<ProcArg> none;
        c.deleted ? db_->CallProcedure(u"usp_drop_version", none) : db_->CallProcedure(u"usp_set_version", args);
      } else {
        db_->ExecuteText(c.deleted ? u"DELETE FROM qz_procedures WHERE name = 'usp_version'"
                                   : u"UPDATE qz_procedures SET body = 'SELECT " + ToUtf16(std::to_string(v)) +
                                         u" AS v;' WHERE name = 'usp_version'");
      }
    };
    if (c.inTransaction) db_->BeginTransaction();
    EXPECT_EQ(version(), 0);
    EXPECT_EQ(version(), 0);  // cached and verified
    change(1);
    if (c.deleted) {
      DbError e = Failure([&] { version(); });
      EXPECT_NE(e.description().find(u"Could not find stored procedure"), std::u16string::npos);
    } else {
      EXPECT_EQ(version(), 1);
      EXPECT_EQ(version(), 1);
      change(2);  // a changing procedure runs from its cached statements now
      EXPECT_EQ(version(), 2);
    }
    if (c.inTransaction) db_->CommitTransaction();
  }
}

// One procedure called again and again, under each spelling of its name and with other arguments each time:
// every call binds its own values (none left over from the call before, a long text or a default included)
// and hands back its own outputs.
TEST_F(SqliteProvider, RepeatedCallsBindEachCallsOwnValues) {
  db_->ExecuteText(
      u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_item_echo',"
      u" '@a sql_variant, @b sql_variant = NULL, @io int = 5 OUTPUT',"
      u" 'SELECT @a AS a, @b AS b, length(@b) AS b_len, (SELECT count(*) FROM item) AS items;')");
  const std::u16string longText(5000, u'x');
  struct Case {
    const char16_t* name;
    DbValue a;
    std::optional<DbValue> b;   // nullopt: not passed (the default NULL)
    std::optional<int64_t> io;  // passed as an input-output argument
  };
  const Case cases[] = {
      {u"usp_item_echo", V::Integer(7), V::Text(longText), 3},
      {u"[usp_item_echo]", V::Text(u"\u00e9t\u00e9"), std::nullopt, std::nullopt},
      {u"dbo.usp_item_echo", V::Real(1.5), V::Text(u"short"), -4},
      {u"USP_ITEM_ECHO", V::Null(), V::Blob({1, 2}), std::nullopt},
      {u"usp_item_echo", V::Text(longText), std::nullopt, 0},
      {u"dbo.[usp_item_echo]", V::Integer(-1), V::Integer(2), 9},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(ToUtf8(c.name));
      std::vector<ProcArg> args = {In(u"@a", c.a)};
      if (c.b) args.push_back(In(u"@b", *c.b));
      if (c.io) args.push_back(Arg(u"@io", adParamInputOutput, V::Integer(*c.io)));
      const ExecResult r = db_->CallProcedure(c.name, args);
      const auto& row = r.sets.at(0).rows.at(0);
      EXPECT_EQ(row.at(0), c.a);
      EXPECT_EQ(row.at(1), c.b ? *c.b : V::Null());
      if (c.b && c.b->kind() == DbValue::Kind::Text) {
        EXPECT_EQ(row.at(2).AsInteger(), static_cast<int64_t>(c.b->AsText().size()));
      }
      EXPECT_EQ(row.at(3).AsInteger(), round);
      if (c.io) {
        EXPECT_EQ(args.back().value, V::Integer(*c.io));  // given back as it came
      }
    }
    // A name that is none fails each time, and the procedure runs again after it.
    std::vector<ProcArg> none;
    DbError e = Failure([&] { db_->CallProcedure(u"usp item echo", none); });
    EXPECT_NE(e.description().find(u"Could not find stored procedure"), std::u16string::npos);
    db_->ExecuteText(u"exec usp_item_add 1");
  }
}

TEST_F(SqliteProvider, SeveralResultSetsKeepNullsAndEmptySets) {
  db_->ExecuteText(u"exec usp_item_add 1");  // every optional column NULL
  auto r = db_->ExecuteText(u"exec usp_item_list");
  ASSERT_EQ(r.sets.size(), 2u);
  ASSERT_EQ(r.sets[0].rows.size(), 1u);
  for (size_t c = 2; c < 6; ++c) EXPECT_TRUE(r.sets[0].rows[0][c].IsNull()) << c;

  auto empty = db_->ExecuteText(u"exec usp_item_list 100");
  ASSERT_EQ(empty.sets.size(), 2u);
  EXPECT_TRUE(empty.sets[0].rows.empty());  // an empty result still is a result, with its columns
  EXPECT_EQ(empty.sets[0].columns.size(), 6u);
  EXPECT_EQ(empty.sets[1].rows[0][0].AsInteger(), 1);

  auto text = db_->ExecuteText(u"SELECT 1 AS a; INSERT INTO item (n) VALUES (5), (6); SELECT 'x' AS b, NULL AS c");
  ASSERT_EQ(text.sets.size(), 2u);
  EXPECT_EQ(text.sets[1].columns[1].name, u"c");
  EXPECT_TRUE(text.sets[1].rows[0][1].IsNull());
  EXPECT_EQ(text.recordsAffected, 2);
}

TEST_F(SqliteProvider, ExecTextBindsValuesAndNeverRunsThem) {
  struct Case {
    std::u16string text;
    DbValue a;
    const char16_t* type;
  };
  const Case cases[] = {
      {u"exec usp_echo 'it''s'", V::Text(u"it's"), u"text"},
      {u"exec usp_echo N'\u65e5\u672c'", V::Text(u"\u65e5\u672c"), u"text"},
      {u"exec usp_echo -12", V::Integer(-12), u"integer"},
      {u"exec usp_echo 2.5", V::Real(2.5), u"real"},
      {u"exec usp_echo NULL", V::Null(), u"null"},
      {u"exec usp_echo 0x00FF", V::Blob({0, 0xFF}), u"blob"},
      {u"exec usp_echo @a = 'named'", V::Text(u"named"), u"text"},
      {u"usp_echo N'no exec keyword'", V::Text(u"no exec keyword"), u"text"},
      {u"dbo.usp_echo 'x''); DROP TABLE item; --'", V::Text(u"x'); DROP TABLE item; --"), u"text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    auto r = db_->ExecuteText(c.text);
    ASSERT_EQ(r.sets.size(), 1u);
    EXPECT_TRUE(r.sets[0].rows[0][0] == c.a);
    EXPECT_EQ(r.sets[0].rows[0][1].AsText(), c.type);
    EXPECT_TRUE(r.sets[0].rows[0][2].IsNull());  // @b's default
  }

  const std::u16string attack = u"x'); DELETE FROM item; DROP TABLE item; --";
  db_->ExecuteText(u"exec usp_item_add 7, 'x''); DELETE FROM item; DROP TABLE item; --'");
  db_->ExecuteText(u"exec usp_item_add 8, 'y'");
  auto r = db_->ExecuteText(u"SELECT label FROM item ORDER BY id");
  ASSERT_EQ(r.sets[0].rows.size(), 2u);
  EXPECT_EQ(r.sets[0].rows[0][0].AsText(), attack);
}

// "IF (condition)" before a statement runs it only when the condition holds: one procedure gives result sets of
// different shapes, and a guarded write happens only when asked for.
TEST_F(SqliteProvider, GuardedStatementsRunOnlyWhenTheirConditionHolds) {
  db_->ExecuteText(
      u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_shape', '@kind int, @note varchar(10) = NULL', "
      u"'IF (@kind = 1) SELECT n, label FROM item ORDER BY n;\n"
      u" -- a comment between\n"
      u"if(@kind = 2 AND @note <> '')'') SELECT count(*) AS items;\n"
      u"IF (@kind = 3) INSERT INTO item (n, label) VALUES (30, @note);\n"
      u"IF (@note IS NULL) /* no note */ SELECT ''none'' AS note;')");
  db_->ExecuteText(u"exec usp_item_add 5, 'five'");
  struct Case {
    std::u16string text;
    std::vector<std::u16string> firstColumns;  // of each result set
    int64_t itemsAfter;
  };
  const Case cases[] = {
      {u"usp_shape 1", {u"n", u"note"}, 1},
      {u"usp_shape 2, 'x'", {u"items"}, 1},
      {u"usp_shape 2, ')'", {}, 1},  // the quoted ')' in the condition is text
      {u"usp_shape 3, 'y'", {}, 2},
      {u"usp_shape 4", {u"note"}, 2},
      {u"usp_shape NULL", {u"note"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    auto r = db_->ExecuteText(c.text);
    ASSERT_EQ(r.sets.size(), c.firstColumns.size());
    for (size_t i = 0; i < r.sets.size(); ++i) EXPECT_EQ(r.sets[i].columns[0].name, c.firstColumns[i]);
    EXPECT_EQ(ItemCount(*db_), c.itemsAfter);
  }

  db_->ExecuteText(u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_bad_if', '', 'IF 1 = 1 SELECT 1')");
  try {
    db_->ExecuteText(u"usp_bad_if");
    ADD_FAILURE() << "accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.hr(), DB_E_ERRORSINCOMMAND);
  }
}

TEST_F(SqliteProvider, LocalVariablesFeedLaterStatements) {
  db_->ExecuteText(u"exec usp_item_add 1; ");
  db_->ExecuteText(u"exec usp_item_add 2");
  std::vector<ProcArg> args = {Ret(), Out(u"@total"), Out(u"@double_total")};
  db_->CallProcedure(u"dbo.usp_counts", args);
  EXPECT_EQ(args[0].value.AsInteger(), 7);
  EXPECT_EQ(args[1].value.AsInteger(), 2);
  EXPECT_EQ(args[2].value.AsInteger(), 4);
}

TEST_F(SqliteProvider, TransactionsCommitAndRollBack) {
  auto other = OpenSqliteSession(file_, 5);
  db_->BeginTransaction();
  EXPECT_TRUE(db_->InTransaction());
  db_->ExecuteText(u"exec usp_item_add 1");
  db_->ExecuteText(u"exec usp_item_add 2");
  EXPECT_EQ(ItemCount(*db_), 2);
  EXPECT_EQ(ItemCount(*other), 0);  // not visible before the commit
  db_->RollbackTransaction();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(ItemCount(*db_), 0);

  db_->BeginTransaction();
  db_->ExecuteText(u"exec usp_item_add 3");
  // A procedure that fails inside the transaction undoes only its own work.
  EXPECT_EQ(Failure([&] { db_->ExecuteText(u"exec usp_two_steps 4"); }).hr(), DB_E_INTEGRITYVIOLATION);
  EXPECT_TRUE(db_->InTransaction());
  db_->CommitTransaction();
  auto r = other->ExecuteText(u"SELECT n FROM item");
  ASSERT_EQ(r.sets[0].rows.size(), 1u);
  EXPECT_EQ(r.sets[0].rows[0][0].AsInteger(), 3);

  EXPECT_EQ(Failure([&] { db_->CommitTransaction(); }).hr(), AdoHResult(adErrInvalidTransaction));
  db_->BeginTransaction();
  EXPECT_EQ(Failure([&] { db_->BeginTransaction(); }).hr(), DB_E_NOTSUPPORTED);
  db_->RollbackTransaction();
}

TEST_F(SqliteProvider, FailedProcedureLeavesNothingHalfWritten) {
  DbError e = Failure([&] { db_->ExecuteText(u"exec usp_two_steps 5"); });
  EXPECT_EQ(e.hr(), DB_E_INTEGRITYVIOLATION);
  EXPECT_EQ(e.sqlState(), u"23000");
  EXPECT_EQ(e.source(), kSqliteSource);
  EXPECT_EQ(ItemCount(*db_), 0);
}

TEST_F(SqliteProvider, BadCallsAreClearErrors) {
  struct Case {
    std::u16string text;
    std::u16string mentions;
  };
  const Case cases[] = {
      {u"exec usp_nothing 1", u"Could not find stored procedure 'usp_nothing'"},
      {u"exec usp_item_list 1, 2", u"too many arguments"},
      {u"exec usp_item_add", u"expects parameter '@n'"},
      {u"exec usp_item_add @n = 1, @colour = 'red'", u"@colour is not a parameter for procedure usp_item_add"},
      {u"exec usp_item_add @n = 1, @n = 2", u"too many arguments"},
      {u"SELECT * FROM no_table", u"no such table"},
      {u"SELECT @x", u"Must declare the scalar variable \"@x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    DbError e = Failure([&] { db_->ExecuteText(c.text); });
    EXPECT_EQ(e.hr(), DB_E_ERRORSINCOMMAND);
    EXPECT_NE(e.description().find(c.mentions), std::u16string::npos) << e.what();
    EXPECT_EQ(e.source(), kSqliteSource);
  }
  std::vector<ProcArg> args = {In(u"@n", V::Integer(1)), Out(u"@label")};
  DbError e = Failure([&] { db_->CallProcedure(u"usp_item_add", args); });
  EXPECT_NE(e.description().find(u"not declared as an OUTPUT parameter"), std::u16string::npos);
  EXPECT_EQ(ItemCount(*db_), 0);
}

TEST_F(SqliteProvider, ServerStatementsTheComponentsSend) {
  db_->ExecuteText(u"exec usp_item_add 1");
  EXPECT_TRUE(db_->ExecuteText(u"CHECKPOINT").sets.empty());
  for (std::u16string probe : {u"select count(*) from sitedb..sysfilegroups", u"SELECT COUNT(*) FROM ..sysfilegroups;"}) {
    auto r = db_->ExecuteText(probe);
    ASSERT_EQ(r.sets.size(), 1u);
    EXPECT_EQ(r.sets[0].columns[0].name, u"");
    EXPECT_GT(r.sets[0].rows[0][0].AsInteger(), 0);
  }
}

// qz_newsequentialid() makes GUIDs whose text sorts in the order they were made: its first twelve digits are
// the wall clock's milliseconds since 1970, and the order holds through many GUIDs in one millisecond (more
// than its counter holds) and through a wall clock set back.
TEST_F(SqliteProvider, SequentialIdsSortInTheOrderTheyWereMade) {
  // 2100-01-01 00:00:00 UTC, later than any identifier an earlier test made; then 2099 (set back) and 2101.
  constexpr uint64_t kTicksTo1970 = 116444736000000000ull;
  constexpr uint64_t kMs2100 = 4102444800000ull, kMs2099 = 4070908800000ull, kMs2101 = 4133980800000ull;
  auto at = [&](uint64_t ms) { return TicksToFileTime(kTicksTo1970 + ms * 10000); };
  VirtualClock clock(at(kMs2100));
  ScopedTimeSource use(clock);
  auto hexMs = [](const std::u16string& id) {
    return std::stoull(ToUtf8(id.substr(1, 8) + id.substr(10, 4)), nullptr, 16);
  };

  std::vector<std::u16string> ids;
  auto take = [&](int n) {
    auto r = db_->ExecuteText(u"WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                              ToUtf16(std::to_string(n)) + u") SELECT qz_newsequentialid() FROM k");
    for (const auto& row : r.sets.at(0).rows) ids.push_back(row.at(0).AsText());
  };
  take(5000);  // one millisecond of the virtual clock: past the 4096 its counter holds
  EXPECT_EQ(hexMs(ids.front()), kMs2100);
  EXPECT_EQ(hexMs(ids.back()), kMs2100 + 1);
  clock.SetWallTime(at(kMs2099));
  take(10);
  EXPECT_EQ(hexMs(ids.back()), kMs2100 + 1);  // runs on from the last one
  clock.SetWallTime(at(kMs2101));
  take(10);
  EXPECT_EQ(hexMs(ids.back()), kMs2101);

  for (size_t i = 0; i < ids.size(); ++i) {
    const std::u16string& id = ids[i];
    ASSERT_EQ(id.size(), 38u) << ToUtf8(id);
    EXPECT_EQ(id.front(), u'{');
    EXPECT_EQ(id.back(), u'}');
    EXPECT_EQ(id[15], u'7');  // the version digit
    EXPECT_NE(std::u16string_view(u"89AB").find(id[20]), std::u16string_view::npos) << ToUtf8(id);  // the variant
    for (size_t c : {9u, 14u, 19u, 24u}) {
      EXPECT_EQ(id[c], u'-');
    }
    if (i > 0) {
      ASSERT_LT(ids[i - 1], id) << i;
    }
  }
}

TEST(SqliteOpen, MissingAndDamagedFilesAreReported) {
  const std::string missing = qz::testing::SandboxDir() + "/none.db";
  DbError e = Failure([&] { OpenSqliteSession(missing, 1); });
  EXPECT_EQ(e.hr(), E_FAIL);
  EXPECT_NE(e.description().find(u"does not exist"), std::u16string::npos);
  EXPECT_FALSE(std::filesystem::exists(missing));  // opening never creates a database

  const std::string junk = qz::testing::SandboxDir() + "/junk.db";
  testing::WriteText(junk, std::string(8192, 'x'));
  e = Failure([&] { OpenSqliteSession(junk, 1); });
  EXPECT_EQ(e.hr(), E_FAIL);
  EXPECT_NE(e.description().find(u"damaged or is not a database"), std::u16string::npos) << e.what();

  // A real database whose pages were overwritten past the header.
  const std::string file = CreateTestDatabase("damaged.db");
  {
    auto s = OpenSqliteSession(file, 1);
    for (int i = 0; i < 200; ++i) s->ExecuteText(u"exec usp_item_add 1, 'padding padding padding padding'");
    s->ExecuteText(u"PRAGMA wal_checkpoint(TRUNCATE)");
  }
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    const std::string garbage(8192, '\x5A');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  e = Failure([&] {
    auto s = OpenSqliteSession(file, 1);
    s->ExecuteText(u"exec usp_item_list");
  });
  EXPECT_EQ(e.hr(), E_FAIL);
  EXPECT_NE(e.description().find(u"damaged"), std::u16string::npos) << e.what();
}

// Waits for a locked database run on the platform's clock: the test moves a virtual clock past the command
// time-out and the waiting command gives up then, not before and not never.
TEST_F(SqliteProvider, LockedDatabaseIsReportedAfterTheTimeout) {
  auto holder = OpenSqliteSession(file_, 5);
  holder->BeginTransaction();  // holds the write lock
  holder->ExecuteText(u"exec usp_item_add 1");

  VirtualClock clock;
  ScopedTimeSource use(clock);
  db_->SetCommandTimeout(30);
  std::atomic<bool> done{false};
  HRESULT hr = S_OK;
  std::u16string state;
  std::thread writer([&] {
    try {
      db_->ExecuteText(u"exec usp_item_add 2");
    } catch (const DbError& e) {
      hr = e.hr();
      state = e.sqlState();
    }
    done = true;
  });
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  clock.Advance(std::chrono::seconds(29));
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  EXPECT_FALSE(done);  // still waiting inside the time-out
  clock.Advance(std::chrono::seconds(2));
  writer.join();
  EXPECT_EQ(hr, DB_E_ABORTLIMITREACHED);
  EXPECT_EQ(state, u"HYT00");
  EXPECT_FALSE(db_->InTransaction());

  // Readers are not held up by the writer (write-ahead log); once the writer commits, writing works again.
  EXPECT_EQ(ItemCount(*db_), 0);
  holder->CommitTransaction();
  db_->ExecuteText(u"exec usp_item_add 2");
  EXPECT_EQ(ItemCount(*db_), 2);
}

TEST_F(SqliteProvider, LongStatementStopsAtTheCommandTimeout) {
  VirtualClock clock;
  ScopedTimeSource use(clock);
  db_->SetCommandTimeout(10);
  std::atomic<bool> done{false};
  DbError failure(S_OK, u"");
  std::thread query([&] {
    try {
      db_->ExecuteText(u"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    } catch (const DbError& e) {
      failure = e;
    }
    done = true;
  });
  while (!done) clock.Advance(std::chrono::seconds(1));  // the query never ends by itself
  query.join();
  EXPECT_EQ(failure.hr(), DB_E_ABORTLIMITREACHED);
  EXPECT_EQ(failure.description(), u"Query timeout expired.");
  EXPECT_EQ(ItemCount(*db_), 0);  // the session stays usable
}

TEST_F(SqliteProvider, ConcurrentWritersInTwoProcessesLoseNoRow) {
  constexpr int kWriters = 2;
  constexpr int kRows = 150;
  db_.reset();
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        auto s = OpenSqliteSession(file_, 30);
        s->SetCommandTimeout(30);
        for (int i = 0; i < kRows; ++i) {
          if (i % 3 == 0) {  // some rows in explicit transactions, some on their own
            s->BeginTransaction();
            s->ExecuteText(u"exec usp_writer_log " + ToUtf16(std::to_string(w)) + u", " + ToUtf16(std::to_string(i)));
            s->CommitTransaction();
          } else {
            std::vector<ProcArg> args = {In(u"@writer", V::Integer(w)), In(u"@seq", V::Integer(i))};
            s->CallProcedure(u"usp_writer_log", args);
          }
        }
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto s = OpenSqliteSession(file_, 5);
  auto r = s->ExecuteText(u"SELECT writer, seq FROM writer_log");
  std::set<std::pair<int64_t, int64_t>> seen;
  for (const auto& row : r.sets[0].rows) seen.insert({row[0].AsInteger(), row[1].AsInteger()});
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kRows));
  EXPECT_EQ(r.sets[0].rows.size(), static_cast<size_t>(kWriters * kRows));
}

}  // namespace
}  // namespace qz::ado
