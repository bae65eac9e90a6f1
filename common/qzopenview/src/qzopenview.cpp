// The QZOpenView component server: the network-management console's log sink and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzopenviewlogsink.h"

QZ_OBJECT_ENTRY(CoQZOpenViewLogSink)
QZ_IMPLEMENT_DLL_EXPORTS()
