// GODBC over the driver manager's ANSI entry points; see godbc.h.
#include "godbc.h"

#include "kernel/debugger.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qz::quillon {

namespace {

// The process-wide environment and the number of live GODBC objects.
std::mutex g_env_lock;
// Created by the first Connect that needs it, then shared by the GODBC objects of the process. The
// destructor that brings g_live to zero frees it, and a later object gets a new one.
SQLHENV g_env = SQL_NULL_HENV;  // guarded by g_env_lock
int g_live = 0;                 // guarded by g_env_lock

// Takes g_env_lock itself, so a caller must not hold it: the mutex is not recursive. A failed
// allocation leaves g_env null, and the next call tries again.
SQLHENV Environment() {
  std::lock_guard<std::mutex> guard(g_env_lock);
  if (g_env == SQL_NULL_HENV) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env))) return g_env = SQL_NULL_HENV;
    // ODBC refuses to allocate a connection from an environment without a version, so this comes
    // before the handle is given out.
    SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  return g_env;
}

// The largest buffer a character column gets; longer values are cut.
constexpr size_t kTextBufferLimit = GValue::kTextLimit;

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

}  // namespace

// Counts from construction, not from Connect, so the environment stays while an object that may
// still connect is alive.
GODBC::GODBC() {
  std::lock_guard<std::mutex> guard(g_env_lock);
  ++g_live;
}

// Disconnect comes first because ODBC cannot free an environment that still has connection
// handles.
GODBC::~GODBC() {
  Disconnect();
  // The password stays in memory no longer than the object.
  std::fill(password_.begin(), password_.end(), '\0');
  std::lock_guard<std::mutex> guard(g_env_lock);
  if (--g_live == 0 && g_env != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, g_env);
    g_env = SQL_NULL_HENV;
  }
}

void GODBC::Debug(const std::string& text) const { OutputDebugStringA(text.c_str()); }

// Makes a value fit for one attribute of the connection text. "a;b" becomes "{a;b}", so the
// semicolon does not end the attribute, and "a}b" becomes "{a}}b}", the doubled brace standing for
// one.
std::string GODBC::Braced(std::string_view value) {
  // A plain value stays as it is (some drivers keep the braces of a value that needs none).
  const bool plain = value.find_first_of(";{}=") == std::string_view::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    if (c == '}') out += '}';
    out += c;
  }
  return out + "}";
}

// Opens the connection and its first statement, or returns false with the connection handle freed.
// When already connected it returns true without looking at the arguments, so changing the server
// needs Disconnect first.
bool GODBC::Connect(std::string_view driver, std::string_view server, std::string_view user,
                    std::string_view password, int rowset_size) {
  if (connected_) return true;
  if (driver.empty()) return false;
  SQLHENV env = Environment();
  if (env == SQL_NULL_HENV) {
    Debug("!!!!SQLAllocConnect error: Unable to establish a DBConnection\r\n");
    return false;
  }
  // Kept after connecting because GLogWriter reads them back to open its own connection.
  driver_ = driver;
  server_ = server;
  user_ = user;
  password_ = password;
  rowset_size_ = std::max(rowset_size, 1);
  // extra_ goes in without Braced, so it can hold several attributes; it must be set before this
  // call.
  std::string text = "DRIVER=" + Braced(driver_) + ";SERVER=" + Braced(server_) + ";UID=" + Braced(user_) +
                     ";PWD=" + Braced(password_) + ";" + extra_;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
    dbc_ = SQL_NULL_HDBC;
    Debug("!!!!SQLAllocConnect error: Unable to establish a DBConnection\r\n");
    std::fill(text.begin(), text.end(), '\0');
    return false;
  }
  // In seconds, for each of the two attempts below; it has to be set before connecting to have an
  // effect.
  SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
  bool ok = false;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    // SQL_DRIVER_NOPROMPT makes an incomplete text fail instead of opening a dialog. A completed
    // text too long for out is only a warning and still counts as connected.
    ok = SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out,
                                        sizeof out, &out_length, SQL_DRIVER_NOPROMPT));
    // The completed connection text holds the password too.
    std::memset(out, 0, sizeof out);
  }
  std::fill(text.begin(), text.end(), '\0');
  if (!ok) {
    // The error text is read from dbc_, so this must come before the handle is freed.
    Debug("!!!!SQLConnect error: " + LastError() + "\r\n");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    return false;
  }
  connected_ = true;
  if (!AllocateStatement()) {
    Debug("!!!!SQLAllocStmt error: " + LastError() + "\r\n");
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    connected_ = false;
    return false;
  }
  return true;
}

// A new handle starts with default attributes, so they are set again for each statement.
// rowset_size_ comes from Connect.
bool GODBC::AllocateStatement() {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_))) {
    stmt_ = SQL_NULL_HSTMT;
    return false;
  }
  SQLSetStmtAttr(stmt_, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rowset_size_)), 0);
  return true;
}

// The handle goes before the indicators, since the driver holds pointers into indicators_ for as
// long as parameters are bound.
void GODBC::FreeStatement() {
  if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  stmt_ = SQL_NULL_HSTMT;
  indicators_.clear();
}

// Gives a statement without cursor, bound columns or parameters, ready for BindParameters and
// ExecDirect. columns_ is left alone, so names and values already fetched can still be read.
bool GODBC::RenewStatement() {
  if (!connected_) return false;
  FreeStatement();
  return AllocateStatement();
}

// Does nothing when not connected, so repeated calls are harmless. Clearing columns_ ends the
// references operator[] gave out. ODBC needs the order at the end: disconnect, then free the
// handle.
void GODBC::Disconnect() {
  if (!connected_) return;
  columns_.clear();
  row_buffer_.clear();
  FreeStatement();
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
  connected_ = false;
}

// Runs the query on a new statement and binds its columns. Parameters bound before are lost, so a
// statement with markers goes through ExecDirect. The result is 1 even when there are no columns;
// Fetch then returns false.
int GODBC::Execute(std::string_view sql) {
  if (!connected_) {
    Debug("Attempt to execute SQL when not connected.\r\n");
    return 0;
  }
  columns_.clear();
  row_buffer_.clear();
  if (!RenewStatement()) {
    Debug("!!!!SQLAllocStmt error: " + LastError() + "\r\n");
    return 0;
  }
  Debug("\r\ncalling sqlexecdirect...\r\n");
  std::string text(sql);
  const SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
    Debug("!!!!SQLExecDirect error: " + LastError() + "\r\n");
    return 0;
  }
  Debug(text + "\r\ncalling rowbind...\r\n");
  BindColumns();
  return 1;
}

// Works in two passes: the first chooses each column's value kind, C type and offset, the second
// binds addresses. Binding waits until row_buffer_ has its final size, because a later
// reallocation would leave the driver with dead pointers. In a row, each bound column's data is
// followed directly by its length indicator.
void GODBC::BindColumns() {
  Debug("unbind\r\n");
  columns_.clear();
  row_buffer_.clear();
  row_size_ = 0;
  Debug("numcolumns\r\n");
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &count)) || count <= 0) return;
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    Column col;
    SQLCHAR name[201] = {};
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(i), name, sizeof name, &name_length, &type, &size, &digits,
                   &nullable);
    col.name = reinterpret_cast<const char*>(name);
    col.sql_type = type;
    // A size of 0 means the driver cannot tell the length, so the column gets the full limit. The
    // terminator comes on top: for size 10, 11 bytes of narrow text or 22 of wide text.
    const size_t text_size = size == 0 ? kTextBufferLimit : std::min<size_t>(size, kTextBufferLimit);
    switch (type) {
      case SQL_CHAR:
      case SQL_VARCHAR:
      case SQL_LONGVARCHAR:
        // Long texts too (a driver reports a wide varchar or a text column so): cut at the text limit.
        col.value.SetText({});
        col.buffer_size = text_size + 1;
        col.c_type = SQL_C_CHAR;
        break;
      case SQL_DECIMAL:
      case SQL_FLOAT:
      case SQL_REAL:
      case SQL_DOUBLE:
        col.value.SetReal(0);
        col.buffer_size = sizeof(double);
        col.c_type = SQL_C_DOUBLE;
        break;
      case SQL_DATE:
      case SQL_TIME:
      case SQL_TIMESTAMP:
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TYPE_TIMESTAMP:
        col.value.SetDate(0);
        col.buffer_size = sizeof(SQL_TIMESTAMP_STRUCT);
        col.c_type = SQL_C_TYPE_TIMESTAMP;
        break;
      case SQL_WCHAR:
      case SQL_WVARCHAR:
      case SQL_WLONGVARCHAR:
        col.value.SetWideText({});
        col.buffer_size = text_size * 2 + 2;
        col.c_type = SQL_C_WCHAR;
        break;
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
        col.value.MakeBinary();  // read with GetImageBlock
        break;
      case SQL_BIT:
        col.value.SetBoolean(false);
        col.buffer_size = 1;
        col.c_type = SQL_C_BIT;
        break;
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
      case SQL_NUMERIC:
        col.value.SetInteger(0);
        col.buffer_size = sizeof(SQLINTEGER);
        col.c_type = SQL_C_SLONG;
        break;
      default:
        // A type of the driver's own: a text of its own, so every later column keeps its index.
        col.value.SetText({});
        col.buffer_size = text_size + 1;
        col.c_type = SQL_C_CHAR;
        break;
    }
    // Buffers aligned for the doubles and timestamps in them.
    row_size_ = (row_size_ + 7) & ~size_t{7};
    // With an 8-byte SQLLEN, a varchar of 10 at offset 0 takes 11 + 8 = 19 bytes, so the next
    // column starts at (19 + 7) & ~7 = 24.
    col.offset = row_size_;
    // A binary column has no C type and takes no room here; the loops below and in Fetch skip it.
    if (col.c_type != 0) row_size_ += col.buffer_size + sizeof(SQLLEN);
    columns_.push_back(std::move(col));
  }
  row_size_ = (row_size_ + 7) & ~size_t{7};
  // A result of binary columns alone has row size 0. The minimum of 8 keeps the buffer from being
  // empty, which Fetch takes for no result.
  row_buffer_.assign(std::max<size_t>(row_size_, 8) * static_cast<size_t>(rowset_size_), 0);
  for (size_t i = 0; i < columns_.size(); ++i) {
    Column& col = columns_[i];
    if (col.c_type == 0) continue;
    uint8_t* data = row_buffer_.data() + col.offset;
    auto* indicator = reinterpret_cast<SQLLEN*>(data + col.buffer_size);
    SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), col.c_type, data, static_cast<SQLLEN>(col.buffer_size),
               indicator);
  }
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE,
                                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(row_size_)), 0)))
    Debug("!!!!SQLSetStmtOption (SQL_BIND_TYPE) error: " + LastError() + "\r\n");
}

// Moves to the next row and converts each bound buffer by the kind BindColumns gave its value.
// False covers the end, an error and a missing result alike. Text cut to its buffer is only a
// warning, so the row still counts. Image data is read afterwards with GetImageBlock.
bool GODBC::Fetch() {
  if (!connected_ || row_buffer_.empty() || columns_.empty()) return false;
  const SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    Debug("!!!!SQLExtendedFetch error: " + LastError() + "\r\n");
    return false;
  }
  for (Column& col : columns_) {
    if (col.c_type == 0) continue;
    const uint8_t* data = row_buffer_.data() + col.offset;
    SQLLEN indicator = 0;
    // Copied, not read through a pointer, because the indicator can lie at an odd offset, such as
    // 11 after an 11-byte buffer.
    std::memcpy(&indicator, data + col.buffer_size, sizeof indicator);
    if (indicator == SQL_NULL_DATA) {
      col.value.SetNull(true);
      continue;
    }
    switch (col.value.kind()) {
      case GValue::Kind::kText: {
        const char* text = reinterpret_cast<const char*>(data);
        // The length is bounded by the buffer, so a missing terminator cannot carry the read into
        // the indicator.
        col.value.SetText(std::string(text, strnlen(text, col.buffer_size)));
        break;
      }
      case GValue::Kind::kWideText: {
        std::u16string text;
        for (size_t at = 0; at + 1 < col.buffer_size; at += 2) {
          char16_t c;
          std::memcpy(&c, data + at, 2);
          if (c == 0) break;
          text += c;
        }
        col.value.SetWideText(std::move(text));
        break;
      }
      case GValue::Kind::kReal: {
        double number;
        std::memcpy(&number, data, sizeof number);
        col.value.SetReal(number);
        break;
      }
      case GValue::Kind::kInteger: {
        SQLINTEGER number;
        std::memcpy(&number, data, sizeof number);
        col.value.SetInteger(number);
        break;
      }
      case GValue::Kind::kBoolean:
        col.value.SetBoolean(data[0] != 0);
        break;
      case GValue::Kind::kDate: {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, data, sizeof ts);
        tm local{};
        // tm counts years from 1900 and months from 0, so month 0 is clamped to 1 and stored as 0.
        // A day past the month's end passes the clamp, and mktime carries it into the next month.
        // The -1 below leaves daylight saving to mktime.
        local.tm_year = Clamp(ts.year, 1970, 2030) - 1900;
        local.tm_mon = Clamp(ts.month, 1, 12) - 1;
        local.tm_mday = Clamp(ts.day, 1, 31);
        local.tm_hour = Clamp(ts.hour, 0, 23);
        local.tm_min = Clamp(ts.minute, 0, 59);
        local.tm_sec = Clamp(ts.second, 0, 59);
        local.tm_isdst = -1;
        col.value.SetDate(mktime(&local));
        break;
      }
      default:
        col.value.SetNull(false);
        break;
    }
  }
  return true;
}

// The reference holds until Execute, BindResults, MoreResults or Disconnect drops the columns. A
// bad index gives spare_, reset each time so that nothing written to it earlier shows up again.
GValue& GODBC::operator[](size_t column) {
  if (column >= columns_.size()) {
    Debug("GODBC operator[]: Attempt to address invalid field.\r\n");
    spare_ = GValue();
    return spare_;
  }
  return columns_[column].value;
}

std::string GODBC::ColumnName(size_t column) const { return column < columns_.size() ? columns_[column].name : ""; }

// Reads the next piece of the current row's image. It needs a buffer from SetBinaryBuffer; without
// one it returns false and leaves status_ alone. With a buffer of 524288, an image of 600000 bytes
// gives a full block with kBlockMore, then 75712 bytes with kBlockDone. The caller takes the
// length from LastBlockLength() and stops at kBlockDone.
bool GODBC::GetImageBlock(size_t column) {
  if (column >= columns_.size()) return false;
  GValue& value = columns_[column].value;
  if (value.kind() != GValue::Kind::kBinary || value.BufferSize() == 0) return false;
  SQLLEN length = 0;
  // Columns count from 0 here and from 1 in ODBC.
  const SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column + 1), SQL_C_BINARY, value.Buffer(),
                                  static_cast<SQLLEN>(value.BufferSize()), &length);
  last_block_length_ = length;
  if (rc == SQL_SUCCESS && length == SQL_NULL_DATA) {
    status_ = kBlockNull;
    return false;
  }
  if (rc == SQL_SUCCESS) {
    status_ = kBlockDone;
    return true;
  }
  if (rc == SQL_SUCCESS_WITH_INFO) {
    // Truncated: a full block with more to come (SQLSTATE 01004).
    status_ = kBlockMore;
    // On truncation the driver reports what was left before this call, or no total, so the length
    // is replaced by the bytes really delivered.
    last_block_length_ = static_cast<SQLLEN>(value.BufferSize());
    return true;
  }
  if (rc == SQL_NO_DATA) {
    // Everything was delivered with the block before.
    status_ = kBlockDone;
    last_block_length_ = 0;
    return true;
  }
  Debug("GetImageBlock error: " + LastError() + "\r\n");
  status_ = kBlockError;
  return false;
}

// Sends one piece of the parameter that ParamData asked for. kBlockDone here means the piece was
// accepted; the statement runs only at the next ParamData.
bool GODBC::PutImageBlock(const void* buffer, SQLLEN length) {
  const SQLRETURN rc = SQLPutData(stmt_, const_cast<void*>(buffer), length);
  last_block_length_ = length;
  if (length == SQL_NULL_DATA) {
    status_ = kBlockNull;
  } else if (rc == SQL_SUCCESS) {
    status_ = kBlockDone;
  } else if (rc == SQL_SUCCESS_WITH_INFO) {
    status_ = kBlockMore;
  } else {
    Debug("PutImageBlock error: " + LastError() + "\r\n");
    status_ = kBlockError;
    return false;
  }
  return true;
}

// The driver uses buffer and indicator at execution, not now, so the buffer must outlive
// ExecDirect and the indicator is stored in indicators_. For an output parameter the driver writes
// there, and Indicator() reads it back.
void* GODBC::BindParameters(SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                            SQLULEN column_size, SQLSMALLINT digits, void* buffer, SQLLEN buffer_length,
                            SQLLEN indicator) {
  SQLLEN& stored = indicators_[number];
  stored = indicator;
  if (!SQL_SUCCEEDED(SQLBindParameter(stmt_, number, direction, c_type, sql_type, column_size, digits, buffer,
                                      buffer_length, &stored))) {
    Debug("BindParameters error: " + LastError() + "\r\n");
    return nullptr;
  }
  return buffer;
}

// Called twice for one streamed parameter. The first call, after ExecDirect reported kBlockMore,
// gets SQL_NEED_DATA and opens the parameter for PutImageBlock. The second ends the data and runs
// the statement, giving kBlockDone or kBlockError.
bool GODBC::ParamData() {
  SQLPOINTER token = nullptr;
  const SQLRETURN rc = SQLParamData(stmt_, &token);
  if (rc == SQL_NEED_DATA) {
    status_ = kBlockMore;
    return true;
  }
  // SQL_NO_DATA is an update that matched no row: finished, not failed. RowCount tells the
  // difference.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
    status_ = kBlockDone;
    return true;
  }
  Debug("ParamData error: " + LastError() + "\r\n");
  status_ = kBlockError;
  return false;
}

// Runs on the current statement and so keeps its bound parameters, unlike Execute. Result columns
// are not bound; that takes BindResults. With kBlockMore the statement has not run yet and waits
// for data. On false, status_ can still hold an older value, so go by the return value.
bool GODBC::ExecDirect(std::string_view sql) {
  if (!connected_ || stmt_ == SQL_NULL_HSTMT) return false;
  std::string text(sql);
  const SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  if (rc == SQL_NEED_DATA) {
    status_ = kBlockMore;
    return true;
  }
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
    status_ = kBlockDone;
    return true;
  }
  Debug("ExecDirect error: " + LastError() + "\r\n");
  return false;
}

// Drops the old columns, so BindResults must come before the next Fetch. False means no further
// result or an error. Reading to the end also lets the driver fill output parameters, which
// CallProcedure relies on.
bool GODBC::MoreResults() {
  if (stmt_ == SQL_NULL_HSTMT) return false;
  columns_.clear();
  row_buffer_.clear();
  return SQL_SUCCEEDED(SQLMoreResults(stmt_));
}

// A parameter that was never bound reads as null.
SQLLEN GODBC::Indicator(SQLUSMALLINT number) const {
  const auto found = indicators_.find(number);
  return found == indicators_.end() ? SQL_NULL_DATA : found->second;
}

// In ODBC, switching autocommit back on commits an open transaction, so a rollback must go through
// EndTransaction first.
bool GODBC::SetAutoCommit(bool on) {
  if (!connected_) return false;
  return SQL_SUCCEEDED(SQLSetConnectAttr(
      dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0));
}

bool GODBC::EndTransaction(bool commit) {
  if (!connected_) return false;
  return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK));
}

// -1 stands for a failed call and also for a count the driver does not know, so a test for exactly
// one row rejects both.
SQLLEN GODBC::RowCount() {
  SQLLEN rows = -1;
  if (stmt_ == SQL_NULL_HSTMT || !SQL_SUCCEEDED(SQLRowCount(stmt_, &rows))) return -1;
  return rows;
}

std::string GODBC::IdentifierQuote() {
  SQLCHAR quote[8] = {};
  SQLSMALLINT length = 0;
  if (!connected_ || !SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)))
    return "\"";
  const std::string text(reinterpret_cast<const char*>(quote));
  // ODBC reports a space when the data source has no identifier quoting; the double quote is used
  // then too.
  return text == " " || text.empty() ? "\"" : text;
}

// When the driver gives no answer, the mixed-case value makes PutFileIntoDB leave the table name's
// case as written.
SQLUSMALLINT GODBC::IdentifierCase() {
  SQLUSMALLINT value = SQL_IC_MIXED;
  if (!connected_ || !SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_IDENTIFIER_CASE, &value, sizeof value, nullptr)))
    return SQL_IC_MIXED;
  return value;
}

// Returns the first diagnostic of the statement, or of the connection when there is no statement,
// and an empty text when there is none. It must run before another ODBC call on that handle
// replaces the diagnostic. It can also disconnect the object.
std::string GODBC::LastError() {
  SQLSMALLINT type = SQL_HANDLE_STMT;
  SQLHANDLE handle = stmt_;
  if (handle == SQL_NULL_HSTMT) {
    type = SQL_HANDLE_DBC;
    handle = dbc_;
  }
  if (handle == SQL_NULL_HANDLE) return {};
  SQLCHAR state[6] = {};
  SQLCHAR message[201] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) return {};
  const std::string sqlstate(reinterpret_cast<const char*>(state));
  std::string text(reinterpret_cast<const char*>(message));
  // After this Connected() is false, so later calls return early and a GLogWriter attached to this
  // object stops writing to the database.
  if (sqlstate == "08S01") {
    Debug("Connection to database was lost. Disconnecting.\r\n");
    Disconnect();
  } else if (sqlstate == "01000") {
    // Only the text after the last bracket is tested: "[x][y] " leaves nothing and is dropped. Any
    // other message is returned whole, prefixes included.
    const size_t bracket = text.rfind(']');
    std::string rest = bracket == std::string::npos ? text : text.substr(bracket + 1);
    const size_t first = rest.find_first_not_of(' ');
    const size_t last = rest.find_last_not_of(' ');
    rest = first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
    if (rest.empty() || rest == "Checkpointing database that was changed.") return {};
  }
  return "(" + sqlstate + ") " + text;
}

}  // namespace qz::quillon
