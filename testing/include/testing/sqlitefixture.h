// A small site database for the provider and ADO tests: an item table with a column of every type the
// components use, and procedures that add, list and echo items, fail half-way, and log writers.
#pragma once

#include "ado/sitedatabase.h"
#include "testing/database.h"
#include "testing/sandbox.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace qz::testing {

// Builds a fresh SQLite database file in the sandbox from SQL text held in the code.
// CreateTestDatabase deletes an earlier database of the same name, has WriteTestSqlFolder write
// one schema script and the procedure scripts through WriteText, then passes that folder to the
// site database upgrade. Each script is rewritten in full on every call, so databases of different
// names share one folder with the same content.
inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Writes the test SQL folder under the sandbox and returns it.
inline std::string WriteTestSqlFolder() {
  const std::filesystem::path dir = std::filesystem::path(qz::testing::SandboxDir()) / "sql";
  WriteText(dir / "schema/0001_items.sql",
            "CREATE TABLE item (id INTEGER PRIMARY KEY, n INT NOT NULL, label VARCHAR(40), guid UNIQUEIDENTIFIER,\n"
            "                   data VARBINARY(100), at DATETIME, amount REAL);\n"
            "CREATE TABLE writer_log (writer INT NOT NULL, seq INT NOT NULL, UNIQUE (writer, seq));\n");
  // The row goes in whatever the sign: n = -5 is stored and RETURN_VALUE is 1. The column aliases
  // "@id" and RETURN_VALUE carry the output and return value. id is the INTEGER PRIMARY KEY, so
  // last_insert_rowid() is the new item's id.
  WriteText(dir / "procedures/usp_item_add.sql",
            "-- Adds an item; returns 1 for a negative n, else 0.\n"
            "CREATE PROCEDURE usp_item_add\n"
            "  @n int, @label varchar(40) = NULL, @guid uniqueidentifier = NULL, @data varbinary(100) = NULL,\n"
            "  @at datetime = NULL, @id int = NULL OUTPUT\n"
            "AS\n"
            "INSERT INTO item (n, label, guid, data, at) VALUES (@n, @label, @guid, @data, qz_datetime(@at));\n"
            "SELECT last_insert_rowid() AS \"@id\", CASE WHEN @n < 0 THEN 1 ELSE 0 END AS RETURN_VALUE;\n");
  // Gives two result sets. The total ignores @min: with n of 1 and 5 and @min = 3, one row is
  // listed but total is 2.
  WriteText(dir / "procedures/usp_item_list.sql",
            "CREATE PROCEDURE usp_item_list @min int = 0 AS\n"
            "SELECT id, n, label, guid, data, at FROM item WHERE n >= @min ORDER BY id;\n"
            "SELECT count(*) AS total FROM item;\n");
  WriteText(dir / "procedures/usp_echo.sql",
            "CREATE PROCEDURE usp_echo @a sql_variant, @b sql_variant = NULL AS\n"
            "SELECT @a AS a, typeof(@a) AS a_type, @b AS b, typeof(@b) AS b_type;\n");
  WriteText(dir / "procedures/usp_two_steps.sql",
            "-- The second insert breaks the NOT NULL rule, after the first has run.\n"
            "CREATE PROCEDURE usp_two_steps @n int AS\n"
            "INSERT INTO item (n) VALUES (@n);\n"
            "INSERT INTO item (n) VALUES (NULL);\n");
  WriteText(dir / "procedures/usp_writer_log.sql",
            "CREATE PROCEDURE usp_writer_log @writer int, @seq int AS\n"
            "INSERT INTO writer_log (writer, seq) VALUES (@writer, @seq);\n");
  // The second statement needs the @total set by the first: 3 items give @total 3, @double_total 6
  // and RETURN_VALUE 7.
  WriteText(dir / "procedures/usp_counts.sql",
            "-- Sets an output from a local variable computed by an earlier statement.\n"
            "CREATE PROCEDURE usp_counts @total int OUTPUT, @double_total int OUTPUT AS\n"
            "SELECT count(*) AS \"@total\" FROM item;\n"
            "SELECT @total * 2 AS \"@double_total\", 7 AS RETURN_VALUE;\n");
  return dir.string();
}

// Creates the test database and returns its path.
inline std::string CreateTestDatabase(const std::string& name = "site.db") {
  const std::string file = qz::testing::SandboxDir() + "/" + name;
  // The -wal and -shm files must go with the main file, or SQLite could meet a stale log beside
  // the new database. Removing a file that does not exist is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  ado::CreateOrUpgradeSiteDatabase(file, WriteTestSqlFolder());
  return file;
}

using qz::testing::RegisterSqliteDsn;

}  // namespace qz::testing
