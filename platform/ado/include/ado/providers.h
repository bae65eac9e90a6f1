// Opening a provider session: the embedded SQLite provider on a database file, or ODBC (unixODBC) with a
// connection string for a real server. The ADO Connection object chooses between them from the data source
// (see datasource.h); tools and tests may open a session directly.
#pragma once

#include "ado/session.h"

#include <memory>
#include <string>

namespace qz::ado {

// Opens an existing SQLite database file (UTF-8 path). The file is switched to write-ahead logging so that
// several processes can read while one writes. `timeoutSeconds` bounds the wait for a database that another
// connection holds locked while opening (0 = no limit). A missing file, a file that is not a database and a
// damaged database are each reported as a DbError. Database files are created only by the site database
// loader (sitedatabase.h).
std::unique_ptr<Session> OpenSqliteSession(const std::string& path, int32_t timeoutSeconds);

// Opens the database file as its writers last committed it, for an account that may read the file (and its
// write-ahead log) but not write it: the files are read as they are, taking no lock a writer could wait on,
// into a copy of this process's own (in memory), on which every change is refused (SQLite's "attempt to write a
// readonly database", native error SQLITE_READONLY). A copy read while a writer restarted its log is read again.
// Failures as OpenSqliteSession reports them.
std::unique_ptr<Session> OpenSqliteSnapshot(const std::string& path, int32_t timeoutSeconds);

// An empty database of this process's own (in memory) with the site's functions, on which every change is
// refused as on a snapshot: for an account that may not read the site database at all (an operator, where
// the site's accounts alone read it) to call the functions that need no table, the named events' among them.
std::unique_ptr<Session> OpenSqliteScratch(int32_t timeoutSeconds);

// Connects through unixODBC with an ODBC connection string ("DSN=name;UID=user;PWD=secret" or a driver
// string). `loginTimeoutSeconds` bounds the connection attempt (0 = the driver's default). The connection
// string holds the password only for the duration of the call; failures never repeat it.
std::unique_ptr<Session> OpenOdbcSession(const std::u16string& connectionString, int32_t loginTimeoutSeconds);

}  // namespace qz::ado
