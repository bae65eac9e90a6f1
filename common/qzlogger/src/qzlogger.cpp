// The QZLogger component server: its object map (one line per class) and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"

QZ_IMPLEMENT_DLL_EXPORTS()
