// The QZSchedule component server: the scheduler class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzschedule.h"

QZ_OBJECT_ENTRY(CoQZSchedule)
QZ_IMPLEMENT_DLL_EXPORTS()
