// The QZHousekeeper component server: the housekeeper and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzhousekeeper.h"

QZ_OBJECT_ENTRY(CoQZHousekeeper)
QZ_IMPLEMENT_DLL_EXPORTS()
