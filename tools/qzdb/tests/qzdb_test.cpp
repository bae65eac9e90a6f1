// The qzdb tool as operators and tests run it: creating a site database from db/, printing result sets as
// tab-separated text, and its exit status for failures and bad usage.
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Outcome {
  int status;
  std::string out;
};

// Runs qzdb with the arguments (each passed as one word) and returns its exit status and standard output.
Outcome Qzdb(std::initializer_list<std::string> args) {
  std::string cmd = "'" + qz::testing::BinDir() + "/qzdb'";
  for (const auto& a : args) {
    std::string quoted;
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " '" + quoted + "'";
  }
  cmd += " 2>/dev/null";
  Outcome o{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int st = pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

TEST(Qzdb, CreatesTheSiteDatabaseAndPrintsResultSets) {
  const std::string file = qz::testing::SandboxDir() + "/site.db";
  Outcome created = Qzdb({"create", file});
  ASSERT_EQ(created.status, 0);
  EXPECT_NE(created.out.find("created"), std::string::npos);
  EXPECT_EQ(Qzdb({"create", file}).status, 0);  // again: an upgrade with nothing to do

  ASSERT_EQ(Qzdb({"exec", file, "INSERT INTO configuration VALUES ('a', 'tab\there'), ('b', NULL), ('c', 'x''y')"}).status, 0);
  EXPECT_EQ(Qzdb({"exec", file, "exec usp_get_configuration"}).out,
            "property_keyword\tproperty_value\na\ttab\\there\nb\tNULL\nc\tx'y\n");
  EXPECT_EQ(Qzdb({"exec", file, "SELECT 1 AS one, X'00FF' AS bytes; SELECT 'line\nbreak' AS t WHERE 0"}).out,
            "one\tbytes\n1\t0x00FF\n\nt\n");
  // A value that looks like SQL stays a value.
  ASSERT_EQ(Qzdb({"exec", file, "exec usp_logitem_add 1, 3, 1, '01/01/2024 00:00:00.000', 0, 'x''); DELETE FROM configuration; --'"}).status, 0);
  EXPECT_EQ(Qzdb({"exec", file, "SELECT source FROM logitem"}).out, "source\nx'); DELETE FROM configuration; --\n");
  EXPECT_EQ(Qzdb({"exec", file, "SELECT count(*) AS n FROM configuration"}).out, "n\n3\n");
}

TEST(Qzdb, ReportsFailuresAndBadUsage) {
  const std::string file = qz::testing::SandboxDir() + "/site.db";
  ASSERT_EQ(Qzdb({"create", file}).status, 0);
  EXPECT_EQ(Qzdb({"exec", file, "exec usp_unknown 1"}).status, 1);
  EXPECT_EQ(Qzdb({"exec", file, "exec usp_get_configuration 1, 2"}).status, 1);
  EXPECT_EQ(Qzdb({"exec", qz::testing::SandboxDir() + "/missing.db", "SELECT 1"}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(qz::testing::SandboxDir() + "/missing.db"));
  EXPECT_EQ(Qzdb({}).status, 2);
  EXPECT_EQ(Qzdb({"exec", file}).status, 2);
  EXPECT_EQ(Qzdb({"drop", file}).status, 2);
}

}  // namespace
