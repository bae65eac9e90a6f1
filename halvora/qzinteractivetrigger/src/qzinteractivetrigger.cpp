// The QZInteractiveTrigger component server: the interactive trigger device class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzinteractivetrigger.h"

QZ_OBJECT_ENTRY(CoQZInteractiveTrigger)
QZ_IMPLEMENT_DLL_EXPORTS()
