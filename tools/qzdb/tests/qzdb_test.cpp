// The qzdb tool as operators and tests run it: creating and upgrading a site database from db/, command
// texts from the line, a script file or standard input, result sets as tab-separated text followed by a
// procedure's output parameters and return value, and the exit status, stream and message of every failure.
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Line {
  std::vector<std::string> args;
  std::string input;  // standard input
  int status;
  std::string out;  // standard output, whole
  std::string err;  // what standard error holds (nothing when empty)
};

void Check(const Line& c) {
  SCOPED_TRACE(::testing::PrintToString(c.args));
  auto r = qz::testing::RunProgramApart("qzdb", c.args, c.input);
  EXPECT_EQ(c.status, r.status) << r.err;
  EXPECT_EQ(c.out, r.out);
  if (c.err.empty()) {
    EXPECT_EQ("", r.err);
  } else {
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
}

std::string Sandbox(const std::string& name) { return qz::testing::SandboxDir() + "/" + name; }

TEST(Qzdb, CreatesOnceAndSaysWhenTheDatabaseIsUpToDate) {
  const std::string file = Sandbox("site.db");
  auto first = qz::testing::RunProgramApart("qzdb", {"create", file});
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_EQ(0u, first.out.find(file + ": created, schema version ")) << first.out;
  auto again = qz::testing::RunProgramApart("qzdb", {"create", file});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(0u, again.out.find(file + ": up to date, schema version ")) << again.out;
  EXPECT_EQ(std::string::npos, again.out.find("upgraded")) << again.out;
}

TEST(Qzdb, RunsCommandTextsAndPrintsResultSetsThenOutputs) {
  const std::string file = Sandbox("site.db");
  ASSERT_EQ(0, qz::testing::RunProgramApart("qzdb", {"create", file}).status);
  const std::string script = Sandbox("script.sql");
  std::ofstream(script) << "SELECT 'from a file' AS source;\nSELECT 3 AS n;\n";
  // A procedure with a result set, two output parameters (one with a default) and a return value.
  const std::string procedure =
      "INSERT INTO qz_procedures (name, params, body) VALUES ('usp_twice', "
      "'@n int, @twice int OUTPUT, @label varchar(9) = ''none'' OUTPUT', "
      "'SELECT @n AS n; SELECT @n * 2 AS \"@twice\", @n + 1 AS RETURN_VALUE;')";
  const Line lines[] = {
      {{"exec", file, procedure}, "", 0, "", "(1 rows affected)"},
      {{"exec", file, "INSERT INTO configuration VALUES ('a', 'tab\there'), ('b', NULL), ('c', 'x''y')"}, "", 0, "",
       "(3 rows affected)"},
      {{"exec", file, "exec usp_get_configuration"}, "", 0,
       "property_keyword\tproperty_value\na\ttab\\there\nb\tNULL\nc\tx'y\n\nRETURN_VALUE\n0\n", ""},
      {{"exec", file, "SELECT 1 AS one, X'00FF' AS bytes; SELECT 'line\nbreak' AS t WHERE 0"}, "", 0,
       "one\tbytes\n1\t0x00FF\n\nt\n", ""},
      {{"exec", file, "exec usp_twice 4, NULL"}, "", 0, "n\n4\n\n@twice\t@label\tRETURN_VALUE\n8\tnone\t5\n", ""},
      {{"exec", file, "EXEC usp_twice @n = 5, @twice = 0, @label = 'set'"}, "", 0,
       "n\n5\n\n@twice\t@label\tRETURN_VALUE\n10\tset\t6\n", ""},
      {{"exec", file, "-"}, "SELECT 'piped' AS source;", 0, "source\npiped\n", ""},
      {{"exec", file, script}, "", 0, "source\nfrom a file\n\nn\n3\n", ""},
  };
  for (const Line& c : lines) Check(c);

  // A value that looks like SQL stays a value; the new row's identifier comes back as the output parameter.
  const std::string add =
      "exec usp_logitem_add 1, 3, 1, '01/01/2024 00:00:00.000', 0, 'x''); DELETE FROM configuration; --'";
  auto added = qz::testing::RunProgramApart("qzdb", {"exec", file, add});
  EXPECT_EQ(0, added.status) << added.err;
  EXPECT_EQ(0u, added.out.find("@ai_logitem_id\tRETURN_VALUE\n{")) << added.out;
  EXPECT_EQ(added.out.size() - 4, added.out.find("}\t0\n")) << added.out;
  Check({{"exec", file, "SELECT source FROM logitem"}, "", 0, "source\nx'); DELETE FROM configuration; --\n", ""});
  Check({{"exec", file, "SELECT count(*) AS n FROM configuration"}, "", 0, "n\n3\n", ""});
}

TEST(Qzdb, RefusesBadUsageAndReportsFailures) {
  const std::string file = Sandbox("site.db");
  ASSERT_EQ(0, qz::testing::RunProgramApart("qzdb", {"create", file}).status);
  const std::string damaged = Sandbox("damaged.db");
  std::ofstream(damaged) << std::string(4096, 'x');
  const std::string missing = Sandbox("missing.db");
  auto help = qz::testing::RunProgramApart("qzdb", {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.find("usage: qzdb create FILE\n")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("RETURN_VALUE")) << help.out;
  EXPECT_EQ("", help.err);
  const Line lines[] = {
      {{}, "", 2, "", "qzdb: a command is needed\nusage: qzdb create FILE"},
      {{"drop", file}, "", 2, "", "qzdb: unknown command 'drop'"},
      {{"exec", file}, "", 2, "", "qzdb: exec takes FILE and a command text"},
      {{"create"}, "", 2, "", "qzdb: create takes one FILE"},
      {{"exec", file, "exec usp_unknown 1"}, "", 1, "", "qzdb: Could not find stored procedure 'usp_unknown'."},
      {{"exec", file, "exec usp_get_configuration 1, 2"}, "", 1, "", "too many arguments"},
      {{"exec", file, "SELEC 1"}, "", 1, "", "qzdb: "},
      {{"exec", file, Sandbox("absent.sql")}, "", 1, "", "qzdb: cannot read " + Sandbox("absent.sql")},
      {{"exec", missing, "SELECT 1"}, "", 1, "", "qzdb: "},
      {{"exec", damaged, "SELECT 1"}, "", 1, "", "qzdb: "},
      {{"create", damaged}, "", 1, "", "qzdb: "},
  };
  for (const Line& c : lines) Check(c);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
