// The T-SQL forms the layer reads itself: exec command texts, procedure definitions and parameter lists, and
// the date texts of the database.
#include "ado/dberror.h"
#include "ado/dbvalue.h"
#include "ado/execcall.h"
#include "ado/procedure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qz::ado {
namespace {

using V = DbValue;

// One row of a parsing table: a command text and the call that ParseExecCall must make of it. The
// tests for calls with and without the keyword both walk such rows, comparing name, argument count
// and then each argument in order.
struct ExecCase {
  std::u16string text;
  std::u16string procedure;
  // Expected arguments in call order. A positional argument has an empty name; a named one keeps
  // its @ sign, as in @b.
  std::vector<ExecArg> args;
};

TEST(ExecText, ParsesNameAndLiteralValues) {
  // The less obvious rows: brackets are dropped from names, and db..name yields the last part
  // alone while site.dbo.p stays whole. Whole numbers stay integers across the 64-bit range, so
  // 2147483648 is an integer, but 99999999999999999999 does not fit and becomes the real 1e20. The
  // bare prefix 0x is an empty blob, not an error.
  const std::vector<ExecCase> cases = {
      {u"exec usp_isproxy 12", u"usp_isproxy", {{u"", V::Integer(12)}}},
      {u"EXEC usp_get_filler_images 480, 640", u"usp_get_filler_images",
       {{u"", V::Integer(480)}, {u"", V::Integer(640)}}},
      {u"exec usp_read_screenplay '07/04/2005 18:00:00.000', '07/04/2005 18:10:00.000', 1",
       u"usp_read_screenplay",
       {{u"", V::Text(u"07/04/2005 18:00:00.000")}, {u"", V::Text(u"07/04/2005 18:10:00.000")}, {u"", V::Integer(1)}}},
      {u"  execute  dbo.[usp x]  ;  ", u"dbo.usp x", {}},
      {u"EXEC now_showing..usp_get_address_descriptions", u"usp_get_address_descriptions", {}},
      {u"exec site.dbo.p 1", u"site.dbo.p", {{u"", V::Integer(1)}}},
      {u"exec p 'it''s', N'wide ''q''', ''", u"p",
       {{u"", V::Text(u"it's")}, {u"", V::Text(u"wide 'q'")}, {u"", V::Text(u"")}}},
      {u"exec p -5, +7, 1.5, -2.25e2, .5, NULL, null", u"p",
       {{u"", V::Integer(-5)},
        {u"", V::Integer(7)},
        {u"", V::Real(1.5)},
        {u"", V::Real(-225)},
        {u"", V::Real(0.5)},
        {u"", V::Null()},
        {u"", V::Null()}}},
      {u"exec p 2147483648, -9223372036854775808, 99999999999999999999", u"p",
       {{u"", V::Integer(2147483648LL)}, {u"", V::Integer(INT64_MIN)}, {u"", V::Real(1e20)}}},
      {u"exec p 0x0aFF, 0x", u"p", {{u"", V::Blob({0x0A, 0xFF})}, {u"", V::Blob({})}}},
      {u"exec p 1, @b = 'x', @c=NULL", u"p", {{u"", V::Integer(1)}, {u"@b", V::Text(u"x")}, {u"@c", V::Null()}}},
      {u"exec p /* note */ 'a' -- trailing comment\n", u"p", {{u"", V::Text(u"a")}}},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output. Narrowing unit by unit loses nothing because the table
    // texts are all ASCII.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    auto call = ParseExecCall(c.text);
    // Fatal, because the lines below dereference the optional; a failure here also leaves the
    // later rows unchecked.
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->procedure, c.procedure);
    // The counts must match before the loop indexes call->args by the expected positions.
    ASSERT_EQ(call->args.size(), c.args.size());
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(call->args[i].name, c.args[i].name) << i;
      EXPECT_TRUE(call->args[i].value == c.args[i].value) << i;
    }
  }
}

// A doubled quote inside a literal stands for one quote and does not end it. So the literal runs
// past the semicolons and the dashes to the quote before the comma, and the 1 after it is still
// read as a second argument.
TEST(ExecText, SqlInsideAValueStaysText) {
  auto call = ParseExecCall(u"exec usp_log 'x''); DROP TABLE logitem; --', 1");
  ASSERT_TRUE(call.has_value());
  ASSERT_EQ(call->args.size(), 2u);
  EXPECT_EQ(call->args[0].value.AsText(), u"x'); DROP TABLE logitem; --");
  EXPECT_EQ(call->args[1].value.AsInteger(), 1);
}

// Without the keyword, a text that does not read as a call gives an empty result, so the caller
// can treat it as other SQL. Single words such as commit or Vacuum, and print 'x', have the shape
// of a bare call yet must be refused.
TEST(ExecText, OtherTextIsNotAnExecCall) {
  for (std::u16string text :
       {u"select * from t", u"executes * from t", u"", u"CHECKPOINT", u"commit", u"Vacuum", u"with x as (select 1) select 1",
        u"usp_x; delete from screenplay", u"usp_x 1 2", u"usp_x abc", u"usp_x 1, @v OUTPUT", u"update t set a = 1",
        u"usp_x 'unclosed", u"[unclosed 1", u"ABORT", u"DO 'begin end'", u"load 'x.so'", u"print 'x'"}) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    // An empty result, not an exception: usp_x 1 2 is merely no call here, whereas exec p 1 2
    // throws.
    EXPECT_FALSE(ParseExecCall(text).has_value());
    EXPECT_FALSE(IsExecText(text));
  }
  EXPECT_TRUE(IsExecText(u" Exec p"));
}

// The EXEC keyword left out, as the first statement of a T-SQL batch allows: the same call, values bound.
TEST(ExecText, BareProcedureNameIsACall) {
  // The keyword counts only as a whole word, so exec_thing is a procedure name. Brackets let a
  // reserved word such as select serve as a name, and the minus in -5 is a sign, not a
  // subtraction.
  const std::vector<ExecCase> cases = {
      {u"usp_nodes_to_memory 4711, 2", u"usp_nodes_to_memory", {{u"", V::Integer(4711)}, {u"", V::Integer(2)}}},
      {u"usp_nodes_to_memory -5, 1", u"usp_nodes_to_memory", {{u"", V::Integer(-5)}, {u"", V::Integer(1)}}},
      {u"usp_get_current_screenplay_act 7", u"usp_get_current_screenplay_act", {{u"", V::Integer(7)}}},
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 1", u"usp_scroll_schedule",
       {{u"", V::Text(u"03/05/2024 10:30")},
        {u"", V::Text(u"03/05/2024 12:00")},
        {u"", V::Text(u"1207")},
        {u"", V::Integer(1)}}},
      {u"usp_x 'a''; drop table t --';", u"usp_x", {{u"", V::Text(u"a'; drop table t --")}}},
      {u"usp_get_configuration", u"usp_get_configuration", {}},
      {u"exec_thing 1", u"exec_thing", {{u"", V::Integer(1)}}},
      {u"dbo.[select] @a = 2", u"dbo.select", {{u"@a", V::Integer(2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    auto call = ParseExecCall(c.text);
    ASSERT_TRUE(call.has_value());
    // IsExecText tells whether the keyword is present, not whether the text is a call: it is false
    // for these rows although ParseExecCall accepts them.
    EXPECT_FALSE(IsExecText(c.text));
    EXPECT_EQ(call->procedure, c.procedure);
    ASSERT_EQ(call->args.size(), c.args.size());
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(call->args[i].name, c.args[i].name) << i;
      EXPECT_TRUE(call->args[i].value == c.args[i].value) << i;
    }
  }
}

// Once the text starts with EXEC it is committed to being a call, so a mistake throws instead of
// giving an empty result. A closing semicolon is allowed, but nothing may follow it.
TEST(ExecText, MalformedCallsAreSyntaxErrors) {
  const std::u16string bad[] = {
      u"exec",                      // no procedure
      u"exec p 'unclosed",          // open quote
      u"exec p 1 2",                // missing comma
      u"exec p 1,",                 // missing value
      u"exec p abc",                // bare word as a value
      u"exec p 12abc",              // number run into a word
      u"exec p @a = 1, 2",          // positional after named
      u"exec p @v OUTPUT",          // a variable needs a batch
      u"exec p 1; select 1",        // a second statement
      u"exec p 0x123",              // odd hex digits
      u"exec p 1e",                 // exponent without digits
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    try {
      ParseExecCall(text);
      // Reached only if the parser did not throw; the failure is non-fatal, so the remaining texts
      // are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const DbError& e) {
      EXPECT_EQ(e.hr(), DB_E_ERRORSINCOMMAND);
      EXPECT_EQ(e.sqlState(), u"42000");
      EXPECT_FALSE(e.description().empty());
    }
  }
}

TEST(ProcedureText, ParsesDefinitionWithParameters) {
  auto def = ParseCreateProcedure(
      u"-- adds a thing\nCREATE PROCEDURE dbo.usp_add\n  @count int, @label varchar(64) = 'none',\n"
      u"  @price decimal(10, 2) = -1.5, @id uniqueidentifier OUTPUT, @blob varbinary(max) = NULL OUT\nAS\n"
      u"INSERT INTO t VALUES (@count);\nSELECT 1 AS \"@id\";\n");
  // The schema is dropped from a definition's name, whereas ParseExecCall keeps the dbo in dbo.usp
  // x.
  EXPECT_EQ(def.name, u"usp_add");
  // The body starts after AS and loses its final line break, but inner breaks and the quoted "@id"
  // stay untouched.
  EXPECT_EQ(def.body, u"INSERT INTO t VALUES (@count);\nSELECT 1 AS \"@id\";");
  ASSERT_EQ(def.params.size(), 5u);
  EXPECT_EQ(def.params[0].name, u"@count");
  EXPECT_FALSE(def.params[0].defaultValue);
  EXPECT_EQ(def.params[1].typeText, u"varchar(64)");
  EXPECT_TRUE(*def.params[1].defaultValue == V::Text(u"none"));
  // Type texts are stored without the blank after the comma, and that comma does not split the
  // parameter list.
  EXPECT_EQ(def.params[2].typeText, u"decimal(10,2)");
  EXPECT_TRUE(*def.params[2].defaultValue == V::Real(-1.5));
  EXPECT_TRUE(def.params[3].output);
  EXPECT_TRUE(def.params[4].output);
  // A default of NULL is a present value that is null, unlike @count, which has no default at all.
  EXPECT_TRUE(def.params[4].defaultValue->IsNull());
  // The stored list reads back the same.
  auto again = ParseParamList(def.paramsText);
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[4].name, u"@blob");

  // The short form PROC, lower case and a missing parameter list are all accepted.
  auto bare = ParseCreateProcedure(u"create proc p as select 1");
  EXPECT_TRUE(bare.params.empty());
  EXPECT_EQ(bare.body, u"select 1");
  EXPECT_EQ(ParseCreateProcedure(u"CREATE PROCEDURE p (@a int) AS SELECT @a").params.size(), 1u);
}

// Refused in turn: another statement, no AS, an empty body, two names differing only in case, a
// parameter without a type, and an equals sign without a value.
TEST(ProcedureText, RejectsBadDefinitions) {
  for (std::u16string text : {u"CREATE TABLE t (a int)", u"CREATE PROCEDURE p @a int", u"CREATE PROCEDURE p AS ",
                              u"CREATE PROCEDURE p @a int, @A int AS SELECT 1", u"CREATE PROCEDURE p @a AS SELECT 1",
                              u"CREATE PROCEDURE p @a int = AS SELECT 1"}) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_THROW(ParseCreateProcedure(text), DbError);
  }
}

TEST(DateText, ReadsTheDatabaseFormsAndWritesIso) {
  struct Case {
    std::u16string text;
    double date;
    std::u16string iso;
  };
  // Dates are days from 1899-12-30 with the time as a fraction, so 2.5 is noon on 1900-01-01.
  // Before that day the fraction still counts forward from midnight: -1.25 is one day back at
  // 06:00, not -0.75. Slashed dates put the month first.
  const Case cases[] = {
      {u"1899-12-30", 0.0, u"1899-12-30 00:00:00.000"},
      {u"1900-01-01 12:00", 2.5, u"1900-01-01 12:00:00.000"},
      {u"1899-12-29 06:00:00", -1.25, u"1899-12-29 06:00:00.000"},
      {u"07/04/2005 18:00:00.000", 38537.75, u"2005-07-04 18:00:00.000"},
      {u"2026-12-15T09:05:03.007", 46371.0 + (9 * 3600 + 5 * 60 + 3.007) / 86400.0, u"2026-12-15 09:05:03.007"},
      {u"2024-02-29 23:59:59.999", 45351.0 + 86399.999 / 86400.0, u"2024-02-29 23:59:59.999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    auto d = ParseDateText(c.text);
    ASSERT_TRUE(d.has_value());
    // The tolerance is about 0.09 milliseconds, so an error of a single millisecond fails.
    EXPECT_NEAR(*d, c.date, 1e-9);
    EXPECT_EQ(DateToIsoText(*d), c.iso);
  }
  // A 13 in the month place is refused rather than read as a day, and neither hour 24, one-digit
  // fields nor trailing words pass.
  for (std::u16string bad : {u"2023-02-29", u"2023-13-01", u"13/01/2023", u"2023-01-01 24:00", u"yesterday",
                             u"2023-1-1", u"2023-01-01 10:00 junk"})
    EXPECT_FALSE(ParseDateText(bad).has_value()) << std::string(bad.begin(), bad.end());
  // A time that rounds up to midnight moves to the next day.
  EXPECT_EQ(DateToIsoText(1.0 - 1e-10), u"1899-12-31 00:00:00.000");
}

}  // namespace
}  // namespace qz::ado
