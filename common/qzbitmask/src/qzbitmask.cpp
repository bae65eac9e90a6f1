// The QZBitMask component server: its one class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzbitmask.h"

QZ_OBJECT_ENTRY(CoQZBitMask)
QZ_IMPLEMENT_DLL_EXPORTS()
