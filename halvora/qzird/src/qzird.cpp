// The QZIRD component server: the satellite receiver device, its signal monitor and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzird.h"
#include "coqzzozavuitor.h"

QZ_OBJECT_ENTRY(CoQZIRD)
QZ_OBJECT_ENTRY(CoQZZOZAvuitor)
QZ_IMPLEMENT_DLL_EXPORTS()
