// The blob mover's field values and the update it derives from a query: the rules as tables.
#include "blobmover.h"
#include "godbc.h"
#include "gvalue.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qz::quillon {
namespace {

TEST(GValue, TextAndLiteralForms) {
  GValue null_text("x");
  null_text.SetNull(true);
  GValue real;
  real.SetReal(2.5);
  GValue yes;
  yes.SetBoolean(true);
  GValue wide;
  wide.SetWideText(u"caf\u00e9");
  GValue binary;
  binary.MakeBinary();
  GValue quoted("it's");
  GValue doubled("it''s");
  struct Row {
    const GValue& value;
    const char* text;
    const char* literal;
  } rows[] = {
      {GValue(int32_t{-7}), "-7", "-7"},
      {real, "2.500000", "2.500000"},
      {yes, "1", "1"},
      {quoted, "it's", "'it''s'"},
      // Every quote is doubled, so the server receives exactly the text (a pair is not taken as one quote).
      {doubled, "it''s", "'it''''s'"},
      {wide, "caf\xc3\xa9", "'caf\xc3\xa9'"},
      {binary, "<binary>", ""},
      {null_text, "", "NULL"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.text, r.value.Text());
    EXPECT_EQ(r.literal, r.value.SqlLiteral());
  }
}

TEST(GValue, AssignmentsKeepTheKind) {
  GValue none;
  none = int32_t{42};
  EXPECT_EQ(GValue::Kind::kInteger, none.kind());
  GValue text("a");
  text = int32_t{-1};
  EXPECT_EQ("4294967295", text.Text());  // a text receives the number unsigned
  GValue flag;
  flag.SetBoolean(false);
  flag = int32_t{5};
  EXPECT_EQ("1", flag.Text());
  GValue named;
  named = true;
  EXPECT_EQ("true", named.Text());
  GValue number;
  number.SetInteger(0);
  number = std::string_view("12");
  EXPECT_EQ(12, number.Integer());
  GValue null_number(int32_t{9});
  null_number.SetNull(true);
  EXPECT_EQ(0, null_number.Integer());
}

TEST(GValue, DatesShowInLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  GValue date;
  date.SetDate(0);
  EXPECT_EQ("01-Jan-1970 00:00:00", date.Text());
  EXPECT_EQ("'01-Jan-1970 00:00:00'", date.SqlLiteral());
}

TEST(GODBC, ConnectionValuesAreBraced) {
  EXPECT_EQ("PostgreSQL Unicode", GODBC::Braced("PostgreSQL Unicode"));
  EXPECT_EQ("{ padded }", GODBC::Braced(" padded "));
  EXPECT_EQ("{a;b=c}", GODBC::Braced("a;b=c"));
  EXPECT_EQ("{x}};PWD=y}", GODBC::Braced("x};PWD=y"));
  EXPECT_EQ("", GODBC::Braced(""));
}

TEST(GODBC, FieldOutsideTheColumnsIsTheEmptySpare) {
  GODBC db;
  EXPECT_FALSE(db.Fetch());
  EXPECT_EQ("", db[3].Text());
  EXPECT_FALSE(db.GetImageBlock(0));
  EXPECT_EQ(GODBC::kBlockError, db.Status());
  EXPECT_EQ(0, db.Execute("select 1"));  // not connected
}

TEST(BlobMover, UpdateDerivedFromTheQuery) {
  struct Row {
    const char* query;
    int fold;
    const char* update;  // empty: refused
  } rows[] = {
      {"select dir, name, img from images where id = 1", 0, "update \"images\" set \"img\" = ? where id = 1"},
      // The query is used as given; an unquoted name is folded as the data source folds it.
      {"SELECT dir, name, img FROM Images WHERE name = 'A.BIN'", SQL_IC_LOWER,
       "update \"images\" set \"img\" = ? WHERE name = 'A.BIN'"},
      {"select * from \"Odd \"\"Name\"\"\" where id=2", SQL_IC_LOWER,
       "update \"Odd \"\"Name\"\"\" set \"img\" = ? where id=2"},
      // The first from and the first where after it.
      {"select dir, name, img from images where name in (select name from other where x = 1)", 0,
       "update \"images\" set \"img\" = ? where name in (select name from other where x = 1)"},
      {"select fromage, name, img from images where id = 3", 0, "update \"images\" set \"img\" = ? where id = 3"},
      {"select dir, name, img from images", 0, ""},                       // no condition: every row
      {"select dir, name, img from images where ", 0, ""},                // an empty condition
      {"select dir, name, img from images i where i.id = 1", 0, ""},      // not one identifier
      {"select dir, name, img from a, b where a.id = b.id", 0, ""},
      {"select dir, name, img from images; drop table x; where 1=1", 0, ""},
      {"select 'x', 'y', img", 0, ""},                                     // no table
  };
  for (const Row& r : rows) EXPECT_EQ(r.update, UpdateStatementFor(r.query, "img", "\"", r.fold)) << r.query;
}

}  // namespace
}  // namespace qz::quillon
