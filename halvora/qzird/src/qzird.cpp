// The QZIRD component server: the receiver's signal monitor and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzzozavuitor.h"

QZ_OBJECT_ENTRY(CoQZZOZAvuitor)
QZ_IMPLEMENT_DLL_EXPORTS()
