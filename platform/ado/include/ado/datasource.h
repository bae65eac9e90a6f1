// What an ADO connection string names, and which provider serves it.
//
// Accepted connection strings:
//   "SiteDB"                                   a data source name (DSN)
//   "DSN=SiteDB;UID=user;PWD=secret"           the same with credentials (User ID / Password also accepted)
//   "Driver={QZ SQLite};Database=/path/x.db"   the embedded SQLite provider on a file, without a DSN
//   "Driver={PostgreSQL Unicode};Server=..."   any other ODBC driver string, handed to unixODBC
//   "Provider=QZEVENTLOGDB[;...]"              a provider of its own, registered by ProgID (oledbprovider.h);
//                                              (MSDASQL, SQLOLEDB, SQLNCLI*, MSOLEDBSQL name the
//                                              servers' providers: ODBC, as without the key)
// A DSN is looked up in the registry under HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBC.INI\<DSN>: when its `Driver`
// value is "QZ SQLite", its `Database` value names the SQLite file and the embedded provider serves it; any
// other DSN (including one the registry does not know, which unixODBC may know from its odbc.ini) goes to
// unixODBC with the user name and password. The user name and password given to Open replace those of the
// string.
#pragma once

#include "ado/dberror.h"

#include <string>
#include <string_view>

namespace qz::ado {

// The driver name that selects the embedded SQLite provider, in a DSN's `Driver` value or a connection
// string's Driver key.
inline constexpr char16_t kSqliteDriverName[] = u"QZ SQLite";

struct DataSource {
  enum class Kind { kSqlite, kOdbc, kProvider };
  Kind kind = Kind::kSqlite;
  std::string databaseFile;              // kSqlite: the database file (UTF-8 path)
  std::u16string odbcConnectionString;   // kOdbc: the string for SQLDriverConnect, credentials included
  std::u16string providerProgId;         // kProvider: the provider's ProgID
  std::u16string name;                   // the DSN, driver or provider, for messages
};

// Resolves a connection string. `user` and `password` (null = not given) replace the string's own. Throws
// DbError for a string naming nothing, a DSN with characters a DSN cannot hold, or a SQLite DSN without a
// `Database` value. Messages never include the password.
DataSource ResolveDataSource(std::u16string_view connectionString, const char16_t* user, const char16_t* password);

// Overwrites a text that may hold a secret, then empties it.
void WipeSecret(std::u16string& text);

// The connection string with every password entry (PWD=, Password=) removed, as a connection reports it.
std::u16string WithoutPassword(std::u16string_view connectionString);

}  // namespace qz::ado
