// The blob mover's two operations, without the component around them: a file out of a database image
// column (ExtractDataToFile) and into one (PutFileIntoDB). Each call builds its own value store, connection
// (GODBC) and log writer (GLogWriter) and reports every step to that log.
//
// The query is used as given. Its first row holds the directory (column 0), the file name (column 1) and the
// image (column 2). The file path is the directory and the name joined with a backslash; a path in Windows
// form goes through the path mapper. It must lie inside one of the directories listed in the REG_MULTI_SZ
// value FileRoots of the Quillon key (without the value no file is allowed), and nothing below that
// directory is followed through a symbolic link.
//
// Extraction writes a temporary file beside the target and renames it over the target only once the whole
// image arrived, so a failed or null image leaves the file that was there whole.
//
// Storing derives "update <table> set <image column> = ? <condition>" from the query: the table is the one
// identifier between the query's first "from" and its first "where" (written quoted), the condition is the
// text from "where" on and is required. The update runs in a transaction that commits only when exactly one
// row changed.
//
// The result is S_OK when the file moved; a call that ends "terminating" returns its failure:
//   E_INVALIDARG                        a text over 254 characters, an invalid file path, a query whose
//                                       update cannot be derived
//   E_ACCESSDENIED                      a file path outside FileRoots or through a link
//   E_FAIL                              the query failed, the image could not be read or stored, the update
//                                       changed other than one row
//   HRESULT_FROM_WIN32(ERROR_NOT_FOUND) the query returned no row
//   HRESULT_FROM_WIN32(the Win32 error of the system's)  the file could not be opened, read or written
#pragma once

#include "base/hresult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::quillon {

inline constexpr char kAppName[] = "Quillon";
// Bytes per block of file transfer.
inline constexpr size_t kBlockSize = 0x80000;
// The longest text an argument may be, in characters.
inline constexpr size_t kMaxArgumentLength = 254;

struct MoverArguments {
  std::u16string_view driver;
  std::u16string_view server;
  std::u16string_view uid;
  std::u16string_view pwd;
  std::u16string_view sql;
  int32_t log_id = 0;
};

HRESULT ExtractDataToFile(const MoverArguments& args);
HRESULT PutFileIntoDB(const MoverArguments& args);

// The update statement for the query, or an empty text when the query names no single table between its
// first "from" and "where" or has no condition. quote is the data source's identifier quote; fold_case is
// SQL_IC_LOWER or SQL_IC_UPPER when the data source folds unquoted identifiers, else 0.
std::string UpdateStatementFor(std::string_view query, std::string_view image_column, std::string_view quote,
                               int fold_case);

}  // namespace qz::quillon
