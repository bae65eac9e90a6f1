// The QZDirector component server: the director class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdirector.h"

QZ_OBJECT_ENTRY(CoQZDirector)
QZ_IMPLEMENT_DLL_EXPORTS()
