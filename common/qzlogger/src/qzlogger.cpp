// The QZLogger component server: its object map (one line per class) and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdatarelaylogsink.h"
#include "coqzlogexpressionfilter.h"
#include "coqzlogfilter.h"
#include "coqzlogfloodfilter.h"
#include "coqzlogger.h"
#include "coqznteventlog.h"
#include "coqzsqllogsink.h"
#include "framework/coqzerrorinfo.h"

QZ_OBJECT_ENTRY(CoQZLogger)
QZ_OBJECT_ENTRY(CoQZLogFilter)
QZ_OBJECT_ENTRY(CoQZLogFloodFilter)
QZ_OBJECT_ENTRY(CoQZLogExpressionFilter)
QZ_OBJECT_ENTRY(CoQZNTEventLog)
QZ_OBJECT_ENTRY(CoQZSQLLogSink)
QZ_OBJECT_ENTRY(CoQZDataRelayLogSink)
// The error-info item is made in-process by every module; registering it here names its class (ProgID) in
// the sources and log lines of items that describe the item's own failures.
QZ_OBJECT_ENTRY(CoQZErrorInfo)

QZ_IMPLEMENT_DLL_EXPORTS()
