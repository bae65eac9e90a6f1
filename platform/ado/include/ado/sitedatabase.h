// The loader of SQLite site databases. A site database is made from a folder of SQL files:
//
//   <dir>/schema/NNNN_what.sql    schema steps, applied once each in version order (NNNN = the version)
//   <dir>/procedures/*.sql        one stored procedure per file ("CREATE PROCEDURE ... AS ...", procedure.h),
//                                 loaded into qz_procedures on every run (a changed procedure replaces the old)
//
// The database records the steps applied in qz_schema_version(version, name, applied). Creating and
// upgrading are the same operation: the loader applies the steps the file lacks and reloads the procedures,
// all in one transaction, so a failing step leaves the database as it was (and a file the run created is
// removed again). A database whose version is newer than the folder's is refused rather than touched.
#pragma once

#include <cstdint>
#include <string>

namespace qz::ado {

struct SiteDatabaseResult {
  int32_t previousVersion = 0;  // 0 for a new database
  int32_t version = 0;          // after the run
  int32_t stepsApplied = 0;
  int32_t proceduresLoaded = 0;
  bool created = false;
};

// Creates or upgrades the database file (UTF-8 path) from the SQL folder. Throws DbError naming the file and
// the statement's message when a step or a procedure fails; nothing of that run stays in the database.
SiteDatabaseResult CreateOrUpgradeSiteDatabase(const std::string& file, const std::string& sqlDir);

// The site database folder installed with the programs: <directory of the program>/../db.
std::string DefaultSqlDirectory();

}  // namespace qz::ado
