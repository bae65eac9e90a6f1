// The public classes of the process logger's library besides the logger itself (CLSID_QZLogger, in
// idl/qzcommon.h): its sinks and filters, created by CLSID from the logger's registry settings.
#pragma once

#include "base/types.h"
#include "com/guid.h"

// Sink writing items to the system event log.
inline constexpr CLSID CLSID_QZNTEventLog = QZ_GUID("DABAC04D-1998-11D1-B9E5-00805FCD9693");
// Sink writing items to the log database.
inline constexpr CLSID CLSID_QZSQLLogSink = QZ_GUID("DABAC076-1998-11D1-B9E5-00805FCD9693");
// Sink publishing items through the data relay.
inline constexpr CLSID CLSID_QZDataRelayLogSink = QZ_GUID("DABAC466-1998-11D1-B9E5-00805FCD9693");
// Filter dropping items by category and message-code mask.
inline constexpr CLSID CLSID_QZLogFilter = QZ_GUID("DABAC04C-1998-11D1-B9E5-00805FCD9693");
// Filter suppressing repeats of an item within an interval.
inline constexpr CLSID CLSID_QZLogFloodFilter = QZ_GUID("DABAC069-1998-11D1-B9E5-00805FCD9693");
// Filter dropping the items a configured expression is true for.
inline constexpr CLSID CLSID_QZLogExpressionFilter = QZ_GUID("DABAC469-1998-11D1-B9E5-00805FCD9693");
