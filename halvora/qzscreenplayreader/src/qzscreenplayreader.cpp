// The QZScreenPlayReader component server: the screenplay reader class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzscreenplayreader.h"

QZ_OBJECT_ENTRY(CoQZScreenPlayReader)
QZ_IMPLEMENT_DLL_EXPORTS()
