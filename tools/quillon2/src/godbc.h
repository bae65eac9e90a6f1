// GODBC: the blob mover's own thin layer over the ODBC API of the driver manager (unixODBC): one connection
// with one statement, SQL text run synchronously, rows fetched one at a time into typed field values
// (GValue), long binary data read and written block by block, and a readable text of the last ODBC error.
// What goes wrong is written to the debugger output (OutputDebugStringA), never to the caller; the password
// never appears there.
//
// The connection text is "DRIVER=driver;SERVER=server;UID=user;PWD=password;" followed by the extra
// attributes (the site's add_dsn). A value holding ';', '=', a brace or an outer blank is braced by the ODBC
// rules (a '}' inside doubled), so a ';' in a login or password cannot add attributes of its own.
//
// Process-wide: one environment handle, made by the first connection attempt and freed with the last GODBC.
// A GODBC object is used by one thread at a time.
#pragma once

#include "gvalue.h"
#include "ado/odbcheaders.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qz::quillon {

class GODBC {
 public:
  // Block status of the last block read or written.
  enum BlockStatus { kBlockError = 0, kBlockNull = 1, kBlockMore = 2, kBlockDone = 3 };

  GODBC();
  ~GODBC();
  GODBC(const GODBC&) = delete;
  GODBC& operator=(const GODBC&) = delete;

  // The text appended to every connection text (the site's add_dsn).
  void SetExtraAttributes(std::string extra) { extra_ = std::move(extra); }

  // True when connected (also when already connected); false for an empty driver or a failed connection
  // (tried twice).
  bool Connect(std::string_view driver, std::string_view server, std::string_view user, std::string_view password,
               int rowset_size = 1);
  bool Connected() const { return connected_; }
  void Disconnect();

  const std::string& Driver() const { return driver_; }
  const std::string& Server() const { return server_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& ExtraAttributes() const { return extra_; }

  // Runs text on a fresh statement and binds its result columns: 1 when it ran, 0 otherwise.
  int Execute(std::string_view sql);
  // The next row into the columns' values; false at the end, on an error or without result columns.
  bool Fetch();
  size_t ColumnCount() const { return columns_.size(); }
  // The value of a result column (from 0); an index beyond the columns gives an empty spare value.
  GValue& operator[](size_t column);
  std::string ColumnName(size_t column) const;

  // Reads the next piece of a binary column into its value's buffer: true for a block received (status
  // kBlockMore: a full block, more to come; kBlockDone: the last one, LastBlockLength bytes); false for a null
  // column (kBlockNull), an error (kBlockError) or a column that is not binary (status unchanged).
  bool GetImageBlock(size_t column);
  // Sends length bytes for the parameter that asked for data (SQL_NULL_DATA sends a null).
  bool PutImageBlock(const void* buffer, SQLLEN length);
  // Binds a parameter of the current statement with its own length indicator (indicator value as given).
  // Returns buffer, or null on failure.
  void* BindParameters(SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                       SQLULEN column_size, SQLSMALLINT digits, void* buffer, SQLLEN buffer_length,
                       SQLLEN indicator);
  // After an execution that asked for data: true when data is wanted (kBlockMore) or the statement finished
  // (kBlockDone).
  bool ParamData();
  // Runs text on the current statement (not renewed): true when it ran (kBlockDone) or wants data
  // (kBlockMore).
  bool ExecDirect(std::string_view sql);
  // Frees the statement and allocates a new one with the standard options.
  bool RenewStatement();
  // After ExecDirect: binds the result columns of the current result, for Fetch; MoreResults moves on to
  // the next result (false when there is none).
  void BindResults() { BindColumns(); }
  bool MoreResults();
  // The length indicator of a bound parameter as the driver left it (SQL_NULL_DATA when none was bound).
  SQLLEN Indicator(SQLUSMALLINT number) const;

  // Transactions: manual commit for the statements that follow, and the end of the one running.
  bool SetAutoCommit(bool on);
  bool EndTransaction(bool commit);
  // Rows changed by the last statement; -1 when the driver cannot tell.
  SQLLEN RowCount();
  // How the data source writes identifiers: its quote character and whether it folds unquoted ones to
  // lower case (SQL_IC_LOWER), upper case (SQL_IC_UPPER) or keeps them.
  std::string IdentifierQuote();
  SQLUSMALLINT IdentifierCase();

  std::string LastError();
  int Status() const { return status_; }
  SQLLEN LastBlockLength() const { return last_block_length_; }

  // The value of a connection-text attribute, braced by the ODBC rules when it holds more than plain text.
  static std::string Braced(std::string_view value);

 private:
  struct Column {
    std::string name;
    SQLSMALLINT sql_type = 0;
    SQLSMALLINT c_type = 0;  // 0: not bound
    size_t buffer_size = 0;
    size_t offset = 0;
    GValue value;
  };

  bool AllocateStatement();
  void FreeStatement();
  void BindColumns();
  void Debug(const std::string& text) const;

  bool connected_ = false;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::string driver_, server_, user_, password_, extra_;
  int rowset_size_ = 1;
  std::vector<Column> columns_;
  std::vector<uint8_t> row_buffer_;
  size_t row_size_ = 0;
  int status_ = kBlockError;
  SQLLEN last_block_length_ = 0;
  std::map<SQLUSMALLINT, SQLLEN> indicators_;  // one per bound parameter, at a stable address
  GValue spare_;
};

}  // namespace qz::quillon
