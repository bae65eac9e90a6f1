// The QZGraphic component server: the memory surface class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzgraphic.h"

QZ_OBJECT_ENTRY(CoQZGraphic)
QZ_IMPLEMENT_DLL_EXPORTS()
