// The QZWatchDog component server: the watchdog (a singleton class) and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzwatchdog.h"

QZ_OBJECT_ENTRY(CoQZWatchDog)
QZ_IMPLEMENT_DLL_EXPORTS()
