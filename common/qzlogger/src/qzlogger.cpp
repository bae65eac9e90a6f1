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

QZ_OBJECT_ENTRY(CoQZLogger)
QZ_OBJECT_ENTRY(CoQZLogFilter)
QZ_OBJECT_ENTRY(CoQZLogFloodFilter)
QZ_OBJECT_ENTRY(CoQZLogExpressionFilter)
QZ_OBJECT_ENTRY(CoQZNTEventLog)
QZ_OBJECT_ENTRY(CoQZSQLLogSink)
QZ_OBJECT_ENTRY(CoQZDataRelayLogSink)

QZ_IMPLEMENT_DLL_EXPORTS()
