// The QZClockUpdater component server: the site's clock updater.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzclockupdater.h"

QZ_OBJECT_ENTRY(CoQZClockUpdater)
QZ_IMPLEMENT_DLL_EXPORTS()
