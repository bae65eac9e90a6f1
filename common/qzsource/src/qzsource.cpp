// The QZSource component server: the program-listing source and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzsource.h"

QZ_OBJECT_ENTRY(CoQZSource)
QZ_IMPLEMENT_DLL_EXPORTS()
