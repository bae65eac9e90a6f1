// Test support for components that use the site database: a fresh SQLite site database built from db/
// in the test's sandbox, and a data source name that reaches it through the embedded provider. Header-only;
// a test that includes it links qzado (which brings the registry).
#pragma once

#include "ado/datasource.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/sandbox.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace qz::testing {

// Registers HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBC.INI\<dsn> with Driver "QZ SQLite" and Database = file
// (no Database value when file is empty).
inline void RegisterSqliteDsn(const std::u16string& dsn, const std::string& file) {
  ScopedRegKey key;
  const std::u16string path = u"SOFTWARE\\ODBC\\ODBC.INI\\" + dsn;
  if (key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS)
    throw std::runtime_error("cannot create the DSN key");
  LONG rc = RegWriteString(key.Get(), u"Driver", qz::ado::kSqliteDriverName);
  if (rc == ERROR_SUCCESS && !file.empty()) rc = RegWriteString(key.Get(), u"Database", ToUtf16(file));
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot write the DSN values");
}

// Builds a new site database from db/ (the folder next to the programs) in the sandbox, registers `dsn` for
// it and returns its path.
inline std::string CreateSiteDatabase(const std::u16string& dsn = u"SiteDB", const std::string& name = "site.db") {
  const std::string file = SandboxDir() + "/" + name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  qz::ado::CreateOrUpgradeSiteDatabase(file, qz::ado::DefaultSqlDirectory());
  RegisterSqliteDsn(dsn, file);
  return file;
}

}  // namespace qz::testing
