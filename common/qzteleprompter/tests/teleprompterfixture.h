// Test support for the recordset table and its users: a small SQLite site database in the sandbox (a table of
// shows with text, integer, date and NULL values, and a procedure that returns two result sets), an ADO
// connection to it, tables loaded from SQL texts, and readers for the log and the thread's error info.
#pragma once

#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "testing/fakelogger.h"
#include "idl/qzcommon.h"
#include "testing/itemreader.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qz::testing {

inline void WriteSqlFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Creates the shows database in the sandbox and returns its path.
inline std::string CreateShowsDatabase() {
  const std::filesystem::path dir = std::filesystem::path(qz::testing::SandboxDir()) / "shows-sql";
  WriteSqlFile(dir / "schema/0001_show.sql",
               "CREATE TABLE show (id INTEGER PRIMARY KEY, title VARCHAR(40), starts DATETIME, minutes INT,\n"
               "                   note VARCHAR(40));\n"
               "INSERT INTO show VALUES (1, 'News', '2026-12-15 09:00:00', 30, NULL);\n"
               "INSERT INTO show VALUES (2, 'Weather', '2026-12-15 09:30:00.250', 15, '12');\n"
               "INSERT INTO show VALUES (3, 'Film', NULL, 120, 'late');\n");
  WriteSqlFile(dir / "procedures/usp_show_split.sql",
               "-- The shows from @first on, then the ones before it: two result sets of one shape.\n"
               "CREATE PROCEDURE usp_show_split @first int AS\n"
               "SELECT id, title, starts, minutes, note FROM show WHERE id >= @first ORDER BY id;\n"
               "SELECT id, title, starts, minutes, note FROM show WHERE id < @first ORDER BY id;\n");
  const std::string file = qz::testing::SandboxDir() + "/shows.db";
  qz::ado::CreateOrUpgradeSiteDatabase(file, dir.string());
  return file;
}

// An open ADO connection to a fresh shows database.
inline qz::ComPtr<_Connection> OpenShowsConnection() {
  const std::string file = CreateShowsDatabase();
  qz::ComPtr<_Connection> connection;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER));
  qz::Bstr text(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file));
  EXPECT_EQ(S_OK, connection->Open(text, nullptr, nullptr, -1));
  return connection;
}

inline qz::ComPtr<IQZTelePrompter> NewTable() {
  qz::ComPtr<IQZTelePrompter> table;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &table, CLSCTX_INPROC_SERVER));
  return table;
}

// A new table loaded from sql on the connection; the load must succeed.
inline qz::ComPtr<IQZTelePrompter> LoadedTable(_Connection* connection, const char16_t* sql) {
  qz::ComPtr<IQZTelePrompter> table = NewTable();
  EXPECT_EQ(S_OK, table->LoadDBWithConn(connection, sql)) << qz::ToUtf8(sql);
  return table;
}

inline LONG RowCount(IQZTelePrompter* table) {
  LONG n = -7;
  EXPECT_TRUE(SUCCEEDED(table->GetRowCount(&n)));
  return n;
}

inline LONG ColumnCount(IQZTelePrompter* table) {
  LONG n = -7;
  EXPECT_TRUE(SUCCEEDED(table->GetColumnCount(&n)));
  return n;
}

}  // namespace qz::testing
