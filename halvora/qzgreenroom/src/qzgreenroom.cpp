// The QZGreenRoom component server: the green room class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzgreenroom.h"

QZ_OBJECT_ENTRY(CoQZGreenRoom)
QZ_IMPLEMENT_DLL_EXPORTS()
