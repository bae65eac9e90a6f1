// The QZLWMonSink component server: the live-monitor log sink and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzlwmonsink.h"

QZ_OBJECT_ENTRY(CoQZLWMonSink)
QZ_IMPLEMENT_DLL_EXPORTS()
