// The QZDIOInserter component server: the local-insertion trigger class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdioinserter.h"

QZ_OBJECT_ENTRY(CoQZDIOInserter)
QZ_IMPLEMENT_DLL_EXPORTS()
