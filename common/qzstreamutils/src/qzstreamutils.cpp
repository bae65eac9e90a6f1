// The QZStreamUtils component server: the memory stream buffer and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzstreambuffer.h"

QZ_OBJECT_ENTRY(CoQZStreamBuffer)
QZ_IMPLEMENT_DLL_EXPORTS()
