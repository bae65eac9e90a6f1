// The QZDatasinks component server: the service monitor, the version collector and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzservicemonitor.h"
#include "coqzversioncollector.h"

QZ_OBJECT_ENTRY(CoQZServiceMonitor)
QZ_OBJECT_ENTRY(CoQZVersionCollector)
QZ_IMPLEMENT_DLL_EXPORTS()
