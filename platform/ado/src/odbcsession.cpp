// The ODBC provider: a connection through unixODBC to a real server. Command texts go to the server as they
// are, except the `exec` form, which becomes an ODBC procedure call ({? = call name(?, ...)}) with the
// values bound as parameters, and the two SQL Server statements other servers lack (CHECKPOINT, which a
// server that is not SQL Server manages by itself, and the connection pool's probe, answered with a trivial
// query). Stored procedures are the server's own; their parameters are bound in order, output parameters
// and the return value read back after every result has been read.
#include "ado/providers.h"
#include "ado/execcall.h"
#include "base/asciicase.h"
#include "base/utf.h"
#include "ado/odbcheaders.h"
#include "tsqllexer.h"

#include <cstring>

namespace qz::ado {
namespace {

// The cast relies on SQLWCHAR being a two-byte unit like char16_t. The pointer belongs to the
// string, which has to outlive the ODBC call that uses it.
const SQLWCHAR* W(const std::u16string& s) { return reinterpret_cast<const SQLWCHAR*>(s.c_str()); }

std::u16string FromW(const SQLWCHAR* p, size_t chars) { return std::u16string(reinterpret_cast<const char16_t*>(p), chars); }

// Whole states are tested before the two-character classes. For example, 23505 falls in class 23
// and becomes DB_E_INTEGRITYVIOLATION, while 08001 matches nothing and becomes E_FAIL.
HRESULT HResultForState(std::u16string_view state) {
  if (state == u"HYT00" || state == u"HYT01") return DB_E_ABORTLIMITREACHED;
  if (state == u"28000") return DB_SEC_E_AUTH_FAILED;
  if (state.substr(0, 2) == u"23") return DB_E_INTEGRITYVIOLATION;
  if (state.substr(0, 2) == u"42") return DB_E_ERRORSINCOMMAND;
  if (state.substr(0, 2) == u"22") return DB_E_CANTCONVERTVALUE;
  return E_FAIL;
}

// The first diagnostic record of a handle as a DbError. `secret`, when given, is cut out of the message.
DbError Diagnose(SQLSMALLINT type, SQLHANDLE handle, const std::u16string& secret = {}) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[2048] = {};
  SQLSMALLINT length = 0;
  std::u16string text, st;
  // Diagnostics belong to a handle and are replaced by the next ODBC call on it, so this has to
  // run right after the call that failed. A null handle has no record and takes the general text
  // below.
  if (handle && SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, message, 2048, &length))) {
    st = FromW(state, 5);
    // The driver reports the full length of the message even when it had to cut it. A message of
    // 3000 characters is therefore limited to the 2047 that fit in front of the terminator.
    text = FromW(message, std::min<size_t>(static_cast<size_t>(length), 2047));
  } else {
    st = u"HY000";
    text = u"The ODBC driver reported a failure without a description.";
  }
  if (!secret.empty()) {
    for (size_t at; (at = text.find(secret)) != std::u16string::npos;) text.replace(at, secret.size(), u"****");
  }
  const HRESULT hr = HResultForState(st);
  return DbError(hr, std::move(text), std::move(st), native, kOdbcSource);
}

// A refused login: SQL state 28000, or a driver that reports every failed connection as 08001 and says why
// in its message.
DbError LoginFailure(DbError e) {
  // Only this copy is lowered for the search; the error that is returned keeps the driver's own
  // wording, state and native code. Just the HRESULT changes, to DB_SEC_E_AUTH_FAILED.
  std::u16string lower = e.description();
  for (auto& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  if (e.sqlState() == u"28000" || lower.find(u"authentication failed") != std::u16string::npos ||
      lower.find(u"login failed") != std::u16string::npos)
    return DbError(DB_SEC_E_AUTH_FAILED, e.description(), e.sqlState(), e.nativeError(), e.source());
  return e;
}

// Owns one ODBC statement handle for the length of a scope. Freeing the handle also closes its
// cursor and drops its parameter bindings, so an exception while reading leaves nothing open on
// the connection. Copying is disabled because two owners would free the same handle.
class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    // No statement handle exists when the allocation fails, so the reason is read from the
    // connection.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_))) throw Diagnose(SQL_HANDLE_DBC, dbc);
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return h_; }
  // SQL_NO_DATA passes as success: ODBC returns it not only at the end of a result but also when
  // an UPDATE or DELETE matched no row.
  void Check(SQLRETURN rc) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw Diagnose(SQL_HANDLE_STMT, h_);
  }

 private:
  SQLHSTMT h_ = nullptr;
};

// The way a column's value is fetched, which is coarser than its ADO type: integers of every width
// and bits all go through kInteger.
enum class Fetch { kInteger, kReal, kDate, kText, kGuid, kBinary };

// What ReadResults decides once per column and then applies to each row: how to fetch the value,
// and the type the Field object reports.
struct ColumnPlan {
  Fetch fetch;
  DataTypeEnum type;
};

// The two halves can differ: a decimal column is reported as adNumeric but its value is fetched as
// a double. Unlisted SQL types are read as text, relying on the driver's conversion to characters.
ColumnPlan PlanColumn(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_INTEGER: return {Fetch::kInteger, adInteger};
    case SQL_SMALLINT: return {Fetch::kInteger, adSmallInt};
    case SQL_TINYINT: return {Fetch::kInteger, adUnsignedTinyInt};
    case SQL_BIGINT: return {Fetch::kInteger, adBigInt};
    case SQL_BIT: return {Fetch::kInteger, adBoolean};
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return {Fetch::kReal, adDouble};
    case SQL_NUMERIC:
    case SQL_DECIMAL: return {Fetch::kReal, adNumeric};
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATE:
    case SQL_TYPE_TIME:
    // Date-only and time-only columns share the timestamp path; the driver fills in the half that
    // the column lacks.
    case SQL_TIME: return {Fetch::kDate, adDBTimeStamp};
    case SQL_GUID: return {Fetch::kGuid, adGUID};
    case SQL_BINARY:
    case SQL_VARBINARY: return {Fetch::kBinary, adVarBinary};
    case SQL_LONGVARBINARY: return {Fetch::kBinary, adLongVarBinary};
    default: return {Fetch::kText, adVarWChar};
  }
}

// A GUID in registry form (braces, upper-case digits), as the components read GUIDs; other text unchanged.
std::u16string BracedGuid(std::u16string text) {
  const bool bare = text.size() == 36;
  // The shape is judged by length alone: 36 characters without braces, or 38 with them. The digits
  // themselves are not checked.
  if (!bare && !(text.size() == 38 && text.front() == u'{' && text.back() == u'}')) return text;
  for (auto& c : text)
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - 32);
  // Braces are added only to the bare form, so text that already has them keeps a single pair.
  return bare ? u"{" + text + u"}" : text;
}

// Reads long text or bytes in pieces.
template <class Unit>
std::basic_string<Unit> GetLong(const Statement& st, SQLUSMALLINT col, SQLSMALLINT cType, bool& isNull) {
  std::basic_string<Unit> out;
  Unit buf[2048];
  // With character data the driver ends every piece with a terminator, which takes room in the
  // buffer but is not part of the value. Binary pieces have none.
  const SQLLEN terminator = cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0;
  isNull = false;
  for (;;) {
    SQLLEN ind = 0;
    // Each call continues where the previous one stopped, and the indicator gives the bytes that
    // were left before this call, not the bytes delivered by it.
    SQLRETURN rc = SQLGetData(st.get(), col, cType, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    st.Check(rc);
    if (ind == SQL_NULL_DATA) {
      isNull = true;
      break;
    }
    const SQLLEN room = static_cast<SQLLEN>(sizeof buf) - terminator;
    // When more was left than fits, or the driver cannot tell, the piece is full. Text of 5000
    // characters arrives as 2047, 2047 and 906: the indicators are 10000, 5906 and 1812 bytes
    // against a room of 4094.
    const SQLLEN got = (ind == SQL_NO_TOTAL || ind > room) ? room : ind;
    out.append(buf, static_cast<size_t>(got) / sizeof(Unit));
    // Plain success means this was the last piece; a cut piece comes with SQL_SUCCESS_WITH_INFO
    // and the loop goes on.
    if (rc == SQL_SUCCESS) break;
  }
  return out;
}

// Reads one column of the row that SQLFetch made current. The indicator is tested before the value
// is used, because the driver leaves the variable untouched for a NULL.
DbValue GetValue(const Statement& st, SQLUSMALLINT col, Fetch fetch) {
  SQLLEN ind = 0;
  switch (fetch) {
    case Fetch::kInteger: {
      SQLBIGINT v = 0;
      st.Check(SQLGetData(st.get(), col, SQL_C_SBIGINT, &v, 0, &ind));
      return ind == SQL_NULL_DATA ? DbValue::Null() : DbValue::Integer(v);
    }
    case Fetch::kReal: {
      double v = 0;
      st.Check(SQLGetData(st.get(), col, SQL_C_DOUBLE, &v, 0, &ind));
      return ind == SQL_NULL_DATA ? DbValue::Null() : DbValue::Real(v);
    }
    case Fetch::kDate: {
      SQL_TIMESTAMP_STRUCT ts{};
      st.Check(SQLGetData(st.get(), col, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind));
      if (ind == SQL_NULL_DATA) return DbValue::Null();
      // ODBC counts the fraction in nanoseconds and DateParts in milliseconds, so 123456789
      // becomes 123; the finer digits are dropped.
      auto d = DateFromParts({ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                              static_cast<int>(ts.fraction / 1000000)});
      // Parts that do not form a date DateFromParts accepts read as NULL instead of failing the
      // whole result.
      return d ? DbValue::Date(*d) : DbValue::Null();
    }
    case Fetch::kBinary: {
      bool isNull = false;
      auto bytes = GetLong<unsigned char>(st, col, SQL_C_BINARY, isNull);
      return isNull ? DbValue::Null() : DbValue::Blob(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    case Fetch::kText:
    case Fetch::kGuid: {
      bool isNull = false;
      auto text = GetLong<char16_t>(st, col, SQL_C_WCHAR, isNull);
      if (isNull) return DbValue::Null();
      // Only GUID columns are normalised. Ordinary text that happens to be 36 characters long
      // stays as the server sent it.
      return DbValue::Text(fetch == Fetch::kGuid ? BracedGuid(std::move(text)) : std::move(text));
    }
  }
  return DbValue::Null();
}

// Reads every result of an executed statement.
void ReadResults(const Statement& st, ExecResult& out) {
  // Each turn handles one result of the batch: a row set when it has columns, a change count when
  // it has none. Going through to the end also matters to Call, since a driver may fill output
  // parameters only after the last result.
  for (;;) {
    SQLSMALLINT columns = 0;
    st.Check(SQLNumResultCols(st.get(), &columns));
    if (columns > 0) {
      ResultSet rs;
      std::vector<ColumnPlan> plans;
      // ODBC numbers columns from 1, while plans and rs.columns count from 0.
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        st.Check(SQLDescribeColW(st.get(), c, name, 256, &nameLength, &sqlType, &size, &digits, &nullable));
        ColumnPlan plan = PlanColumn(sqlType);
        Column column;
        // The reported length is that of the full name, even if it was cut to the buffer; at most
        // 255 characters were stored.
        column.name = FromW(name, std::min<size_t>(static_cast<size_t>(nameLength), 255));
        column.type = plan.type;
        // A size of 0, or one too large for the field, is recorded as 0, which
        // CoField::get_DefinedSize reports as unlimited.
        if (plan.fetch == Fetch::kText || plan.fetch == Fetch::kBinary)
          column.definedSize = size > 0 && size < 0x7FFFFFFF ? static_cast<int32_t>(size) : 0;
        rs.columns.push_back(std::move(column));
        plans.push_back(plan);
      }
      SQLRETURN rc;
      while ((rc = SQLFetch(st.get())) != SQL_NO_DATA) {
        st.Check(rc);
        std::vector<DbValue> row;
        row.reserve(plans.size());
        // Columns are fetched from left to right because many drivers allow SQLGetData only in
        // ascending order.
        for (SQLUSMALLINT c = 1; c <= columns; ++c) row.push_back(GetValue(st, c, plans[c - 1].fetch));
        rs.rows.push_back(std::move(row));
      }
      // Added even when no row came back, so an empty result still has its columns.
      out.sets.push_back(std::move(rs));
    } else {
      // The count starts at -1, as drivers also use -1 for "unknown"; such a result adds nothing.
      SQLLEN changed = -1;
      // Counts of several statements add up. A negative total stands for "none yet" and is
      // replaced by 0 before the addition, so counts of 3 and 2 give 5, not 4.
      if (SQL_SUCCEEDED(SQLRowCount(st.get(), &changed)) && changed >= 0)
        out.recordsAffected = (out.recordsAffected < 0 ? 0 : out.recordsAffected) + changed;
    }
    SQLRETURN more = SQLMoreResults(st.get());
    if (more == SQL_NO_DATA) break;
    // An error in a later statement of the batch surfaces here, and the results already collected
    // are lost with the exception.
    st.Check(more);
  }
}

// One bound parameter: its buffer lives until the statement's results have all been read.
struct Binding {
  // The defaults describe an input string. Bind replaces the parts that differ for the parameter's
  // type and direction.
  SQLSMALLINT io = SQL_PARAM_INPUT;
  SQLSMALLINT cType = SQL_C_WCHAR;
  SQLSMALLINT sqlType = SQL_WVARCHAR;
  SQLULEN columnSize = 1;
  SQLSMALLINT digits = 0;
  // Raw bytes of whichever C type cType names. The driver is given this address at binding time,
  // so the vector must not be resized after that.
  std::vector<unsigned char> buffer;
  // In: the length in bytes, or SQL_NULL_DATA. Out: the driver writes the length of the returned
  // value here.
  SQLLEN indicator = 0;
};

// The declared ADO type wins when it is listed; otherwise the kind of the value decides. Arguments
// of an exec text carry just a value, so they depend on the second half.
SQLSMALLINT SqlTypeFor(const ProcArg& a) {
  switch (a.type) {
    case adInteger: case adUnsignedInt: return SQL_INTEGER;
    case adBigInt: case adUnsignedBigInt: return SQL_BIGINT;
    // The one-byte types go up to SQL_SMALLINT, which holds both -128 and 255, whether or not the
    // server has a signed or unsigned one-byte type.
    case adSmallInt: case adTinyInt: case adUnsignedTinyInt: case adUnsignedSmallInt: return SQL_SMALLINT;
    case adBoolean: return SQL_BIT;
    case adSingle: case adDouble: case adCurrency: case adDecimal: case adNumeric: case adVarNumeric: return SQL_DOUBLE;
    case adDate: case adDBDate: case adDBTime: case adDBTimeStamp: return SQL_TYPE_TIMESTAMP;
    case adBinary: case adVarBinary: return SQL_VARBINARY;
    case adLongVarBinary: return SQL_LONGVARBINARY;
    case adBSTR: case adChar: case adVarChar: case adLongVarChar: case adWChar: case adVarWChar:
    case adLongVarWChar: case adGUID: return SQL_WVARCHAR;
    default: break;
  }
  switch (a.value.kind()) {  // untyped: the value decides
    case DbValue::Kind::Integer:
      // The narrower type is used whenever the value fits: 5 is sent as SQL_INTEGER, 3000000000 as
      // SQL_BIGINT because it exceeds 2147483647.
      return a.value.AsInteger() >= INT32_MIN && a.value.AsInteger() <= INT32_MAX ? SQL_INTEGER : SQL_BIGINT;
    case DbValue::Kind::Real: return SQL_DOUBLE;
    case DbValue::Kind::Date: return SQL_TYPE_TIMESTAMP;
    case DbValue::Kind::Blob: return SQL_VARBINARY;
    // An untyped NULL also ends up here and is sent as a character NULL.
    default: return SQL_WVARCHAR;
  }
}

template <class T>
void Store(Binding& b, T v) {
  b.buffer.resize(sizeof v);
  // Copied as bytes because the buffer is an untyped byte vector; ReadBack copies the value out in
  // the same way.
  std::memcpy(b.buffer.data(), &v, sizeof v);
  b.indicator = 0;
}

// Never returns, so the callers in Bind can use it as the last branch of a choice without setting
// a value.
[[noreturn]] void CannotBind(const ProcArg& a) {
  throw DbError(DB_E_CANTCONVERTVALUE, u"The value of parameter " + (a.name.empty() ? u"?" : a.name) +
                                           u" does not fit its type.", u"22018", 0, kOdbcSource);
}

// Builds the buffer, type and length for one argument without touching a statement; Call binds the
// result afterwards. Output parameters get their buffer here too, sized for what the server may
// return, and ReadBack later decodes it by cType.
Binding Bind(const ProcArg& a) {
  Binding b;
  const bool output = a.direction == adParamOutput || a.direction == adParamInputOutput || a.direction == adParamReturnValue;
  b.io = a.direction == adParamReturnValue || a.direction == adParamOutput ? SQL_PARAM_OUTPUT
         : a.direction == adParamInputOutput                              ? SQL_PARAM_INPUT_OUTPUT
                                                                          : SQL_PARAM_INPUT;
  // A return value is always an integer, whatever type the caller gave the parameter.
  b.sqlType = a.direction == adParamReturnValue ? SQL_INTEGER : SqlTypeFor(a);
  const DbValue& v = a.value;
  // Pure outputs count as NULL on the way in, so a stale value in the argument is neither
  // converted nor able to raise CannotBind. Input-output parameters keep theirs.
  const bool isNull = v.IsNull() || a.direction == adParamOutput || a.direction == adParamReturnValue;
  switch (b.sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_BIGINT: {
      // All integer widths and bits travel as 64-bit values and the driver narrows them to
      // sqlType, which lets ReadBack use a single integer case.
      b.cType = SQL_C_SBIGINT;
      int64_t n = 0;
      if (!isNull) {
        // A real value is accepted for an integer parameter and loses its fraction in the cast.
        if (v.kind() == DbValue::Kind::Integer) n = v.AsInteger();
        else if (v.kind() == DbValue::Kind::Real) n = static_cast<int64_t>(v.AsReal());
        else CannotBind(a);
      }
      // Stored for a NULL as well: an output parameter needs its eight bytes for the driver to
      // write into.
      Store(b, static_cast<SQLBIGINT>(n));
      break;
    }
    case SQL_DOUBLE: {
      b.cType = SQL_C_DOUBLE;
      double d = 0;
      if (!isNull) {
        if (v.kind() == DbValue::Kind::Real) d = v.AsReal();
        else if (v.kind() == DbValue::Kind::Integer) d = static_cast<double>(v.AsInteger());
        else CannotBind(a);
      }
      Store(b, d);
      break;
    }
    case SQL_TYPE_TIMESTAMP: {
      b.cType = SQL_C_TYPE_TIMESTAMP;
      // The width of "yyyy-mm-dd hh:mm:ss.fff", 23 characters, with 3 digits after the point to
      // match the milliseconds of DateParts.
      b.columnSize = 23;
      b.digits = 3;
      SQL_TIMESTAMP_STRUCT ts{};
      if (!isNull) {
        if (v.kind() != DbValue::Kind::Date) CannotBind(a);
        const DateParts p = DateToParts(v.AsDate());
        // Milliseconds are scaled back to nanoseconds, so 123 becomes 123000000, the reverse of
        // the division in ReadBack.
        ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(p.year), static_cast<SQLUSMALLINT>(p.month),
                                  static_cast<SQLUSMALLINT>(p.day), static_cast<SQLUSMALLINT>(p.hour),
                                  static_cast<SQLUSMALLINT>(p.minute), static_cast<SQLUSMALLINT>(p.second),
                                  static_cast<SQLUINTEGER>(p.millisecond) * 1000000u};
      }
      Store(b, ts);
      break;
    }
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      b.cType = SQL_C_BINARY;
      if (!isNull && v.kind() != DbValue::Kind::Blob) CannotBind(a);
      if (!isNull) b.buffer = v.AsBlob();
      // An output needs room for the server's answer, not just for the value sent: the declared
      // size, or 8000 bytes when there is none. With 10 bytes in and a size of 50, the buffer has
      // 50 bytes and the indicator says 10.
      const size_t room = output ? std::max<size_t>(b.buffer.size(), a.size > 0 ? a.size : 8000) : b.buffer.size();
      b.indicator = static_cast<SQLLEN>(b.buffer.size());
      // At least one byte, so that an empty value still has a real address to bind, and a column
      // size of 0, which drivers may reject, is not used.
      b.buffer.resize(std::max<size_t>(room, 1));
      b.columnSize = std::max<SQLULEN>(room, 1);
      break;
    }
    default: {
      b.cType = SQL_C_WCHAR;
      std::u16string text;
      if (!isNull) {
        // Numbers and dates bound to a character parameter go as their display text; bytes have no
        // such text and are refused.
        if (v.kind() == DbValue::Kind::Text) text = v.AsText();
        else if (v.kind() == DbValue::Kind::Blob) CannotBind(a);
        else text = v.ToDisplayText();
      }
      const size_t chars = output ? std::max<size_t>(text.size(), a.size > 0 ? a.size : 4000) : text.size();
      // One unit more than the text needs, zeroed, because the driver ends an output string with a
      // terminator. A declared size of 50 gives 51 units, or 102 bytes.
      b.buffer.assign((chars + 1) * sizeof(SQLWCHAR), 0);
      std::memcpy(b.buffer.data(), text.data(), text.size() * sizeof(char16_t));
      // An explicit byte length rather than SQL_NTS, so an embedded zero character does not end
      // the value early.
      b.indicator = static_cast<SQLLEN>(text.size() * sizeof(SQLWCHAR));
      b.columnSize = std::max<SQLULEN>(chars, 1);
      break;
    }
  }
  // Set last because the cases above write a length of their own into the indicator.
  if (isNull) b.indicator = SQL_NULL_DATA;
  return b;
}

// The reverse of Bind, called only after the results have been read. A procedure that returned no
// status reads as 0, whereas any other missing output is NULL.
DbValue ReadBack(const Binding& b, const ProcArg& a) {
  if (b.indicator == SQL_NULL_DATA) return a.direction == adParamReturnValue ? DbValue::Integer(0) : DbValue::Null();
  switch (b.cType) {
    case SQL_C_SBIGINT: {
      SQLBIGINT n;
      std::memcpy(&n, b.buffer.data(), sizeof n);
      return DbValue::Integer(n);
    }
    case SQL_C_DOUBLE: {
      double d;
      std::memcpy(&d, b.buffer.data(), sizeof d);
      return DbValue::Real(d);
    }
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT ts;
      std::memcpy(&ts, b.buffer.data(), sizeof ts);
      auto d = DateFromParts({ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                              static_cast<int>(ts.fraction / 1000000)});
      return d ? DbValue::Date(*d) : DbValue::Null();
    }
    case SQL_C_BINARY: {
      // The indicator can exceed the buffer when the value was cut, and can be negative when the
      // length is unknown. It is held between 0 and the buffer's size.
      const size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLLEN>(b.indicator, 0)), b.buffer.size());
      return DbValue::Blob(std::vector<uint8_t>(b.buffer.begin(), b.buffer.begin() + static_cast<ptrdiff_t>(n)));
    }
    default: {
      // The two bytes of the terminator are left out of the limit. For a declared size of 50 the
      // buffer has 102 bytes, so a reported 120 is cut to 100 bytes, or 50 characters.
      const size_t bytes = std::min<size_t>(static_cast<size_t>(std::max<SQLLEN>(b.indicator, 0)), b.buffer.size() - 2);
      return DbValue::Text(std::u16string(reinterpret_cast<const char16_t*>(b.buffer.data()), bytes / 2));
    }
  }
}

// One connection with its environment. Text commands and procedure calls both create a Statement,
// apply the time-out and collect through ReadResults. By default each statement commits by itself;
// autocommit is off only during a caller's transaction or a call's own.
class OdbcSession final : public Session {
 public:
  OdbcSession() = default;
  ~OdbcSession() override {
    if (dbc_) {
      // An open transaction must end before the disconnect, which ODBC refuses while work is
      // pending. The handles then go in reverse order of creation; each step is tested because
      // Connect may have stopped half way.
      if (userTxn_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      if (connected_) SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;

  void Connect(const std::u16string& connectionString, int32_t loginTimeout, const std::u16string& secret) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
      throw DbError(E_FAIL, u"The ODBC driver manager cannot be initialised.", u"HY000", 0, kOdbcSource);
    // The version has to be chosen before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) throw Diagnose(SQL_HANDLE_ENV, env_);
    // Must be set before the connection is made; 0 or less keeps the driver's default.
    if (loginTimeout > 0)
      SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(loginTimeout)), 0);
    // A writable copy, because SQLDriverConnectW takes a non-const buffer, and one that can be
    // wiped after the call.
    std::vector<SQLWCHAR> in(connectionString.begin(), connectionString.end());
    in.push_back(0);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, in.data(), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
    explicit_bzero(in.data(), in.size() * sizeof(SQLWCHAR));
    explicit_bzero(out, sizeof out);  // the completed string repeats the password
    // Diagnosed with the secret at hand because a driver may quote the connection string in its
    // message.
    if (!SQL_SUCCEEDED(rc)) throw LoginFailure(Diagnose(SQL_HANDLE_DBC, dbc_, secret));
    // Set only now, so the destructor does not disconnect a connection that was never made.
    connected_ = true;
    SQLWCHAR dbms[128] = {};
    SQLSMALLINT dbmsLength = 0;
    // This call takes and returns lengths in bytes, unlike the calls that count characters. If it
    // fails, sqlServer_ stays false and the server is treated as one of another kind.
    if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLength)))
      sqlServer_ = FromW(dbms, static_cast<size_t>(dbmsLength) / sizeof(SQLWCHAR)).find(u"SQL Server") != std::u16string::npos;
    SQLWCHAR escape[8] = {};
    SQLSMALLINT escapeLength = 0;
    if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &escapeLength)))
      escape_ = FromW(escape, std::min<size_t>(static_cast<size_t>(escapeLength) / sizeof(SQLWCHAR), 1));
  }

  void SetCommandTimeout(int32_t seconds) override { commandTimeout_ = seconds; }

  // Tries the text as a procedure call first and sends it to the server as SQL when ParseExecCall
  // returns nothing. Only servers other than SQL Server have the checkpoint and the probe
  // replaced.
  ExecResult ExecuteText(std::u16string_view text) override {
    try {
      if (auto call = ParseExecCall(text)) {
        std::vector<ProcArg> args;
        for (auto& a : call->args) {
          // The ODBC call form binds by position, so a name could not be honoured; refusing it
          // avoids passing the value to the wrong parameter.
          if (!a.name.empty())
            throw DbError(DB_E_NOTSUPPORTED, u"Named arguments (" + a.name + u" = ...) are not supported over ODBC; "
                                             u"pass the values in the procedure's order.", u"HYC00");
          ProcArg p;
          p.value = std::move(a.value);
          args.push_back(std::move(p));
        }
        return Call(call->procedure, args);
      }
      ExecResult out;
      if (!sqlServer_ && IsCheckpointStatement(text)) return out;  // the server writes its log by itself
      const std::u16string sql = !sqlServer_ && IsAvailabilityProbe(text) ? u"SELECT 1" : std::u16string(text);
      Statement st(dbc_);
      ApplyTimeout(st);
      st.Check(SQLExecDirectW(st.get(), const_cast<SQLWCHAR*>(W(sql)), SQL_NTS));
      ReadResults(st, out);
      return out;
    } catch (DbError& e) {
      // Errors raised by the parser come without a source; those from Diagnose already have it and
      // are left alone.
      if (e.source().empty()) e.set_source(kOdbcSource);
      throw;
    }
  }

  ExecResult CallProcedure(std::u16string_view name, std::vector<ProcArg>& args) override {
    try {
      return Call(name, args);
    } catch (DbError& e) {
      if (e.source().empty()) e.set_source(kOdbcSource);
      throw;
    }
  }

  // Asks the server's procedure catalogue (SQLProcedures). The name's parts are matched as they are written
  // and, as a server that folds unquoted names to lower case reads them, in lower case.
  bool ProcedureExists(std::u16string_view name) override {
    try {
      std::vector<std::u16string> parts;
      TsqlLexer lex(name);
      for (;;) {
        auto part = lex.TakeIdentifier();
        // Also reached after a dot with nothing behind it; such a name is answered with false, not
        // with an error.
        if (!part) return false;
        parts.push_back(std::move(*part));
        if (!lex.TakeChar(u'.')) break;
      }
      if (!lex.AtEnd()) return false;
      // Only the last two parts count: "db.dbo.usp_x" looks for usp_x in dbo, and a bare name is
      // looked for in all schemas.
      const std::u16string schema = parts.size() >= 2 ? parts[parts.size() - 2] : std::u16string();
      const std::u16string& procedure = parts.back();
      if (CatalogueHolds(schema, procedure)) return true;
      const std::u16string lowerSchema = ToLowerAscii(schema), lowerProcedure = ToLowerAscii(procedure);
      // The second query is skipped when lowering changed nothing, as it would repeat the first.
      return (lowerSchema != schema || lowerProcedure != procedure) && CatalogueHolds(lowerSchema, lowerProcedure);
    } catch (DbError& e) {
      if (e.source().empty()) e.set_source(kOdbcSource);
      throw;
    }
  }

  void BeginTransaction() override {
    if (userTxn_)
      throw DbError(DB_E_NOTSUPPORTED, u"A transaction is already open on this connection; transactions do not nest.",
                    u"25000", 0, kOdbcSource);
    // ODBC has no call to begin a transaction: with autocommit off, the next statement opens one.
    // userTxn_ is set only once the switch has succeeded.
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      throw Diagnose(SQL_HANDLE_DBC, dbc_);
    userTxn_ = true;
  }
  void CommitTransaction() override { End(SQL_COMMIT); }
  void RollbackTransaction() override { End(SQL_ROLLBACK); }
  bool InTransaction() const override { return userTxn_; }

 private:
  void ApplyTimeout(const Statement& st) {
    // The limit is an attribute of the statement, not the connection, so it is applied to every
    // new Statement. ODBC takes 0 as no limit, and negative values become 0.
    SQLSetStmtAttr(st.get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(std::max(commandTimeout_, 0))), 0);
  }

  void End(SQLSMALLINT how) {
    if (!userTxn_)
      throw DbError(AdoHResult(adErrInvalidTransaction), u"No transaction is open on this connection.", u"25000", 0,
                    kOdbcSource);
    userTxn_ = false;
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    // With autocommit left off, the next statement would open a new transaction that nobody ends.
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (!SQL_SUCCEEDED(rc)) throw Diagnose(SQL_HANDLE_DBC, dbc_);
  }

  // A catalogue argument is a search pattern: its wild cards and the escape character are escaped.
  std::u16string Pattern(const std::u16string& text) const {
    // Without an escape character the wild cards stay active, which is one reason CatalogueHolds
    // compares the listed names again.
    if (escape_.empty()) return text;
    std::u16string out;
    for (char16_t c : text) {
      // With a backslash as the escape, "usp_load" becomes "usp\_load"; unescaped, it would also
      // match "uspXload".
      if (c == u'_' || c == u'%' || std::u16string_view(escape_) == std::u16string_view(&c, 1)) out += escape_;
      out += c;
    }
    return out;
  }

  // Whether the catalogue lists a procedure of that name (in that schema, when one is given). SQL Server
  // lists a procedure as "name;1"; the number is not part of the name.
  bool CatalogueHolds(const std::u16string& schema, const std::u16string& procedure) {
    // Kept in locals because the statement is given pointers into them.
    const std::u16string schemaPattern = Pattern(schema), procedurePattern = Pattern(procedure);
    Statement st(dbc_);
    ApplyTimeout(st);
    st.Check(SQLProceduresW(st.get(), nullptr, 0,
                            schema.empty() ? nullptr : const_cast<SQLWCHAR*>(W(schemaPattern)),
                            schema.empty() ? 0 : SQL_NTS, const_cast<SQLWCHAR*>(W(procedurePattern)), SQL_NTS));
    for (;;) {
      SQLRETURN rc = SQLFetch(st.get());
      if (rc == SQL_NO_DATA) return false;
      st.Check(rc);
      SQLWCHAR buffer[512] = {};
      SQLLEN indicator = 0;
      // Column 3 of the SQLProcedures result is the procedure's name.
      st.Check(SQLGetData(st.get(), 3, SQL_C_WCHAR, buffer, sizeof buffer, &indicator));
      if (indicator == SQL_NULL_DATA) continue;
      const size_t chars = indicator >= 0 ? std::min<size_t>(static_cast<size_t>(indicator) / sizeof(SQLWCHAR), 511) : 511;
      std::u16string listed = FromW(buffer, chars);
      // Cuts the number off, so "usp_load;1" compares as "usp_load".
      if (const size_t semi = listed.find(u';'); semi != std::u16string::npos) listed.resize(semi);
      if (qz::EqualsIgnoringAsciiCase(listed, procedure)) return true;
    }
  }

  // Shared by exec texts and CallProcedure. It checks the name, orders the arguments, binds them,
  // runs the call, reads all results and only then writes the outputs back into args. When it
  // throws before that last step, the caller's arguments are unchanged.
  ExecResult Call(std::u16string_view name, std::vector<ProcArg>& args) {
    // The name is written into the call: only plain names, so that a name never carries SQL of its own.
    std::u16string plain;
    {
      TsqlLexer lex(name);
      for (;;) {
        auto part = lex.TakeIdentifier();
        if (!part) break;
        if (!plain.empty()) plain += u'.';
        plain += *part;
        if (!lex.TakeChar(u'.')) break;
      }
      if (!lex.AtEnd() || !IsPlainProcedureName(plain))
        throw DbError(DB_E_ERRORSINCOMMAND, u"'" + std::u16string(name) + u"' is not a procedure name.", u"42000", 0,
                      kOdbcSource);
    }
    // The return value, wherever the caller put it, is the call's first marker.
    std::vector<size_t> order;
    bool hasReturn = false;
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i].direction == adParamReturnValue && !hasReturn) {
        // Arguments in, out, return give the order 2, 0, 1 and the text "{? = call p(?, ?)}". A
        // second return value is left out of the call.
        order.insert(order.begin(), i);
        hasReturn = true;
      } else if (args[i].direction != adParamReturnValue) {
        order.push_back(i);
      }
    std::u16string call = hasReturn ? u"{? = call " : u"{call ";
    call += plain + u"(";
    // The marker in front of the name already stands for the return value, so the list starts at 1
    // in that case; the comparison keeps a comma from preceding the first marker.
    for (size_t i = hasReturn ? 1 : 0; i < order.size(); ++i) call += i > (hasReturn ? 1u : 0u) ? u", ?" : u"?";
    call += u")}";

    // Complete before the first SQLBindParameter, since the driver keeps the address of each
    // buffer and indicator until execution and writes outputs there. Declared ahead of the
    // statement, the bindings also outlive it.
    std::vector<Binding> bindings;
    bindings.reserve(order.size());
    for (size_t i : order) bindings.push_back(Bind(args[i]));

    Statement st(dbc_);
    ApplyTimeout(st);
    for (size_t k = 0; k < bindings.size(); ++k) {
      Binding& b = bindings[k];
      // Parameter numbers start at 1 and follow the markers from left to right.
      st.Check(SQLBindParameter(st.get(), static_cast<SQLUSMALLINT>(k + 1), b.io, b.cType, b.sqlType, b.columnSize,
                                b.digits, b.buffer.data(), static_cast<SQLLEN>(b.buffer.size()), &b.indicator));
    }
    ExecResult out;
    // A procedure runs as one unit, and a function that returns a cursor (a result whose columns depend on
    // its arguments) is fetched by the driver only inside a transaction: a call outside the caller's
    // transaction runs in one of its own on a server whose procedures are functions.
    const bool ownTxn = !sqlServer_ && !userTxn_;
    if (ownTxn &&
        !SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      throw Diagnose(SQL_HANDLE_DBC, dbc_);
    auto endOwn = [&](SQLSMALLINT how) {
      SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
      SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
      return rc;
    };
    try {
      st.Check(SQLExecDirectW(st.get(), const_cast<SQLWCHAR*>(W(call)), SQL_NTS));
      ReadResults(st, out);
    } catch (...) {
      // Whatever went wrong, the call's partial work is undone and autocommit comes back on, so
      // that later statements do not run inside a forgotten transaction.
      if (ownTxn) endOwn(SQL_ROLLBACK);
      throw;
    }
    if (ownTxn && !SQL_SUCCEEDED(endOwn(SQL_COMMIT))) throw Diagnose(SQL_HANDLE_DBC, dbc_);
    size_t outputs = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      ProcArg& a = args[order[k]];
      if (a.direction == adParamInput) continue;
      // Position k is the same in order and bindings, while order[k] leads back to the caller's
      // own argument.
      a.value = ReadBack(bindings[k], a);
      if (a.type == adGUID && a.value.kind() == DbValue::Kind::Text) a.value = DbValue::Text(BracedGuid(a.value.AsText()));
      // The return value is not counted, so the total can be compared with the columns of the
      // extra row: two outputs match a first result of one row and two columns.
      if (a.direction != adParamReturnValue) ++outputs;
    }
    // A server whose procedures are functions (PostgreSQL) also returns the output parameters as a row;
    // they have been read into the parameters, as a procedure's outputs are.
    if (!sqlServer_ && outputs > 0 && !out.sets.empty() && out.sets[0].rows.size() == 1 &&
        out.sets[0].columns.size() == outputs)
      out.sets.erase(out.sets.begin());
    return out;
  }

  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  bool connected_ = false;
  // Stays false unless the server's product name contains "SQL Server"; it then turns off the
  // replaced statements and the call's own transaction.
  bool sqlServer_ = false;
  std::u16string escape_;  // the catalogue's search-pattern escape character; empty when it has none
  // True only between BeginTransaction and its end; a call's own transaction does not set it.
  bool userTxn_ = false;
  // In seconds, until SetCommandTimeout replaces it.
  int32_t commandTimeout_ = 30;
};

// The password of a connection string, to keep it out of the driver's messages.
std::u16string PasswordOf(const std::u16string& cs) {
  size_t at = 0;
  std::u16string found;
  while (at < cs.size()) {
    size_t end = cs.find(u';', at);
    // Cut at the next semicolon, which is right for plain values only; a braced one may contain
    // semicolons and is read again from the whole string below.
    std::u16string_view part(cs.data() + at, (end == std::u16string::npos ? cs.size() : end) - at);
    size_t eq = part.find(u'=');
    if (eq != std::u16string_view::npos) {
      std::u16string_view key = part.substr(0, eq);
      while (!key.empty() && key.front() == u' ') key.remove_prefix(1);
      while (!key.empty() && key.back() == u' ') key.remove_suffix(1);
      if (qz::EqualsIgnoringAsciiCase(key, u"PWD") || qz::EqualsIgnoringAsciiCase(key, u"Password")) {
        std::u16string_view v = part.substr(eq + 1);
        if (!v.empty() && v.front() == u'{') {  // braced: up to the closing brace, "}}" standing for one
          found.clear();
          size_t j = 1;
          // The position of the opening brace in the whole string, so j = 1 is the first character
          // of the value.
          const size_t base = at + eq + 1;
          for (; base + j < cs.size(); ++j) {
            if (cs[base + j] == u'}') {
              if (base + j + 1 < cs.size() && cs[base + j + 1] == u'}') {
                // From "PWD={x;y}}z};DB=b" the loop collects "x;y}z": the doubled brace adds one
                // and the single one ends the value.
                found += u'}';
                ++j;
                continue;
              }
              break;
            }
            found += cs[base + j];
          }
          // Moves the end past the braces, so a semicolon inside the value does not start a new
          // key. An unclosed brace leaves no semicolon to find and ends the scan.
          end = cs.find(u';', base + j);
        } else {
          found = std::u16string(v);
        }
      }
    }
    at = end == std::u16string::npos ? cs.size() : end + 1;
  }
  return found;
}

}  // namespace

std::unique_ptr<Session> OpenOdbcSession(const std::u16string& connectionString, int32_t loginTimeoutSeconds) {
  // Created before connecting, so if Connect throws, the session's destructor releases the handles
  // allocated so far.
  auto session = std::make_unique<OdbcSession>();
  std::u16string secret = PasswordOf(connectionString);
  try {
    session->Connect(connectionString, loginTimeoutSeconds, secret);
  } catch (...) {
    // Wiped on the failing path as well as after success. explicit_bzero is used because a plain
    // memset of memory about to be freed may be optimised away.
    explicit_bzero(secret.data(), secret.size() * sizeof(char16_t));
    throw;
  }
  explicit_bzero(secret.data(), secret.size() * sizeof(char16_t));
  return session;
}

}  // namespace qz::ado
