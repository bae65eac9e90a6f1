// The event-log table: command texts, rows and schema rowsets; see cqzeventlogtable.h.
#include "cqzeventlogtable.h"

#include "base/asciicase.h"
#include "base/utf.h"
#include "com/wstring.h"
#include "eventlog/eventlog.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace qz::eventlogprovider {
namespace {

using ado::Column;
using ado::DbError;
using ado::DbValue;

constexpr char16_t kSource[] = u"QZNTEventLogProvider";
constexpr uint64_t kTicksPerSecond = 10'000'000;
// Subtracted in TimeOf to move a day count from the first epoch to the second.
constexpr double kDaysFrom1601To1899 = 109205.0;  // FILETIME's epoch to the automation DATE's day 0

// Column sizes in bytes, terminator included: a text keeps one byte less.
constexpr size_t kTypeSize = 32, kCategorySize = 64, kNameSize = 40, kMessageSize = 2048;

// The text cut to at most maxBytes bytes of UTF-8, never inside a character.
std::u16string CutToBytes(std::u16string_view s, size_t maxBytes) {
  // Adds up the UTF-8 length of one character after another and stops before the first that does
  // not fit, so the result is always a prefix. For "aé€" with 5 bytes allowed, the lengths 1 and 2
  // make 3, the next 3 would make 6, and "aé" is returned.
  size_t bytes = 0, i = 0;
  while (i < s.size()) {
    const char16_t c = s[i];
    // Three bytes is the case left over when no test below matches: the rest of the basic plane
    // and also a surrogate without its partner. A proper pair is four bytes and moves on by two
    // units, so it is never split.
    size_t units = 1, n = 3;
    if (c < 0x80) {
      n = 1;
    } else if (c < 0x800) {
      n = 2;
    } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      n = 4;
      units = 2;
    }
    if (bytes + n > maxBytes) break;
    bytes += n;
    i += units;
  }
  return std::u16string(s.substr(0, i));
}

std::u16string TypeText(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return u"Success";
    case EVENTLOG_ERROR_TYPE: return u"Error";
    case EVENTLOG_WARNING_TYPE: return u"Warning";
    case EVENTLOG_INFORMATION_TYPE: return u"Information";
    case EVENTLOG_AUDIT_SUCCESS: return u"Success Audit";
    case EVENTLOG_AUDIT_FAILURE: return u"Failure Audit";
  }
  return u"Unknown";
}

std::u16string CategoryText(WORD category) {
  // There is no lookup of category names: category 3 is reported as "3". A CATEGORY filter has to
  // use the same text, with "None" for zero.
  return category == 0 ? std::u16string(u"None") : ToUtf16(std::to_string(category));
}

// Joins the record's own strings, one to a line, in place of a formatted message.
std::u16string MessageText(const eventlog::EventRecord& r) {
  if (r.strings.empty()) return u"Message not found";
  std::u16string text;
  for (size_t i = 0; i < r.strings.size(); ++i) {
    if (i) text += u"\r\n";
    text += r.strings[i];
    // Every UTF-16 unit needs at least one byte of UTF-8, so 2048 units cannot fit in 2047 bytes
    // and further strings would only be cut off again.
    if (text.size() >= kMessageSize) break;  // already more than the column holds
  }
  return CutToBytes(text, kMessageSize - 1);
}

DATE TimeOf(uint64_t filetime) {
  // Whole-number division drops the part below a second. The start of 1970 is 11644473600 seconds,
  // which is 134774 days, and less 109205 gives 25569, the automation date of that day.
  const uint64_t seconds = filetime / kTicksPerSecond;  // the fraction is not reported
  return static_cast<double>(seconds) / 86400.0 - kDaysFrom1601To1899;
}

std::u16string HostName() {
  // The zeroed buffer and the length of one less keep the name terminated even when it is cut. If
  // the call fails, the column is empty and the query still succeeds.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return u"";
  return CutToBytes(ToUtf16(name), kNameSize - 1);
}

Column Col(const char16_t* name, DataTypeEnum type, int32_t size = 0) { return Column{name, type, size}; }

DbValue Text(std::u16string s) { return DbValue::Text(std::move(s)); }
DbValue Int(int64_t v) { return DbValue::Integer(v); }

}  // namespace

// Reads a list such as "LOG=Application;ORDER=OLDEST;COUNT=10". Keys match in any ASCII case but
// are not trimmed, unknown keys are ignored, a repeated key takes its last value, and a setting
// not named keeps its default.
CQZEventLogSettings CQZNTEventLogProviderRowset::ParseCommandText(std::u16string_view text) {
  if (text.empty()) throw DbError(DB_E_NOCOMMAND, u"No command text was set for the command.", u"", 0, kSource);
  CQZEventLogSettings s;
  while (!text.empty()) {
    const size_t semi = text.find(u';');
    // Without a further semicolon the position is npos, and substr then takes all that is left.
    // The text becomes empty on the next line and the loop ends.
    const std::u16string_view item = text.substr(0, semi);
    text = semi == std::u16string_view::npos ? std::u16string_view() : text.substr(semi + 1);
    const size_t eq = item.find(u'=');
    // An item without an equals sign is skipped, which also covers the empty one between two
    // semicolons. Only the first equals sign divides, so a value may contain others.
    if (eq == std::u16string_view::npos) continue;
    const std::u16string_view key = item.substr(0, eq);
    const std::u16string_view value = item.substr(eq + 1);
    if (qz::EqualsIgnoringAsciiCase(key, u"LOG")) {
      s.log = value;
    } else if (qz::EqualsIgnoringAsciiCase(key, u"FIRST")) {
      s.first = static_cast<uint32_t>(qz::WToI(value));
    } else if (qz::EqualsIgnoringAsciiCase(key, u"COUNT")) {
      s.count = static_cast<uint32_t>(qz::WToI(value));
    } else if (qz::EqualsIgnoringAsciiCase(key, u"ORDER")) {
      // Only the first three letters count, so "OLD" and "oldest" both mean oldest first; any
      // other or shorter value means newest first.
      s.oldest_first = value.size() >= 3 && qz::EqualsIgnoringAsciiCase(value.substr(0, 3), u"OLD");
    } else if (qz::EqualsIgnoringAsciiCase(key, u"SOURCE")) {
      s.source = value;
      // The flag tells "SOURCE=" with an empty value, which filters for an empty source, from no
      // SOURCE at all, which does not filter. TYPE and CATEGORY work the same way.
      s.has_source = true;
    } else if (qz::EqualsIgnoringAsciiCase(key, u"TYPE")) {
      s.type = value;
      s.has_type = true;
    } else if (qz::EqualsIgnoringAsciiCase(key, u"CATEGORY")) {
      s.category = value;
      s.has_category = true;
    } else if (qz::EqualsIgnoringAsciiCase(key, u"EVENTID")) {
      s.event_id = static_cast<uint32_t>(qz::WToI(value));
    }
  }
  return s;
}

// The values must stay in the order of EventLogColumns, as nothing but the position ties them to a
// column. The computer name is passed in so that it is looked up once for a query and not once for
// each row.
std::vector<DbValue> CQZNTEventLogProviderRowset::Row(const eventlog::EventRecord& r, const std::u16string& computer) {
  std::vector<DbValue> row;
  row.reserve(8);
  row.push_back(Int(static_cast<int64_t>(r.record_number)));
  // The upper half of an event identifier holds its severity and facility, and only the lower 16
  // bits are the number reported: 0xC0001025 becomes 0x1025, or 4133.
  row.push_back(Int(r.event_id & 0xFFFF));
  row.push_back(DbValue::Date(TimeOf(r.time)));
  row.push_back(Text(TypeText(r.type)));
  row.push_back(Text(CutToBytes(CategoryText(r.category), kCategorySize - 1)));
  row.push_back(Text(CutToBytes(r.source, kNameSize - 1)));
  row.push_back(Text(computer));
  row.push_back(Text(MessageText(r)));
  return row;
}

ado::ExecResult CQZNTEventLogProviderRowset::Execute(const CQZEventLogSettings& s) {
  if (!qz::EqualsIgnoringAsciiCase(s.log, u"Application"))
    throw DbError(DB_E_NOTABLE, u"The event log '" + s.log + u"' does not exist on this machine.", u"42S02", 0,
                  kSource);
  eventlog::EventQuery query;
  // Lets the reader skip records that cannot be part of the answer: FIRST=5 asks for those after
  // 4. Newest first gets no such bound, because it runs from FIRST down to the oldest record.
  if (s.oldest_first && s.first > 0) query.after = s.first - 1;  // nothing before the start is needed
  std::vector<eventlog::EventRecord> records;
  std::string detail;
  const DWORD rc = eventlog::ReadEventRecords(query, &records, &detail);
  if (rc != ERROR_SUCCESS)
    throw DbError(HRESULT_FROM_WIN32(rc), u"The event log cannot be read: " + ToUtf16(detail), u"", 0, kSource);

  ado::ExecResult out;
  out.sets.emplace_back();
  ado::ResultSet& set = out.sets.back();
  // Set before the early return below, so that a result without rows still has its columns.
  set.columns = EventLogColumns();

  // Where reading starts: the record FIRST (none at all when the log does not hold it), else an end.
  size_t start = s.oldest_first ? 0 : records.size();
  if (s.first > 0) {
    // The binary search relies on the records being in ascending order of record number. It finds
    // the first one not below FIRST, which need not be FIRST itself, hence the comparison that
    // follows.
    auto at = std::lower_bound(records.begin(), records.end(), uint64_t{s.first},
                               [](const eventlog::EventRecord& r, uint64_t n) { return r.record_number < n; });
    if (at == records.end() || at->record_number != s.first) {
      out.recordsAffected = 0;
      return out;
    }
    // For newest first, start is one past the record to begin with, because that loop reads index
    // i - 1. With records 10 to 14 and FIRST=12 the match is index 2: oldest first starts at 2 and
    // gives 12, 13, 14, while newest first starts at 3 and gives 12, 11, 10.
    start = static_cast<size_t>(at - records.begin()) + (s.oldest_first ? 0 : 1);
  }

  const std::u16string computer = HostName();
  // The filters compare the texts as the rows show them, after cutting, so a value copied from a
  // result finds its records again.
  auto keep = [&](const eventlog::EventRecord& r) {
    if (s.event_id != 0 && (r.event_id & 0xFFFF) != s.event_id) return false;
    if (s.has_category && !qz::EqualsIgnoringAsciiCase(CutToBytes(CategoryText(r.category), kCategorySize - 1), s.category)) return false;
    if (s.has_source && !qz::EqualsIgnoringAsciiCase(CutToBytes(r.source, kNameSize - 1), s.source)) return false;
    if (s.has_type && !qz::EqualsIgnoringAsciiCase(TypeText(r.type), s.type)) return false;
    return true;
  };
  // Returns whether to go on reading. A filtered record does not count towards COUNT, so COUNT=10
  // means ten matching rows and not ten records looked at; zero means no limit.
  auto take = [&](const eventlog::EventRecord& r) {
    if (!keep(r)) return true;
    set.rows.push_back(Row(r, computer));
    return s.count == 0 || set.rows.size() < s.count;
  };
  if (s.oldest_first) {
    for (size_t i = start; i < records.size(); ++i)
      if (!take(records[i])) break;
  } else {
    // Counts down to 1 and reads i - 1, since an unsigned index could never fall below zero to end
    // the loop.
    for (size_t i = start; i > 0; --i)
      if (!take(records[i - 1])) break;
  }
  out.recordsAffected = static_cast<int64_t>(set.rows.size());
  return out;
}

// Row, SchemaRowset and the columns of a query all depend on this order and these sizes, so a
// change here needs a matching change in Row.
std::vector<Column> EventLogColumns() {
  return {Col(u"RecordNumber", adUnsignedInt, 4),    Col(u"EventID", adUnsignedInt, 4),
          Col(u"TimeGenerated", adDBTimeStamp, 16), Col(u"EventType", adVarChar, kTypeSize),
          Col(u"EventCategory", adVarChar, kCategorySize), Col(u"SourceName", adVarChar, kNameSize),
          Col(u"ComputerName", adVarChar, kNameSize),      Col(u"MessageText", adVarChar, kMessageSize)};
}

ado::ExecResult SchemaRowset(SchemaEnum schema) {
  ado::ExecResult out;
  out.sets.emplace_back();
  ado::ResultSet& set = out.sets.back();
  // Fills the places for which the table has nothing to report.
  const DbValue none;
  switch (schema) {
    case adSchemaTables:
      set.columns = {Col(u"TABLE_CATALOG", adVarWChar), Col(u"TABLE_SCHEMA", adVarWChar),
                     Col(u"TABLE_NAME", adVarWChar),    Col(u"TABLE_TYPE", adVarWChar),
                     Col(u"TABLE_GUID", adGUID),        Col(u"DESCRIPTION", adVarWChar)};
      set.rows.push_back({none, none, Text(kTableName), Text(u"TABLE"), none, Text(u"The Event Log Table")});
      break;
    case adSchemaColumns: {
      const char16_t* names[] = {
          u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME", u"COLUMN_GUID", u"COLUMN_PROPID",
          u"ORDINAL_POSITION", u"COLUMN_HASDEFAULT", u"COLUMN_DEFAULT", u"COLUMN_FLAGS", u"IS_NULLABLE",
          u"DATA_TYPE", u"TYPE_GUID", u"CHARACTER_MAXIMUM_LENGTH", u"CHARACTER_OCTET_LENGTH",
          u"NUMERIC_PRECISION", u"NUMERIC_SCALE", u"DATETIME_PRECISION", u"CHARACTER_SET_CATALOG",
          u"CHARACTER_SET_SCHEMA", u"CHARACTER_SET_NAME", u"COLLATION_CATALOG", u"COLLATION_SCHEMA",
          u"COLLATION_NAME", u"DOMAIN_CATALOG", u"DOMAIN_SCHEMA", u"DOMAIN_NAME", u"DESCRIPTION"};
      // The column types follow from the names: the numbers, flags and identifiers are listed, and
      // any name not listed is text.
      for (const char16_t* n : names) {
        const std::u16string_view v(n);
        const bool number = v == u"COLUMN_PROPID" || v == u"ORDINAL_POSITION" || v == u"COLUMN_FLAGS" ||
                            v == u"DATA_TYPE" || v == u"CHARACTER_MAXIMUM_LENGTH" ||
                            v == u"CHARACTER_OCTET_LENGTH" || v == u"NUMERIC_PRECISION" ||
                            v == u"NUMERIC_SCALE" || v == u"DATETIME_PRECISION";
        const bool flag = v == u"COLUMN_HASDEFAULT" || v == u"IS_NULLABLE";
        const bool guid = v == u"COLUMN_GUID" || v == u"TYPE_GUID";
        set.columns.push_back(Col(n, number ? adInteger : flag ? adBoolean
                                                 : guid ? adGUID : adVarWChar));
      }
      constexpr int32_t kFixedLength = 0x10;  // DBCOLUMNFLAGS_ISFIXEDLENGTH
      const std::vector<Column> columns = EventLogColumns();
      for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        const bool fixed = c.type != adVarChar;
        const int64_t dbtype = c.type == adUnsignedInt ? 19 : c.type == adDBTimeStamp ? 135 : 129;
        // Has one value for each name above, all starting as default values. The indexes below are
        // positions in that list, for instance 3 for COLUMN_NAME and 11 for DATA_TYPE, so
        // inserting a name means renumbering them.
        std::vector<DbValue> row(std::size(names));
        row[2] = Text(kTableName);
        row[3] = Text(c.name);
        // Ordinals count from 1, so RecordNumber is column 1 and MessageText column 8.
        row[6] = Int(static_cast<int64_t>(i + 1));
        row[7] = Int(0);
        row[9] = Int(fixed ? kFixedLength : 0);
        row[10] = Int(0);
        row[11] = Int(dbtype);
        row[13] = Int(c.definedSize);
        row[15] = Int(fixed ? 0 : 255);
        row[16] = Int(fixed ? 0 : 255);
        row[27] = Text(c.name);
        set.rows.push_back(std::move(row));
      }
      break;
    }
    case adSchemaProviderTypes: {
      const char16_t* names[] = {u"TYPE_NAME",         u"DATA_TYPE",         u"COLUMN_SIZE",     u"LITERAL_PREFIX",
                                 u"LITERAL_SUFFIX",    u"CREATE_PARAMS",     u"IS_NULLABLE",     u"CASE_SENSITIVE",
                                 u"SEARCHABLE",        u"UNSIGNED_ATTRIBUTE", u"FIXED_PREC_SCALE", u"AUTO_UNIQUE_VALUE",
                                 u"LOCAL_TYPE_NAME",   u"MINIMUM_SCALE",     u"MAXIMUM_SCALE",   u"GUID",
                                 u"TYPELIB",           u"VERSION",           u"IS_LONG",         u"BEST_MATCH"};
      for (const char16_t* n : names) {
        const std::u16string_view v(n);
        const bool text = v == u"TYPE_NAME" || v == u"LITERAL_PREFIX" || v == u"LITERAL_SUFFIX" ||
                          v == u"CREATE_PARAMS" || v == u"LOCAL_TYPE_NAME" || v == u"TYPELIB" || v == u"VERSION";
        set.columns.push_back(Col(n, text ? adVarWChar : v == u"GUID" ? adGUID : adInteger));
      }
      // As with the columns, the indexes are positions in the list of names: 6 is IS_NULLABLE and
      // 18 is IS_LONG. The rowset describes a single type, the string.
      std::vector<DbValue> row(std::size(names));
      row[0] = Text(u"String");
      row[1] = Int(129);  // DBTYPE_STR
      row[2] = Int(16);
      row[6] = Int(0);
      row[7] = Int(0);
      row[8] = Int(1);  // DB_UNSEARCHABLE
      row[18] = Int(0);
      set.rows.push_back(std::move(row));
      break;
    }
    default:
      throw DbError(DB_E_NOTSUPPORTED, u"The event log provider has no such schema rowset: not supported.", u"",
                    0, kSource);
  }
  out.recordsAffected = static_cast<int64_t>(set.rows.size());
  return out;
}

}  // namespace qz::eventlogprovider
