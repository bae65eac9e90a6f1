// The qzdb tool as operators and tests run it: creating and upgrading a site database from db/, command
// texts from the line, a script file or standard input, result sets as tab-separated text followed by a
// procedure's output parameters and return value, and the exit status, stream and message of every failure.
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

// ---- the site's accounts and the others ----------------------------------------------------------------------

// The accounts, as bare ids (the test is root): the site's operators' group, a writer of the site's database, an
// operator in the group, and a local user outside it.
constexpr gid_t kOperatorsGroup = 47400;
constexpr uid_t kWriter = 47401;
constexpr uid_t kOperator = 47403;
constexpr uid_t kStranger = 47404;
constexpr gid_t kSiteAccountGroup = 47410;  // the site's own accounts alone

qz::testing::ProgramResult RunQzdbAs(const qz::testing::RunAs& account, const std::vector<std::string>& args) {
  return qz::testing::RunProgramApartAs(account, "qzdb", args);
}

// A site database in a directory of the operators' group (0770) that a writer keeps open: its last commit is
// still in the write-ahead log, and the writer holds the database exclusively, so that any reader taking part
// in SQLite's locking would wait for it. The file is the writer's; the group may read it (0640).
class HeldSiteDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run qzdb as other accounts";
    ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0770));
    ASSERT_EQ(0, chown(dir_.c_str(), kWriter, kOperatorsGroup));
    ASSERT_EQ(0, chmod(dir_.c_str(), 0770));
    ASSERT_EQ(0, qz::testing::RunProgramApart("qzdb", {"create", file_}).status);
    ASSERT_EQ(0, chown(file_.c_str(), kWriter, kOperatorsGroup));
    ASSERT_EQ(0, chmod(file_.c_str(), 0640));
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file_.c_str(), &writer_, SQLITE_OPEN_READWRITE, nullptr));
    for (const char* sql : {"PRAGMA wal_autocheckpoint=0", "PRAGMA locking_mode=EXCLUSIVE",
                            "INSERT INTO configuration VALUES ('seen', 'in the log')"})
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer_, sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(writer_);
    struct stat st {};
    ASSERT_EQ(0, stat((file_ + "-wal").c_str(), &st));
    ASSERT_GT(st.st_size, 0) << "the commit waits in the log";
  }
  void TearDown() override { sqlite3_close(writer_); }

  int64_t Rows() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(writer_, "SELECT count(*) FROM configuration", -1, &st, nullptr);
    const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }

  const std::string dir_ = Sandbox("site");
  const std::string file_ = dir_ + "/site.db";
  sqlite3* writer_ = nullptr;
};

TEST_F(HeldSiteDatabase, AnOperatorReadsTheLastCommitWithoutALockAndIsRefusedAChangeWithTheLineForRoot) {
  const qz::testing::RunAs op{kOperator, kOperator, {kOperatorsGroup}};
  const std::string select = "SELECT property_value FROM configuration WHERE property_keyword = 'seen'";
  const Line reads[] = {
      {{"exec", file_, select}, "", 0, "property_value\nin the log\n", ""},
      {{"exec", file_, "exec usp_get_configuration"}, "", 0, "property_keyword\tproperty_value\nseen\tin the log\n"
                                                               "\nRETURN_VALUE\n0\n", ""},
  };
  for (const Line& c : reads) {
    SCOPED_TRACE(c.args.back());
    const auto r = RunQzdbAs(op, c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
  }
  const std::string insert = "INSERT INTO configuration VALUES ('operator', 'was here')";
  const std::vector<std::vector<std::string>> changes = {
      {"exec", file_, insert}, {"exec", file_, "DELETE FROM configuration"}, {"create", file_}};
  for (const auto& args : changes) {
    SCOPED_TRACE(args.back());
    const auto r = RunQzdbAs(op, args);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(file_ + " is written only by root and the site's accounts")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("as root: sudo " + std::filesystem::canonical(qz::testing::BinDir()).string() + "/qzdb " + args[0] + " " +
                                            file_))
        << r.err;
    EXPECT_EQ(1, Rows()) << "nothing was changed";
  }
  const auto quoted = RunQzdbAs(op, {"exec", file_, insert});
  EXPECT_NE(std::string::npos, quoted.err.find("'INSERT INTO configuration VALUES ('\\''operator'\\'', "))
      << "the line for root runs as printed: " << quoted.err;
}

TEST_F(HeldSiteDatabase, OthersAreToldWhyTheyCannotOpenAFileThatIsThere) {
  const std::string private_file = dir_ + "/private.db";
  ASSERT_EQ(0, qz::testing::RunProgramApart("qzdb", {"create", private_file}).status);
  ASSERT_EQ(0, chown(private_file.c_str(), kWriter, kOperatorsGroup));
  ASSERT_EQ(0, chmod(private_file.c_str(), 0600));
  const qz::testing::RunAs op{kOperator, kOperator, {kOperatorsGroup}};
  // As the package keeps the site database: in a store directory open to all (2775) of the site's own accounts'
  // group, which the operator is not in, the file theirs alone (0660).
  const std::string store = dir_ + "/store", site_file = store + "/site.db";
  ASSERT_EQ(0, mkdir(store.c_str(), 0775));
  ASSERT_EQ(0, chown(store.c_str(), kWriter, kSiteAccountGroup));
  ASSERT_EQ(0, chmod(store.c_str(), 02775));
  ASSERT_EQ(0, qz::testing::RunProgramApart("qzdb", {"create", site_file}).status);
  ASSERT_EQ(0, chown(site_file.c_str(), kWriter, kSiteAccountGroup));
  ASSERT_EQ(0, chmod(site_file.c_str(), 0660));
  const std::string as_root = "as root: sudo " + std::filesystem::canonical(qz::testing::BinDir()).string() + "/qzdb exec ";
  const std::string update = "UPDATE configuration SET property_value = NULL";
  struct Case {
    const char* who;
    qz::testing::RunAs account;
    std::string file;
    std::string text;
    int status;
    std::string out;
    std::vector<std::string> said;
  } cases[] = {
      {"a local user outside the group",
       {kStranger, kStranger, {}},
       file_,
       "SELECT 1",
       1,
       "",
       {"qzdb: cannot open " + file_ + ": 47404 is not in group 47400, and only that group may enter " + dir_,
        "add the account with sudo usermod -aG 47400 47404, then log in again"}},
      {"an operator, reading a table of a file the group may not read",
       op,
       private_file,
       "SELECT * FROM configuration",
       1,
       "",
       {"qzdb: cannot open " + private_file + ": 47403 may not open " + private_file,
        as_root + private_file + " 'SELECT * FROM configuration'"}},
      {"an operator, changing the site database of the package's modes",
       op,
       site_file,
       update,
       1,
       "",
       {"qzdb: cannot open " + site_file + ": ", as_root + site_file + " '" + update + "'"}},
      {"an operator, reading the site database of the package's modes",
       op,
       site_file,
       "SELECT * FROM configuration",
       1,
       "",
       {as_root + site_file + " 'SELECT * FROM configuration'"}},
      // As the wake-up an operator sends (a named-event call) needs no table of the file.
      {"an operator, running what needs no table of a file the group may not read",
       op,
       private_file,
       "SELECT 6 * 7 AS answer",
       0,
       "answer\n42\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const auto r = RunQzdbAs(c.account, {"exec", c.file, c.text});
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    for (const std::string& text : c.said) EXPECT_NE(std::string::npos, r.err.find(text)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("does not exist")) << r.err;
  }
}

// What the answer of a named-event call means is said beside it; the answer itself stays the call's.
TEST(Qzdb, SaysWhatANamedEventCallsAnswerMeans) {
  const std::string file = Sandbox("site.db");
  ASSERT_EQ(0, qz::testing::RunProgramApart("qzdb", {"create", file}).status);
  struct Case {
    const char* answer;
    const char* meaning;
  } cases[] = {
      {"0", "qz_set_event('x52_reload') = 0: done: a running service holds the event"},
      {"1", "qz_set_event('x52_reload') = 1: no running service holds the event"},
      {"-2147024891", "qz_set_event('x52_reload') = -2147024891: failed"},
  };
  for (const Case& c : cases) {
    const auto r = qz::testing::RunProgramApart(
        "qzdb", {"exec", file, std::string("SELECT ") + c.answer + " AS \"qz_set_event('x52_reload')\""});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string("qz_set_event('x52_reload')\n") + c.answer + "\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find(c.meaning)) << r.err;
  }
}

}  // namespace
