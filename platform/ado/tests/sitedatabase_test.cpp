// The site database loader: creating, upgrading step by step, reloading procedures, and failed runs that
// leave the database as it was.
#include "ado/dberror.h"
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "testing/sqlitefixture.h"

#include <gtest/gtest.h>

namespace qz::ado {
namespace {

using testing::WriteText;
namespace fs = std::filesystem;

// Loads a site folder into a database file with CreateOrUpgradeSiteDatabase and looks at the
// outcome through newly opened sessions. The folder holds numbered schema steps and procedure
// files; the fixture writes one of each, and the tests add, change or remove files between loads.
// The database carries over from one load to the next within a test, so the order of these edits
// matters. Loads that must fail go through LoadFailure, which hands back the DbError for its
// message to be searched.
class SiteDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(qz::testing::SandboxDir()) / "sitedb";
    file_ = qz::testing::SandboxDir() + "/loader.db";
    WriteText(dir_ / "schema/0001_first.sql", "CREATE TABLE a (x INT);\n");
    WriteText(dir_ / "procedures/usp_a.sql", "CREATE PROCEDURE usp_a AS SELECT 'one' AS v;\n");
  }

  // Opens its own session on each call, so it reads what the file holds now; at() throws if a set,
  // row or column is missing.
  std::u16string CallA() {
    auto s = OpenSqliteSession(file_, 5);
    return s->ExecuteText(u"exec usp_a").sets.at(0).rows.at(0).at(0).AsText();
  }

  // The name is pasted into the SQL as it stands, so it must contain no quote.
  bool HasTable(const char16_t* name) {
    auto s = OpenSqliteSession(file_, 5);
    auto r = s->ExecuteText(u"SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" +
                            std::u16string(name) + u"'");
    return r.sets[0].rows[0][0].AsInteger() == 1;
  }

  // A load that wrongly succeeds is recorded with ADD_FAILURE, since gtest's fatal assertions
  // cannot be used in a function that returns a value. The empty error returned then also fails
  // the caller's search for a message.
  DbError LoadFailure() {
    try {
      CreateOrUpgradeSiteDatabase(file_, dir_.string());
    } catch (const DbError& e) {
      return e;
    }
    ADD_FAILURE() << "the load succeeded";
    return DbError(S_OK, u"");
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(SiteDatabase, CreatesThenUpgradesStepByStep) {
  auto r = CreateOrUpgradeSiteDatabase(file_, dir_.string());
  EXPECT_TRUE(r.created);
  EXPECT_EQ(r.previousVersion, 0);
  EXPECT_EQ(r.version, 1);
  EXPECT_EQ(r.stepsApplied, 1);
  EXPECT_EQ(r.proceduresLoaded, 1);
  EXPECT_EQ(CallA(), u"one");

  // Nothing new: no step runs again (a repeated CREATE TABLE would fail); a changed procedure replaces the old.
  WriteText(dir_ / "procedures/usp_a.sql", "CREATE PROCEDURE usp_a AS SELECT 'two' AS v;\n");
  r = CreateOrUpgradeSiteDatabase(file_, dir_.string());
  EXPECT_FALSE(r.created);
  EXPECT_EQ(r.stepsApplied, 0);
  EXPECT_EQ(CallA(), u"two");

  WriteText(dir_ / "schema/0002_second.sql", "CREATE TABLE b (y INT);\nINSERT INTO b VALUES (1);\n");
  // Versions come from the file's number and may leave gaps: from 1, the steps 2 and 10 give
  // version 10 with two steps applied. This step alters the table that 0002 creates, so it fails
  // if they run out of order.
  WriteText(dir_ / "schema/0010_third.sql", "ALTER TABLE b ADD COLUMN z TEXT;\n");
  r = CreateOrUpgradeSiteDatabase(file_, dir_.string());
  EXPECT_EQ(r.previousVersion, 1);
  EXPECT_EQ(r.version, 10);
  EXPECT_EQ(r.stepsApplied, 2);
  auto s = OpenSqliteSession(file_, 5);
  auto versions = s->ExecuteText(u"SELECT version, name, applied FROM qz_schema_version ORDER BY version");
  ASSERT_EQ(versions.sets[0].rows.size(), 3u);
  EXPECT_EQ(versions.sets[0].rows[2][1].AsText(), u"0010_third.sql");
  EXPECT_EQ(versions.sets[0].rows[2][2].kind(), DbValue::Kind::Date);
}

TEST_F(SiteDatabase, FailedStepLeavesTheDatabaseAsItWas) {
  CreateOrUpgradeSiteDatabase(file_, dir_.string());
  // The first statement works and the second fails, so table half would remain if the step were
  // not undone as a whole.
  WriteText(dir_ / "schema/0002_half.sql", "CREATE TABLE half (x INT);\nINSERT INTO no_such_table VALUES (1);\n");
  WriteText(dir_ / "procedures/usp_a.sql", "CREATE PROCEDURE usp_a AS SELECT 'changed' AS v;\n");
  DbError e = LoadFailure();
  EXPECT_NE(std::string(e.what()).find("0002_half.sql"), std::string::npos) << e.what();
  EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  EXPECT_FALSE(HasTable(u"half"));
  EXPECT_EQ(CallA(), u"one");  // the procedures of the failed run were not loaded either
  auto s = OpenSqliteSession(file_, 5);
  // The failed step must not be recorded either, or a later load would skip it.
  EXPECT_EQ(s->ExecuteText(u"SELECT max(version) FROM qz_schema_version").sets[0].rows[0][0].AsInteger(), 1);
}

TEST_F(SiteDatabase, FailedFirstRunRemovesTheNewFile) {
  // A missing table in a procedure's body already fails the load, not just the first call.
  WriteText(dir_ / "procedures/usp_b.sql", "CREATE PROCEDURE usp_b AS SELECT * FROM misspelt_table;\n");
  DbError e = LoadFailure();
  EXPECT_NE(std::string(e.what()).find("usp_b.sql"), std::string::npos) << e.what();
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_FALSE(fs::exists(file_ + "-wal"));
}

TEST_F(SiteDatabase, RefusesBadFoldersAndNewerDatabases) {
  CreateOrUpgradeSiteDatabase(file_, dir_.string());
  WriteText(dir_ / "schema/0002_x.sql", "CREATE TABLE x (a INT);\n");
  CreateOrUpgradeSiteDatabase(file_, dir_.string());
  // The database is now at version 2 while the folder ends at 1, which the loader refuses.
  fs::remove(dir_ / "schema/0002_x.sql");
  DbError e = LoadFailure();
  EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  EXPECT_TRUE(HasTable(u"x"));

  // Puts the folder back in step with the database, so that the refusals below come from the one
  // bad file each adds. For the same reason each bad file is removed before the next is written.
  WriteText(dir_ / "schema/0002_x.sql", "CREATE TABLE x (a INT);\n");
  WriteText(dir_ / "schema/0002_again.sql", "SELECT 1;\n");
  EXPECT_NE(std::string(LoadFailure().what()).find("same version"), std::string::npos);
  fs::remove(dir_ / "schema/0002_again.sql");
  WriteText(dir_ / "schema/second.sql", "SELECT 1;\n");
  EXPECT_NE(std::string(LoadFailure().what()).find("NNNN_what.sql"), std::string::npos);
  fs::remove(dir_ / "schema/second.sql");
  WriteText(dir_ / "procedures/bad.sql", "CREATE PROCEDURE usp_c @a int\n");
  EXPECT_NE(std::string(LoadFailure().what()).find("bad.sql"), std::string::npos);
  fs::remove(dir_ / "procedures/bad.sql");
  // USP_A and usp_a differ only in case and count as one procedure, so two files define it.
  WriteText(dir_ / "procedures/twin.sql", "CREATE PROCEDURE USP_A AS SELECT 1;\n");
  EXPECT_NE(std::string(LoadFailure().what()).find("defined by both"), std::string::npos);
}

}  // namespace
}  // namespace qz::ado
