// The QZSeaIO component server: the Sealevel card class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzseaio.h"

QZ_OBJECT_ENTRY(CoQZSeaIO)
QZ_IMPLEMENT_DLL_EXPORTS()
