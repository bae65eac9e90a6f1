// The QZWinRTDIO component server: the port-I/O card class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzwinrtdio.h"

QZ_OBJECT_ENTRY(CoQZWinRTDIO)
QZ_IMPLEMENT_DLL_EXPORTS()
