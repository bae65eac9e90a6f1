// The site's event log as one read-only table of eight columns, "QZEventLog": what a command text selects
// from it (CQZNTEventLogProviderRowset), and the three schema rowsets that describe it.
//
// A command text is a list of "KEY=value" items separated by ";" (keys without regard to case, nothing
// trimmed, a later item overriding an earlier one, items without "=" and unknown keys ignored):
//   LOG       the log to read: "Application", the site's one log; any other name fails the query
//   FIRST     record number to start at (0: the newest, or with ORDER the oldest); one not in the log: no rows
//   COUNT     most rows to give (0: no limit)
//   ORDER     a value starting with "OLD" reads oldest first; newest first otherwise
//   SOURCE, TYPE, CATEGORY   keep records whose source name, type text or category text equals the value
//   EVENTID   keep records whose event code (the low 16 bits) equals the number (0: no filter)
// Numbers read like atol: text that is no number gives 0.
//
// Columns: RecordNumber, EventID (unsigned integers), TimeGenerated (UTC date, whole seconds), EventType,
// EventCategory ("None" or the number), SourceName, ComputerName (the host name), MessageText (the
// record's insertion strings joined by CR LF, or "Message not found"). Texts are UTF-8 in the columns'
// sizes: each is cut, on a character boundary, to one byte less than its column.
#pragma once

#include "ado/session.h"
#include "eventlog/reader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::eventlogprovider {

inline constexpr char16_t kTableName[] = u"QZEventLog";

// The settings of one execution, from the command text.
struct CQZEventLogSettings {
  std::u16string log = u"Application";
  uint32_t first = 0;
  uint32_t count = 0;
  bool oldest_first = false;
  std::u16string source, type, category;  // empty: no filter
  bool has_source = false, has_type = false, has_category = false;
  uint32_t event_id = 0;
};

class CQZNTEventLogProviderRowset {
 public:
  // Parses a command text; an empty one fails with DB_E_NOCOMMAND.
  static CQZEventLogSettings ParseCommandText(std::u16string_view text);

  // Reads the log as the settings say into one result set. Throws ado::DbError: DB_E_NOTABLE for a log that
  // does not exist, the log's own failure when it cannot be read.
  static ado::ExecResult Execute(const CQZEventLogSettings& settings);

  // The row of one record (no filter applied).
  static std::vector<ado::DbValue> Row(const eventlog::EventRecord& record, const std::u16string& computer);
};

// The table's eight columns, as the rowset and the COLUMNS schema report them.
std::vector<ado::Column> EventLogColumns();

// TABLES (one row whatever is restricted), COLUMNS (eight rows) and PROVIDER_TYPES (one row).
ado::ExecResult SchemaRowset(SchemaEnum schema);

}  // namespace qz::eventlogprovider
